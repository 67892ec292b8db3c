// Writer of the binary property-list format ("bplist00"): a header, the
// objects, an offset table and a 32-byte trailer. Equal strings (keys and
// values alike), numbers, dates and data are written once, each boolean once;
// containers are written where they stand. The bytes depend on the tree alone.
// Iterative: depth is limited by memory only.
#pragma once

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
bool WriteBinaryPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                             std::string* error, unsigned threads = 1);

// The same file appended to *out. False with *error set, and *out as it was,
// when a value cannot be written.
bool WriteBinaryPropertyList(QvTypeRef root, std::string* out, std::string* error,
                             unsigned threads = 1);

}  // namespace plisted
