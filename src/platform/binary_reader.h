// Reader of the binary property-list format ("bplist00"). Treats the input as
// untrusted: every offset, count, length and reference is checked, cycles are
// refused, a long leaf is one value for all its references, and a tree that
// would grow far beyond the file's size is refused.
#pragma once

#include <string>

#include "platform/value.h"

namespace plisted {

// True when the bytes start with the format's 8-byte header.
bool IsBinaryPropertyList(const uint8_t* bytes, size_t length);

// The root (caller releases), or null with *error set to "at byte N while
// reading <what>: <what was wrong>", a tree too big for the file included (see
// binary_reader.cc). More threads share big containers out, with the value and
// error one thread gives; minSplit, the fewest children worth it, is for tests.
QvTypeRef ReadBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                                 unsigned threads = 1, uint64_t minSplit = 4096);

}  // namespace plisted
