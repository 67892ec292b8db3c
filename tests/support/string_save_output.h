// A save's output held in memory: what the save that keeps a file's own text
// writes and copies from the text, in one string.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/source_text.h"
#include "platform/xml_preserving_writer.h"

namespace plisted {
namespace test {

class StringSaveOutput : public SaveOutput {
 public:
  bool Write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  bool CopySource(const SourceText& source, uint64_t offset, uint64_t length) override {
    std::string piece(length, '\0');
    if (source.Read(offset, piece.data(), length) != static_cast<ssize_t>(length)) return false;
    text.append(piece);
    return true;
  }
  std::string text;
};

}  // namespace test
}  // namespace plisted
