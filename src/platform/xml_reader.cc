// Reader of the XML property-list format. The document is first brought to
// UTF-8 (a UTF-16 or ISO-8859-1 document is converted), then read by one loop
// over a pointer with an explicit stack of open containers. A container is
// handed to its parent as soon as it opens, so the root owns everything made
// so far and one release cleans up after an error. Line and column are worked
// out only when an error is reported.
#include "platform/xml_reader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/iso_date.h"
#include "platform/threads.h"
#include "platform/value_arena.h"

namespace plisted {

// Small functions of the scanner's inner loop, inlined into it.
#define PLISTED_HOT inline __attribute__((always_inline))

namespace {

// One table lookup per byte for the classes the scanner asks about most.
constexpr uint8_t kSpaceClass = 1, kNameEndClass = 2, kTextStopClass = 4;
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) of[c] = kSpaceClass | kNameEndClass;
    of[static_cast<unsigned char>('/')] = kNameEndClass;
    of[static_cast<unsigned char>('>')] = kNameEndClass;
    for (unsigned char c : {'<', '&', '\r'}) of[c] |= kTextStopClass;
  }
};
constexpr ByteClasses kClasses;

bool IsSpace(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kSpaceClass; }

// The first byte at or after p that is not white space, or end: most runs
// between elements are a line end and a few tabs.
PLISTED_HOT const char* SkipSpace(const char* p, const char* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i spaces = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

bool IsNameEnd(char c) { return kClasses.of[static_cast<unsigned char>(c)] & kNameEndClass; }

// The first '<', '&' or CR at or after p, or end: sixteen bytes at a time
// where the processor has the instructions for it. *nonASCII is set when a
// byte before the stop has its high bit set (the text then needs a UTF-8
// check); it may also be set needlessly, never wrongly cleared.
PLISTED_HOT const char* FindTextStop(const char* p, const char* end, bool* nonASCII) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
  int high = 0;
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, amp)), _mm_cmpeq_epi8(bytes, cr));
    const int mask = _mm_movemask_epi8(hits);
    const int signs = _mm_movemask_epi8(bytes);
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask)));
      *nonASCII = (high | (signs & ((1 << at) - 1))) != 0;
      return p + at;
    }
    high |= signs;
    p += 16;
  }
  if (high) *nonASCII = true;
#endif
  while (p < end && !(kClasses.of[static_cast<unsigned char>(*p)] & kTextStopClass)) {
    if (static_cast<unsigned char>(*p) >= 0x80) *nonASCII = true;
    ++p;
  }
  return p;
}

// Fixed texts of up to sixteen bytes (tags), compared with two word loads
// where the document has sixteen bytes left and the machine is little-endian.
struct Literal {
  uint64_t first = 0, firstMask = 0, second = 0, secondMask = 0;
  std::string_view text;
  constexpr explicit Literal(std::string_view t) : text(t) {
    for (size_t i = 0; i < t.size() && i < 16; ++i) {
      const uint64_t byte = static_cast<unsigned char>(t[i]);
      const unsigned shift = static_cast<unsigned>(i % 8) * 8;
      if (i < 8) {
        first |= byte << shift;
        firstMask |= uint64_t{0xFF} << shift;
      } else {
        second |= byte << shift;
        secondMask |= uint64_t{0xFF} << shift;
      }
    }
  }
};

PLISTED_HOT bool StartsWith(const char* q, const char* end, const Literal& lit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (end - q >= 16) {
    uint64_t a, b;
    std::memcpy(&a, q, 8);
    std::memcpy(&b, q + 8, 8);
    return ((a ^ lit.first) & lit.firstMask) == 0 && ((b ^ lit.second) & lit.secondMask) == 0;
  }
#endif
  return static_cast<size_t>(end - q) >= lit.text.size() &&
         std::memcmp(q, lit.text.data(), lit.text.size()) == 0;
}

// First byte that is not part of a well-formed UTF-8 sequence, or null.
const char* FindInvalidUTF8(const char* s, const char* end) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  const unsigned char* e = reinterpret_cast<const unsigned char*>(end);
  while (p < e) {
    while (e - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= e) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    uint32_t min;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return reinterpret_cast<const char*>(p);
    }
    if (e - p <= n) return reinterpret_cast<const char*>(p);
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return reinterpret_cast<const char*>(p);
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return reinterpret_cast<const char*>(p);
    p += n + 1;
  }
  return nullptr;
}

void AppendUTF8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A name or text quoted into a message when it is short printable ASCII, so
// that error texts stay valid UTF-8 and one line; otherwise nothing.
std::string Quoted(std::string_view open, std::string_view text, std::string_view close) {
  if (text.empty() || text.size() > 40) return {};
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return {};
  return std::string(open) + std::string(text) + std::string(close);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

PLISTED_HOT std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

enum Element {
  kElementPlist,
  kElementDict,
  kElementArray,
  kElementKey,
  kElementString,
  kElementInteger,
  kElementReal,
  kElementTrue,
  kElementFalse,
  kElementDate,
  kElementData,
  kElementUnknown,
};

constexpr std::string_view kElementNames[] = {"plist", "dict", "array", "key",  "string", "integer",
                                              "real",  "true", "false", "date", "data",   ""};

// The usual spellings of each element's end tag and of its start tag (none
// for plist, whose start tag has attributes).
constexpr Literal kEndTags[] = {
    Literal("</plist>"), Literal("</dict>"), Literal("</array>"), Literal("</key>"),
    Literal("</string>"), Literal("</integer>"), Literal("</real>"), Literal("</true>"),
    Literal("</false>"), Literal("</date>"), Literal("</data>"), Literal("")};

// True when the text at q is exactly "</name>" of the element; anything else
// (white space before '>', another name) takes the long way and its messages.
PLISTED_HOT bool IsEndTag(const char* q, const char* end, Element element) {
  return element != kElementUnknown && StartsWith(q, end, kEndTags[element]);
}

// "<name>" or "</name>" of an element, for messages.
std::string Tag(Element element, bool end = false) {
  std::string tag(end ? "</" : "<");
  tag.append(kElementNames[element]);
  tag.push_back('>');
  return tag;
}

Element ElementFromName(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "key") return kElementKey;
      break;
    case 4:
      if (name == "dict") return kElementDict;
      if (name == "real") return kElementReal;
      if (name == "true") return kElementTrue;
      if (name == "date") return kElementDate;
      if (name == "data") return kElementData;
      break;
    case 5:
      if (name == "array") return kElementArray;
      if (name == "plist") return kElementPlist;
      if (name == "false") return kElementFalse;
      break;
    case 6:
      if (name == "string") return kElementString;
      break;
    case 7:
      if (name == "integer") return kElementInteger;
      break;
  }
  return kElementUnknown;
}

// Text content of one leaf element: either a slice of the document (no
// entity, reference, CDATA, comment or CR in it) or the reader's scratch buffer.
struct Text {
  std::string_view value;
  bool direct;
  const char* source;  // where the content starts in the document
  bool nonASCII = true;  // false only when no byte of value is above 0x7F
  // Document position of an offset into value, as near as can be told.
  const char* At(size_t offset) const { return direct ? value.data() + offset : source; }
};

// Whether the n bytes at a and b (n from sizeof(Word) to twice that) are the
// same, compared as a first and a last word that overlap.
template <typename Word>
PLISTED_HOT bool SameByWords(const char* a, const char* b, size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether a and b hold the same bytes; short texts (most keys) are compared
// with a few word loads that stay within both.
PLISTED_HOT bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) return SameByWords<uint64_t>(a.data(), b.data(), n);
  if (n >= 4 && n < 8) return SameByWords<uint32_t>(a.data(), b.data(), n);
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Past this many pairs in a dictionary its further keys are not shared.
constexpr QvIndex kInternedKeysUpTo = 64;

// Dictionary keys read so far, each held once: open addressing over a
// power-of-two table, so a lookup is one probe into a flat array in the
// common case.
class KeyTable {
 public:
  ~KeyTable() {
    for (const Slot& slot : slots_) QvRelease(slot.key);
  }
  struct Slot {
    uint64_t hash = 0;
    QvStringRef key = nullptr;  // the table's reference
    // The last dictionary this key went into, and where: lets the reader
    // find a repeated key without searching the dictionary.
    uint64_t dictionary = 0;
    size_t entry = 0;
  };

  // The entry for text, made on first sight; valid until the next call.
  Slot& Intern(std::string_view text) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t hash = Hash(text);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.key) {
        slot.key = StringFromValidUTF8(text.data(), text.size());
        slot.hash = hash;
        ++count_;
        return slot;
      }
      if (slot.hash == hash && SameText(StringView(slot.key), text)) return slot;
    }
  }

 private:
  static uint64_t Hash(std::string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 32;
    }
    // The last bytes, read without a call: by overlapping words, halves or
    // single bytes.
    const size_t left = text.size() - i;
    const char* rest = text.data() + i;
    uint64_t tail = 0;
    if (text.size() >= 8 && left > 0) {
      std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else if (left >= 4) {
      uint32_t a, b;
      std::memcpy(&a, rest, 4);
      std::memcpy(&b, rest + left - 4, 4);
      tail = static_cast<uint64_t>(a) << 32 | b;
    } else if (left > 0) {
      tail = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[left / 2]) << 8 |
             static_cast<uint64_t>(static_cast<unsigned char>(rest[left - 1])) << 16;
    }
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.key) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].key) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The reader's entries: a plain growing array, so that adding one stays a
// store and a compare in the scanner's loop.
class EntryStack {
 public:
  EntryStack() = default;
  ~EntryStack() { std::free(data_); }
  EntryStack(const EntryStack&) = delete;
  EntryStack& operator=(const EntryStack&) = delete;
  PLISTED_HOT void push_back(Pair entry) {
    if (size_ == capacity_) [[unlikely]] Grow();
    data_[size_++] = entry;
  }
  void Append(const Pair* entries, size_t count) {
    while (capacity_ - size_ < count) Grow();
    std::memcpy(data_ + size_, entries, count * sizeof(Pair));
    size_ += count;
  }
  Pair& operator[](size_t i) { return data_[i]; }
  Pair* data() { return data_; }
  size_t size() const { return size_; }
  void resize(size_t smaller) { size_ = smaller; }  // never grows
  Pair* begin() { return data_; }
  Pair* end() { return data_ + size_; }

 private:
  __attribute__((noinline)) void Grow() {
    const size_t bigger = capacity_ ? capacity_ * 2 : 256;
    void* grown = std::realloc(data_, bigger * sizeof(Pair));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<Pair*>(grown);
    capacity_ = bigger;
  }
  Pair* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct OpenContainer {
  Element element;  // plist, dict or array
  size_t base;      // its first entry in the reader's entries
  // Dicts: the dictionary's serial number; the key table's marks for it can
  // be trusted while no later dictionary has opened.
  uint64_t serial = 0;
  bool awaitingValue = false;  // dict: a key waits for its value
  size_t target = 0;           // dict: the entry that value goes to
  bool keysShared = true;      // dict: every key came from the key table
  bool hasValue = false;       // plist: its one value has been read (or begun)
};

// Streaming: the reader holds a window of the document, from begin_ to end_,
// and lets go of what it has read as it moves on. Whatever an element needs
// beyond the window (it ran into end_ while more is to come) is read again
// from its start once the window holds more.
//
// Sharing: parts of a big document are read ahead by other readers on other
// threads, each from a known offset (see Part). The reader of the whole
// document takes a part's entries over when it gets to the part's start in
// the state the part began in, and goes on from where the part ended.

struct Part;

class Reader {
 public:
  // The whole document in memory.
  Reader(const char* text, size_t length) : begin_(text), p_(text), end_(text + length) {}
  // The document's first bytes, and where the rest comes from.
  Reader(std::string_view head, const XmlByteSource* source, const XmlByteRereader* reread,
         size_t windowBytes)
      : capacity_(std::max({windowBytes, head.size(), size_t{64}})),
        // Below this many bytes ahead, the window is moved and filled before
        // the next element.
        refillBelow_(std::max<size_t>(capacity_ / 16, 16)),
        window_(new char[capacity_]),
        source_(source),
        reread_(reread),
        sourceDone_(false) {
    std::memcpy(window_.get(), head.data(), head.size());
    begin_ = p_ = window_.get();
    end_ = begin_ + head.size();
    sourceAt_ = head.size();
  }
  // A part read ahead: the children of a container of kind container (dict
  // or array), from offset start of the document reread gives. It ends at
  // the end tag that closes that container, or at offset stop if it gets
  // there among the container's own children in the state stopState; errors
  // are only noted, without a position, since the part is then not used.
  Reader(const XmlByteRereader* reread, uint64_t start, Element container, uint64_t stop,
         Element stopState, size_t windowBytes, const std::atomic<bool>* abandon)
      : capacity_(std::max(windowBytes, size_t{64})),
        refillBelow_(std::max<size_t>(capacity_ / 16, 16)),
        window_(new char[capacity_]),
        reread_(reread),
        sourceDone_(false),
        letGo_(start) {
    begin_ = p_ = end_ = window_.get();
    sawRootElement_ = true;
    quiet_ = true;
    seekable_ = true;
    sourceAt_ = start;
    splitOffset_ = stop;
    splitState_ = stopState;
    endDepth_ = 1;
    abandon_ = abandon;
    OpenContainerElement(container);
  }
  ~Reader() {
    for (const Pair& entry : entries_) {
      QvRelease(entry.key);
      QvRelease(entry.value);
    }
    QvRelease(root_);
  }

  // The root (caller releases) or null with error() set.
  QvTypeRef Read();
  const std::string& error() const { return error_; }
  // The text before the root element's start tag.
  const std::string& prologue() const { return prologue_; }
  // Sharing: the parts read ahead, in document order (borrowed; they outlive
  // the reading).
  void ShareWith(std::vector<std::unique_ptr<Part>>* parts);
  // How many parts were taken over.
  size_t partsTaken() const { return partsTaken_; }

  // Records an error at a document position; always returns false.
  bool Fail(const char* at, const std::string& message);

 private:
  bool SkipComment();
  bool SkipProcessingInstruction();
  bool SkipDoctype();
  bool ReadCData(std::string* out);
  bool ReadStartTag(Element* element, bool* selfClosed);
  bool ReadEndTag(std::string_view* name);
  bool ReadText(Element element, Text* text);
  __attribute__((noinline)) bool ReadTextCarefully(Element element, Text* text);
  bool AppendReference(std::string* out);
  bool StartElement(const char* tagStart);
  bool EndElement(const char* tagStart);
  bool ReadLeaf(Element element, const char* tagStart, bool selfClosed, QvTypeRef* value);
  bool QuickStartTag(Element* element, bool* selfClosed);
  bool Accepts(Element element, const char* tagStart);
  void Deliver(QvTypeRef value);
  bool ReadKey(const char* tagStart, bool selfClosed);
  void OpenContainerElement(Element element);
  QvTypeRef MakeContainer(const OpenContainer& open);
  bool Refill();
  ssize_t ReadSource(char* buffer, size_t capacity);
  uint64_t Offset(const char* at) const { return letGo_ + static_cast<uint64_t>(at - begin_); }
  void PlaceSplit();
  bool InState(Element container) const;
  bool ReachSplit();
  void TakePart(Part& part);
  std::string Position(const char* at) const;
  void LetGo(const char* upTo);
  void CountLetGo(size_t* lines, size_t* column) const;

  bool ParseInteger(const Text& text, QvTypeRef* value);
  __attribute__((noinline)) bool ParseReal(const Text& text, QvTypeRef* value);
  __attribute__((noinline)) bool ParseDate(const Text& text, QvTypeRef* value);
  __attribute__((noinline)) bool ParseData(const Text& text, QvTypeRef* value);

  const char* begin_;
  const char* p_;
  const char* end_;
  // Streaming only: the window's memory, the source of the rest, and how
  // many bytes of the document before begin_ were let go (their lines are
  // counted, from bytes read again, only for an error's position).
  size_t capacity_ = 0;
  size_t refillBelow_ = 0;
  std::unique_ptr<char[]> window_;
  const XmlByteSource* source_ = nullptr;
  const XmlByteRereader* reread_ = nullptr;
  bool sourceDone_ = true;
  bool needMore_ = false;  // the last failure ran into the window's end
  uint64_t letGo_ = 0;
  // Where the source's next bytes belong in the document. Once seekable_,
  // they come from reread_ at that offset rather than from source_.
  uint64_t sourceAt_ = 0;
  bool seekable_ = false;
  // Sharing. The next split (a part's start; for a part, where it may stop)
  // as a document offset, and as an address in the window: splitAt_ is 0
  // once it is behind, all ones while it is ahead of the window.
  uint64_t splitOffset_ = UINT64_MAX;
  uintptr_t splitAt_ = UINTPTR_MAX;
  Element splitState_ = kElementUnknown;
  std::vector<std::unique_ptr<Part>>* parts_ = nullptr;
  size_t nextPart_ = 0;
  size_t partsTaken_ = 0;
  // A part: the depth at which an end tag ends it, whether to stop, whether
  // it got to its end and where.
  size_t endDepth_ = SIZE_MAX;
  const std::atomic<bool>* abandon_ = nullptr;
  bool quiet_ = false;
  bool partRead_ = false;
  uint64_t partEnd_ = 0;
  std::vector<OpenContainer> stack_;
  // The children read so far of every open container, in document order:
  // an array's values (key null) or a dict's pairs (value null while its
  // value is being read). A container is made when it closes, from its
  // entries, which it takes over; until then the entries are the reader's.
  EntryStack entries_;
  uint64_t dictionariesOpened_ = 0;
  QvTypeRef root_ = nullptr;
  bool sawRootElement_ = false;
  bool sawDoctype_ = false;
  std::string prologue_;
  std::string scratch_;
  KeyTable keys_;
  std::string error_;
};

// A part of the document read ahead on a thread of its own.
struct Part {
  uint64_t start;     // document offset of its first child's '<'
  Element container;  // the kind of container it assumes it is in
  std::unique_ptr<Reader> reader;
  std::atomic<bool> abandon{false};
  std::thread thread;
  ~Part() {
    abandon.store(true, std::memory_order_relaxed);
    if (thread.joinable()) thread.join();
  }
};

// Line breaks are LF, CR LF or a lone CR; a CR at the end of the range
// counts as a break.
struct LineCount {
  size_t breaks = 0;
  const char* lineStart = nullptr;  // after the last break; null when none
};

LineCount CountLines(const char* from, const char* to) {
  LineCount count;
  if (std::memchr(from, '\r', to - from) == nullptr) {
    const char* q = from;
#ifdef __SSE2__
    // Sixteen byte counters, added up before any can overflow.
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (to - q >= 16) {
      __m128i counters = zero;
      for (int round = 0; round < 255 && to - q >= 16; ++round, q += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
      }
      const __m128i sums = _mm_sad_epu8(counters, zero);
      count.breaks += static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; q < to; ++q) count.breaks += *q == '\n';
    if (const void* last = memrchr(from, '\n', to - from))
      count.lineStart = static_cast<const char*>(last) + 1;
    return count;
  }
  for (const char* q = from; q < to; ++q) {
    if (*q == '\n' || (*q == '\r' && (q + 1 >= to || q[1] != '\n'))) {
      ++count.breaks;
      count.lineStart = q + 1;
    }
  }
  return count;
}

std::string PositionText(const char* begin, const char* at, size_t linesBefore = 0,
                         size_t columnBefore = 0) {
  const LineCount count = CountLines(begin, at);
  const size_t column = count.lineStart ? at - count.lineStart : columnBefore + (at - begin);
  return "line " + std::to_string(linesBefore + count.breaks + 1) + ", column " +
         std::to_string(column + 1);
}

std::string Reader::Position(const char* at) const {
  size_t lines = 0, column = 0;
  if (letGo_ > 0) CountLetGo(&lines, &column);
  return PositionText(begin_, at, lines, column);
}

// The line breaks in the bytes let go, and how many of them follow the last
// break, from the document read again in pieces. A CR ending a piece counts
// as a break, and the LF that may open the next one is then no other.
void Reader::CountLetGo(size_t* lines, size_t* column) const {
  constexpr size_t kPiece = size_t{64} << 10;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  uint64_t at = 0;
  size_t sinceBreak = 0;
  bool afterCR = false;
  while (at < letGo_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, letGo_ - at));
    const ssize_t got = (*reread_)(at, piece.get(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file changed since: the count is what it is
    const char* bytes = piece.get();
    LineCount count = CountLines(bytes, bytes + got);
    if (afterCR && bytes[0] == '\n') --count.breaks;
    *lines += count.breaks;
    sinceBreak = count.lineStart ? static_cast<size_t>(bytes + got - count.lineStart)
                                 : sinceBreak + static_cast<size_t>(got);
    afterCR = bytes[got - 1] == '\r';
    at += static_cast<uint64_t>(got);
  }
  *column = sinceBreak;
}

bool Reader::Fail(const char* at, const std::string& message) {
  // Running into the window's end is no error of the document: the element
  // is read again once the window holds more.
  if (at == end_ && !sourceDone_) {
    needMore_ = true;
    return false;
  }
  if (quiet_) {
    error_ = "in a part read ahead";
    return false;
  }
  if (error_.empty()) error_ = Position(at) + ": " + message;
  return false;
}

// Forgets the window's bytes before upTo. A CR just before upTo stays, as the
// LF after it would make the two one line break.
void Reader::LetGo(const char* upTo) {
  if (upTo > begin_ && upTo[-1] == '\r') --upTo;
  letGo_ += static_cast<uint64_t>(upTo - begin_);
  begin_ = upTo;
}

// Moves what is still to be read to the window's start, makes the window
// bigger when that leaves it less than half free, and fills it. False on a
// read error (recorded).
bool Reader::Refill() {
  // The prologue stays until the root element begins.
  if (sawRootElement_) LetGo(p_);
  const size_t kept = end_ - begin_;
  const size_t read = p_ - begin_;
  char* window = window_.get();
  if (capacity_ - kept < capacity_ / 2) {
    const size_t bigger = capacity_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger]);
    std::memcpy(grown.get(), begin_, kept);
    window_ = std::move(grown);
    capacity_ = bigger;
    window = window_.get();
  } else if (begin_ != window) {
    std::memmove(window, begin_, kept);
  }
  size_t have = kept;
  while (have < capacity_) {
    if (abandon_ != nullptr && abandon_->load(std::memory_order_relaxed)) {
      error_ = "abandoned";
      return false;
    }
    const ssize_t n = ReadSource(window + have, capacity_ - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = "reading the file: " + std::string(std::strerror(errno));
      return false;
    }
    if (n == 0) {
      sourceDone_ = true;
      break;
    }
    have += static_cast<size_t>(n);
  }
  begin_ = window;
  p_ = window + read;
  end_ = window + have;
  PlaceSplit();
  return true;
}

ssize_t Reader::ReadSource(char* buffer, size_t capacity) {
  const ssize_t n = seekable_ ? (*reread_)(sourceAt_, buffer, capacity) : (*source_)(buffer, capacity);
  if (n > 0) sourceAt_ += static_cast<uint64_t>(n);
  return n;
}

void Reader::PlaceSplit() {
  if (splitOffset_ == UINT64_MAX) {
    splitAt_ = UINTPTR_MAX;
  } else if (splitOffset_ < letGo_) {
    splitAt_ = 0;
  } else if (splitOffset_ - letGo_ <= static_cast<uint64_t>(end_ - begin_)) {
    splitAt_ = reinterpret_cast<uintptr_t>(begin_ + (splitOffset_ - letGo_));
  } else {
    splitAt_ = UINTPTR_MAX;
  }
}

// Whether the reader is among the children of an open container of that
// kind, where the next one may begin: a part's starting state.
bool Reader::InState(Element container) const {
  if (stack_.empty()) return false;
  const OpenContainer& top = stack_.back();
  return top.element == container && !(container == kElementDict && top.awaitingValue);
}

void Reader::ShareWith(std::vector<std::unique_ptr<Part>>* parts) {
  parts_ = parts;
  nextPart_ = 0;
  splitOffset_ = parts->front()->start;
  splitState_ = parts->front()->container;
  PlaceSplit();
}

// The reader is at or past the next split, p_ at the start of markup.
// A part stops there, if in the state the split names; the reader of the
// whole document takes the part over, if in the state the part assumed.
// False when reading is to end (a part stopped).
bool Reader::ReachSplit() {
  const bool there = Offset(p_) == splitOffset_ && InState(splitState_);
  if (parts_ == nullptr) {
    if (there && stack_.size() == endDepth_) {
      partRead_ = true;
      partEnd_ = splitOffset_;
      return false;
    }
    splitOffset_ = UINT64_MAX;
    PlaceSplit();
    return true;
  }
  Part& part = *(*parts_)[nextPart_++];
  if (nextPart_ < parts_->size()) {
    splitOffset_ = (*parts_)[nextPart_]->start;
    splitState_ = (*parts_)[nextPart_]->container;
  } else {
    splitOffset_ = UINT64_MAX;
  }
  if (there) {
    TakePart(part);
  } else {
    // Passed by: what the part read goes now rather than at the end.
    part.abandon.store(true, std::memory_order_relaxed);
    if (part.thread.joinable()) part.thread.join();
    part.reader.reset();
  }
  PlaceSplit();
  return true;
}

// Takes over the entries of a part that got to its end, and moves on to
// where it ended.
void Reader::TakePart(Part& part) {
  if (part.thread.joinable()) part.thread.join();
  Reader& ahead = *part.reader;
  if (!ahead.partRead_) {
    part.reader.reset();
    return;
  }
  entries_.Append(ahead.entries_.data(), ahead.entries_.size());
  ahead.entries_.resize(0);
  ++partsTaken_;
  const uint64_t to = ahead.partEnd_;
  part.reader.reset();  // its window and key table
  // Keys now come from two key tables: a repeated key is no longer found by
  // identity, and the dictionary sorts repeats out when it is made.
  stack_.back().keysShared = false;
  if (to - letGo_ <= static_cast<uint64_t>(end_ - begin_)) {
    p_ = begin_ + (to - letGo_);
    return;
  }
  // Past the window: it starts again there, read from the rereader.
  letGo_ = to;
  begin_ = p_ = end_ = window_.get();
  sourceAt_ = to;
  seekable_ = true;
  sourceDone_ = false;
}

bool Reader::SkipComment() {
  // p_ at "<!--"
  const char* start = p_ + 4;
  for (const char* q = start;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '-', end_ - q));
    if (!q || end_ - q < 3) return Fail(end_, "unexpected end of input");
    if (q[1] == '-' && q[2] == '>') {
      p_ = q + 3;
      return true;
    }
  }
}

bool Reader::SkipProcessingInstruction() {
  // p_ at "<?"
  for (const char* q = p_ + 2;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '?', end_ - q));
    if (!q || end_ - q < 2) return Fail(end_, "unexpected end of input");
    if (q[1] == '>') {
      p_ = q + 2;
      return true;
    }
  }
}

// Skips a document type declaration with its internal subset, whose
// declarations are never acted on.
bool Reader::SkipDoctype() {
  const char* q = p_ + 9;  // past "<!DOCTYPE"
  bool inSubset = false;
  while (q < end_) {
    const char c = *q;
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(q + 1, c, end_ - q - 1);
      if (!close) break;
      q = static_cast<const char*>(close) + 1;
    } else if (inSubset && c == '<' && end_ - q >= 4 && std::memcmp(q, "<!--", 4) == 0) {
      p_ = q;
      if (!SkipComment()) return false;
      q = p_;
    } else if (inSubset && c == '<' && end_ - q >= 2 && q[1] == '?') {
      p_ = q;
      if (!SkipProcessingInstruction()) return false;
      q = p_;
    } else if (c == '[' && !inSubset) {
      inSubset = true;
      ++q;
    } else if (c == ']' && inSubset) {
      inSubset = false;
      ++q;
    } else if (c == '>' && !inSubset) {
      p_ = q + 1;
      return true;
    } else {
      ++q;
    }
  }
  return Fail(end_, "unexpected end of input");
}

// Appends the contents of a CDATA section, p_ at "<![CDATA[", line ends
// normalised.
bool Reader::ReadCData(std::string* out) {
  const char* start = p_ + 9;
  for (const char* q = start;; ++q) {
    q = static_cast<const char*>(std::memchr(q, ']', end_ - q));
    if (!q || end_ - q < 3) return Fail(end_, "unexpected end of input");
    if (q[1] == ']' && q[2] == '>') {
      for (const char* r = start; r < q; ++r) {
        if (*r == '\r') {
          out->push_back('\n');
          if (r + 1 < q && r[1] == '\n') ++r;
        } else {
          out->push_back(*r);
        }
      }
      p_ = q + 3;
      return true;
    }
  }
}

// Reads "<name attr='v' ...>" or ".../>", p_ at '<'. Attributes are checked
// for form and ignored.
bool Reader::ReadStartTag(Element* element, bool* selfClosed) {
  const char* tagStart = p_;
  const char* q = p_ + 1;
  const char* nameStart = q;
  while (q < end_ && !IsNameEnd(*q)) ++q;
  if (q >= end_) return Fail(end_, "unexpected end of input");
  const std::string_view name(nameStart, q - nameStart);
  if (name.empty()) return Fail(tagStart, "malformed start tag");
  *element = ElementFromName(name);
  if (*element == kElementUnknown)
    return Fail(tagStart, "unknown element" + Quoted(" <", name, ">"));
  for (;;) {
    while (q < end_ && IsSpace(*q)) ++q;
    if (q >= end_) return Fail(end_, "unexpected end of input");
    if (*q == '>') {
      *selfClosed = false;
      p_ = q + 1;
      return true;
    }
    if (*q == '/') {
      if (end_ - q < 2) return Fail(end_, "unexpected end of input");
      if (q[1] != '>') return Fail(q, "malformed start tag");
      *selfClosed = true;
      p_ = q + 2;
      return true;
    }
    // attribute: name, '=', quoted value
    const char* attrStart = q;
    while (q < end_ && !IsNameEnd(*q) && *q != '=') ++q;
    if (q == attrStart) return Fail(q, "malformed start tag");
    while (q < end_ && IsSpace(*q)) ++q;
    if (q >= end_) return Fail(end_, "unexpected end of input");
    if (*q != '=') return Fail(q, "malformed attribute");
    ++q;
    while (q < end_ && IsSpace(*q)) ++q;
    if (q >= end_) return Fail(end_, "unexpected end of input");
    if (*q != '"' && *q != '\'') return Fail(q, "malformed attribute");
    const void* close = std::memchr(q + 1, *q, end_ - q - 1);
    if (!close) return Fail(end_, "unexpected end of input");
    q = static_cast<const char*>(close) + 1;
    if (q < end_ && !IsSpace(*q) && *q != '/' && *q != '>') return Fail(q, "malformed start tag");
  }
}

// Reads "</name>" with optional white space before '>', p_ at '<'.
bool Reader::ReadEndTag(std::string_view* name) {
  const char* q = p_ + 2;
  const char* nameStart = q;
  while (q < end_ && !IsNameEnd(*q)) ++q;
  *name = std::string_view(nameStart, q - nameStart);
  while (q < end_ && IsSpace(*q)) ++q;
  if (q >= end_) return Fail(end_, "unexpected end of input");
  if (*q != '>' || name->empty()) return Fail(p_, "malformed end tag");
  p_ = q + 1;
  return true;
}

// Appends the character an entity or character reference stands for, p_ at
// '&'; moves p_ past the ';'.
bool Reader::AppendReference(std::string* out) {
  const char* start = p_;
  const char* q = p_ + 1;
  const char* semi = q;
  while (semi < end_ && semi - q < 64 &&
         ((*semi >= 'a' && *semi <= 'z') || (*semi >= 'A' && *semi <= 'Z') ||
          (*semi >= '0' && *semi <= '9') || *semi == '#' || *semi == '_' || *semi == '-' ||
          *semi == '.' || *semi == ':'))
    ++semi;
  if (semi >= end_) return Fail(end_, "unexpected end of input");
  if (*semi != ';' || semi == q) return Fail(start, "bare '&' in text");
  const std::string_view body(q, semi - q);
  p_ = semi + 1;
  if (!body.empty() && body[0] == '#') {
    uint32_t cp = 0;
    std::string_view digits = body.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 8) return Fail(start, "bad character reference");
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
      return Fail(start, "bad character reference");
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return Fail(start, "character reference to an invalid code point");
    AppendUTF8(out, cp);
    return true;
  }
  char c;
  if (body == "lt")
    c = '<';
  else if (body == "gt")
    c = '>';
  else if (body == "amp")
    c = '&';
  else if (body == "quot")
    c = '"';
  else if (body == "apos")
    c = '\'';
  else if (body.empty())
    return Fail(start, "bare '&' in text");
  else
    return Fail(start, "unknown entity" + Quoted(" &", body, ";"));
  out->push_back(c);
  return true;
}

// Reads the content of a leaf element up to and including its end tag, p_
// just past the start tag. Most texts are short and end at their end tag
// with none of '&' or CR in them: one pass finds that out.
PLISTED_HOT bool Reader::ReadText(Element element, Text* text) {
  bool nonASCII = false;
  const char* stop = FindTextStop(p_, end_, &nonASCII);
  if (stop < end_ && *stop == '<' && IsEndTag(stop, end_, element)) {
    text->value = std::string_view(p_, stop - p_);
    text->direct = true;
    text->source = p_;
    text->nonASCII = nonASCII;
    p_ = stop + kEndTags[element].text.size();
    return true;
  }
  return ReadTextCarefully(element, text);
}

// ReadText for every other text: references, CDATA, comments, CRs, an end
// tag spelt otherwise, errors.
bool Reader::ReadTextCarefully(Element element, Text* text) {
  const char* start = p_;
  text->source = start;
  bool nonASCII = false;
  const char* stop = FindTextStop(p_, end_, &nonASCII);
  if (stop >= end_) return Fail(end_, "unexpected end of input");
  const size_t segment = stop - p_;
  const bool plain = *stop == '<' && end_ - stop >= 2 && stop[1] == '/';
  const char* q = stop;
  if (plain) {
    text->value = std::string_view(p_, segment);
    text->direct = true;
    text->nonASCII = nonASCII;
  } else {
    scratch_.clear();
    q = p_;
    for (;;) {
      const char c = *q;
      if (c == '<') {
        if (end_ - q >= 2 && q[1] == '/') break;
        p_ = q;
        if (end_ - q >= 4 && std::memcmp(q, "<!--", 4) == 0) {
          if (!SkipComment()) return false;
        } else if (end_ - q >= 9 && std::memcmp(q, "<![CDATA[", 9) == 0) {
          if (!ReadCData(&scratch_)) return false;
        } else if (end_ - q >= 2 && q[1] == '?') {
          if (!SkipProcessingInstruction()) return false;
        } else if (end_ - q < 9) {
          return Fail(end_, "unexpected end of input");
        } else {
          return Fail(q, "unexpected markup in " + Tag(element));
        }
        q = p_;
      } else if (c == '&') {
        p_ = q;
        if (!AppendReference(&scratch_)) return false;
        q = p_;
      } else if (c == '\r') {
        scratch_.push_back('\n');
        ++q;
        if (q < end_ && *q == '\n') ++q;
      } else {
        // A run of ordinary bytes goes over at once.
        const char* run = q;
        while (q < end_ && *q != '<' && *q != '&' && *q != '\r') ++q;
        scratch_.append(run, static_cast<size_t>(q - run));
      }
      if (q >= end_) return Fail(end_, "unexpected end of input");
    }
    text->value = scratch_;
    text->direct = false;
  }
  if (IsEndTag(q, end_, element)) {
    p_ = q + kElementNames[element].size() + 3;
    return true;
  }
  p_ = q;
  std::string_view name;
  if (!ReadEndTag(&name)) return false;
  if (name != kElementNames[element])
    return Fail(q, "expected " + Tag(element, true) +
                       Quoted(", found </", name, ">"));
  return true;
}

bool Reader::ParseInteger(const Text& text, QvTypeRef* value) {
  // Most integers are a few decimal digits and nothing else.
  const std::string_view plain = text.value;
  if (!plain.empty() && plain.size() <= 18) {
    int64_t v = 0;
    size_t i = 0;
    for (; i < plain.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(plain[i]) - '0';
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    if (i == plain.size()) {
      *value = QvNumberCreate(kQvNumberLongLongType, &v);
      return true;
    }
  }
  const std::string_view t = Trim(text.value);
  const char* at = text.At(t.data() - text.value.data());
  std::string_view digits = t;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return Fail(at, "bad integer");
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ptr != digits.data() + digits.size()) return Fail(at, "bad integer");
  if (ec == std::errc::result_out_of_range) return Fail(at, "integer out of range");
  if (ec != std::errc()) return Fail(at, "bad integer");
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return Fail(at, "integer out of range");
    const int64_t v = static_cast<int64_t>(0 - magnitude);
    *value = QvNumberCreate(kQvNumberLongLongType, &v);
  } else if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *value = QvNumberCreate(kQvNumberUInt64Type, &magnitude);
  } else {
    const int64_t v = static_cast<int64_t>(magnitude);
    *value = QvNumberCreate(kQvNumberLongLongType, &v);
  }
  return true;
}

bool Reader::ParseReal(const Text& text, QvTypeRef* value) {
  const std::string_view t = Trim(text.value);
  const char* at = text.At(t.data() - text.value.data());
  double v;
  std::string_view body = t;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    v = negative ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  } else if (EqualsNoCase(t, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9')))
      return Fail(at, "bad real");
    auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ptr != body.data() + body.size()) return Fail(at, "bad real");
    if (ec == std::errc::result_out_of_range) {
      // Too large gives an infinity, too small zero, as other readers do.
      const std::string copy(body);
      v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
      return Fail(at, "bad real");
    }
    if (negative) v = -v;
  }
  *value = QvNumberCreate(kQvNumberFloat64Type, &v);
  return true;
}

// YYYY-MM-DDTHH:MM:SSZ in UTC; the year may have more digits or a leading
// '-', and the seconds a fraction.
bool Reader::ParseDate(const Text& text, QvTypeRef* value) {
  // The usual form, YYYY-MM-DDTHH:MM:SSZ and nothing else, read at once.
  if (const std::string_view d = text.value; d.size() == 20) {
    static constexpr char kShape[] = "0000-00-00T00:00:00Z";
    bool usual = true;
    int digits[14];
    int n = 0;
    for (size_t i = 0; i < 20 && usual; ++i) {
      if (kShape[i] == '0') {
        const unsigned digit = static_cast<unsigned char>(d[i]) - '0';
        usual = digit <= 9;
        digits[n++] = static_cast<int>(digit);
      } else {
        usual = d[i] == kShape[i];
      }
    }
    if (usual) {
      const auto two = [&](int at) { return digits[at] * 10 + digits[at + 1]; };
      const UtcFields fields{two(0) * 100 + two(2), two(4), two(6), two(8), two(10), two(12)};
      QvAbsoluteTime when;
      if (!AbsoluteTimeFromUtc(fields, &when)) return Fail(text.source, "impossible date");
      *value = QvDateCreate(when);
      return true;
    }
  }
  const std::string_view t = Trim(text.value);
  const char* at = text.At(t.data() - text.value.data());
  size_t i = 0;
  auto number = [&](size_t minDigits, size_t maxDigits, int64_t* out) {
    size_t n = 0;
    int64_t v = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
      // Only the first 18 digits count: more do not fit, and only the
      // fraction, whose digits are read as text, has more.
      if (n < 18) v = v * 10 + (t[i] - '0');
      ++i, ++n;
    }
    *out = v;
    return n >= minDigits && (i >= t.size() || t[i] < '0' || t[i] > '9');
  };
  auto expect = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  bool negativeYear = expect('-');
  int64_t year, month, day, hour, minute, second;
  if (!number(4, 12, &year) || !expect('-') || !number(2, 2, &month) || !expect('-') ||
      !number(2, 2, &day) || !expect('T') || !number(2, 2, &hour) || !expect(':') ||
      !number(2, 2, &minute) || !expect(':') || !number(2, 2, &second))
    return Fail(at, "bad date");
  double fraction = 0;
  if (expect('.')) {
    const size_t fracStart = i - 1;
    int64_t ignored;
    if (!number(1, 64, &ignored)) return Fail(at, "bad date");
    const std::string copy("0" + std::string(t.substr(fracStart, i - fracStart)));
    fraction = std::strtod(copy.c_str(), nullptr);
  }
  if (!expect('Z') || i != t.size()) return Fail(at, "bad date");
  UtcFields fields{negativeYear ? -year : year, static_cast<int>(month), static_cast<int>(day),
                     static_cast<int>(hour),      static_cast<int>(minute), static_cast<int>(second)};
  QvAbsoluteTime when;
  if (!AbsoluteTimeFromUtc(fields, &when)) return Fail(at, "impossible date");
  *value = QvDateCreate(when + fraction);
  return true;
}

// Base64 with white space anywhere; the final padding may be left out.
bool Reader::ParseData(const Text& text, QvTypeRef* value) {
  static const auto kTable = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    table[' '] = table['\t'] = table['\n'] = table['\r'] = -2;
    table['='] = -3;
    return table;
  }();
  const std::string_view t = text.value;
  std::string bytes;
  bytes.reserve(t.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int count = 0;    // 6-bit values in the current group
  int padding = 0;  // '=' seen after the group's values
  for (size_t i = 0; i < t.size(); ++i) {
    const int8_t v = kTable[static_cast<unsigned char>(t[i])];
    if (v >= 0) {
      if (padding) return Fail(text.At(i), "misplaced base64 padding");
      group = (group << 6) | static_cast<uint32_t>(v);
      if (++count == 4) {
        bytes.push_back(static_cast<char>(group >> 16));
        bytes.push_back(static_cast<char>(group >> 8));
        bytes.push_back(static_cast<char>(group));
        group = 0;
        count = 0;
      }
    } else if (v == -2) {
      continue;
    } else if (v == -3) {
      if (count < 2 || count + padding >= 4) return Fail(text.At(i), "misplaced base64 padding");
      ++padding;
    } else {
      return Fail(text.At(i), "bad base64 character");
    }
  }
  if (count == 1) return Fail(text.At(t.size()), "incomplete base64 group");
  if (count == 2) {
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
  }
  *value = DataFromBuffer(std::move(bytes));
  return true;
}

// Builds the value of a leaf element, p_ just past its start tag.
PLISTED_HOT bool Reader::ReadLeaf(Element element, const char* tagStart, bool selfClosed,
                                 QvTypeRef* value) {
  Text text{std::string_view(p_, 0), true, p_};
  if (!selfClosed && !ReadText(element, &text)) return false;
  switch (element) {
    case kElementString:
    case kElementKey: {
      if (const char* bad = text.nonASCII ? FindInvalidUTF8(text.value.data(),
                                                            text.value.data() + text.value.size())
                                          : nullptr)
        return Fail(text.At(bad - text.value.data()),
                    "invalid UTF-8 in " + Tag(element));
      *value = StringFromValidUTF8(text.value.data(), text.value.size());
      return true;
    }
    case kElementTrue:
    case kElementFalse:
      if (!Trim(text.value).empty())
        return Fail(text.source, "unexpected text in " + Tag(element));
      *value = element == kElementTrue ? kQvBooleanTrue : kQvBooleanFalse;
      return true;
    case kElementInteger:
      return ParseInteger(text, value);
    case kElementReal:
      return ParseReal(text, value);
    case kElementDate:
      return ParseDate(text, value);
    case kElementData:
      return ParseData(text, value);
    default:
      return Fail(tagStart, "unknown element");
  }
}

// Whether the open container can take a value of element next; records the
// error when not. A container's value is accepted when it opens and handed
// over when it closes.
PLISTED_HOT bool Reader::Accepts(Element element, const char* tagStart) {
  if (stack_.empty()) return true;
  OpenContainer& top = stack_.back();
  switch (top.element) {
    case kElementPlist:
      if (top.hasValue) return Fail(tagStart, "more than one value in <plist>");
      top.hasValue = true;
      return true;
    case kElementArray:
      return true;
    default:  // dict
      if (!top.awaitingValue) return Fail(tagStart, "expected <key>, found " + Tag(element));
      return true;
  }
}

// Hands a finished value, accepted earlier, to the open container (or makes
// it the root). Takes the caller's reference.
PLISTED_HOT void Reader::Deliver(QvTypeRef value) {
  if (stack_.empty() || stack_.back().element == kElementPlist) {
    QvRelease(root_);
    root_ = value;
    return;
  }
  OpenContainer& top = stack_.back();
  if (top.element == kElementArray) {
    entries_.push_back({nullptr, value});
    return;
  }
  // A repeated key's later value replaces the earlier one in place.
  QvRelease(entries_[top.target].value);
  entries_[top.target].value = value;
  top.awaitingValue = false;
}

// A <key> in the open dict, p_ past its start tag.
bool Reader::ReadKey(const char* tagStart, bool selfClosed) {
  if (stack_.empty() || stack_.back().element != kElementDict)
    return Fail(tagStart, "<key> outside a <dict>");
  if (stack_.back().awaitingValue)
    return Fail(tagStart, "expected a value after <key>, found <key>");
  // Keys repeat across the many small dictionaries of a document; the keys of
  // a dictionary already holding many pairs are mostly its own (ids, names),
  // and sharing them would only fill the table.
  const size_t count = entries_.size() - stack_.back().base;
  if (!stack_.back().keysShared || count >= static_cast<size_t>(kInternedKeysUpTo)) {
    QvTypeRef key = nullptr;
    if (!ReadLeaf(kElementKey, tagStart, selfClosed, &key)) return false;
    OpenContainer& top = stack_.back();
    top.keysShared = false;
    top.target = entries_.size();
    entries_.push_back({key, nullptr});
    top.awaitingValue = true;
    return true;
  }
  Text text{std::string_view(p_, 0), true, p_};
  if (!selfClosed && !ReadText(kElementKey, &text)) return false;
  if (text.nonASCII) {
    if (const char* bad = FindInvalidUTF8(text.value.data(), text.value.data() + text.value.size()))
      return Fail(text.At(bad - text.value.data()), "invalid UTF-8 in " + Tag(kElementKey));
  }
  KeyTable::Slot& slot = keys_.Intern(text.value);
  OpenContainer& top = stack_.back();
  top.awaitingValue = true;
  // Equal keys are one shared value here, so a repeat is found by identity:
  // through the table's mark while it is this dictionary's, else by a search
  // of its few pairs.
  if (slot.dictionary == top.serial) {
    top.target = slot.entry;
    return true;
  }
  if (top.serial != dictionariesOpened_) {
    for (size_t i = top.base; i < entries_.size(); ++i) {
      if (entries_[i].key == slot.key) {
        top.target = i;
        return true;
      }
    }
  }
  slot.dictionary = top.serial;
  slot.entry = entries_.size();
  top.target = entries_.size();
  entries_.push_back({QvRetain(slot.key), nullptr});
  return true;
}

void Reader::OpenContainerElement(Element element) {
  OpenContainer open{element, entries_.size()};
  if (element == kElementDict) open.serial = ++dictionariesOpened_;
  stack_.push_back(open);
}

// The container made of open's entries, which it takes over.
QvTypeRef Reader::MakeContainer(const OpenContainer& open) {
  const size_t count = entries_.size() - open.base;
  const Pair* first = entries_.data() + open.base;
  QvTypeRef made = open.element == kElementDict
                       ? DictionaryFromPairs(first, count, open.keysShared)
                       : ArrayFromPairValues(first, count);
  entries_.resize(open.base);
  return made;
}

// The usual spellings of the start tags, recognised with a word comparison
// or two; anything else goes through ReadStartTag. p_ at '<'.
PLISTED_HOT bool Reader::QuickStartTag(Element* element, bool* selfClosed) {
  static constexpr Literal kKey("<key>"), kString("<string>"), kInteger("<integer>"),
      kDict("<dict>"), kDate("<date>"), kData("<data>"), kReal("<real>"), kTrue("<true/>"),
      kFalse("<false/>"), kArray("<array>"), kEmptyDict("<dict/>"), kEmptyArray("<array/>");
  auto match = [&](const Literal& tag, Element e, bool closed) __attribute__((always_inline)) {
    if (!StartsWith(p_, end_, tag)) return false;
    *element = e;
    *selfClosed = closed;
    p_ += tag.text.size();
    return true;
  };
  switch (p_[1]) {
    case 'k': return match(kKey, kElementKey, false);
    case 's': return match(kString, kElementString, false);
    case 'i': return match(kInteger, kElementInteger, false);
    case 'd':
      return match(kDict, kElementDict, false) || match(kDate, kElementDate, false) ||
             match(kData, kElementData, false) || match(kEmptyDict, kElementDict, true);
    case 'r': return match(kReal, kElementReal, false);
    case 't': return match(kTrue, kElementTrue, true);
    case 'f': return match(kFalse, kElementFalse, true);
    case 'a': return match(kArray, kElementArray, false) || match(kEmptyArray, kElementArray, true);
    default: return false;
  }
}

// A start tag, p_ at '<'.
bool Reader::StartElement(const char* tagStart) {
  Element element = kElementUnknown;
  bool selfClosed = false;
  if (!QuickStartTag(&element, &selfClosed) && !ReadStartTag(&element, &selfClosed)) return false;
  if (stack_.empty()) {
    if (sawRootElement_) return Fail(tagStart, "element after the root element");
    sawRootElement_ = true;
    if (const char* bad = FindInvalidUTF8(begin_, tagStart)) return Fail(bad, "invalid UTF-8");
    prologue_.assign(begin_, tagStart);
  }
  switch (element) {
    case kElementPlist:
      if (!stack_.empty()) return Fail(tagStart, "unexpected <plist>");
      if (selfClosed) return Fail(p_ - 1, "no value in <plist>");
      stack_.push_back({kElementPlist, entries_.size()});
      return true;
    case kElementDict:
    case kElementArray:
      if (!Accepts(element, tagStart)) return false;
      if (selfClosed)
        Deliver(element == kElementDict ? QvDictionaryCreateMutable(0) : QvArrayCreateMutable(0));
      else
        OpenContainerElement(element);
      return true;
    case kElementKey:
      return ReadKey(tagStart, selfClosed);
    default: {
      if (!stack_.empty() && stack_.back().element == kElementDict && !stack_.back().awaitingValue)
        return Fail(tagStart, "expected <key>, found " + Tag(element));
      QvTypeRef value;
      if (!ReadLeaf(element, tagStart, selfClosed, &value)) return false;
      if (!Accepts(element, tagStart)) {
        QvRelease(value);
        return false;
      }
      Deliver(value);
      return true;
    }
  }
}

// An end tag of an open container, p_ at "</".
bool Reader::EndElement(const char* tagStart) {
  std::string_view name;
  if (!stack_.empty() && IsEndTag(p_, end_, stack_.back().element)) {
    name = kElementNames[stack_.back().element];
    p_ += name.size() + 3;
  } else if (!ReadEndTag(&name)) {
    return false;
  }
  if (stack_.empty()) return Fail(tagStart, "unexpected end tag" + Quoted(" </", name, ">"));
  const OpenContainer top = stack_.back();
  if (name != kElementNames[top.element])
    return Fail(tagStart, "expected " + Tag(top.element, true) + Quoted(", found </", name, ">"));
  if (top.element == kElementDict && top.awaitingValue)
    return Fail(tagStart, "expected a value after <key>, found </dict>");
  if (top.element == kElementPlist && !top.hasValue) return Fail(tagStart, "no value in <plist>");
  stack_.pop_back();
  if (top.element != kElementPlist) Deliver(MakeContainer(top));
  return true;
}

QvTypeRef Reader::Read() {
  for (;;) {
    p_ = SkipSpace(p_, end_);
    // From here on, until the document's end, at least sixteen bytes are in
    // the window: enough for every check of what markup comes next.
    if (!sourceDone_ && static_cast<size_t>(end_ - p_) < refillBelow_) {
      if (!Refill()) return nullptr;
      continue;
    }
    if (p_ >= end_) break;
    if (reinterpret_cast<uintptr_t>(p_) >= splitAt_) [[unlikely]] {
      if (!ReachSplit()) return nullptr;
      continue;
    }
    if (*p_ != '<') {
      if (!stack_.empty())
        Fail(p_, "unexpected text in " + Tag(stack_.back().element));
      else
        Fail(p_, sawRootElement_ ? "text after the root element" : "text before the root element");
      return nullptr;
    }
    const char* tagStart = p_;
    const size_t left = end_ - p_;
    if (left < 2) {
      Fail(end_, "unexpected end of input");
      return nullptr;
    }
    const bool sawRootElement = sawRootElement_, sawDoctype = sawDoctype_;
    bool ok;
    const char next = p_[1];
    if (next == '/') {
      if (stack_.size() == endDepth_ && InState(stack_.back().element)) {
        // A part ends with its container.
        partRead_ = true;
        partEnd_ = Offset(tagStart);
        return nullptr;
      }
      ok = EndElement(tagStart);
    } else if (next == '?') {
      ok = SkipProcessingInstruction();
    } else if (next == '!') {
      if (left >= 4 && std::memcmp(p_, "<!--", 4) == 0) {
        ok = SkipComment();
      } else if (left >= 9 && std::memcmp(p_, "<![CDATA[", 9) == 0) {
        // Only white space may stand between elements, in CDATA or not.
        scratch_.clear();
        ok = ReadCData(&scratch_);
        if (ok && !Trim(scratch_).empty()) {
          if (!stack_.empty())
            Fail(tagStart, "unexpected text in " + Tag(stack_.back().element));
          else
            Fail(tagStart,
                 sawRootElement_ ? "text after the root element" : "text before the root element");
          ok = false;
        }
      } else if (left >= 9 && std::memcmp(p_, "<!DOCTYPE", 9) == 0) {
        if (sawDoctype_ || sawRootElement_) {
          Fail(tagStart, "misplaced document type declaration");
          return nullptr;
        }
        sawDoctype_ = true;
        ok = SkipDoctype();
      } else if (left < 9) {
        ok = Fail(end_, "unexpected end of input");
      } else {
        ok = Fail(tagStart, "malformed markup");
      }
    } else {
      ok = StartElement(tagStart);
    }
    if (!ok && needMore_) {
      // Not an error in the document: the element goes on past the window.
      // Everything it changed is put back, and it is read again.
      needMore_ = false;
      error_.clear();
      p_ = tagStart;
      sawRootElement_ = sawRootElement;
      sawDoctype_ = sawDoctype;
      if (!Refill()) return nullptr;
      continue;
    }
    if (!ok) return nullptr;
  }
  if (!stack_.empty() || !sawRootElement_) {
    Fail(end_, "unexpected end of input");
    return nullptr;
  }
  QvTypeRef root = root_;
  root_ = nullptr;
  return root;
}

// The document as UTF-8, converting UTF-16 (with a byte-order mark) and
// ISO-8859-1 (when declared). keepPrologue tells whether the text is the
// document's own bytes in an encoding the writer would declare alike.
struct Decoded {
  const char* text;
  size_t length;
  std::string converted;
  bool keepPrologue;
};

// The value of the encoding pseudo-attribute of a leading XML declaration,
// or empty. *at receives where the value starts.
std::string_view DeclaredEncoding(const char* text, size_t length, const char** at) {
  const std::string_view doc(text, length);
  if (doc.substr(0, 5) != "<?xml" || doc.size() < 6 || !IsSpace(doc[5])) return {};
  const size_t close = doc.find("?>");
  const std::string_view decl = doc.substr(0, close == std::string_view::npos ? doc.size() : close);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const size_t end = decl.find(decl[pos], pos + 1);
  if (end == std::string_view::npos) return {};
  *at = text + pos + 1;
  return decl.substr(pos + 1, end - pos - 1);
}

bool IsUTF8Name(std::string_view name) {
  return EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "UTF8") ||
         EqualsNoCase(name, "US-ASCII") || EqualsNoCase(name, "ASCII");
}

bool IsLatin1Name(std::string_view name) {
  return EqualsNoCase(name, "ISO-8859-1") || EqualsNoCase(name, "ISO8859-1") ||
         EqualsNoCase(name, "ISO_8859-1") || EqualsNoCase(name, "latin1") ||
         EqualsNoCase(name, "latin-1");
}

bool IsUTF16Name(std::string_view name) {
  return EqualsNoCase(name, "UTF-16") || EqualsNoCase(name, "UTF16") ||
         EqualsNoCase(name, "UTF-16LE") || EqualsNoCase(name, "UTF-16BE");
}

// Converts UTF-16 code units to UTF-8; false at an unpaired surrogate or an
// odd byte count, with *errorAt the converted length so far.
bool ConvertUTF16(const uint8_t* bytes, size_t length, bool bigEndian, std::string* out,
                  bool* truncated) {
  out->reserve(length + length / 2);
  *truncated = false;
  size_t i = 0;
  auto unit = [&](size_t at) {
    return bigEndian ? static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1])
                     : static_cast<uint32_t>(bytes[at + 1] << 8 | bytes[at]);
  };
  while (i + 1 < length) {
    uint32_t cp = unit(i);
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= length) {
        *truncated = true;
        return false;
      }
      const uint32_t low = unit(i);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    AppendUTF8(out, cp);
  }
  if (i != length) {
    *truncated = true;
    return false;
  }
  return true;
}

bool Decode(const uint8_t* bytes, size_t length, Decoded* d, std::string* error) {
  auto fail = [&](const char* text, const char* at, const std::string& message) {
    if (error) *error = PositionText(text, at) + ": " + message;
    return false;
  };
  bool utf16 = false;
  if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    bool truncated;
    if (!ConvertUTF16(bytes + 2, length - 2, bytes[0] == 0xFE, &d->converted, &truncated)) {
      const char* text = d->converted.data();
      return fail(text, text + d->converted.size(),
                  truncated ? "unexpected end of input" : "invalid UTF-16");
    }
    d->text = d->converted.data();
    d->length = d->converted.size();
    d->keepPrologue = false;
    utf16 = true;
  } else {
    size_t skip = 0;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
    d->text = reinterpret_cast<const char*>(bytes) + skip;
    d->length = length - skip;
    d->keepPrologue = true;
    if (skip == 0 && length >= 2 && ((bytes[0] == '<' && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] == '<')))
      return fail(d->text, d->text, "UTF-16 without a byte-order mark");
  }
  const char* at = nullptr;
  const std::string_view name = DeclaredEncoding(d->text, d->length, &at);
  if (name.empty() || IsUTF8Name(name)) return true;
  if (utf16) {
    if (IsUTF16Name(name) || IsLatin1Name(name)) return true;
  } else if (IsUTF16Name(name)) {
    return fail(d->text, at, "UTF-16 declared without a byte-order mark");
  } else if (IsLatin1Name(name)) {
    std::string out;
    out.reserve(d->length + d->length / 8);
    for (size_t i = 0; i < d->length; ++i) AppendUTF8(&out, static_cast<unsigned char>(d->text[i]));
    d->converted = std::move(out);
    d->text = d->converted.data();
    d->length = d->converted.size();
    d->keepPrologue = false;
    return true;
  }
  return fail(d->text, at, "unsupported encoding" + Quoted(" \"", name, "\""));
}

// Where to split a document into parts. A part starts at a line of markup
// that opens a child of a container: a <key> (the container is a dict) or
// a value not just after a </key> (an array). Near each target the split
// goes to the line indented least, the first of them: the children of the
// outermost container there, which end furthest on.
constexpr Literal kPartStarts[] = {Literal("<key>"),    Literal("<dict>"),   Literal("<array>"),
                                   Literal("<string>"), Literal("<integer>"), Literal("<real>"),
                                   Literal("<date>"),   Literal("<data>"),    Literal("<true/>"),
                                   Literal("<false/>")};

struct Split {
  uint64_t offset;
  Element container;
};

bool FindSplit(const XmlByteRereader& reread, uint64_t target, size_t scan, Split* split) {
  std::unique_ptr<char[]> buffer(new char[scan]);
  size_t have = 0;
  while (have < scan) {
    const ssize_t n = reread(target + have, buffer.get() + have, scan - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  const char* const begin = buffer.get();
  const char* const end = begin + have;
  const char* best = nullptr;
  size_t bestIndent = SIZE_MAX;
  for (const char* line = begin; (line = static_cast<const char*>(std::memchr(line, '\n', end - line)));) {
    const char* q = ++line;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (end - q < 16) break;  // every start tag, and a look at what follows
    const size_t indent = static_cast<size_t>(q - line);
    if (*q != '<' || indent >= bestIndent) continue;
    Element container = kElementUnknown;
    for (const Literal& start : kPartStarts) {
      if (StartsWith(q, end, start)) {
        container = &start == &kPartStarts[0] ? kElementDict : kElementArray;
        break;
      }
    }
    if (container == kElementUnknown) continue;
    if (container == kElementArray) {
      const char* before = line - 1;
      while (before > begin && IsSpace(before[-1])) --before;
      const std::string_view prior(begin, static_cast<size_t>(before - begin));
      if (prior.size() < 6 || prior.ends_with("</key>") || prior.ends_with("<key/>")) continue;
    }
    best = q;
    bestIndent = indent;
    split->container = container;
  }
  if (best == nullptr) {
    // Text without line breaks: the first <key> right after a container's
    // end tag, which is most likely one of a dictionary of containers.
    const std::string_view text(begin, static_cast<size_t>(end - begin));
    for (size_t at = text.find("<key>"); at != text.npos && end - (begin + at) >= 16;
         at = text.find("<key>", at + 1)) {
      const std::string_view prior = Trim(text.substr(0, at));
      if (prior.ends_with("</dict>") || prior.ends_with("</array>")) {
        best = begin + at;
        split->container = kElementDict;
        break;
      }
    }
  }
  if (best == nullptr) return false;
  split->offset = target + static_cast<uint64_t>(best - begin);
  return true;
}

// The parts of a document of size bytes, each started on a thread of its
// own; none when it is too small to share or no split is found.
std::vector<std::unique_ptr<Part>> StartParts(const XmlByteRereader& reread, uint64_t size,
                                              const XmlSharing& sharing, size_t windowBytes) {
  std::vector<std::unique_ptr<Part>> parts;
  const uint64_t least = std::max<uint64_t>(sharing.leastPerThread, 1);
  const uint64_t count = std::min<uint64_t>(sharing.threads, size / least);
  if (count < 2) return parts;
  const size_t scan = static_cast<size_t>(std::clamp<uint64_t>(size / count / 8, 64, 256 << 10));
  std::vector<Split> splits;
  for (uint64_t k = 1; k < count; ++k) {
    Split split;
    if (!FindSplit(reread, size / count * k, scan, &split)) continue;
    if (!splits.empty() && split.offset <= splits.back().offset) continue;
    splits.push_back(split);
  }
  for (size_t k = 0; k < splits.size(); ++k) {
    auto part = std::make_unique<Part>();
    part->start = splits[k].offset;
    part->container = splits[k].container;
    const bool last = k + 1 == splits.size();
    part->reader = std::make_unique<Reader>(
        &reread, part->start, part->container, last ? UINT64_MAX : splits[k + 1].offset,
        last ? kElementUnknown : splits[k + 1].container, windowBytes, &part->abandon);
    Reader* reader = part->reader.get();
    try {
      part->thread = StartThread([reader] {
        const ValueArenaScope arena;
        try {
          reader->Read();
        } catch (...) {
          // Out of memory, most likely. The part is not used; the reader of
          // the whole document meets the shortage itself.
        }
      });
    } catch (const std::system_error&) {
      // No thread: the part is never read, and so never used.
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

void StopParts(std::vector<std::unique_ptr<Part>>* parts) {
  for (auto& part : *parts) part->abandon.store(true, std::memory_order_relaxed);
  for (auto& part : *parts)
    if (part->thread.joinable()) part->thread.join();
  parts->clear();
}

}  // namespace

QvTypeRef ReadXmlPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                              std::string* prologue) {
  Decoded decoded;
  if (!Decode(bytes, length, &decoded, error)) return nullptr;
  Reader reader(decoded.text, decoded.length);
  QvTypeRef root = reader.Read();
  if (!root) {
    if (error) *error = reader.error();
    return nullptr;
  }
  if (prologue != nullptr) *prologue = decoded.keepPrologue ? reader.prologue() : std::string();
  return root;
}

bool XmlReadableInPieces(std::string_view head) {
  // A document that must be converted to UTF-8 first is read whole. So is
  // one whose XML declaration does not end within the head, which is then
  // hardly a property list.
  const std::string_view text = head.substr(0, 3) == "\xEF\xBB\xBF" ? head.substr(3) : head;
  if (text.substr(0, 5) == "<?xml" && text.find("?>") == text.npos) return false;
  Decoded decoded;
  return Decode(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &decoded, nullptr) &&
         decoded.converted.empty();
}

QvTypeRef ReadXmlPropertyListInPieces(std::string_view head, const XmlByteSource& source,
                                      const XmlByteRereader& reread, std::string* error,
                                      std::string* prologue, size_t windowBytes,
                                      const XmlSharing& sharing) {
  Decoded decoded;
  if (!Decode(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &decoded, error))
    return nullptr;
  // Positions count from the text after a byte-order mark.
  const uint64_t skipped = static_cast<uint64_t>(decoded.text - head.data());
  const XmlByteRereader rereadText = [&reread, skipped](uint64_t offset, char* buffer,
                                                        size_t capacity) {
    return reread(offset + skipped, buffer, capacity);
  };
  Reader reader(std::string_view(decoded.text, decoded.length), &source, &rereadText, windowBytes);
  std::vector<std::unique_ptr<Part>> parts;
  if (sharing.documentBytes > skipped) {
    parts = StartParts(rereadText, sharing.documentBytes - skipped, sharing, windowBytes);
    if (!parts.empty()) reader.ShareWith(&parts);
  }
  QvTypeRef root = reader.Read();
  if (sharing.partsTaken != nullptr) *sharing.partsTaken = reader.partsTaken();
  StopParts(&parts);
  if (!root) {
    if (error) *error = reader.error();
    return nullptr;
  }
  if (prologue != nullptr) *prologue = reader.prologue();
  return root;
}

}  // namespace plisted
