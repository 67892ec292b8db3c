// Reader of the old text property-list format: { key = value; } dictionaries,
// ( a, b ) arrays, <0fbd 77> data, quoted and unquoted strings, // and /* */
// comments, the bare "key" = "value"; list of string tables, and the typed
// values some writers add (<*I12>, <*R1.5>, <*BY>, <*D2001-01-01 00:00:00 +0000>).
// One loop with an explicit stack of open containers: depth is limited by
// memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/value.h"

namespace plisted {

// Reads UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order
// mark. Returns the root (caller releases) or null with *error set to
// "line L, column C: <what was wrong>". Input with nothing but white space
// and comments is an empty dictionary; in the plain format every scalar is a
// string. A repeated key keeps the first key's place and takes the last value.
// Two slashes inside an unquoted string belong to it (http://x), so a line
// comment after one needs white space before it; a block comment does not.
QvTypeRef ReadTextPropertyList(const uint8_t* bytes, size_t length, std::string* error);

// Whether c may stand in an unquoted string: an ASCII letter or digit, or one
// of _$+/:.-
bool IsUnquotedTextCharacter(char c);

}  // namespace plisted
