// Reader of the binary property-list format ("bplist00"). Treats the input as
// untrusted: every offset, count, length and reference is checked, cycles are
// refused, and a tree that would grow far beyond the file's size is refused.
#pragma once

#include <string>

#include "platform/value.h"

bool IsBinaryPropertyList(const uint8_t* bytes, size_t length);

// Returns the root (caller releases) or null with *error set to
// "at byte N while reading <what>: <what was wrong>".
QvTypeRef ReadBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* error);
