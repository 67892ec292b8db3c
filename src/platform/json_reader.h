// Reader of property lists written as strict JSON (RFC 8259: no comments,
// trailing commas or NaN). Objects become dictionaries in their order, numbers
// integers or 64-bit reals; null has no property-list value and is refused.
// One loop with an explicit stack, so depth is limited by memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/value.h"

namespace plisted {

// Returns the root (caller releases) or null with *error (when given) set to
// "line L, column C: <what was wrong>", counting lines as the XML reader does
// and bytes from 1 after any byte-order mark. An integer stays one up to 64
// bits; a repeated key keeps its first position and takes the last value.
QvTypeRef ReadJsonPropertyList(const uint8_t* bytes, size_t length, std::string* error);

}  // namespace plisted
