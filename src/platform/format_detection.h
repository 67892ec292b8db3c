// Which property-list format a document is in, told from its first bytes and
// never from a file's name: the binary header, XML markup, JSON, or the old
// text format. What looks like none of them is refused with one message. The
// whole rule, case by case, is at the top of the .cc file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/document.h"

namespace plisted {

enum class FormatGuess : uint8_t {
  kKnown,      // *format is the format to read the document in
  kUnknown,    // in none of the formats: *error says where and why
  kNeedsMore,  // head ended before anything was decided: give more of it
};

// Guesses from head, the document's first bytes; whole says that head is all
// of it (so an end seen is the document's end, and kNeedsMore never comes).
// *error is set only for kUnknown, "line L, column C: <what>".
FormatGuess GuessPropertyListFormat(std::string_view head, bool whole, PlistFormat* format,
                                    std::string* error);

}  // namespace plisted
