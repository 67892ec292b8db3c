// How big a tree is once written out. A container that several entries share
// (Copy shares the containers nested in what it copies; a binary file may
// refer to one object many times) is written in full for each of them, so a
// small tree can stand for an enormous text. The measure visits each shared
// container once: its time and memory follow the tree held, not the text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/value.h"

namespace plisted {

struct WrittenSize {
  uint64_t values = 0;  // every value as often as it is written, the top one included
  uint64_t bytes = 0;   // no more than the bytes of any XML text of the tree
};

// Written forms of more values than this are refused (by Print and Save).
inline constexpr uint64_t kMaxWrittenValues = uint64_t{1} << 31;

// The size of value's written form; both counts saturate at UINT64_MAX. The
// bytes are an underestimate that holds for every layout and for UTF-8 and
// UTF-16 alike: the shortest tags, no white space, text at two thirds of its
// UTF-8 length. Iterative; an empty measure for null.
WrittenSize MeasureWrittenSize(QvTypeRef value);

// The free bytes on the file system a file at path would be written to (the
// directory of the file, or of the one a symbolic link names), for the
// caller's user. False when they cannot be learnt.
bool FreeBytesFor(const std::string& path, uint64_t* freeBytes);

// Whether root can be saved at path: false, with why in *reason ("it would be
// written as more than 2147483648 values ..."), when its written form holds
// more than kMaxWrittenValues values or needs more bytes than the file system
// has free. Nothing is written; a null root passes (there is nothing to save).
bool CheckWritable(QvTypeRef root, const std::string& path, std::string* reason);

}  // namespace plisted
