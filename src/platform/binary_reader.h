// Reader of the binary property-list format ("bplist00"). Treats the input as
// untrusted: every offset, count, length and reference is checked, cycles are
// refused, a long string or data object is one value however often it is
// referred to, and a tree that would grow far beyond the file's size is
// refused.
#pragma once

#include <string>

#include "platform/value.h"

namespace plisted {

// True when the bytes start with the format's 8-byte header.
bool IsBinaryPropertyList(const uint8_t* bytes, size_t length);

// Returns the root (caller releases) or null with *error set to
// "at byte N while reading <what>: <what was wrong>". Never recurses; refuses
// trees of more than 16 values per byte of input (plus 1000), or that copy
// more than 32 bytes of text and data per byte of input (plus 65536) for the
// references to short leaves. With more than one thread, the children of a
// big container are shared out among them; the value and any error are what
// one thread would give. minSplit, the fewest children worth sharing, is for
// tests.
QvTypeRef ReadBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                                 unsigned threads = 1, uint64_t minSplit = 4096);

}  // namespace plisted
