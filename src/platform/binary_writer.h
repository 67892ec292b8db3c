// Writer of the binary property-list format ("bplist00"): a header, the
// objects, an offset table and a 32-byte trailer. Equal strings (keys and
// values alike), numbers, dates and data are written once, each boolean once;
// containers are written where they stand. The bytes depend on the tree alone,
// not on how many threads share the work (the caller decides that, with
// UsableThreads(); a big container near the root is what gets shared out).
// Iterative: depth is limited by memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// Hands the whole file to sink in order, in pieces of about a megabyte (a
// long string or data value may make a piece of its own). Every value is
// checked before the first piece: one that cannot be written gives false,
// *error "at <entry path>: <what is wrong>" and no piece at all. When sink
// returns false writing stops at once: false, "the output refused more bytes".
// On several threads the walking, the finding of equal leaves and the
// numbering are shared out, and the objects are then written here in order
// (the form in parts below writes them on every thread).
bool WriteBinaryPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                             std::string* error, unsigned threads = 1);

// The same file appended to *out. False with *error set, and *out as it was,
// when a value cannot be written.
bool WriteBinaryPropertyList(QvTypeRef root, std::string* out, std::string* error,
                             unsigned threads = 1);

// Puts piece at offset of the output. Called from several threads at once,
// for ranges that never overlap; false to stop writing.
using BinaryPut = std::function<bool(uint64_t offset, std::string_view piece)>;

// The same file made on up to threads threads, every byte put once where it
// belongs, in pieces of about a megabyte, nothing kept for later. Values are
// checked as above before the first piece. When put returns false writing
// stops soon on every thread: false, "the output refused more bytes"; every
// thread is done when this returns.
bool WriteBinaryPropertyListInParts(QvTypeRef root, unsigned threads, const BinaryPut& put,
                                    std::string* error);

}  // namespace plisted
