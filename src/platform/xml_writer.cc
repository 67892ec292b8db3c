#include "platform/xml_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/xml_spelling.h"

namespace plisted {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

constexpr char kTabs[kXmlMaxIndent + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
static_assert(sizeof(kTabs) == kXmlMaxIndent + 1);

// For each byte: 0 when it stands as itself in text, 1 when it is written as
// an entity or a character reference.
struct EscapeTable {
  bool escape[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) escape[c] = c != '\t' && c != '\n';
    escape[static_cast<unsigned char>('&')] = true;
    escape[static_cast<unsigned char>('<')] = true;
    escape[static_cast<unsigned char>('>')] = true;
  }
};
constexpr EscapeTable kEscape;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One open container: the next child to write and where the children end
// (slots for a dictionary, indices for an array).
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  size_t depth;
  bool isDict;
};

// The text being made, in a std::string kept at its full capacity while the
// length in use is counted here: an append is then a bounds check and a
// memcpy, with no call into the string for each small piece. The string gets
// its true length back when the buffer goes.
class TextBuffer {
 public:
  explicit TextBuffer(std::string* text) : text_(*text), used_(text->size()) {
    text_.resize(text_.capacity());
  }
  ~TextBuffer() { text_.resize(used_); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Inlined everywhere, so a literal's copy becomes a few moves.
  [[gnu::always_inline]] void append(const char* bytes, size_t length) {
    if (length > text_.size() - used_) [[unlikely]]
      Reserve(used_ + length);
    std::memcpy(text_.data() + used_, bytes, length);
    used_ += length;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Room for length more bytes, at the end of the text; Commit(n) then makes
  // the first n of them part of it.
  [[gnu::always_inline]] char* Room(size_t length) {
    if (length > text_.size() - used_) [[unlikely]]
      Reserve(used_ + length);
    return text_.data() + used_;
  }
  void Commit(size_t length) { used_ += length; }
  // Room for at least this many bytes in all.
  [[gnu::noinline]] void Reserve(size_t total) {
    if (total <= text_.size()) return;
    text_.resize(used_);
    text_.reserve(std::max(total, text_.capacity() * 2));
    text_.resize(text_.capacity());
  }
  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }
  std::string_view view() const { return {text_.data(), used_}; }

 private:
  std::string& text_;
  size_t used_;
};

class Writer {
 public:
  // With a sink, pieces of about pieceBytes go to it as they are made.
  Writer(std::string* out, const PieceSink* sink, size_t pieceBytes = kXmlPieceBytes)
      : out_(out), sink_(sink), pieceBytes_(pieceBytes) {}

  // The whole document, without the children leftOut names when given.
  bool WriteDocument(QvTypeRef root, const Document* document, const XmlLeftOut* leftOut);
  // The children from..to (slots or indices) of container, opened at depth:
  // their lines, without the container's own tags.
  bool WriteChildren(QvTypeRef container, QvIndex from, QvIndex to, size_t depth);

 private:
  // A literal's length is known here, so no strlen runs for it.
  template <size_t N>
  void Put(const char (&text)[N]) {
    out_.append(text, N - 1);
  }
  void Indent(size_t depth) {
    const size_t tabs = depth < kXmlMaxIndent ? depth : kXmlMaxIndent;
    if (tabs > 16) {
      out_.append(kTabs, tabs);
      return;
    }
    // The usual few tabs as one fixed-size copy, of which tabs count.
    std::memcpy(out_.Room(16), kTabs, 16);
    out_.Commit(tabs);
  }
  void Text(std::string_view text);
  template <size_t A, size_t B>
  void TextLine(size_t depth, const char (&open)[A], std::string_view text, const char (&close)[B]);
  bool Leaf(QvTypeRef value, size_t depth);
  void Data(QvTypeRef data, size_t depth);
  bool Real(QvNumberRef number);
  bool Date(QvDateRef date);
  bool Open(QvTypeRef value, size_t depth, std::vector<Frame>* stack);
  bool Walk(std::vector<Frame>* stack, bool closeBottom, const XmlLeftOut* leftOut);
  // Hands the text so far to the sink when there is one and enough piled up.
  // False once the sink has refused a piece; it is not called again.
  bool Flush(bool force) {
    if (failed_) return false;
    if (!sink_ || out_.empty() || (!force && out_.size() < pieceBytes_)) return true;
    failed_ = !(*sink_)(out_.view());
    out_.clear();
    return !failed_;
  }

  TextBuffer out_;
  std::string scratch_;  // a real's or a date's text
  const PieceSink* sink_;
  size_t pieceBytes_;
  bool failed_ = false;
  QvTypeID stringType_ = QvStringGetTypeID();
  QvTypeID arrayType_ = QvArrayGetTypeID();
  QvTypeID dictType_ = QvDictionaryGetTypeID();
};

// Eight bytes at once: a mask with the high bit set in each byte of word that
// is below 0x20 or one of & < >. No such byte is missed, but a borrow may
// also mark the byte above one, and tab and newline are marked though they
// stand as themselves: the caller checks each marked byte in the table.
inline uint64_t SpecialBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  const auto zeroIn = [](uint64_t w) { return (w - kOnes) & ~w; };
  return (((word - kOnes * 0x20) & ~word) | zeroIn(word ^ (kOnes * '&')) |
          zeroIn(word ^ (kOnes * '<')) | zeroIn(word ^ (kOnes * '>'))) &
         kHigh;
}

// The n (1 to 7) bytes at p in the low end of a word, the rest filled with a
// byte that is never special. Reads no byte outside the n.
inline uint64_t LoadShort(const char* p, size_t n) {
  const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  uint64_t word;
  if (n >= 4) {
    uint32_t low, high;  // overlapping halves: shared bytes are equal
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    word = low | uint64_t{high} << (8 * (n - 4));
  } else {
    word = byte(0) | byte(n / 2) | byte(n - 1);
  }
  const uint64_t used = (uint64_t{1} << (8 * n)) - 1;
  return word | (0x6161616161616161 & ~used);
}

// Where the bytes of text up to the first one that is written as an entity
// or a character reference go as they are. Eight at a time: each word read
// is stored whole into the room given (at least text's size + 8 bytes), and
// only the bytes before the first escape count. Returns how many bytes were
// copied, text.size() when nothing needs escaping.
size_t CopyPlain(std::string_view text, char* out) {
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; i += 8) {
    uint64_t word;
    if (n - i >= 8) {
      std::memcpy(&word, p + i, 8);
    } else {
      word = LoadShort(p + i, n - i);
    }
    std::memcpy(out + i, &word, 8);
    for (uint64_t mask = SpecialBytes(word); mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask)) / 8;
      if (at < n && kEscape.escape[static_cast<unsigned char>(p[at])]) return at;
    }
  }
  return n;
}

// Copies runs of plain bytes at once; only the few bytes XML cannot carry as
// they are get replaced.
void Writer::Text(std::string_view text) {
  while (!text.empty()) {
    size_t run;
    if constexpr (std::endian::native == std::endian::little) {
      char* room = out_.Room(text.size() + 8);
      run = CopyPlain(text, room);
      out_.Commit(run);
    } else {
      run = 0;
      while (run < text.size() && !kEscape.escape[static_cast<unsigned char>(text[run])]) ++run;
      out_.append(text.data(), run);
    }
    if (run == text.size()) break;
    switch (text[run]) {
      case '&':
        Put("&amp;");
        break;
      case '<':
        Put("&lt;");
        break;
      case '>':
        Put("&gt;");
        break;
      default: {
        char ref[8] = {'&', '#'};
        const auto code = static_cast<unsigned char>(text[run]);
        auto r = std::to_chars(ref + 2, ref + sizeof ref - 1, code);
        *r.ptr++ = ';';
        out_.append(ref, static_cast<size_t>(r.ptr - ref));
      }
    }
    text.remove_prefix(run + 1);
  }
}

// One line of a text element: indentation, start tag, text, end tag. A text
// of up to sixteen bytes with nothing to escape (most keys and strings) is
// checked and copied as two words, and the whole line is made in one place.
template <size_t A, size_t B>
[[gnu::always_inline]] inline void Writer::TextLine(size_t depth, const char (&open)[A],
                                                    std::string_view text, const char (&close)[B]) {
  const size_t n = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (depth <= 16 && n >= 1 && n <= 16) {
      uint64_t first, last;
      if (n >= 8) {
        std::memcpy(&first, text.data(), 8);
        std::memcpy(&last, text.data() + n - 8, 8);
      } else {
        first = last = LoadShort(text.data(), n);
      }
      if ((SpecialBytes(first) | SpecialBytes(last)) == 0) {
        char* const start = out_.Room(16 + (A - 1) + 16 + (B - 1));
        char* o = start;
        std::memcpy(o, kTabs, 16);
        o += depth;
        std::memcpy(o, open, A - 1);
        o += A - 1;
        std::memcpy(o, &first, 8);
        if (n > 8) std::memcpy(o + n - 8, &last, 8);
        o += n;
        std::memcpy(o, close, B - 1);
        o += B - 1;
        out_.Commit(static_cast<size_t>(o - start));
        return;
      }
    }
  }
  Indent(depth);
  Put(open);
  Text(text);
  Put(close);
}

// Base64 in lines of at most 76 characters less the indentation's width
// (a tab counting eight), never shorter than 16, in whole groups of four.
void Writer::Data(QvTypeRef data, size_t depth) {
  const uint8_t* bytes = QvDataGetBytePtr(data);
  const size_t length = static_cast<size_t>(QvDataGetLength(data));
  const size_t indent = depth < kXmlMaxIndent ? depth : kXmlMaxIndent;
  const size_t width = indent * 8 + 16 <= 76 ? 76 - indent * 8 : 16;
  const size_t perLine = width / 4 * 3;
  Indent(depth);
  Put("<data>\n");
  // Room for all the lines at once, so a big value does not regrow the text
  // (a streamed document hands it out in pieces instead).
  const size_t lines = (length + perLine - 1) / perLine;
  if (!sink_) out_.Reserve(out_.size() + lines * (indent + width + 1) + indent + 8);
  char line[kXmlMaxIndent + 80];
  std::memcpy(line, kTabs, indent);
  for (size_t at = 0; at < length; at += perLine) {
    const size_t n = length - at < perLine ? length - at : perLine;
    char* o = line + indent;
    const uint8_t* s = bytes + at;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const uint32_t v = uint32_t{s[i]} << 16 | uint32_t{s[i + 1]} << 8 | s[i + 2];
      *o++ = kBase64[v >> 18];
      *o++ = kBase64[(v >> 12) & 63];
      *o++ = kBase64[(v >> 6) & 63];
      *o++ = kBase64[v & 63];
    }
    if (i < n) {
      const uint32_t v = uint32_t{s[i]} << 16 | (i + 1 < n ? uint32_t{s[i + 1]} << 8 : 0);
      *o++ = kBase64[v >> 18];
      *o++ = kBase64[(v >> 12) & 63];
      *o++ = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
      *o++ = '=';
    }
    *o++ = '\n';
    out_.append(line, static_cast<size_t>(o - line));
    // Only a long data value fills a piece by itself; hand it out as it goes.
    if (sink_ && out_.size() >= pieceBytes_ && !Flush(true)) return;
  }
  Indent(depth);
  Put("</data>\n");
}

bool Writer::Real(QvNumberRef number) {
  scratch_.clear();
  AppendXmlReal(&scratch_, number);
  Put("<real>");
  out_.append(scratch_);
  Put("</real>\n");
  return true;
}

bool Writer::Date(QvDateRef date) {
  scratch_.clear();
  if (!AppendXmlDate(&scratch_, date)) return false;
  Put("<date>");
  out_.append(scratch_);
  Put("</date>\n");
  return true;
}

// Writes a value that is not a non-empty container: its line (or lines, for
// data) at depth. False for a value that cannot be written.
bool Writer::Leaf(QvTypeRef value, size_t depth) {
  const QvTypeID type = QvGetTypeID(value);
  if (type == stringType_) {
    TextLine(depth, "<string>", StringView(value), "</string>\n");
    return true;
  }
  if (type == QvDataGetTypeID()) {
    Data(value, depth);
    return true;
  }
  Indent(depth);
  if (type == arrayType_) {
    Put("<array/>\n");
  } else if (type == dictType_) {
    Put("<dict/>\n");
  } else if (type == QvBooleanGetTypeID()) {
    if (BooleanValue(value)) {
      Put("<true/>\n");
    } else {
      Put("<false/>\n");
    }
  } else if (type == QvNumberGetTypeID()) {
    const QvNumberType kind = QvNumberGetType(value);
    if (kind == kQvNumberFloat32Type || kind == kQvNumberFloat64Type) return Real(value);
    // The whole line is made in place: tags of fixed size, at most 20 digits.
    static constexpr char kOpen[] = "<integer>", kClose[] = "</integer>\n";
    char* room = out_.Room(sizeof kOpen + 24 + sizeof kClose);
    std::memcpy(room, kOpen, sizeof kOpen - 1);
    char* digits = room + sizeof kOpen - 1;
    std::to_chars_result r;
    if (kind == kQvNumberUInt64Type) {
      uint64_t u = 0;
      QvNumberGetValue(value, kQvNumberUInt64Type, &u);
      r = std::to_chars(digits, digits + 24, u);
    } else {
      int64_t i = 0;
      QvNumberGetValue(value, kQvNumberLongLongType, &i);
      r = std::to_chars(digits, digits + 24, i);
    }
    std::memcpy(r.ptr, kClose, sizeof kClose - 1);
    out_.Commit(static_cast<size_t>(r.ptr + sizeof kClose - 1 - room));
  } else if (type == QvDateGetTypeID()) {
    return Date(value);
  } else {
    return false;
  }
  return true;
}

// Opens value at depth: a non-empty container gets its start tag and a
// frame; anything else is written whole.
bool Writer::Open(QvTypeRef value, size_t depth, std::vector<Frame>* stack) {
  const QvTypeID type = QvGetTypeID(value);
  if (type == dictType_ && QvDictionaryGetCount(value) > 0) {
    Indent(depth);
    Put("<dict>\n");
    stack->push_back({value, 0, DictionarySlotCount(value), depth, true});
    return true;
  }
  if (type == arrayType_ && QvArrayGetCount(value) > 0) {
    Indent(depth);
    Put("<array>\n");
    stack->push_back({value, 0, QvArrayGetCount(value), depth, false});
    return true;
  }
  return Leaf(value, depth);
}

// Writes the rest of every open container and closes it; the bottom one's
// end tag only when closeBottom. Everything the walk calls, the value
// accessors included, is inlined into it: a call for each of millions of
// values is what it would otherwise cost.
[[gnu::flatten]] bool Writer::Walk(std::vector<Frame>* frames, bool closeBottom,
                                   const XmlLeftOut* leftOut) {
  std::vector<Frame>& stack = *frames;
  while (!stack.empty()) {
    if (!Flush(false)) return false;
    Frame& top = stack.back();
    if (leftOut != nullptr && top.container == leftOut->container && top.next == leftOut->from &&
        top.depth == leftOut->depth) [[unlikely]] {
      // Everything before the children left out is made: it goes out, and
      // the text after them follows what the other writers make.
      if (!Flush(true)) return false;
      if (!leftOut->reached()) return false;
      top.next = top.end;
      leftOut = nullptr;
      continue;
    }
    if (top.next == top.end) {
      if (stack.size() > 1 || closeBottom) {
        Indent(top.depth);
        if (top.isDict) {
          Put("</dict>\n");
        } else {
          Put("</array>\n");
        }
      }
      stack.pop_back();
      continue;
    }
    const size_t depth = top.depth + 1;
    QvTypeRef child = nullptr;
    if (top.isDict) {
      QvStringRef key = nullptr;
      if (!DictionaryGetSlot(top.container, top.next++, &key, &child)) continue;
      TextLine(depth, "<key>", StringView(key), "</key>\n");
    } else {
      child = QvArrayGetValueAtIndex(top.container, top.next++);
    }
    // top may move when Open pushes; it is not used past this point.
    if (!child || !Open(child, depth, &stack)) return false;
  }
  return true;
}

bool Writer::WriteDocument(QvTypeRef root, const Document* document, const XmlLeftOut* leftOut) {
  if (!root) return false;
  if (document == nullptr || document->prologue.empty()) {
    Put(kDeclaration);
  } else {
    out_.append(document->prologue);
  }
  Put("<plist version=\"1.0\">\n");
  std::vector<Frame> stack;
  if (!Open(root, 0, &stack) || !Walk(&stack, true, leftOut)) return false;
  Put("</plist>\n");
  return Flush(true);
}

bool Writer::WriteChildren(QvTypeRef container, QvIndex from, QvIndex to, size_t depth) {
  std::vector<Frame> stack{{container, from, to, depth, QvGetTypeID(container) == dictType_}};
  return Walk(&stack, false, nullptr) && Flush(true);
}

// A buffer for pieces of about pieceBytes: room for one and a long line past it.
std::string PieceBuffer(size_t pieceBytes) {
  std::string buffer;
  buffer.reserve(pieceBytes + pieceBytes / 4);
  return buffer;
}

}  // namespace

bool WriteXmlPropertyList(QvTypeRef root, std::string* out, const Document* document) {
  return Writer(out, nullptr).WriteDocument(root, document, nullptr);
}

bool WriteXmlPropertyListInPieces(QvTypeRef root, const PieceSink& sink, const Document* document,
                                  size_t pieceBytes, const XmlLeftOut* leftOut) {
  std::string buffer = PieceBuffer(pieceBytes);
  return Writer(&buffer, &sink, pieceBytes).WriteDocument(root, document, leftOut);
}

bool WriteXmlChildrenInPieces(QvTypeRef container, QvIndex from, QvIndex to, size_t depth,
                              const PieceSink& sink, size_t pieceBytes) {
  std::string buffer = PieceBuffer(pieceBytes);
  return Writer(&buffer, &sink, pieceBytes).WriteChildren(container, from, to, depth);
}

}  // namespace plisted
