// The command parser: the keyword table (matched by prefix, case ignored) and
// the argument grammar of each command. Messages go to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "command/command.h"

namespace plisted {

struct CommandKeyword {
  const char* text;  // compared over its whole length, case ignored
  CommandType type;
};

// The keyword table, in the order it is tried: the first keyword a text
// begins with decides.
std::span<const CommandKeyword> CommandKeywords();

// The CommandType of the first keyword that text begins with (case ignored),
// and that keyword's length; kCommandNone when none does.
uint32_t MatchCommandKeyword(const char* text, size_t* keywordLength);

// Fills command from text; false when the text did not parse (the record may
// hold partial texts; the caller disposes of it and does not execute it).
bool ParseCmnd(const char* text, Command* command);

}  // namespace plisted
