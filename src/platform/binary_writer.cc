// Writer of the binary property-list format. The tree is walked twice with
// an explicit stack. The first walk (the survey) checks every value, counts
// containers and leaves and numbers the objects while there are few of
// them, which settles how wide a reference is before anything is written.
// The second writes each object when it is first met, children before their
// container, so a container's references are known when it is written; the
// root is object 0, as files commonly have it, though it is written last.
// Equal leaves are found through a table of what was numbered; a leaf waits
// in a short queue before it is looked up, so that its place in the table is
// on its way into the cache by then.
#include "platform/binary_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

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

uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

uint64_t Load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

uint64_t HashBytes(std::string_view bytes) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t h = n * kOdd;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) h = std::rotl((h ^ Load8(p + i)) * kOdd, 27);
    h = (h ^ Load8(p + n - 8)) * kOdd;  // the last eight, which may overlap
  } else if (n >= 4) {
    h = (h ^ (Load4(p) << 32 | Load4(p + n - 4))) * kOdd;
  } else if (n > 0) {
    const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
    h = (h ^ (byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1))) * kOdd;
  }
  return Mix(h);
}

// The kinds of leaves.
enum Tag : uint8_t {
  kTagBoolean = 1,
  kTagSigned,    // integers up to INT64_MAX
  kTagUnsigned,  // integers above it
  kTagFloat32,
  kTagFloat64,
  kTagDate,
  kTagString,
  kTagData,
};

const QvTypeID kStringType = QvStringGetTypeID();
const QvTypeID kNumberType = QvNumberGetTypeID();
const QvTypeID kDateType = QvDateGetTypeID();
const QvTypeID kDataType = QvDataGetTypeID();

uint64_t WordOf(QvTypeRef value) { return reinterpret_cast<uintptr_t>(value); }
QvTypeRef ValueOf(uint64_t word) { return reinterpret_cast<QvTypeRef>(static_cast<uintptr_t>(word)); }

std::string_view DataBytes(QvDataRef data) {
  return {reinterpret_cast<const char*>(QvDataGetBytePtr(data)),
          static_cast<size_t>(QvDataGetLength(data))};
}

// What tells a leaf from the others: its tag and either its bits (a
// boolean, a number, a date) or the value itself (a string or data, told
// apart by their bytes, which the hash is of).
struct LeafKey {
  Tag tag;
  uint64_t word;
  uint64_t hash;
};

// The hash of a leaf's content from its tag and word.
uint64_t HashOf(Tag tag, uint64_t word) {
  if (tag == kTagString) return HashBytes(StringView(ValueOf(word)));
  if (tag == kTagData) return HashBytes(DataBytes(ValueOf(word)));
  return Mix(word ^ (uint64_t{tag} << 56));
}

// The key of a leaf of one of the kinds the survey lets through.
LeafKey KeyOf(QvTypeRef value, QvTypeID type) {
  Tag tag = kTagBoolean;
  uint64_t word = WordOf(value);
  if (type == kStringType) {
    tag = kTagString;
  } else if (type == kDataType) {
    tag = kTagData;
  } else if (type == kNumberType) {
    const QvNumberType kind = QvNumberGetType(value);
    if (kind == kQvNumberFloat32Type) {
      float f;
      QvNumberGetValue(value, kind, &f);
      word = std::bit_cast<uint32_t>(f);
      tag = kTagFloat32;
    } else {
      QvNumberGetValue(value, kind, &word);
      tag = kind == kQvNumberFloat64Type  ? kTagFloat64
            : kind == kQvNumberUInt64Type ? kTagUnsigned
                                          : kTagSigned;
    }
  } else if (type == kDateType) {
    word = std::bit_cast<uint64_t>(QvDateGetAbsoluteTime(value));
    tag = kTagDate;
  } else {
    word = BooleanValue(value) ? 1 : 0;
  }
  return {tag, word, HashOf(tag, word)};
}

// Whether two leaves of one tag whose words differ are equal all the same.
bool SameContent(Tag tag, uint64_t a, uint64_t b) {
  if (tag == kTagString) return StringView(ValueOf(a)) == StringView(ValueOf(b));
  if (tag == kTagData) return DataBytes(ValueOf(a)) == DataBytes(ValueOf(b));
  return false;
}

// The leaves numbered so far, found by their keys: open addressing with
// linear probing over a power-of-two table of 16-byte slots, grown at five
// eighths full. A slot holds the key's word and, in one more word, the low
// 24 bits of its hash (which place it in a table of up to 2^24 slots), its
// tag and its number.
class LeafTable {
 public:
  // Numbers stop below this: more objects than memory holds values.
  static constexpr uint64_t kMostNumbers = uint64_t{1} << 36;

  // Brings the place for key into the cache.
  void Prefetch(const LeafKey& key) const {
    if (size_ > 0) __builtin_prefetch(&slots_[key.hash & (size_ - 1)]);
  }
  // The number of the leaf equal to key when there is one: true. Else false,
  // with *number (below kMostNumbers) entered for it.
  bool FindOrAdd(const LeafKey& key, uint64_t* number) {
    if ((count_ + 1) * 8 > size_ * 5) Grow();
    const uint64_t want = Fingerprint(key);
    const size_t mask = size_ - 1;
    for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.meta == 0) {
        slot = {key.word, want | *number};
        ++count_;
        return false;
      }
      if ((slot.meta & ~kNumberMask) == want &&
          (slot.word == key.word || SameContent(key.tag, slot.word, key.word))) {
        *number = slot.meta & kNumberMask;
        return true;
      }
    }
  }

 private:
  static constexpr unsigned kTagShift = 36;
  static constexpr unsigned kHashShift = 40;
  static constexpr uint64_t kNumberMask = kMostNumbers - 1;
  static constexpr size_t kPlacedByFingerprint = size_t{1} << 24;
  struct Slot {
    uint64_t word;
    uint64_t meta;  // hash bits, tag and number; 0 when the slot is empty
  };
  // Zeroed room for slots. A big table is touched all over, so it is mapped
  // in huge pages where the system has them: faulting in small pages would
  // cost about as much as filling it.
  class Room {
   public:
    Room() = default;
    explicit Room(size_t size) : bytes_(size * sizeof(Slot)) {
      if (bytes_ < kHugePage) {
        slots_ = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
      } else {
        void* mapped = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(mapped, bytes_, MADV_HUGEPAGE);
#endif
        slots_ = static_cast<Slot*>(mapped);
      }
      if (slots_ == nullptr) throw std::bad_alloc();
    }
    ~Room() {
      if (slots_ == nullptr) return;
      if (bytes_ < kHugePage) {
        std::free(slots_);
      } else {
        munmap(slots_, bytes_);
      }
    }
    Room(Room&& other) noexcept { *this = std::move(other); }
    Room& operator=(Room&& other) noexcept {
      std::swap(slots_, other.slots_);
      std::swap(bytes_, other.bytes_);
      return *this;
    }
    Slot& operator[](size_t i) const { return slots_[i]; }

   private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    Slot* slots_ = nullptr;
    size_t bytes_ = 0;
  };
  static uint64_t Fingerprint(const LeafKey& key) {
    return key.hash << kHashShift | uint64_t{key.tag} << kTagShift;
  }
  // Where a slot's entry goes in a table of size slots.
  static size_t Home(const Slot& slot, size_t size) {
    if (size <= kPlacedByFingerprint) return (slot.meta >> kHashShift) & (size - 1);
    const auto tag = static_cast<Tag>((slot.meta >> kTagShift) & 0x0F);
    return HashOf(tag, slot.word) & (size - 1);
  }
  void Grow() {
    const size_t size = size_ == 0 ? 256 : size_ * 2;
    Room grown(size);
    for (size_t i = 0; i < size_; ++i) {
      const Slot& slot = slots_[i];
      if (slot.meta == 0) continue;
      size_t at = Home(slot, size);
      while (grown[at].meta != 0) at = (at + 1) & (size - 1);
      grown[at] = slot;
    }
    slots_ = std::move(grown);
    size_ = size;
  }
  Room slots_;
  size_t size_ = 0;
  size_t count_ = 0;
};

// Numbers the objects in the order a walk meets them: the root 0; from 1,
// every other container when it closes and every leaf where it first
// stands, equal leaves one number. After Replay, a walk of the same tree
// gives every object the number the first walk gave it.
class Numbering {
 public:
  uint64_t Container(bool root) { return root ? 0 : next_++; }
  // The leaf's number; *first tells whether this is the first place it stands.
  uint64_t Leaf(bool root, const LeafKey& key, bool* first) {
    *first = true;
    if (root) return 0;  // the only object
    uint64_t number = next_;
    table_.FindOrAdd(key, &number);
    *first = number == next_;
    if (*first) ++next_;
    return number;
  }
  // Brings the table's place for key into the cache.
  void Prefetch(const LeafKey& key) const { table_.Prefetch(key); }
  void Replay() { next_ = 1; }
  uint64_t count() const { return next_; }

 private:
  LeafTable table_;
  uint64_t next_ = 1;
};

// One open container of a walk: the next child position (slots of a
// dictionary, indices of an array) and where they end.
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  bool dict;
};

// Walks the tree from root, children in order, on visit.stack: visit.Open
// before a container's children, visit.Close after them (the container is
// off the stack then) and visit.Leaf for each leaf in between (a
// dictionary's key before its value) with its type, 0 for a null. Stops at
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
    stack.push_back({v, 0, dict ? DictionarySlotCount(v) : QvArrayGetCount(v), dict});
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
      if (!visit.Leaf(key, kStringType)) return false;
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

// The walk that numbers the objects and writes each where it is numbered
// (or, made to only number them, writes nothing). What the walk meets waits
// in a queue for a while before it is handled, so the table's place for a
// leaf is fetched into the cache well before the leaf is looked up, whatever
// containers stand around it.
class Writer {
 public:
  Writer(std::string* out, const Sink* sink, unsigned refWidth, Numbering* numbering)
      : out_(out, sink), refWidth_(refWidth), numbering_(*numbering), offsets_(1, 0) {
    char* p = out_.Room(sizeof kMagic - 1);
    std::memcpy(p, kMagic, sizeof kMagic - 1);
    out_.Commit(p + sizeof kMagic - 1);
  }
  // One that only numbers, writing nothing.
  explicit Writer(Numbering* numbering) : Writer(&unused_, nullptr, 8, numbering) {
    counting_ = true;
  }

  std::vector<Frame> stack;  // the walk's, ahead of what is handled

  bool Open(const Frame&) { return Push({kOpen, nullptr, {}, 0}); }
  bool Close(const Frame& frame) {
    return Push({frame.dict ? kCloseDict : kCloseArray, nullptr, {}, 0});
  }
  bool Leaf(QvTypeRef value, QvTypeID type) {
    // The same value again (a shared key, most often): numbered already.
    const Seen& seen = seen_[SeenSlot(value)];
    if (seen.value == value) return Push({kKnown, value, {}, seen.number});
    const LeafKey key = KeyOf(value, type);
    numbering_.Prefetch(key);
    return Push({kLeaf, value, key, 0});
  }

  // Handles what still waits. False when the sink refused a piece.
  bool Drain() {
    for (; waiting_ > 0; --waiting_) {
      if (!Handle(queue_[(next_ - waiting_) % kQueue])) return false;
    }
    return true;
  }
  // Drain, then the offset table and the trailer.
  bool Finish() { return Drain() && Tail(); }

 private:
  // What the walk met: a leaf (with its key, or its number when it is
  // known already), a container's start or its end.
  enum EventKind : uint8_t { kLeaf, kKnown, kOpen, kCloseArray, kCloseDict };
  struct Event {
    EventKind kind;
    QvTypeRef value;
    LeafKey key;
    uint64_t number;
  };
  static constexpr size_t kQueue = 32;

  // Queues an event, handling the oldest when the queue is full.
  bool Push(const Event& event) {
    Event& slot = queue_[next_++ % kQueue];
    if (waiting_ == kQueue) {
      if (!Handle(slot)) return false;
    } else {
      ++waiting_;
    }
    slot = event;
    return true;
  }

  bool Handle(const Event& event) {
    switch (event.kind) {
      case kOpen:
        bases_.push_back(refs_.size());
        return true;
      case kCloseArray:
      case kCloseDict: {
        const size_t base = bases_.back();
        bases_.pop_back();
        const uint64_t number = numbering_.Container(bases_.empty());
        return counting_ || Container(event.kind == kCloseDict, base, number);
      }
      case kKnown: return counting_ || Placed(event.number);
      case kLeaf: break;
    }
    bool first;
    const uint64_t number = numbering_.Leaf(bases_.empty(), event.key, &first);
    seen_[SeenSlot(event.value)] = {event.value, number};
    if (counting_) return true;
    if (first) {
      Start(number);
      if (!Object(event.value, event.key)) return false;
    }
    return Placed(number);
  }

  // The leaves handled last, by the value's address: a value met again in a
  // while is found here without hashing its contents.
  struct Seen {
    QvTypeRef value = nullptr;
    uint64_t number = 0;
  };
  static constexpr unsigned kSeenBits = 10;
  static size_t SeenSlot(QvTypeRef value) {
    return static_cast<size_t>((WordOf(value) >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kSeenBits));
  }

  // The container numbered number, whose children's references wait from
  // base on.
  bool Container(bool dict, size_t base, uint64_t number) {
    Start(number);
    const size_t n = refs_.size() - base;
    char* p = out_.Room(kMaxHead + n * refWidth_);
    if (dict) {
      // Keys and values wait in pairs; the object has the keys, then the values.
      p = PutHead(p, kDict, n / 2);
      p = PutRefs(p, base, n / 2, 2);
      p = PutRefs(p, base + 1, n / 2, 2);
    } else {
      p = PutHead(p, kArray, n);
      p = PutRefs(p, base, n, 1);
    }
    out_.Commit(p);
    refs_.resize(base);
    return Placed(number);
  }

  // The offset table and the trailer, after the last object.
  bool Tail() {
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

  // Records where the object numbered number starts: here.
  void Start(uint64_t number) {
    if (number == 0) {
      offsets_[0] = out_.Offset();
    } else {
      offsets_.push_back(out_.Offset());
    }
  }

  // The object numbered number, made, is a child of the container handled now.
  bool Placed(uint64_t number) {
    if (!bases_.empty()) refs_.push_back(number);
    return out_.Flush();
  }

  // The count waiting references from from on, every stride-th of them.
  template <unsigned W>
  char* PutEach(char* p, size_t from, size_t count, size_t stride) const {
    for (size_t i = 0; i < count; ++i) p = PutBig<W>(p, refs_[from + i * stride]);
    return p;
  }
  char* PutRefs(char* p, size_t from, size_t count, size_t stride) const {
    switch (refWidth_) {
      case 1: return PutEach<1>(p, from, count, stride);
      case 2: return PutEach<2>(p, from, count, stride);
      case 4: return PutEach<4>(p, from, count, stride);
      default: return PutEach<8>(p, from, count, stride);
    }
  }

  // A leaf's object. False when the sink refused a long string or data
  // value handed on by itself.
  bool Object(QvTypeRef value, const LeafKey& key) {
    char* p = nullptr;
    switch (key.tag) {
      case kTagBoolean: p = PutByte(out_.Room(1), key.word != 0 ? kTrue : kFalse); break;
      case kTagSigned: p = PutSigned(out_.Room(9), static_cast<int64_t>(key.word)); break;
      case kTagUnsigned: p = PutUnsigned(out_.Room(17), key.word); break;
      case kTagFloat32: p = PutBig<4>(PutByte(out_.Room(5), kReal | 2), key.word); break;
      case kTagFloat64: p = PutBig<8>(PutByte(out_.Room(9), kReal | 3), key.word); break;
      case kTagDate: p = PutBig<8>(PutByte(out_.Room(9), kDate), key.word); break;
      case kTagString: return String(StringView(value));
      case kTagData: {
        const std::string_view bytes = DataBytes(value);
        out_.Commit(PutHead(out_.Room(kMaxHead), kData, bytes.size()));
        return out_.Append(bytes);
      }
    }
    out_.Commit(p);
    return true;
  }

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

  std::string unused_;  // what one that only numbers would write
  Output out_;
  const unsigned refWidth_;
  bool counting_ = false;
  Numbering& numbering_;
  std::vector<uint64_t> offsets_;  // by object number
  std::vector<uint64_t> refs_;     // children of the open containers, by number
  std::vector<size_t> bases_;      // where each open container's children start in refs_
  Event queue_[kQueue];
  Seen seen_[size_t{1} << kSeenBits];
  uint64_t next_ = 0;              // events queued so far
  size_t waiting_ = 0;             // of them not yet handled
};

// The first walk: checks that every value can be written, counts what the
// file holds at most and has the objects numbered (as the walk that writes
// will number them) until more than 65536 are: references then take four
// bytes or more whatever follows, and the walk that writes numbers the rest.
struct Survey {
  // Numbering stops past this many objects.
  static constexpr uint64_t kNumbered = 0x10000;

  std::vector<Frame> stack;
  std::string* error;
  Writer* counter;  // null once numbering has stopped
  Numbering* numbering;
  uint64_t containers = 0;
  uint64_t leaves = 0;  // every leaf as often as it stands, keys included

  bool Open(const Frame& frame) {
    ++containers;
    if (counter != nullptr) counter->Open(frame);
    return true;
  }
  bool Close(const Frame& frame) {
    if (counter != nullptr) counter->Close(frame);
    Enough();
    return true;
  }
  bool Leaf(QvTypeRef value, QvTypeID type) {
    ++leaves;
    if (!Writable(value, type)) {
      if (error != nullptr) *error = "at " + PathOf(stack) + ": " + WhyNot(value, type);
      return false;
    }
    if (counter != nullptr) counter->Leaf(value, type);
    Enough();
    return true;
  }
  void Enough() {
    if (numbering->count() > kNumbered) counter = nullptr;
  }
  // As far as the readers take a date.
  static_assert(kMaxDateDistance == 1e14);
  static bool Writable(QvTypeRef value, QvTypeID type) {
    if (type == kStringType || type == kNumberType || type == kDataType ||
        type == QvBooleanGetTypeID())
      return true;
    return type == kDateType && std::fabs(QvDateGetAbsoluteTime(value)) <= kMaxDateDistance;
  }
  // What keeps a leaf that is not writable from being written.
  static std::string WhyNot(QvTypeRef value, QvTypeID type) {
    if (type == kDateType) {
      const QvAbsoluteTime at = QvDateGetAbsoluteTime(value);
      if (!std::isfinite(at)) return "the date is not a finite number";
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", at);
      return std::string("the date ") + number + " is more than 1e14 seconds from 2001-01-01";
    }
    const char* what = value == nullptr                 ? "a missing value (null)"
                       : type == QvURLGetTypeID()      ? "a file locator"
                       : type == QvTimeZoneGetTypeID() ? "a time zone"
                                                       : "a value of an unknown kind";
    return std::string(what) + " is not a property-list value";
  }
};

bool Write(QvTypeRef root, std::string* out, const Sink* sink, std::string* error) {
  Numbering numbering;
  Writer counter(&numbering);
  Survey survey{{}, error, &counter, &numbering};
  if (!Walk(root, survey)) return false;
  // At most every value is an object of its own.
  const uint64_t most = survey.containers + survey.leaves;
  if (most > LeafTable::kMostNumbers) {
    if (error != nullptr)
      *error = "the tree holds " + std::to_string(most) + " values, more objects than fit (" +
               std::to_string(LeafTable::kMostNumbers) + ")";
    return false;
  }
  // Numbered whole, the tree's objects are counted; past 65536 objects the
  // bound decides between four bytes and eight, which only a tree of more
  // than 2^32 values needs (it may then have fewer objects).
  const bool numberedAll = survey.counter != nullptr;
  if (numberedAll) counter.Drain();
  const uint64_t objects = numberedAll ? numbering.count() : most;
  numbering.Replay();
  Writer writer(out, sink, WidthFor(objects - 1), &numbering);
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
