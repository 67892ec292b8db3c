/*
 * Keeps a span of the document between begin_ and end_, with letGo_ as the offset of begin_, so
 * pointers and offsets convert by simple arithmetic. Refill drops what was read and brings in
 * more; Jump skips ahead. Refill, and a Jump past the window, move or discard bytes: pointers
 * taken earlier go stale, except the one Refill adjusts.
 */
#include "platform/xml_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/xml_position.h"

namespace plisted {

XmlWindow::XmlWindow(const char* text, size_t length) : begin_(text), end_(text + length) {}

XmlWindow::XmlWindow(std::string_view head, const XmlByteSource* source,
                     const XmlByteRereader* reread, size_t windowBytes)
    : sourceDone_(false),
      capacity_(std::max({windowBytes, head.size(), size_t{64}})),
      refillBelow_(std::max<size_t>(capacity_ / 16, 16)),
      buffer_(new char[capacity_]),
      source_(source),
      reread_(reread),
      sourceAt_(head.size()) {
  std::memcpy(buffer_.get(), head.data(), head.size());
  begin_ = buffer_.get();
  end_ = begin_ + head.size();
}

// Starts empty, so Refill must run before a byte is read.
XmlWindow::XmlWindow(const XmlByteRereader* reread, uint64_t start, size_t windowBytes)
    : sourceDone_(false),
      letGo_(start),
      capacity_(std::max(windowBytes, size_t{64})),
      refillBelow_(std::max<size_t>(capacity_ / 16, 16)),
      buffer_(new char[capacity_]),
      reread_(reread),
      sourceAt_(start),
      seekable_(true) {
  begin_ = end_ = buffer_.get();
}

uintptr_t XmlWindow::AddressOf(uint64_t offset) const {
  if (offset == UINT64_MAX) return UINTPTR_MAX;
  // Checked before the subtraction below, which would wrap for an earlier offset.
  if (offset < letGo_) return 0;
  if (offset - letGo_ <= static_cast<uint64_t>(end_ - begin_))
    return reinterpret_cast<uintptr_t>(begin_ + (offset - letGo_));
  return UINTPTR_MAX;
}

// Forgets the window's bytes before upTo. A CR just before upTo stays, as the
// LF after it would make the two one line break.
void XmlWindow::LetGo(const char* upTo) {
  if (upTo > begin_ && upTo[-1] == '\r') --upTo;
  letGo_ += static_cast<uint64_t>(upTo - begin_);
  begin_ = upTo;
}

bool XmlWindow::Refill(const char** p, bool letGo, std::string* error) {
  if (letGo) LetGo(*p);
  const size_t kept = end_ - begin_;
  const size_t read = *p - begin_;
  char* window = buffer_.get();
  // With capacity 64 and 40 bytes kept, the 24 free are under 32, so it doubles to 128. The old
  // buffer must live until the copy is done, as begin_ points into it.
  if (capacity_ - kept < capacity_ / 2) {
    const size_t bigger = capacity_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger]);
    std::memcpy(grown.get(), begin_, kept);
    buffer_ = std::move(grown);
    capacity_ = bigger;
    window = buffer_.get();
  } else if (begin_ != window) {
    std::memmove(window, begin_, kept);
  }
  size_t have = kept;
  bool ok = true;
  // A source may return fewer bytes than asked, so this loops until the window is full; only 0
  // means the end.
  while (have < capacity_) {
    const ssize_t n = ReadSource(window + have, capacity_ - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "reading the file: " + std::string(std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) {
      sourceDone_ = true;
      break;
    }
    have += static_cast<size_t>(n);
  }
  // Set on failure too, as the bytes may have moved to another buffer.
  begin_ = window;
  *p = window + read;
  end_ = window + have;
  return ok;
}

ssize_t XmlWindow::ReadSource(char* buffer, size_t capacity) {
  const ssize_t n =
      seekable_ ? (*reread_)(sourceAt_, buffer, capacity) : (*source_)(buffer, capacity);
  if (n > 0) sourceAt_ += static_cast<uint64_t>(n);
  return n;
}

const char* XmlWindow::Jump(uint64_t offset) {
  if (offset - letGo_ <= static_cast<uint64_t>(end_ - begin_)) return begin_ + (offset - letGo_);
  // Past the window: it starts again there, read from the rereader.
  letGo_ = offset;
  // The window is now empty with more to come, so Refill must run before the returned pointer is
  // read.
  begin_ = end_ = buffer_.get();
  sourceAt_ = offset;
  seekable_ = true;
  sourceDone_ = false;
  return begin_;
}

std::string XmlWindow::Position(const char* at) const {
  size_t lines = 0, column = 0;
  // With nothing let go of, no rereader is needed, so borrowed text works too.
  if (letGo_ > 0) CountLinesBefore(*reread_, letGo_, &lines, &column);
  return PositionText(begin_, at, lines, column);
}

}  // namespace plisted
