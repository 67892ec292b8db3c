// The command parser: the keyword table (matched by prefix, case ignored) and
// the argument grammar of each command. Messages go to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command/command.h"

namespace plisted {

// The CommandType of the first keyword that text begins with (case ignored),
// and that keyword's length; kCommandNone when none does.
uint32_t MatchCommandKeyword(const char* text, size_t* keywordLength);

// Fills command from text; false when the text did not parse (the record may
// hold partial texts; the caller disposes of it and does not execute it).
bool ParseCmnd(const char* text, Command* command);

}  // namespace plisted
