// Reader of property lists written as JSON (RFC 8259, strictly: no comments,
// no trailing commas, no NaN). Objects become dictionaries in their order,
// arrays arrays, strings strings, true and false the shared booleans, numbers
// integers or 64-bit reals; null has no property-list value and is refused.
// One loop with an explicit stack of open containers, so depth is limited by
// memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/value.h"

namespace plisted {

// Returns the root (caller releases) or null with *error (when given) set to
// "line L, column C: <what was wrong>"; lines end at LF, CR LF or CR, and
// columns count bytes from 1, after a UTF-8 byte-order mark. A number without
// fraction or exponent is an integer (unsigned above INT64_MAX); a repeated
// key keeps its first position and takes the last value.
QvTypeRef ReadJsonPropertyList(const uint8_t* bytes, size_t length, std::string* error);

}  // namespace plisted
