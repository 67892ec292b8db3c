/*
 * Wraps a path's bytes in an opaque value that owns a heap-allocated string, and hands them back
 * as a view.
 */
#include "platform/file_locator.h"

#include <string>

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

void DestroyPath(void* payload) { delete static_cast<std::string*>(payload); }

}  // namespace

QvURLRef plisted::URLFromPathBytes(const char* bytes, size_t length, bool) {
  if (!bytes) return nullptr;
  // The length is explicit, so the bytes need no terminator; DestroyPath later deletes this
  // string.
  return OpaqueCreate(QvURLGetTypeID(), new std::string(bytes, length), DestroyPath);
}

QvURLRef QvURLCreateWithFileSystemPath(QvStringRef path, QvURLPathStyle, bool isDirectory) {
  if (!path) return nullptr;
  const std::string_view text = StringView(path);
  return URLFromPathBytes(text.data(), text.size(), isDirectory);
}

std::string_view plisted::URLPath(QvURLRef url) {
  // The type check must precede the cast of the payload.
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) return {};
  return *static_cast<const std::string*>(OpaquePayload(url));
}
