/*
 * Finds where the entries of one dict or array lie in a document, as byte offsets, without
 * building their values. ScanContainerText runs a Scanner, which goes forward through the text by
 * way of a Cursor; the Cursor calls the reader when it needs bytes outside its window. Failures
 * travel up as false, with Scanner's Fail writing the message. LineIndentBefore stands apart: it
 * reads a stretch before an offset to find the white space that begins the line.
 */
#include "platform/xml_entries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plisted {

namespace {

// A forward cursor over the document's bytes, read through a window that
// moves on as the cursor does (and jumps when a known extent is skipped).
class Cursor {
 public:
  Cursor(const SourceReader& read, uint64_t at) : read_(read), at_(at) {}

  uint64_t at() const { return at_; }
  bool failed() const { return failed_; }
  const std::string& readError() const { return readError_; }

  // The byte at the cursor plus ahead, or -1 past the end of the document.
  int Peek(size_t ahead = 0) {
    if (!Have(ahead + 1)) return -1;
    return static_cast<unsigned char>(window_[at_ - base_ + ahead]);
  }
  // Neither move reads or checks anything; the next Have finds out whether the new place is in the
  // window or past the end.
  void Advance(uint64_t n) { at_ += n; }
  void MoveTo(uint64_t at) { at_ = at; }

  // Whether the text at the cursor is literal.
  bool LooksAt(const char* literal) {
    const size_t n = std::strlen(literal);
    return Have(n) && std::memcmp(window_.get() + (at_ - base_), literal, n) == 0;
  }

  // Moves just past the next occurrence of literal; false at the end.
  bool SkipPast(const char* literal) {
    const size_t n = std::strlen(literal);
    for (;;) {
      if (!Have(n)) return false;
      const char* from = window_.get() + (at_ - base_);
      const size_t avail = static_cast<size_t>(limit_ - at_);
      // Only places where the whole literal still fits in the window are searched. With 10 bytes
      // left and a literal of 3, that is the first 8; after a miss the last 2 stay ahead of the
      // cursor, since the literal may begin there and go on in the next window.
      const void* hit = memchr(from, literal[0], avail - n + 1);
      if (hit == nullptr) {
        at_ += avail - n + 1;
        continue;
      }
      at_ += static_cast<uint64_t>(static_cast<const char*>(hit) - from);
      if (std::memcmp(window_.get() + (at_ - base_), literal, n) == 0) {
        at_ += n;
        return true;
      }
      // Only the first character matched, so the search resumes one byte on and finds matches that
      // overlap this place.
      ++at_;
    }
  }

 private:
  static constexpr size_t kWindow = size_t{1} << 20;

  // At least n bytes from the cursor in the window; false at the end of the
  // document (or after a read error, which is kept).
  bool Have(size_t n) {
    if (at_ >= base_ && at_ + n <= limit_) return true;
    // The last byte wanted is at_ + n - 1. In a document of 10 bytes with the cursor at 8, n = 2
    // passes and n = 3 is refused, without asking the reader again once the end is known.
    if (failed_ || done_at_ <= at_ + n - 1) return false;
    if (!window_) window_.reset(new char[kWindow]);
    // The window restarts at the cursor, so bytes already peeked at are read again. n must not
    // exceed kWindow, or the request could not be met.
    base_ = at_;
    limit_ = at_;
    // The reader may give fewer bytes than asked for; only 0 counts as the end.
    while (limit_ - base_ < kWindow) {
      const ssize_t got =
          read_(limit_, window_.get() + (limit_ - base_), kWindow - (limit_ - base_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        readError_ = std::strerror(errno);
        return false;
      }
      if (got == 0) {
        done_at_ = limit_;
        break;
      }
      limit_ += static_cast<uint64_t>(got);
    }
    return at_ + n <= limit_;
  }

  // Held by reference, so the reader must outlive the cursor.
  const SourceReader& read_;
  uint64_t at_;
  std::unique_ptr<char[]> window_;
  uint64_t base_ = 0, limit_ = 0;
  uint64_t done_at_ = UINT64_MAX;  // the document's end, once met
  bool failed_ = false;
  std::string readError_;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the document (-1) ends a name too, which keeps PeekName's loop from running on.
bool IsNameEnd(int c) { return IsSpace(c) || c == '/' || c == '>' || c < 0; }

class Scanner {
 public:
  Scanner(const SourceReader& read, uint64_t start, const KnownEnd& knownEnd, std::string* error)
      : cursor_(read, start), knownEnd_(knownEnd), error_(error) {}

  // The recorded ranges leave no gaps: an entry starts where the one before it ended, so white
  // space and comments belong to the entry that follows them, or to the close. An array tag at 0,
  // a space, an empty true element and the end tag give innerStart 7, one entry with start 7,
  // valueStart 8 and valueEnd 15, closeStart and endTagStart 15, and end 23. On failure, out may
  // hold the entries met so far.
  bool Scan(bool isDict, ContainerText* out) {
    const uint64_t start = cursor_.at();
    std::string name;
    bool selfClosed = false;
    if (!StartTag(&name, &selfClosed)) return false;
    if (name != (isDict ? "dict" : "array")) return Fail("not the container expected");
    out->innerStart = cursor_.at();
    out->selfClosed = selfClosed;
    out->entries.clear();
    if (selfClosed) {
      // There is no end tag, so all three offsets fall just past the single tag.
      out->closeStart = out->endTagStart = out->end = cursor_.at();
      return true;
    }
    (void)start;
    for (;;) {
      const uint64_t entryStart = cursor_.at();
      if (!SkipBetween()) return false;
      if (cursor_.LooksAt("</")) {
        out->closeStart = entryStart;
        out->endTagStart = cursor_.at();
        if (!EndTag(isDict ? "dict" : "array")) return false;
        out->end = cursor_.at();
        return true;
      }
      EntryText entry;
      entry.start = entryStart;
      if (isDict) {
        entry.keyStart = cursor_.at();
        std::string key;
        if (!PeekName(&key) || key != "key") return Fail("expected a key");
        if (!SkipElement()) return false;
        entry.keyEnd = cursor_.at();
        if (!SkipBetween()) return false;
      }
      entry.valueStart = cursor_.at();
      if (!isDict) entry.keyStart = entry.keyEnd = entry.valueStart;
      // Matters for a dict whose last key has no value; an array's end tag was taken above.
      if (cursor_.LooksAt("</")) return Fail("expected a value");
      // An answer not beyond valueStart means the end is unknown and the element is scanned.
      // Otherwise the cursor jumps there without reading the value, so the offset must be exactly
      // where the value's markup ends.
      const uint64_t known = knownEnd_ ? knownEnd_(entry.valueStart) : 0;
      if (known > entry.valueStart) {
        cursor_.MoveTo(known);
      } else if (!SkipElement()) {
        return false;
      }
      entry.valueEnd = cursor_.at();
      out->entries.push_back(entry);
    }
  }

 private:
  // A failed read looks like the end of the text to Peek and SkipPast, so the read error takes the
  // place of the message the caller chose. Returns false so that callers can return it directly.
  bool Fail(const char* what) {
    if (error_ != nullptr) {
      if (cursor_.failed())
        *error_ = "reading the file: " + cursor_.readError();
      else
        *error_ = "at byte " + std::to_string(cursor_.at()) + ": " + what;
    }
    return false;
  }

  // White space, comments, processing instructions and CDATA sections of
  // white space: what may stand between the elements of a container.
  bool SkipBetween() {
    // Success leaves the cursor on the '<' of the next tag. Running out of text is a failure,
    // because the container is still open.
    for (;;) {
      const int c = cursor_.Peek();
      if (IsSpace(c)) {
        cursor_.Advance(1);
      } else if (c != '<') {
        return c < 0 ? Fail("unexpected end of the text") : Fail("unexpected text");
      } else if (cursor_.LooksAt("<!--")) {
        cursor_.Advance(4);
        if (!cursor_.SkipPast("-->")) return Fail("unclosed comment");
      } else if (cursor_.LooksAt("<?")) {
        cursor_.Advance(2);
        if (!cursor_.SkipPast("?>")) return Fail("unclosed processing instruction");
      } else if (cursor_.LooksAt("<![CDATA[")) {
        cursor_.Advance(9);
        if (!cursor_.SkipPast("]]>")) return Fail("unclosed CDATA section");
      } else {
        return true;
      }
    }
  }

  // The element name after the '<' at the cursor, without moving.
  bool PeekName(std::string* name) {
    name->clear();
    for (size_t i = 1;; ++i) {
      const int c = cursor_.Peek(i);
      if (IsNameEnd(c)) return c >= 0 && !name->empty();
      // Bounds how far Peek looks ahead: a name of 65 bytes passes, one of 66 is refused.
      if (name->size() > 64) return false;
      name->push_back(static_cast<char>(c));
    }
  }

  // A start tag at the cursor, attributes included; moves past it.
  bool StartTag(std::string* name, bool* selfClosed) {
    if (cursor_.Peek() != '<' || !PeekName(name)) return Fail("expected a start tag");
    cursor_.Advance(1 + name->size());
    for (;;) {
      const int c = cursor_.Peek();
      if (c < 0) return Fail("unexpected end of the text");
      if (c == '>') {
        cursor_.Advance(1);
        *selfClosed = false;
        return true;
      }
      if (c == '/' && cursor_.Peek(1) == '>') {
        cursor_.Advance(2);
        *selfClosed = true;
        return true;
      }
      // A quoted value is passed over whole, so a '>' or "/>" inside it does not end the tag.
      if (c == '"' || c == '\'') {
        cursor_.Advance(1);
        const char quote[2] = {static_cast<char>(c), '\0'};
        if (!cursor_.SkipPast(quote)) return Fail("unclosed attribute value");
        continue;
      }
      cursor_.Advance(1);
    }
  }

  // An end tag of name at the cursor ("</name>", white space before '>').
  bool EndTag(const char* name) {
    // The caller has already seen "</" here.
    cursor_.Advance(2);
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i)
      if (cursor_.Peek(i) != static_cast<unsigned char>(name[i])) return Fail("unexpected end tag");
    cursor_.Advance(n);
    while (IsSpace(cursor_.Peek())) cursor_.Advance(1);
    if (cursor_.Peek() != '>') return Fail("malformed end tag");
    cursor_.Advance(1);
    return true;
  }

  // The element at the cursor with everything in it, however deep: start
  // tags open, end tags close, and markup inside text is passed over.
  bool SkipElement() {
    // Depth is a count, not a stack of names, so memory does not grow with nesting. A dict holding
    // one key goes 1, 2, 1, 0 and ends at the 0.
    size_t depth = 0;
    for (;;) {
      const int c = cursor_.Peek();
      if (c < 0) return Fail("unexpected end of the text");
      if (c != '<') {
        // Text: up to the next markup.
        if (!cursor_.SkipPast("<")) return Fail("unexpected end of the text");
        // SkipPast stops after the '<'; step back so that the tests below see the markup from its
        // start.
        cursor_.MoveTo(cursor_.at() - 1);
        continue;
      }
      if (cursor_.LooksAt("<!--")) {
        cursor_.Advance(4);
        if (!cursor_.SkipPast("-->")) return Fail("unclosed comment");
      } else if (cursor_.LooksAt("<![CDATA[")) {
        cursor_.Advance(9);
        if (!cursor_.SkipPast("]]>")) return Fail("unclosed CDATA section");
      } else if (cursor_.LooksAt("<?")) {
        cursor_.Advance(2);
        if (!cursor_.SkipPast("?>")) return Fail("unclosed processing instruction");
      } else if (cursor_.LooksAt("</")) {
        // Also keeps the unsigned depth from wrapping below zero.
        if (depth == 0) return Fail("unexpected end tag");
        if (!cursor_.SkipPast(">")) return Fail("unexpected end of the text");
        if (--depth == 0) return true;
      } else {
        std::string name;
        bool selfClosed = false;
        if (!StartTag(&name, &selfClosed)) return false;
        if (!selfClosed) ++depth;
        // Reached with depth 0 only when the element itself is self-closed.
        if (depth == 0) return true;
      }
    }
  }

  Cursor cursor_;
  const KnownEnd& knownEnd_;
  std::string* error_;
};

}  // namespace

bool ScanContainerText(const SourceReader& read, uint64_t start, bool isDict,
                       const KnownEnd& knownEnd, ContainerText* out, std::string* error) {
  Scanner scanner(read, start, knownEnd, error);
  return scanner.Scan(isDict, out);
}

// Gives the indent of the line that offset is on, even when offset lies further along that line.
// At most 4096 bytes are read; with no line break among them, the indent is taken from the first
// byte read.
std::string LineIndentBefore(const SourceReader& read, uint64_t offset) {
  constexpr size_t kBack = 4096;
  const uint64_t from = offset > kBack ? offset - kBack : 0;
  std::string before(static_cast<size_t>(offset - from), '\0');
  size_t have = 0;
  while (have < before.size()) {
    const ssize_t got = read(from + have, before.data() + have, before.size() - have);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the reading just as the end does and is not reported; the result then comes
    // from the bytes that arrived.
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  // Drops the unfilled zero bytes after a short read.
  before.resize(have);
  const size_t lineStart = before.find_last_of("\r\n");
  const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
  size_t end = begin;
  while (end < before.size() && (before[end] == ' ' || before[end] == '\t')) ++end;
  return before.substr(begin, end - begin);
}

}  // namespace plisted
