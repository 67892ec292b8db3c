// Writer of the binary property-list format. The tree is walked with an
// explicit stack. A first walk (the survey) checks every value and counts
// the containers and leaves, which bounds the number of objects; the second
// writes each object when it is first met, children before their container,
// so a container's references are known when it is written. The root is
// object 0, as files commonly have it, though it is written last. Where the
// bounds leave the reference width open (many equal leaves), a walk whose
// bytes go nowhere counts the objects first.
#include "platform/binary_writer.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/iso_date.h"

namespace plisted {

namespace {

using Sink = std::function<bool(std::string_view)>;

constexpr char kMagic[] = "bplist00";
constexpr size_t kPieceBytes = size_t{1} << 20;

// Object markers: the kind in the high nibble, a size or a count in the low.
constexpr uint8_t kFalse = 0x08;
constexpr uint8_t kTrue = 0x09;
constexpr uint8_t kInteger = 0x10;
constexpr uint8_t kReal = 0x20;
constexpr uint8_t kDate = 0x33;
constexpr uint8_t kData = 0x40;
constexpr uint8_t kAscii = 0x50;
constexpr uint8_t kUtf16 = 0x60;
constexpr uint8_t kArray = 0xA0;
constexpr uint8_t kDict = 0xD0;
// A count of 15 or more follows the marker as an integer object.
constexpr uint64_t kLongCount = 0x0F;
// The most a marker and its count take.
constexpr size_t kMaxHead = 1 + 9;

// Bytes for references or offsets up to largest: 1, 2, 4 or 8, the widths
// every reader takes.
unsigned WidthFor(uint64_t largest) {
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFFFFFF) return 4;
  return 8;
}

// Stores the low W bytes of value at p, most significant first; returns the
// byte after them.
template <unsigned W>
char* PutBig(char* p, uint64_t value) {
  if constexpr (W == 1) {
    *p = static_cast<char>(value);
  } else {
    using Word = std::conditional_t<W == 2, uint16_t, std::conditional_t<W == 4, uint32_t, uint64_t>>;
    auto word = static_cast<Word>(value);
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (W == 2) word = __builtin_bswap16(word);
      if constexpr (W == 4) word = __builtin_bswap32(word);
      if constexpr (W == 8) word = __builtin_bswap64(word);
    }
    std::memcpy(p, &word, W);
  }
  return p + W;
}

char* PutBig(char* p, uint64_t value, unsigned width) {
  switch (width) {
    case 1: return PutBig<1>(p, value);
    case 2: return PutBig<2>(p, value);
    case 4: return PutBig<4>(p, value);
    default: return PutBig<8>(p, value);
  }
}

char* PutByte(char* p, uint8_t byte) {
  *p = static_cast<char>(byte);
  return p + 1;
}

// An integer object for a value of 0 or more: 1, 2 or 4 bytes while it fits,
// 8 up to INT64_MAX, 16 above (readers take 8 bytes as signed).
char* PutUnsigned(char* p, uint64_t value) {
  if (value <= 0xFF) return PutBig<1>(PutByte(p, kInteger | 0), value);
  if (value <= 0xFFFF) return PutBig<2>(PutByte(p, kInteger | 1), value);
  if (value <= 0xFFFFFFFF) return PutBig<4>(PutByte(p, kInteger | 2), value);
  if (value <= static_cast<uint64_t>(INT64_MAX)) return PutBig<8>(PutByte(p, kInteger | 3), value);
  return PutBig<8>(PutBig<8>(PutByte(p, kInteger | 4), 0), value);
}

char* PutSigned(char* p, int64_t value) {
  if (value >= 0) return PutUnsigned(p, static_cast<uint64_t>(value));
  return PutBig<8>(PutByte(p, kInteger | 3), static_cast<uint64_t>(value));
}

// A marker with its count: in the low nibble below 15, else as the integer
// object that follows.
char* PutHead(char* p, uint8_t marker, uint64_t count) {
  if (count < kLongCount) return PutByte(p, static_cast<uint8_t>(marker | count));
  return PutUnsigned(PutByte(p, static_cast<uint8_t>(marker | kLongCount)), count);
}

bool IsAscii(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  for (; i < n; ++i) high |= static_cast<uint8_t>(p[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// The UTF-16 code units of UTF-8 text, big-endian, at p (room for two bytes
// for each byte of text); returns the byte after them. Beyond the basic plane
// a character is a surrogate pair. The text is valid UTF-8, as every string
// value is; a truncated sequence at its end would still not be read past.
char* PutUtf16(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = s[i];
    uint32_t code = lead;
    size_t length = 1;
    if (lead >= 0x80) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      code = lead & (0x7Fu >> length);
      for (size_t k = 1; k < length && i + k < n; ++k) code = (code << 6) | (s[i + k] & 0x3Fu);
    }
    i += length;
    if (code < 0x10000) {
      p = PutBig<2>(p, code);
    } else {
      code -= 0x10000;
      p = PutBig<2>(PutBig<2>(p, 0xD800 + (code >> 10)), 0xDC00 + (code & 0x3FF));
    }
  }
  return p;
}

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t HashBytes(const void* bytes, size_t n) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  const char* p = static_cast<const char*>(bytes);
  uint64_t h = n * kOdd;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = std::rotl((h ^ word) * kOdd, 27);
  }
  if (i < n) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, n - i);
    h = (h ^ word) * kOdd;
  }
  return Mix(h);
}

// The kinds of leaves that are written once, whatever the number of places
// they stand in.
enum Tag : uint8_t {
  kTagSigned = 1,  // integers up to INT64_MAX
  kTagUnsigned,    // integers above it
  kTagFloat32,
  kTagFloat64,
  kTagDate,
  kTagString,
  kTagData,
};

// Objects written so far, found by their content: open addressing with
// linear probing over a power-of-two table, grown at half full. A number or
// a date is its tag and its 64 bits; a string or data value is a hash of its
// bytes and the value itself, whose bytes are compared when the hashes agree.
class ObjectTable {
 public:
  // The number of the object equal to (tag, word) when there is one: true.
  // Else false, with *number entered for it. same(otherWord) tells whether a
  // value of the same tag and hash is equal. number is below 2^56.
  template <typename Same>
  bool FindOrAdd(uint64_t hash, Tag tag, uint64_t word, const Same& same, uint64_t* number) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t tagged = uint64_t{tag} << kTagShift;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.tagged == 0) {
        slot = {hash, word, tagged | *number};
        ++count_;
        return false;
      }
      if (slot.hash == hash && (slot.tagged & ~kNumberMask) == tagged &&
          (slot.word == word || same(slot.word))) {
        *number = slot.tagged & kNumberMask;
        return true;
      }
    }
  }

 private:
  static constexpr unsigned kTagShift = 56;
  static constexpr uint64_t kNumberMask = (uint64_t{1} << kTagShift) - 1;
  struct Slot {
    uint64_t hash = 0;
    uint64_t word = 0;
    uint64_t tagged = 0;  // the tag above the object's number; 0 when empty
  };
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 256 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.tagged == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].tagged != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// One open container: the next child position (slots of a dictionary,
// indices of an array), where they end, and where its children's references
// start among those waiting to be written.
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  size_t base;
  bool dict;
};

// Walks the tree from root, children in order, on visit.stack: visit.Open
// before a container's children, visit.Close after them (the container is
// off the stack then), visit.Key for a dictionary's key before its value and
// visit.Leaf for every other value (with its type; 0 for a null). Stops at
// the first of them that returns false.
template <typename Visitor>
bool Walk(QvTypeRef root, Visitor& visit) {
  std::vector<Frame>& stack = visit.stack;
  const QvTypeID arrayType = QvArrayGetTypeID();
  const QvTypeID dictType = QvDictionaryGetTypeID();
  const auto value = [&](QvTypeRef v) {
    const QvTypeID type = v != nullptr ? QvGetTypeID(v) : 0;
    if (type != arrayType && type != dictType) return visit.Leaf(v, type);
    const bool dict = type == dictType;
    stack.push_back({v, 0, dict ? DictionarySlotCount(v) : QvArrayGetCount(v), 0, dict});
    return visit.Open(stack.back());
  };
  if (!value(root)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      const Frame done = top;
      stack.pop_back();
      if (!visit.Close(done)) return false;
      continue;
    }
    QvTypeRef child;
    if (top.dict) {
      QvStringRef key;
      if (!DictionaryGetSlot(top.container, top.next++, &key, &child)) continue;
      if (!visit.Key(key)) return false;
    } else {
      child = QvArrayGetValueAtIndex(top.container, top.next++);
    }
    if (!value(child)) return false;
  }
  return true;
}

// The entry path of the value a walk is at: its key (colons escaped) or
// index in each open container.
std::string PathOf(const std::vector<Frame>& stack) {
  if (stack.empty()) return "the root";
  std::string path;
  for (const Frame& frame : stack) {
    path += ':';
    const QvIndex at = frame.next - 1;
    if (!frame.dict) {
      path += std::to_string(at);
      continue;
    }
    QvStringRef key = nullptr;
    QvTypeRef value = nullptr;
    DictionaryGetSlot(frame.container, at, &key, &value);
    for (char c : StringView(key)) {
      if (c == ':') path += '\\';
      path += c;
    }
  }
  return path;
}

// The first walk: checks that every value can be written and counts what
// the file holds at most.
struct Survey {
  std::vector<Frame> stack;
  std::string* error;
  uint64_t containers = 0;
  uint64_t leaves = 0;  // every leaf as often as it stands, keys included

  bool Open(const Frame&) {
    ++containers;
    return true;
  }
  bool Close(const Frame&) { return true; }
  bool Key(QvStringRef) {
    ++leaves;
    return true;
  }
  bool Leaf(QvTypeRef value, QvTypeID type) {
    ++leaves;
    if (type == QvStringGetTypeID() || type == QvNumberGetTypeID() ||
        type == QvBooleanGetTypeID() || type == QvDataGetTypeID())
      return true;
    if (type == QvDateGetTypeID()) {
      const QvAbsoluteTime at = QvDateGetAbsoluteTime(value);
      if (!std::isfinite(at)) return Fail("the date is not a finite number");
      // As far as the readers take a date.
      static_assert(kMaxDateDistance == 1e14);
      if (std::fabs(at) > kMaxDateDistance) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", at);
        return Fail(std::string("the date ") + number + " is more than 1e14 seconds from 2001-01-01");
      }
      return true;
    }
    const char* what = value == nullptr                 ? "a missing value (null)"
                       : type == QvURLGetTypeID()      ? "a file locator"
                       : type == QvTimeZoneGetTypeID() ? "a time zone"
                                                       : "a value of an unknown kind";
    return Fail(std::string(what) + " is not a property-list value");
  }
  bool Fail(const std::string& what) {
    if (error != nullptr) *error = "at " + PathOf(stack) + ": " + what;
    return false;
  }
};

// The file being made: bytes pile up in *text (kept at its full size while
// the length in use is counted here) and, when there is a sink, go to it a
// piece at a time; without one *text keeps them all.
class Output {
 public:
  Output(std::string* text, const Sink* sink)
      : text_(*text), start_(text->size()), used_(start_), sink_(sink) {
    if (sink_ != nullptr) text_.reserve(start_ + kPieceBytes + kPieceBytes / 4);
    text_.resize(text_.capacity());
  }
  ~Output() { text_.resize(used_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n bytes after those made; Commit(end) makes those up to end part of them.
  char* Room(size_t n) {
    if (n > text_.size() - used_) [[unlikely]] Grow(used_ + n);
    return text_.data() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - text_.data()); }
  // Where the next byte stands in the file.
  uint64_t Offset() const { return handed_ + (used_ - start_); }

  // Hands the bytes made on once a piece's worth has piled up (with force,
  // whatever there is). False once the sink has refused a piece.
  bool Flush(bool force = false) {
    if (sink_ == nullptr) return true;
    if (refused_) return false;
    const size_t made = used_ - start_;
    if (made == 0 || (!force && made < kPieceBytes)) return true;
    used_ = start_;
    return Hand({text_.data() + start_, made});
  }
  // bytes after those made: a long run goes to the sink as a piece of its own.
  bool Append(std::string_view bytes) {
    if (sink_ != nullptr && bytes.size() >= kPieceBytes) return Flush(true) && Hand(bytes);
    char* p = Room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    Commit(p + bytes.size());
    return true;
  }

 private:
  bool Hand(std::string_view piece) {
    refused_ = !(*sink_)(piece);
    handed_ += piece.size();
    return !refused_;
  }
  [[gnu::noinline]] void Grow(size_t total) {
    text_.resize(used_);
    text_.reserve(std::max(total, text_.capacity() * 2));
    text_.resize(text_.capacity());
  }

  std::string& text_;
  const size_t start_;  // where the file starts in text_
  size_t used_;
  uint64_t handed_ = 0;  // bytes the sink has taken
  const Sink* sink_;
  bool refused_ = false;
};

// The second walk: writes every object, each equal leaf once. Objects are
// numbered in the order they are written, from 1; the root is 0.
class Writer {
 public:
  Writer(std::string* out, const Sink* sink, unsigned refWidth)
      : out_(out, sink), refWidth_(refWidth), offsets_(1, 0) {
    char* p = out_.Room(sizeof kMagic - 1);
    std::memcpy(p, kMagic, sizeof kMagic - 1);
    out_.Commit(p + sizeof kMagic - 1);
  }

  std::vector<Frame> stack;

  bool Open(Frame& frame) {
    frame.base = refs_.size();
    return true;
  }

  bool Close(const Frame& frame) {
    const uint64_t number = stack.empty() ? 0 : next_++;
    Start(number);
    const uint64_t* refs = refs_.data() + frame.base;
    const size_t n = refs_.size() - frame.base;
    char* p = out_.Room(kMaxHead + n * refWidth_);
    if (frame.dict) {
      // Keys and values wait in pairs; the object has the keys, then the values.
      p = PutHead(p, kDict, n / 2);
      p = PutRefs(p, refs, n / 2, 2);
      p = PutRefs(p, refs + 1, n / 2, 2);
    } else {
      p = PutHead(p, kArray, n);
      p = PutRefs(p, refs, n, 1);
    }
    out_.Commit(p);
    refs_.resize(frame.base);
    return Placed(number);
  }

  bool Key(QvStringRef key) { return Leaf(key, stringType_); }

  // The survey let only these kinds through.
  bool Leaf(QvTypeRef value, QvTypeID type) {
    uint64_t number;
    if (type == stringType_) {
      const std::string_view text = StringView(value);
      const auto same = [text](uint64_t other) {
        return StringView(reinterpret_cast<QvStringRef>(other)) == text;
      };
      if (Seen(HashBytes(text.data(), text.size()), kTagString, Word(value), same, &number))
        return Placed(number);
      if (!String(text)) return false;
    } else if (type == numberType_) {
      const QvNumberType kind = QvNumberGetType(value);
      uint64_t bits = 0;
      Tag tag;
      if (kind == kQvNumberFloat32Type) {
        float f;
        QvNumberGetValue(value, kind, &f);
        bits = std::bit_cast<uint32_t>(f);
        tag = kTagFloat32;
      } else {
        QvNumberGetValue(value, kind, &bits);
        tag = kind == kQvNumberFloat64Type ? kTagFloat64
              : kind == kQvNumberUInt64Type ? kTagUnsigned
                                            : kTagSigned;
      }
      if (SeenScalar(tag, bits, &number)) return Placed(number);
      char* p = out_.Room(17);
      switch (tag) {
        case kTagFloat32: p = PutBig<4>(PutByte(p, kReal | 2), bits); break;
        case kTagFloat64: p = PutBig<8>(PutByte(p, kReal | 3), bits); break;
        case kTagUnsigned: p = PutUnsigned(p, bits); break;
        default: p = PutSigned(p, static_cast<int64_t>(bits)); break;
      }
      out_.Commit(p);
    } else if (type == booleanType_) {
      const bool truth = BooleanValue(value);
      uint64_t& known = booleans_[truth];
      if (known != kNone && !stack.empty()) return Placed(known);
      number = Assign();
      if (!stack.empty()) known = number;
      Start(number);
      out_.Commit(PutByte(out_.Room(1), truth ? kTrue : kFalse));
    } else if (type == dateType_) {
      const uint64_t bits = std::bit_cast<uint64_t>(QvDateGetAbsoluteTime(value));
      if (SeenScalar(kTagDate, bits, &number)) return Placed(number);
      out_.Commit(PutBig<8>(PutByte(out_.Room(9), kDate), bits));
    } else {
      const std::string_view bytes(reinterpret_cast<const char*>(QvDataGetBytePtr(value)),
                                   static_cast<size_t>(QvDataGetLength(value)));
      const auto same = [bytes](uint64_t other) {
        const QvDataRef data = reinterpret_cast<QvDataRef>(other);
        return static_cast<size_t>(QvDataGetLength(data)) == bytes.size() &&
               std::memcmp(QvDataGetBytePtr(data), bytes.data(), bytes.size()) == 0;
      };
      if (Seen(HashBytes(bytes.data(), bytes.size()), kTagData, Word(value), same, &number))
        return Placed(number);
      out_.Commit(PutHead(out_.Room(kMaxHead), kData, bytes.size()));
      if (!out_.Append(bytes)) return false;
    }
    return Placed(number);
  }

  // The offset table and the trailer, after the last object. False when the
  // sink refused a piece.
  bool Finish() {
    const uint64_t table = out_.Offset();
    const uint64_t count = offsets_.size();
    // The root is written last, so its offset is the largest.
    const unsigned offsetWidth = WidthFor(offsets_[0]);
    constexpr size_t kBlock = 64 * 1024;
    for (size_t from = 0; from < count; from += kBlock) {
      const size_t to = std::min<size_t>(count, from + kBlock);
      char* p = out_.Room((to - from) * offsetWidth);
      for (size_t i = from; i < to; ++i) p = PutBig(p, offsets_[i], offsetWidth);
      out_.Commit(p);
      if (!out_.Flush()) return false;
    }
    char* p = out_.Room(32);
    std::memset(p, 0, 6);  // unused, and the sort version
    p = PutByte(PutByte(p + 6, static_cast<uint8_t>(offsetWidth)), static_cast<uint8_t>(refWidth_));
    p = PutBig<8>(PutBig<8>(PutBig<8>(p, count), 0), table);
    out_.Commit(p);
    return out_.Flush(true);
  }

  uint64_t objects() const { return offsets_.size(); }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  static uint64_t Word(QvTypeRef value) { return reinterpret_cast<uintptr_t>(value); }

  // The root is 0, every other object the next number.
  uint64_t Assign() { return stack.empty() ? 0 : next_++; }

  // Whether an equal leaf has been written (*number is its number), else the
  // number of the one about to be, whose start is recorded.
  template <typename Same>
  bool Seen(uint64_t hash, Tag tag, uint64_t word, const Same& same, uint64_t* number) {
    if (stack.empty()) {
      // The root alone: no other object to share it with.
      *number = 0;
    } else {
      *number = next_;
      if (table_.FindOrAdd(hash, tag, word, same, number)) return true;
      ++next_;
    }
    Start(*number);
    return false;
  }
  bool SeenScalar(Tag tag, uint64_t bits, uint64_t* number) {
    const auto different = [](uint64_t) { return false; };
    return Seen(Mix(bits ^ (uint64_t{tag} << 56)), tag, bits, different, number);
  }

  // Records where the object numbered number starts: here.
  void Start(uint64_t number) {
    if (number == 0) {
      offsets_[0] = out_.Offset();
    } else {
      offsets_.push_back(out_.Offset());
    }
  }

  // The object numbered number, made, is a child of the container on top.
  bool Placed(uint64_t number) {
    if (!stack.empty()) refs_.push_back(number);
    return out_.Flush();
  }

  template <unsigned W>
  static char* PutEach(char* p, const uint64_t* refs, size_t count, size_t stride) {
    for (size_t i = 0; i < count; ++i) p = PutBig<W>(p, refs[i * stride]);
    return p;
  }
  char* PutRefs(char* p, const uint64_t* refs, size_t count, size_t stride) const {
    switch (refWidth_) {
      case 1: return PutEach<1>(p, refs, count, stride);
      case 2: return PutEach<2>(p, refs, count, stride);
      case 4: return PutEach<4>(p, refs, count, stride);
      default: return PutEach<8>(p, refs, count, stride);
    }
  }

  // False when the sink refused a long string handed on by itself.
  bool String(std::string_view text) {
    const size_t n = text.size();
    if (IsAscii(text)) {
      out_.Commit(PutHead(out_.Room(kMaxHead), kAscii, n));
      return out_.Append(text);
    }
    // The units are made after room for the longest head, then moved up to
    // the head once their count is known.
    char* room = out_.Room(kMaxHead + 2 * n);
    char* units = room + kMaxHead;
    const size_t size = static_cast<size_t>(PutUtf16(units, text) - units);
    char* p = PutHead(room, kUtf16, size / 2);
    std::memmove(p, units, size);
    out_.Commit(p + size);
    return true;
  }

  Output out_;
  const unsigned refWidth_;
  uint64_t next_ = 1;
  std::vector<uint64_t> offsets_;  // by object number
  std::vector<uint64_t> refs_;     // children of the open containers, by number
  ObjectTable table_;
  uint64_t booleans_[2] = {kNone, kNone};
  const QvTypeID stringType_ = QvStringGetTypeID();
  const QvTypeID numberType_ = QvNumberGetTypeID();
  const QvTypeID booleanType_ = QvBooleanGetTypeID();
  const QvTypeID dateType_ = QvDateGetTypeID();
};

bool Write(QvTypeRef root, std::string* out, const Sink* sink, std::string* error) {
  Survey survey{{}, error};
  if (!Walk(root, survey)) return false;
  // At least the containers and one leaf, at most every value.
  const uint64_t most = survey.containers + survey.leaves;
  const uint64_t least = survey.containers + (survey.leaves > 0 ? 1 : 0);
  unsigned refWidth = WidthFor(most - 1);
  if (WidthFor(least - 1) != refWidth) {
    std::string scratch;
    const Sink nowhere = [](std::string_view) { return true; };
    Writer counter(&scratch, &nowhere, 8);
    Walk(root, counter);
    refWidth = WidthFor(counter.objects() - 1);
  }
  Writer writer(out, sink, refWidth);
  if (Walk(root, writer) && writer.Finish()) return true;
  if (error != nullptr) *error = "the output refused more bytes";
  return false;
}

}  // namespace

bool WriteBinaryPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                             std::string* error) {
  std::string piece;
  return Write(root, &piece, &sink, error);
}

bool WriteBinaryPropertyList(QvTypeRef root, std::string* out, std::string* error) {
  return Write(root, out, nullptr, error);
}

}  // namespace plisted
