// The bytes of an XML document the parser has in memory: the whole text, or
// a window moving through a document read in pieces, letting go of what was
// read and growing for an element that needs more. Offsets count from the
// text's start (after a byte-order mark), whatever was let go of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/xml_source.h"

namespace plisted {

class XmlWindow {
 public:
  // All of the text, borrowed: it must outlive the window.
  XmlWindow(const char* text, size_t length);
  // The document's first bytes (copied), then those of source; reread is
  // for positions, and for where Jump leaves the window. Both are borrowed.
  XmlWindow(std::string_view head, const XmlByteSource* source, const XmlByteRereader* reread,
            size_t windowBytes);
  // The document from offset start on, through reread (borrowed).
  XmlWindow(const XmlByteRereader* reread, uint64_t start, size_t windowBytes);
  XmlWindow(const XmlWindow&) = delete;
  XmlWindow& operator=(const XmlWindow&) = delete;

  const char* begin() const { return begin_; }
  const char* end() const { return end_; }
  // Whether more of the document may follow end().
  bool more() const { return !sourceDone_; }
  // Whether to refill before reading markup at p: from there on, until the
  // document's end, at least sixteen bytes are then in the window, enough
  // for every check of what markup comes next.
  bool Low(const char* p) const {
    return !sourceDone_ && static_cast<size_t>(end_ - p) < refillBelow_;
  }

  // The document offset of a byte in the window.
  uint64_t Offset(const char* at) const { return letGo_ + static_cast<uint64_t>(at - begin_); }
  // Where offset is in the window, as a number to compare addresses with: 0
  // when it is behind the window, all ones while it is ahead of its end (or
  // offset is UINT64_MAX).
  uintptr_t AddressOf(uint64_t offset) const;

  // Moves the bytes from *p on (from begin() on, unless letGo) to the
  // window's start, grows the window when that leaves it less than half
  // free, and fills it; *p moves with its byte. False with *error set when
  // the source fails.
  bool Refill(const char** p, bool letGo, std::string* error);
  // The byte at offset, at or after every byte still in the window: in the
  // window, or the start of a window refilled from there through the rereader.
  const char* Jump(uint64_t offset);

  // "line L, column C" of a byte in the window.
  std::string Position(const char* at) const;

 private:
  void LetGo(const char* upTo);
  ssize_t ReadSource(char* buffer, size_t capacity);

  const char* begin_;
  const char* end_;
  bool sourceDone_ = true;
  uint64_t letGo_ = 0;  // bytes of the document before begin_, let go of
  // Reading in pieces only: the window's memory, below how many bytes ahead
  // it is refilled, and where its bytes come from. Once seekable_, the next
  // ones come from reread_ at sourceAt_ rather than from source_.
  size_t capacity_ = 0;
  size_t refillBelow_ = 0;
  std::unique_ptr<char[]> buffer_;
  const XmlByteSource* source_ = nullptr;
  const XmlByteRereader* reread_ = nullptr;
  uint64_t sourceAt_ = 0;
  bool seekable_ = false;
};

}  // namespace plisted
