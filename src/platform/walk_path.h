// The entry path of the value a writer's walk of a tree has reached, as the
// commands name entries (":Items:2:Name", a colon in a key as "\:"), for the
// writers' messages about a value they cannot write.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// frames are the open containers from the root down, each with its
// container, dict (whether it is a dictionary) and next (one past the child
// being written); atRoot is the path when none is open.
template <typename Frame>
std::string WalkPath(std::span<const Frame> frames, std::string_view atRoot) {
  if (frames.empty()) return std::string(atRoot);
  std::string path;
  for (const Frame& frame : frames) {
    path += ':';
    const QvIndex at = frame.next - 1;
    if (!frame.dict) {
      path += std::to_string(at);
      continue;
    }
    QvStringRef key = nullptr;
    QvTypeRef child = nullptr;
    DictionaryGetSlot(frame.container, at, &key, &child);
    for (const char c : StringView(key)) {
      if (c == ':') path += '\\';
      path += c;
    }
  }
  return path;
}

}  // namespace plisted
