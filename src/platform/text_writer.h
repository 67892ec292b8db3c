// Writer of the old text property-list format in the usual indented style:
// four spaces a level, one `key = value;` or array element a line, strings
// unquoted where they can be, data in hex, and numbers, booleans and dates in
// the typed extension (<*I12>, <*R1.5>, <*BY>, <*D2024-05-01 12:00:00 +0000>).
// UTF-8 with a final newline. Iterative: an explicit stack of open containers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// Hands the whole text for root to sink in order, in pieces of about a
// megabyte (a long string or data value may make one larger). False when a
// value cannot be written, with *error "the date at :Items:2:When cannot be
// written: <why>" (the entry path from the root; ":" is the root itself), or
// when sink returns false, with *error empty; writing then stops at once.
bool WriteTextPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                           std::string* error);

// The same text appended to *out (unspecified after a failure).
bool WriteTextPropertyList(QvTypeRef root, std::string* out, std::string* error);

// Lines nested deeper than this many levels keep this indentation, so a
// pathologically deep tree does not grow quadratically in text.
inline constexpr size_t kTextMaxIndent = 64;

}  // namespace plisted
