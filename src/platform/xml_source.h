// Where the bytes of an XML document read in pieces come from: a source that
// hands them over in order, and a rereader that reads them again from any
// offset (for an error's position, and for the parts read on other threads,
// which call it at the same time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plisted {

// Fills up to capacity bytes at buffer and returns how many (0 at the end),
// or -1 with errno set.
using XmlByteSource = std::function<ssize_t(char* buffer, size_t capacity)>;

// Reads the document's bytes again from offset (counted from the start of
// the head): up to capacity of them into buffer, how many (0 past the end),
// or -1 with errno set.
using XmlByteRereader = std::function<ssize_t(uint64_t offset, char* buffer, size_t capacity)>;

}  // namespace plisted
