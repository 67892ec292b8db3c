// File locators: values that name a file by its path. A path is kept as its
// bytes, so one that is not valid UTF-8 still names its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/value.h"

enum QvURLPathStyle : int32_t { kQvURLPOSIXPathStyle = 0 };

// A locator for the path's text; null for a null path. Caller releases.
QvURLRef QvURLCreateWithFileSystemPath(QvStringRef path, QvURLPathStyle style, bool isDirectory);

namespace plisted {

// A locator made from a path's bytes, which need not be valid UTF-8; null
// for null bytes. Caller releases.
QvURLRef URLFromPathBytes(const char* bytes, size_t length, bool isDirectory);
// The path's bytes (borrowed: valid while url lives); empty for what is not
// a locator.
std::string_view URLPath(QvURLRef url);

}  // namespace plisted
