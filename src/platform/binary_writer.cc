// Writer of the binary property-list format, in steps whose work can be
// shared among threads while the bytes stay those of one walk in order.
// Objects are numbered in the order a walk meets them: the root 0; from 1,
// every other container when it closes and every leaf where it first stands,
// equal leaves one number. Each is written where it is numbered, children
// before their container; the root, though object 0, is written last.
//
// The walk is cut into shares: the slots of the container with the most
// children near the root go in runs to threads, and the frame is everything
// else (the root down to that container and what stands beside it).
//  1. Gather: each share is walked once, every value checked, every leaf
//     looked up among the share's distinct leaves (its entries) and noted as
//     an event in walk order, with the containers' starts and ends.
//  2. Merge (several shares only): per range of hashes, on a thread each,
//     the entries of every share are looked up in the order of the walk, so
//     that each finds the first share it stands in.
//  3. Number (several shares only): each share numbers its own objects, from
//     what the shares before it hold, then takes the numbers of the entries an
//     earlier share has.
//  4. Write: put in parts (or in one string), each run writes its objects
//     at the offset that what the objects before take gives it; to a sink,
//     the frame writes the runs' objects in their turn. The frame writes its
//     own objects, then the offset table and the trailer.
// A share's events are the entries' numbers when it is the only one, so
// writing then reads entries only in order. No step recurses: depth is
// limited by memory only.
#include "platform/binary_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "platform/iso_date.h"
#include "platform/threads.h"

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
    using Word =
        std::conditional_t<W == 2, uint16_t, std::conditional_t<W == 4, uint32_t, uint64_t>>;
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
    case 1:
      return PutBig<1>(p, value);
    case 2:
      return PutBig<2>(p, value);
    case 4:
      return PutBig<4>(p, value);
    default:
      return PutBig<8>(p, value);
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

// The UTF-16 code units of UTF-8 text, big-endian, at p (room for two bytes
// for each byte of text), or with kCount only counted; returns how many they
// are. Beyond the basic plane a character is a surrogate pair. The text is
// valid UTF-8, as every string value is; a truncated sequence at its end
// would still not be read past.
template <bool kCount = false>
size_t PutUtf16(char* p, std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  size_t units = 0;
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
      if constexpr (!kCount) p = PutBig<2>(p, code);
      ++units;
    } else {
      code -= 0x10000;
      if constexpr (!kCount)
        p = PutBig<2>(PutBig<2>(p, 0xD800 + (code >> 10)), 0xDC00 + (code & 0x3FF));
      units += 2;
    }
  }
  return units;
}

// The bytes of an integer object for a value of 0 or more, as PutUnsigned
// makes it, and of a marker with its count, as PutHead does.
size_t UnsignedSize(uint64_t value) {
  if (value <= 0xFF) return 2;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFFFFFF) return 5;
  if (value <= static_cast<uint64_t>(INT64_MAX)) return 9;
  return 17;
}

size_t HeadSize(uint64_t count) { return count < kLongCount ? 1 : 1 + UnsignedSize(count); }

// The bytes of a string object.
size_t TextSize(std::string_view text, bool ascii) {
  if (ascii) return HeadSize(text.size()) + text.size();
  const size_t units = PutUtf16<true>(nullptr, text);
  return HeadSize(units) + 2 * units;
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

// The hash of eight bytes or more; *bits gets every bit set in any of them.
uint64_t HashBytes(std::string_view bytes, uint64_t* bits) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t h = n * kOdd;
  uint64_t all = 0;
  for (size_t i = 0; i + 8 < n; i += 8) {
    const uint64_t word = Load8(p + i);
    all |= word;
    h = std::rotl((h ^ word) * kOdd, 27);
  }
  const uint64_t last = Load8(p + n - 8);  // the last eight, which may overlap
  *bits = all | last;
  return Mix((h ^ last) * kOdd);
}

// Whether the bytes of a word are all ASCII.
constexpr bool AsciiWord(uint64_t word) { return (word & 0x8080808080808080ULL) == 0; }

// ---- keys of leaves ----

// The kinds of leaves. Text and data of up to kInline bytes are keyed by
// their bytes, longer ones by where their bytes stand.
enum Tag : uint8_t {
  kTagBoolean = 1,
  kTagSigned,    // integers up to INT64_MAX
  kTagUnsigned,  // integers above it
  kTagFloat32,
  kTagFloat64,
  kTagDate,
  kTagString,
  kTagData,
  kTagLongString,
  kTagLongData,
};
constexpr size_t kInline = 16;

const QvTypeID kStringType = QvStringGetTypeID();
const QvTypeID kNumberType = QvNumberGetTypeID();
const QvTypeID kDateType = QvDateGetTypeID();
const QvTypeID kDataType = QvDataGetTypeID();

uint64_t WordOf(QvTypeRef value) { return reinterpret_cast<uintptr_t>(value); }

std::string_view DataBytes(QvDataRef data) {
  return {reinterpret_cast<const char*>(QvDataGetBytePtr(data)),
          static_cast<size_t>(QvDataGetLength(data))};
}

// What tells a leaf from the others. a and b hold a number's or a date's
// bits (in a), the bytes of short text or data (zero after their end), or
// where the bytes of long text or data stand and how many they are; the low
// twelve bits of the hash, which is of the content, are the tag, the length
// of short bytes and whether text is beyond ASCII. Equal a, b and hash are
// equal leaves; so are long ones of equal hashes and bytes.
struct Key {
  uint64_t a;
  uint64_t b;
  uint64_t hash;
};
constexpr uint64_t kMetaBits = 0xFFF;
constexpr uint64_t kBeyondAscii = 0x200;

uint64_t Meta(uint64_t hash, Tag tag, size_t length, bool ascii = true) {
  return (hash & ~kMetaBits) | (ascii ? 0 : kBeyondAscii) | length << 4 | tag;
}
Tag TagOf(const Key& key) { return static_cast<Tag>(key.hash & 0x0F); }
size_t InlineLength(const Key& key) { return (key.hash & 0x1F0) >> 4; }
bool Ascii(const Key& key) { return (key.hash & kBeyondAscii) == 0; }
std::string_view LongBytes(const Key& key) {
  return {reinterpret_cast<const char*>(static_cast<uintptr_t>(key.a)), static_cast<size_t>(key.b)};
}

// The first n bytes of p (n at most 8) in a word, as memcpy would place them
// in a zeroed one.
uint64_t LoadShort(const char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Overlapping loads: where they overlap, their bytes are the same.
    if (n >= 4) return Load4(p) | Load4(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  } else {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
  }
}

Key BytesKey(Tag tag, std::string_view bytes) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  const char* p = bytes.data();
  const size_t n = bytes.size();
  if (n > kInline) {
    const Tag longTag = tag == kTagString ? kTagLongString : kTagLongData;
    uint64_t bits;
    const uint64_t hash = HashBytes(bytes, &bits) ^ longTag;
    return {reinterpret_cast<uintptr_t>(p), n, Meta(hash, longTag, 0, AsciiWord(bits))};
  }
  uint64_t a, b = 0;
  if (n >= 8) {
    a = Load8(p);
    if (n > 8) b = LoadShort(p + 8, n - 8);
  } else {
    a = LoadShort(p, n);
  }
  return {a, b, Meta(Mix((a ^ tag) * kOdd ^ std::rotl(b, 29)), tag, n, AsciiWord(a | b))};
}

// The key of a leaf of one of the kinds the gathering lets through.
Key KeyOf(QvTypeRef value, QvTypeID type) {
  if (type == kStringType) return BytesKey(kTagString, StringView(value));
  if (type == kDataType) return BytesKey(kTagData, DataBytes(value));
  Tag tag = kTagBoolean;
  uint64_t word;
  if (type == kNumberType) {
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
  return {word, 0, Meta(Mix(word ^ uint64_t{tag} << 59), tag, 0)};
}

// The bytes of short text or data, in bytes (room for kInline).
std::string_view Unpack(const Key& key, char* bytes) {
  std::memcpy(bytes, &key.a, 8);
  std::memcpy(bytes + 8, &key.b, 8);
  return {bytes, InlineLength(key)};
}

// The bytes of a leaf's object.
size_t ObjectSize(const Key& key) {
  switch (TagOf(key)) {
    case kTagBoolean:
      return 1;
    case kTagSigned:
      return static_cast<int64_t>(key.a) < 0 ? 9 : UnsignedSize(key.a);
    case kTagUnsigned:
      return UnsignedSize(key.a);
    case kTagFloat32:
      return 5;
    case kTagFloat64:
    case kTagDate:
      return 9;
    case kTagString: {
      char bytes[kInline];
      return TextSize(Unpack(key, bytes), Ascii(key));
    }
    case kTagData:
      return HeadSize(InlineLength(key)) + InlineLength(key);
    case kTagLongString:
      return TextSize(LongBytes(key), Ascii(key));
    case kTagLongData:
      return HeadSize(key.b) + key.b;
  }
  return 0;
}

bool SameLeaf(const Key& x, const Key& y) {
  if (x.hash != y.hash) return false;
  if (x.a == y.a && x.b == y.b) return true;
  return TagOf(x) >= kTagLongString && LongBytes(x) == LongBytes(y);
}

// ---- memory ----

// Memory, zeroed when asked. A big block is in huge pages where the system
// has them: it is touched all over, and faulting in small pages would cost
// about as much as filling it. Zeroed, it is mapped fresh (zero already);
// else it comes from the allocator, which keeps it for the next write.
class Memory {
 public:
  enum Fill { kAny, kZeroed };
  Memory() = default;
  explicit Memory(size_t bytes, Fill fill = kAny)
      : bytes_(bytes), mapped_(fill == kZeroed && bytes >= kHugePage) {
    if (mapped_) {
      void* mapped =
          mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      data_ = mapped == MAP_FAILED ? nullptr : mapped;
    } else if (fill == kZeroed) {
      data_ = std::calloc(bytes_, 1);
    } else if (bytes_ >= kHugePage) {
      data_ = std::aligned_alloc(kHugePage, (bytes_ + kHugePage - 1) & ~(kHugePage - 1));
    } else {
      data_ = std::malloc(bytes_);
    }
    if (data_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (bytes_ >= kHugePage) madvise(data_, bytes_ & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  }
  ~Memory() {
    if (data_ == nullptr) return;
    if (mapped_) {
      munmap(data_, bytes_);
    } else {
      std::free(data_);
    }
  }
  Memory(Memory&& other) noexcept { *this = std::move(other); }
  Memory& operator=(Memory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(mapped_, other.mapped_);
    return *this;
  }
  void* data() const { return data_; }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  void* data_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

// Makes room for bytes more in *text, in huge pages where the system has them
// (a big block faulted in small pages costs about as much as filling it).
void Reserve(std::string* text, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  text->reserve(text->size() + bytes);
#ifdef MADV_HUGEPAGE
  const auto begin = (reinterpret_cast<uintptr_t>(text->data()) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(text->data()) + text->capacity()) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Items in order, in blocks that never move: the first holds kFirst items,
// each later one as many as all before it.
template <typename T>
class Pile {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) const {
    const unsigned block = static_cast<unsigned>(std::bit_width(i >> kFirstBits));
    return Items(block)[i - Start(block)];
  }
  void push_back(const T& item) {
    if (tail_ == limit_) Add();
    *tail_++ = item;
    ++size_;
  }
  // visit(item) for each in order.
  template <typename Visit>
  void ForEach(const Visit& visit) const {
    for (unsigned block = 0; block < rooms_.size(); ++block) {
      const std::span<T> items = Block(block);
      for (T& item : items) visit(item);
    }
  }
  // The items of a block; blocks run from 0 to blocks() - 1.
  unsigned blocks() const { return static_cast<unsigned>(rooms_.size()); }
  std::span<T> Block(unsigned block) const {
    const size_t start = Start(block);
    return {Items(block), std::min(size_, start + Capacity(block)) - start};
  }

 private:
  static constexpr unsigned kFirstBits = 10;
  static size_t Start(size_t block) {
    return block == 0 ? 0 : size_t{1} << (kFirstBits + block - 1);
  }
  static size_t Capacity(size_t block) {
    return block == 0 ? size_t{1} << kFirstBits : Start(block);
  }
  T* Items(size_t block) const { return static_cast<T*>(rooms_[block].data()); }
  void Add() {
    const size_t block = rooms_.size();
    rooms_.emplace_back(Capacity(block) * sizeof(T));
    tail_ = Items(block);
    limit_ = tail_ + Capacity(block);
  }
  std::vector<Memory> rooms_;
  T* tail_ = nullptr;   // where the next item goes, in the last block
  T* limit_ = nullptr;  // the end of the last block
  size_t size_ = 0;
};

// Copies of text in blocks that never move, so the bytes of long leaves are
// read in the order they were met rather than all over the tree.
class Texts {
 public:
  // Copies bytes; kept while this lives.
  const char* Copy(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(end_ - at_)) {
      const size_t size =
          std::max(bytes.size(), std::min<size_t>(kMostBlock, kFirstBlock << blocks_.size()));
      blocks_.emplace_back(size);
      at_ = static_cast<char*>(blocks_.back().data());
      end_ = at_ + size;
    }
    char* copy = at_;
    std::memcpy(copy, bytes.data(), bytes.size());
    at_ += bytes.size();
    return copy;
  }

 private:
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kMostBlock = size_t{2} << 20;
  std::vector<Memory> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// Long leaves up to this many bytes are copied.
constexpr size_t kMostCopied = 4096;

// A distinct leaf of a share. number is 0 until merged; then an earlier
// share's entry when one holds the leaf (kForeign | its place among all
// entries), else 0; once numbered, the leaf's number (with kForeign when an
// earlier share writes it).
struct Entry {
  Key key;
  uint64_t number;
};
constexpr uint64_t kForeign = uint64_t{1} << 63;

// Ids of distinct leaves found by their keys: open addressing with linear
// probing over a power-of-two table of 8-byte slots, each the high half of a
// key's hash, which places it, and the id + 1 (0 when the slot is empty). The
// keys stand where the caller keeps its entries.
class LeafTable {
 public:
  // Ids stop below this (the slots' places then fit in the hash's half).
  static constexpr uint64_t kMostIds = uint64_t{1} << 31;

  LeafTable() = default;
  // One that never grows for up to most ids.
  explicit LeafTable(size_t most) {
    Resize(std::bit_ceil(std::max<size_t>(256, most * 8 / 5 + 1)));
  }

  // Brings the place for hash into the cache. Inlined always: apart, the
  // compiler takes a function that only prefetches for one without effect.
  [[gnu::always_inline]] void Prefetch(uint64_t hash) const {
    if (size_ > 0) __builtin_prefetch(&slots_[hash >> shift_]);
  }
  // The id + 1 that the place for hash holds when it is a key of that hash's
  // half; else 0.
  uint32_t AtHome(uint64_t hash) const {
    if (size_ == 0) return 0;
    const uint64_t slot = slots_[hash >> shift_];
    return slot >> 32 == hash >> 32 ? static_cast<uint32_t>(slot) : 0;
  }
  // The id of a key of that hash for which same(id) is true, when there is
  // one; else id, entered for the hash.
  template <typename Same>
  uint32_t FindOrAdd(uint64_t hash, uint32_t id, const Same& same) {
    if ((count_ + 1) * 8 > size_ * 5) Resize(size_ == 0 ? 256 : size_ * 2);
    const uint64_t high = hash >> 32;
    const size_t mask = size_ - 1;
    for (size_t i = hash >> shift_;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = high << 32 | (uint64_t{id} + 1);
        ++count_;
        return id;
      }
      const auto found = static_cast<uint32_t>(slot) - 1;
      if (slot >> 32 == high && same(found)) return found;
    }
  }

 private:
  void Resize(size_t size) {
    Memory grown(size * sizeof(uint64_t), Memory::kZeroed);
    auto* slots = static_cast<uint64_t*>(grown.data());
    const unsigned bits = static_cast<unsigned>(std::countr_zero(size));
    for (size_t i = 0; i < size_; ++i) {
      const uint64_t slot = slots_[i];
      if (slot == 0) continue;
      size_t at = (slot >> 32) >> (32 - bits);
      while (slots[at] != 0) at = (at + 1) & (size - 1);
      slots[at] = slot;
    }
    room_ = std::move(grown);
    slots_ = slots;
    size_ = size;
    shift_ = 64 - bits;
  }
  Memory room_;
  uint64_t* slots_ = nullptr;
  size_t size_ = 0;
  size_t count_ = 0;
  unsigned shift_ = 64;
};

// ---- walking ----

// One open container of a walk: the next child position (slots of a
// dictionary, indices of an array) and where they end.
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  bool dict;
};

// Walks on visit.stack, children in order: visit.Open before a container's
// children, visit.Close after them (the container is off the stack then) and
// visit.Leaf for each leaf in between (a dictionary's key before its value)
// with its type, 0 for a null. From root; or, when visit.stack holds a frame
// already, through its slots (it is not closed). The first time it opens
// skip, visit.Skip() is called and that container's children are passed
// over. Stops at the first call that returns false.
template <typename Visitor>
bool Walk(QvTypeRef root, QvTypeRef skip, Visitor& visit) {
  std::vector<Frame>& stack = visit.stack;
  const QvTypeID arrayType = QvArrayGetTypeID();
  const QvTypeID dictType = QvDictionaryGetTypeID();
  const auto value = [&](QvTypeRef v) {
    const QvTypeID type = v != nullptr ? QvGetTypeID(v) : 0;
    if (type != arrayType && type != dictType) return visit.Leaf(v, type);
    const bool dict = type == dictType;
    stack.push_back({v, 0, dict ? DictionarySlotCount(v) : QvArrayGetCount(v), dict});
    if (!visit.Open(stack.back())) return false;
    if (v == skip) {
      skip = nullptr;
      stack.back().next = stack.back().end;
      visit.Skip();
    }
    return true;
  };
  const size_t floor = stack.size();
  if (floor == 0 && !value(root)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      if (stack.size() == floor) break;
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
// index in each open container of frames, after prefix.
std::string PathOf(std::string prefix, std::span<const Frame> frames) {
  std::string& path = prefix;
  for (const Frame& frame : frames) {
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

// The container whose slots are shared out in runs, one a thread: of the
// containers near the root (the root, and the children of small containers
// in the two levels below it, a few thousand values at most), the one with
// the most slots, when it has kLeastPerRun of them for two runs or more.
constexpr QvIndex kLeastPerRun = 1024;

struct Split {
  QvTypeRef container = nullptr;
  QvIndex slots = 0;
  size_t runs = 0;
};

Split SplitFor(QvTypeRef root, unsigned threads) {
  Split split;
  if (threads < 2 || root == nullptr) return split;
  constexpr size_t kMostLooked = 4096;
  constexpr QvIndex kSmall = 256;
  const QvTypeID dictType = QvDictionaryGetTypeID();
  const QvTypeID arrayType = QvArrayGetTypeID();
  std::vector<std::pair<QvTypeRef, int>> queue{{root, 0}};  // values and their depth
  for (size_t i = 0; i < queue.size(); ++i) {
    const auto [value, depth] = queue[i];
    const QvTypeID type = value != nullptr ? QvGetTypeID(value) : 0;
    if (type != dictType && type != arrayType) continue;
    const QvIndex slots = type == dictType ? DictionarySlotCount(value) : QvArrayGetCount(value);
    if (slots > split.slots) split = {value, slots, 0};
    if (depth == 2 || slots > kSmall) continue;
    for (QvIndex s = 0; s < slots && queue.size() < kMostLooked; ++s) {
      QvTypeRef child = nullptr;
      if (type == arrayType) {
        child = QvArrayGetValueAtIndex(value, s);
      } else if (QvStringRef key; !DictionaryGetSlot(value, s, &key, &child)) {
        continue;
      }
      queue.emplace_back(child, depth + 1);
    }
  }
  split.runs = std::min<size_t>(threads, static_cast<size_t>(split.slots / kLeastPerRun));
  if (split.runs < 2) split = {};
  return split;
}

// ---- shares ----

// Events of a share's walk besides a leaf's entry id.
constexpr uint32_t kOpen = 0xFFFFFFFF;
constexpr uint32_t kCloseArray = 0xFFFFFFFE;
constexpr uint32_t kCloseDict = 0xFFFFFFFD;
constexpr uint32_t kRuns = 0xFFFFFFFC;  // in the frame: where the runs stand

// An entry to merge.
struct Bucketed {
  uint64_t hash;
  uint32_t id;
};

// A share of the walk and what each step leaves of it. A share's fields are
// written by the one thread that has it in a step; other threads read them
// only in later steps (the threads of a step have ended before the next).
struct Share {
  bool frame = false;
  QvIndex from = 0, to = 0;  // a run's slots of the split container

  // Gathered:
  Pile<uint32_t> events;  // in walk order: a leaf's entry id, kOpen, kClose..., kRuns
  Pile<Entry> entries;    // the distinct leaves, in the order they first stand
  Texts texts;            // the bytes of its long ones
  std::vector<std::vector<Bucketed>> buckets;  // entries by hash range, to merge
  uint64_t closed = 0;                         // containers closed, the root apart
  // What its objects take: its leaves' objects (those of earlier shares
  // apart, once merged), its containers' heads, and their references.
  uint64_t leafBytes = 0, headBytes = 0, refs = 0;
  // The frame: what it has gathered before the runs.
  uint32_t entriesBefore = 0;
  uint64_t closedBefore = 0;
  uint64_t leafBytesBefore = 0, headBytesBefore = 0, refsBefore = 0;
  bool passed = false;    // past the runs
  std::string splitPath;  // the split container's entry path
  // The first value that cannot be written: the path from the share's start
  // and what is wrong; whether the frame met it after the runs.
  bool failed = false;
  bool failedAfter = false;
  std::string failedAt, failure;

  uint64_t first = 0;             // the place of its first entry among all shares' entries
  std::vector<uint32_t> numbers;  // once numbered, several shares': its entries' numbers

  // Written:
  uint64_t put = 0;               // a run's bytes put
  bool refused = false;           // whether put refused one
  Pile<uint64_t> offsets;         // where its objects start, by number (a run's from its bytes)
  std::vector<uint64_t> topRefs;  // a run's slots of the split container, by number
  uint64_t rootOffset = 0;        // the frame's
};

// A stretch of the walk: a run, or the frame before or after the runs.
struct Segment {
  Share* share;
  uint32_t firstEntry, endEntry;
  uint64_t closed;
  std::vector<uint64_t> fresh;  // by hash range: entries no earlier segment holds
  uint64_t base = 0;            // its first number
  uint64_t objects = 0;
  uint64_t bytes = 0;     // its objects take
  uint64_t byteBase = 0;  // where its bytes stand in the file, for a run
};

// The entry at place among all shares' entries.
Entry& EntryAt(const std::vector<Share>& shares, uint64_t place) {
  size_t s = 0;
  while (place - shares[s].first >= shares[s].entries.size()) ++s;
  return shares[s].entries[place - shares[s].first];
}

uint32_t RangeOf(uint64_t hash, size_t ranges) {
  return static_cast<uint32_t>(((hash >> 16) & 0xFFFF) * ranges >> 16);
}

// Step 1 for one share: the walk that checks its values, finds its distinct
// leaves and notes its events. The only share (with first, the number of its
// first object) numbers its objects as it goes, and notes a leaf by its
// number; each of several notes the entry's id. A leaf waits in a short
// queue before it is looked up, so that its place in the table, and halfway
// there the entry the place holds, are on their way into the cache by then.
class Gatherer {
 public:
  Gatherer(Share* share, size_t ranges, uint64_t first, bool sized)
      : share_(*share), ranges_(ranges), numbered_(ranges == 1), sized_(sized), first_(first) {
    if (!numbered_) share_.buckets.resize(ranges_);
  }

  std::vector<Frame> stack;

  bool Open(const Frame&) {
    share_.events.push_back(kOpen);
    return true;
  }
  bool Close(const Frame& frame) {
    share_.events.push_back(frame.dict ? kCloseDict : kCloseArray);
    if (!share_.frame || !stack.empty()) ++share_.closed;
    if (!sized_) return true;
    const auto count = static_cast<uint64_t>(frame.dict ? QvDictionaryGetCount(frame.container)
                                                        : QvArrayGetCount(frame.container));
    share_.headBytes += HeadSize(count);
    share_.refs += frame.dict ? 2 * count : count;
    return true;
  }
  void Skip() {
    Drain();
    share_.entriesBefore = static_cast<uint32_t>(share_.entries.size());
    share_.closedBefore = share_.closed;
    share_.leafBytesBefore = share_.leafBytes;
    share_.headBytesBefore = share_.headBytes;
    share_.refsBefore = share_.refs;
    share_.splitPath = PathOf("", std::span(stack).first(stack.size() - 1));
    share_.passed = true;
    share_.events.push_back(kRuns);
  }
  bool Leaf(QvTypeRef value, QvTypeID type) {
    if (!Writable(value, type)) return Fail(WhyNot(value, type));
    const Seen& seen = seen_[SeenSlot(value)];
    if (seen.value == value) {
      share_.events.push_back(seen.event);
      return true;
    }
    const Key key = KeyOf(value, type);
    const Hot& hot = hot_[HotSlot(key.hash)];
    if (hot.key.hash == key.hash && hot.key.a == key.a && hot.key.b == key.b) {
      share_.events.push_back(hot.event);
      return true;
    }
    table_.Prefetch(key.hash);
    const size_t event = share_.events.size();
    share_.events.push_back(0);  // once looked up
    return Push({key, value, event, share_.closed});
  }
  // Looks up what still waits.
  bool Drain() {
    for (; handled_ < queued_; ++handled_)
      if (!Handle(queue_[handled_ % kQueue])) return false;
    return true;
  }

 private:
  struct Pending {
    Key key;
    QvTypeRef value;
    size_t event;
    uint64_t closed;  // containers closed before it
  };
  static constexpr size_t kQueue = 64;

  bool Push(const Pending& pending) {
    if (queued_ - handled_ == kQueue) {
      if (!Handle(queue_[handled_ % kQueue])) return false;
      ++handled_;
    }
    queue_[queued_++ % kQueue] = pending;
    if (queued_ - handled_ > kQueue / 2) {
      const uint32_t home = table_.AtHome(queue_[(queued_ - kQueue / 2) % kQueue].key.hash);
      if (home != 0) __builtin_prefetch(&share_.entries[home - 1]);
    }
    return true;
  }

  bool Handle(const Pending& pending) {
    Pile<Entry>& entries = share_.entries;
    const size_t count = entries.size();
    if (count == LeafTable::kMostIds) return TooMany();
    const auto fresh = static_cast<uint32_t>(count);
    const uint32_t id = table_.FindOrAdd(pending.key.hash, fresh, [&](uint32_t at) {
      return SameLeaf(entries[at].key, pending.key);
    });
    uint64_t event = id;
    if (id != fresh) {
      if (numbered_) event = entries[id].number;
      hot_[HotSlot(pending.key.hash)] = {pending.key, static_cast<uint32_t>(event)};
    } else {
      Key key = pending.key;
      if (TagOf(key) >= kTagLongString && key.b <= kMostCopied)
        key.a = reinterpret_cast<uintptr_t>(share_.texts.Copy(LongBytes(key)));
      if (sized_) share_.leafBytes += ObjectSize(key);
      if (numbered_) {
        event = first_ + pending.closed + count;
        if (event >= kRuns) return TooMany();
        entries.push_back({key, event});
      } else {
        entries.push_back({key, 0});
        share_.buckets[RangeOf(key.hash, ranges_)].push_back({key.hash, id});
      }
    }
    seen_[SeenSlot(pending.value)] = {pending.value, static_cast<uint32_t>(event)};
    share_.events[pending.event] = static_cast<uint32_t>(event);
    return true;
  }

  bool TooMany() {
    return Fail("more distinct values than " + std::to_string(kRuns - 1) +
                " in the tree, more objects than are numbered");
  }

  bool Fail(const std::string& what) {
    share_.failed = true;
    share_.failedAfter = share_.passed;
    share_.failedAt = PathOf("", stack);
    share_.failure = what;
    return false;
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
    const char* what = value == nullptr                ? "a missing value (null)"
                       : type == QvURLGetTypeID()      ? "a file locator"
                       : type == QvTimeZoneGetTypeID() ? "a time zone"
                                                       : "a value of an unknown kind";
    return std::string(what) + " is not a property-list value";
  }

  // The leaves looked up last, by the value's address: a value met again in
  // a while is found here without its contents, with what its event is.
  struct Seen {
    QvTypeRef value = nullptr;
    uint32_t event = 0;
  };
  static constexpr unsigned kSeenBits = 10;
  static size_t SeenSlot(QvTypeRef value) {
    return static_cast<size_t>((WordOf(value) >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kSeenBits));
  }

  // Leaves met more than once, by their hash: most of a big tree's equal
  // leaves are a few values met over and over, found here without a look
  // in the table.
  struct Hot {
    Key key{0, 0, 0};
    uint32_t event = 0;
  };
  static constexpr unsigned kHotBits = 12;
  static size_t HotSlot(uint64_t hash) { return (hash >> 20) & ((size_t{1} << kHotBits) - 1); }

  Share& share_;
  const size_t ranges_;
  const bool numbered_;
  const bool sized_;  // counts what its objects take
  const uint64_t first_;
  LeafTable table_;
  Pending queue_[kQueue];
  size_t queued_ = 0;   // leaves queued so far
  size_t handled_ = 0;  // of them looked up
  Seen seen_[size_t{1} << kSeenBits];
  std::vector<Hot> hot_ = std::vector<Hot>(size_t{1} << kHotBits);
};

bool Gather(Share* share, QvTypeRef root, QvTypeRef split, size_t ranges, uint64_t first,
            bool sized) {
  Gatherer gatherer(share, ranges, first, sized);
  if (share->frame) return Walk(root, split, gatherer) && gatherer.Drain();
  gatherer.stack.push_back(
      {split, share->from, share->to, QvGetTypeID(split) == QvDictionaryGetTypeID()});
  return Walk(nullptr, nullptr, gatherer) && gatherer.Drain();
}

// Step 2 for one range of hashes: each entry in it, in the order of the
// segments, is looked up among those of earlier segments.
void Merge(std::vector<Share>& shares, std::vector<Segment>& segments, uint32_t range) {
  constexpr size_t kAhead = 16;
  size_t most = 0;
  for (const Share& share : shares) most += share.buckets[range].size();
  LeafTable table(most);
  for (Segment& segment : segments) {
    Share& share = *segment.share;
    const std::vector<Bucketed>& bucket = share.buckets[range];
    const auto before = [](const Bucketed& b, uint32_t id) { return b.id < id; };
    const auto from = std::lower_bound(bucket.begin(), bucket.end(), segment.firstEntry, before);
    const auto to = std::lower_bound(from, bucket.end(), segment.endEntry, before);
    const std::span<const Bucketed> mine(from, to);
    uint64_t fresh = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      // The place for an entry a while ahead is fetched, and halfway there
      // the entries to compare when the place holds one of that hash.
      if (i + kAhead < mine.size()) table.Prefetch(mine[i + kAhead].hash);
      if (i + kAhead / 2 < mine.size()) {
        const Bucketed& next = mine[i + kAhead / 2];
        if (const uint32_t home = table.AtHome(next.hash); home != 0) {
          __builtin_prefetch(&EntryAt(shares, home - 1));
          __builtin_prefetch(&share.entries[next.id]);
        }
      }
      const uint32_t id = mine[i].id;
      const auto place = static_cast<uint32_t>(share.first + id);
      const uint32_t found = table.FindOrAdd(mine[i].hash, place, [&](uint32_t at) {
        return SameLeaf(EntryAt(shares, at).key, share.entries[id].key);
      });
      if (found == place) {
        ++fresh;
      } else {
        share.entries[id].number = kForeign | found;
      }
    }
    segment.fresh[range] = fresh;
  }
}

// Step 3 for one share: the numbers of the entries it writes, from base (and
// after the runs, in the frame, from after).
void Number(Share* share, uint64_t base, uint64_t after) {
  uint64_t next = base;
  uint32_t unmet = 0;  // the id of the next entry to stand for the first time
  size_t depth = 0;
  share->events.ForEach([&](uint32_t event) {
    if (event < kRuns) {
      if (event != unmet) return;
      ++unmet;
      Entry& entry = share->entries[event];
      if (entry.number == 0) entry.number = next++;
    } else if (event == kOpen) {
      ++depth;
    } else if (event == kRuns) {
      next = after;
    } else if (--depth > 0 || !share->frame) {
      ++next;
    }
  });
}

// Then the numbers of its entries that an earlier share writes, and the
// number of each entry by its id.
void TakeNumbers(Share* share, const std::vector<Share>& shares) {
  std::vector<uint32_t>& numbers = share->numbers;
  numbers.reserve(share->entries.size());
  share->entries.ForEach([&](Entry& entry) {
    if (entry.number & kForeign) {
      entry.number = kForeign | EntryAt(shares, entry.number & ~kForeign).number;
      share->leafBytes -= ObjectSize(entry.key);
    }
    numbers.push_back(static_cast<uint32_t>(entry.number));
  });
}

// ---- writing ----

// The file being made, or a run's part of it: bytes pile up in *text (kept
// at its full size while the length in use is counted here) and, when there
// is a sink, go to it a piece at a time; without one *text keeps them all.
// Or they pile up in room of its own and are put a piece at a time.
class Output {
 public:
  // To put at offsets from at, in pieces; a refused piece sets *stop, which
  // other Outputs see too and stop at.
  Output(const BinaryPut* put, uint64_t at, std::atomic<bool>* stop)
      : room_(kPieceBytes + kPieceBytes / 4),
        data_(static_cast<char*>(room_.data())),
        capacity_(kPieceBytes + kPieceBytes / 4),
        put_(put),
        at_(at),
        stop_(stop) {}
  Output(std::string* text, const Sink* sink)
      : text_(text), start_(text->size()), used_(start_), sink_(sink) {
    if (sink_ != nullptr) text_->reserve(start_ + kPieceBytes + kPieceBytes / 4);
    text_->resize(text_->capacity());
    data_ = text_->data();
    capacity_ = text_->size();
  }
  ~Output() {
    if (text_ != nullptr) text_->resize(used_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n bytes after those made; Commit(end) makes those up to end part of them.
  char* Room(size_t n) {
    if (n > capacity_ - used_) [[unlikely]]
      Grow(used_ + n);
    return data_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - data_); }
  // Where the next byte stands.
  uint64_t Offset() const { return handed_ + (used_ - start_); }

  // Hands the bytes made on once a piece's worth has piled up (with force,
  // whatever there is). False once the sink has refused a piece.
  bool Flush(bool force = false) {
    if (!Streams()) return true;
    if (refused_) return false;
    const size_t made = used_ - start_;
    if (made == 0 || (!force && made < kPieceBytes)) return true;
    used_ = start_;
    return Hand({data_ + start_, made});
  }
  // bytes after those made: a long run goes to the sink as a piece of its own.
  bool Append(std::string_view bytes) {
    if (Streams() && bytes.size() >= kPieceBytes) return Flush(true) && Hand(bytes);
    char* p = Room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    Commit(p + bytes.size());
    return true;
  }
  // bytes made elsewhere, after those made: to a sink in pieces of a piece's
  // size at most.
  bool Pass(std::string_view bytes) {
    if (!Streams()) return Append(bytes);
    if (!Flush(true)) return false;
    for (size_t at = 0; at < bytes.size(); at += kPieceBytes)
      if (!Hand(bytes.substr(at, kPieceBytes))) return false;
    return true;
  }
  // The next bytes put elsewhere: they are passed over.
  bool Skip(uint64_t bytes) {
    if (!Flush(true)) return false;
    handed_ += bytes;
    return true;
  }

 private:
  bool Streams() const { return sink_ != nullptr || put_ != nullptr; }
  bool Hand(std::string_view piece) {
    if (put_ != nullptr) {
      refused_ = stop_->load(std::memory_order_relaxed) || !(*put_)(at_ + handed_, piece);
      if (refused_) stop_->store(true, std::memory_order_relaxed);
    } else {
      refused_ = !(*sink_)(piece);
    }
    handed_ += piece.size();
    return !refused_;
  }
  [[gnu::noinline]] void Grow(size_t total) {
    if (text_ != nullptr) {
      text_->resize(used_);
      text_->reserve(std::max(total, text_->capacity() * 2));
      text_->resize(text_->capacity());
      data_ = text_->data();
      capacity_ = text_->size();
      return;
    }
    const size_t capacity = std::max(total, capacity_ * 2);
    Memory grown(capacity);
    std::memcpy(grown.data(), data_, used_);
    room_ = std::move(grown);
    data_ = static_cast<char*>(room_.data());
    capacity_ = capacity;
  }

  std::string* text_ = nullptr;
  Memory room_;  // with put_
  char* data_;   // text_'s or room_'s
  size_t capacity_;
  const size_t start_ = 0;  // where the file starts in data_
  size_t used_ = 0;
  uint64_t handed_ = 0;  // bytes the sink or put has taken, or passed over
  const Sink* sink_ = nullptr;
  const BinaryPut* put_ = nullptr;
  const uint64_t at_ = 0;              // where put puts the first byte
  std::atomic<bool>* stop_ = nullptr;  // set once a piece was refused
  bool refused_ = false;
};

// Step 4 for one share: its events in order, each object written where it is
// numbered, its offset noted.
class ShareWriter {
 public:
  // runs, for the frame: called where the runs stand with the references
  // waiting, to add theirs and hand on their bytes; it gives the first number
  // after them, 0 to stop.
  using Runs = std::function<uint64_t(std::vector<uint64_t>* refs)>;

  ShareWriter(Share* share, Output* out, unsigned refWidth, uint64_t base)
      : share_(*share), out_(*out), refWidth_(refWidth), next_(base) {}

  // False when the sink refused a piece.
  bool Write(const Runs& runs) {
    return share_.numbers.empty() ? Write<false>(runs) : Write<true>(runs);
  }

 private:
  // A leaf's event is its number, or with kById its entry's id.
  template <bool kById>
  bool Write(const Runs& runs) {
    const Pile<uint32_t>& events = share_.events;
    const uint32_t* numbers = share_.numbers.data();
    for (unsigned b = 0; b < events.blocks(); ++b) {
      for (const uint32_t event : events.Block(b)) {
        bool ok = true;
        switch (event) {
          case kOpen:
            bases_.push_back(refs_.size());
            break;
          case kCloseArray:
          case kCloseDict:
            ok = Close(event == kCloseDict);
            break;
          case kRuns:
            next_ = runs(&refs_);
            ok = next_ != 0;
            break;
          default:
            ok = Leaf(kById ? numbers[event] : event);
        }
        if (!ok) return false;
      }
    }
    if (!share_.frame) share_.topRefs = std::move(refs_);
    return true;
  }

  // The first place of a leaf the share writes has the next number, and its
  // entry is the next of the share's own.
  bool Leaf(uint32_t number) {
    if (number == next_) {
      const Pile<Entry>& entries = share_.entries;
      while (entries[unwritten_].number & kForeign) ++unwritten_;
      Start(next_++);
      if (!Object(entries[unwritten_++].key)) return false;
    }
    return Placed(number);
  }

  bool Close(bool dict) {
    const size_t base = bases_.back();
    bases_.pop_back();
    const uint64_t number = share_.frame && bases_.empty() ? 0 : next_++;
    const size_t n = refs_.size() - base;
    // A big container starts a piece of its own, so pieces stay near their size.
    if (n * refWidth_ > kPieceBytes / 4 && !out_.Flush(true)) return false;
    Start(number);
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

  // Notes where the object numbered number starts: here.
  void Start(uint64_t number) {
    if (number == 0) {
      share_.rootOffset = out_.Offset();
    } else {
      share_.offsets.push_back(out_.Offset());
    }
  }

  // The object numbered number stands in the container open now (or, in a
  // run, the split container).
  bool Placed(uint64_t number) {
    if (!bases_.empty() || !share_.frame) refs_.push_back(number);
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
      case 1:
        return PutEach<1>(p, from, count, stride);
      case 2:
        return PutEach<2>(p, from, count, stride);
      case 4:
        return PutEach<4>(p, from, count, stride);
      default:
        return PutEach<8>(p, from, count, stride);
    }
  }

  // A leaf's object. False when the sink refused a long string or data
  // value handed on by itself.
  bool Object(const Key& key) {
    char* p = nullptr;
    switch (TagOf(key)) {
      case kTagBoolean:
        p = PutByte(out_.Room(1), key.a != 0 ? kTrue : kFalse);
        break;
      case kTagSigned:
        p = PutSigned(out_.Room(9), static_cast<int64_t>(key.a));
        break;
      case kTagUnsigned:
        p = PutUnsigned(out_.Room(17), key.a);
        break;
      case kTagFloat32:
        p = PutBig<4>(PutByte(out_.Room(5), kReal | 2), key.a);
        break;
      case kTagFloat64:
        p = PutBig<8>(PutByte(out_.Room(9), kReal | 3), key.a);
        break;
      case kTagDate:
        p = PutBig<8>(PutByte(out_.Room(9), kDate), key.a);
        break;
      case kTagString: {
        char bytes[kInline];
        return String(Unpack(key, bytes), Ascii(key));
      }
      case kTagData: {
        char bytes[kInline];
        return Data(Unpack(key, bytes));
      }
      case kTagLongString:
        return String(LongBytes(key), Ascii(key));
      case kTagLongData:
        return Data(LongBytes(key));
    }
    out_.Commit(p);
    return true;
  }

  bool Data(std::string_view bytes) {
    out_.Commit(PutHead(out_.Room(kMaxHead), kData, bytes.size()));
    return out_.Append(bytes);
  }

  bool String(std::string_view text, bool ascii) {
    const size_t n = text.size();
    if (ascii) {
      out_.Commit(PutHead(out_.Room(kMaxHead), kAscii, n));
      return out_.Append(text);
    }
    // The units are made after room for the longest head, then moved up to
    // the head once their count is known.
    char* room = out_.Room(kMaxHead + 2 * n);
    char* units = room + kMaxHead;
    const size_t size = 2 * PutUtf16(units, text);
    char* p = PutHead(room, kUtf16, size / 2);
    std::memmove(p, units, size);
    out_.Commit(p + size);
    return true;
  }

  Share& share_;
  Output& out_;
  const unsigned refWidth_;
  uint64_t next_;               // the number of the next object written
  size_t unwritten_ = 0;        // the id of the next entry to write, or before it
  std::vector<uint64_t> refs_;  // children of the open containers, by number
  std::vector<size_t> bases_;   // where each open container's children start in refs_
};

// The offset table and the trailer, after the last object.
bool Tail(Output* out, const Share& frame, const std::vector<Segment>& segments, uint64_t objects,
          unsigned refWidth) {
  const uint64_t table = out->Offset();
  // The root is written last, so its offset is the largest.
  const unsigned offsetWidth = WidthFor(frame.rootOffset);
  constexpr size_t kBlock = 64 * 1024;
  out->Commit(PutBig(out->Room(offsetWidth), frame.rootOffset, offsetWidth));
  size_t framePlace = 0;  // of the frame's offsets, the next
  for (const Segment& segment : segments) {
    const Pile<uint64_t>& offsets = segment.share->offsets;
    size_t from = segment.share->frame ? framePlace : 0;
    // A leaf as the root is numbered 0 in the only segment, whose base is 0.
    const size_t end = from + segment.objects - (segment.base == 0 ? 1 : 0);
    if (segment.share->frame) framePlace = end;
    for (; from < end; from += kBlock) {
      const size_t to = std::min(end, from + kBlock);
      char* p = out->Room((to - from) * offsetWidth);
      for (size_t i = from; i < to; ++i) p = PutBig(p, segment.byteBase + offsets[i], offsetWidth);
      out->Commit(p);
      if (!out->Flush()) return false;
    }
  }
  char* p = out->Room(32);
  std::memset(p, 0, 6);  // unused, and the sort version
  p = PutByte(PutByte(p + 6, static_cast<uint8_t>(offsetWidth)), static_cast<uint8_t>(refWidth));
  p = PutBig<8>(PutBig<8>(PutBig<8>(p, objects), 0), table);
  out->Commit(p);
  return out->Flush(true);
}

// Runs work(0) to work(count - 1), each once, on up to threads threads, this
// one among them, and returns when all are done. Fewer threads do it when no
// more can be started. What one throws (out of memory) stops the others
// taking more, and is thrown here.
void ShareOut(unsigned threads, size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::exception_ptr thrown;  // guarded by mutex
  const auto take = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!thrown) thrown = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min<size_t>(threads, count);
  helpers.reserve(wanted);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.push_back(StartThread(take));
    } catch (const std::system_error&) {
      break;  // the threads there are take the rest
    }
  }
  take();
  for (std::thread& helper : helpers) helper.join();
  if (thrown) std::rethrow_exception(thrown);
}

// The file for root appended to *out, or handed to *sink (*out then holds
// the piece being made), or put by *put (*out unused).
bool Write(QvTypeRef root, std::string* out, const Sink* sink, const BinaryPut* put,
           std::string* error, unsigned threads) {
  threads = std::max(threads, 1u);
  const Split split = SplitFor(root, threads);
  std::vector<Share> shares(1 + split.runs);
  shares[0].frame = true;
  for (size_t k = 0; k < split.runs; ++k) {
    shares[k + 1].from = static_cast<QvIndex>(split.slots * k / split.runs);
    shares[k + 1].to = static_cast<QvIndex>(split.slots * (k + 1) / split.runs);
  }
  const size_t ranges = split.runs > 0 ? threads : 1;

  // 1. Gather. The first value in walk order that cannot be written is told.
  // A leaf as the root is the only object, numbered 0.
  const QvTypeID rootType = root != nullptr ? QvGetTypeID(root) : 0;
  const uint64_t first =
      rootType == QvArrayGetTypeID() || rootType == QvDictionaryGetTypeID() ? 1 : 0;
  // What the objects take is counted for room made once, the runs' and the
  // string's, and for where the runs' bytes go. The only share handing
  // pieces on needs none.
  const bool inString = sink == nullptr && put == nullptr;
  const bool sized = split.runs > 0 || inString;
  ShareOut(threads, shares.size(),
           [&](size_t s) { Gather(&shares[s], root, split.container, ranges, first, sized); });
  Share& frame = shares[0];
  const auto fail = [&](const Share& share, const std::string& prefix) {
    const std::string at = prefix + share.failedAt;
    if (error != nullptr) *error = "at " + (at.empty() ? "the root" : at) + ": " + share.failure;
    return false;
  };
  if (frame.failed && !frame.failedAfter) return fail(frame, "");
  for (size_t s = 1; s < shares.size(); ++s)
    if (shares[s].failed) return fail(shares[s], frame.splitPath);
  if (frame.failed) return fail(frame, "");

  // The segments in walk order: the frame before the runs, the runs, the
  // frame after them.
  uint64_t entries = 0;
  for (Share& share : shares) {
    share.first = entries;
    entries += share.entries.size();
  }
  if (entries >= UINT32_MAX) {
    if (error != nullptr)
      *error =
          "the tree holds " + std::to_string(entries) + " distinct leaves, more than are numbered";
    return false;
  }
  std::vector<Segment> segments;
  const auto entryCount = [](const Share& s) { return static_cast<uint32_t>(s.entries.size()); };
  if (split.runs == 0) {
    segments.push_back({&frame, 0, entryCount(frame), frame.closed, {}});
  } else {
    segments.push_back({&frame, 0, frame.entriesBefore, frame.closedBefore, {}});
    for (size_t s = 1; s < shares.size(); ++s)
      segments.push_back({&shares[s], 0, entryCount(shares[s]), shares[s].closed, {}});
    segments.push_back(
        {&frame, frame.entriesBefore, entryCount(frame), frame.closed - frame.closedBefore, {}});
  }
  for (Segment& segment : segments) segment.fresh.assign(ranges, 0);

  // 2. Merge.
  if (split.runs == 0) {
    segments[0].fresh[0] = frame.entries.size();
  } else {
    ShareOut(threads, ranges,
             [&](size_t range) { Merge(shares, segments, static_cast<uint32_t>(range)); });
    for (Share& share : shares) std::vector<std::vector<Bucketed>>().swap(share.buckets);
  }
  uint64_t objects = first;
  for (Segment& segment : segments) {
    segment.base = objects;
    segment.objects = segment.closed;
    for (const uint64_t fresh : segment.fresh) segment.objects += fresh;
    objects += segment.objects;
  }

  // 3. Number.
  if (objects >= kRuns) {
    if (error != nullptr)
      *error = "the tree holds " + std::to_string(objects) +
               " distinct values, more objects than are numbered";
    return false;
  }
  if (split.runs > 0) {
    ShareOut(threads, shares.size(), [&](size_t s) {
      Number(&shares[s], segments[s].base, s == 0 ? segments.back().base : 0);
    });
    ShareOut(threads, shares.size(), [&](size_t s) { TakeNumbers(&shares[s], shares); });
  }

  // 4. Write, into room for what each segment's objects take.
  const unsigned refWidth = WidthFor(objects - 1);
  uint64_t objectBytes = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment& segment = segments[i];
    const Share& share = *segment.share;
    uint64_t leafBytes = share.leafBytes, headBytes = share.headBytes, refs = share.refs;
    if (share.frame && split.runs > 0) {
      if (i == 0) {
        leafBytes = share.leafBytesBefore;
        headBytes = share.headBytesBefore;
        refs = share.refsBefore;
      } else {
        leafBytes -= share.leafBytesBefore;
        headBytes -= share.headBytesBefore;
        refs -= share.refsBefore;
      }
    }
    segment.bytes = leafBytes + headBytes + refs * refWidth;
    objectBytes += segment.bytes;
  }
  uint64_t at = sizeof kMagic - 1;
  for (Segment& segment : segments) {
    if (!segment.share->frame) segment.byteBase = at;
    at += segment.bytes;
  }
  // The root is the last object; the offsets take what its offset takes.
  uint64_t rootOffset = sizeof kMagic - 1;
  if (first == 1) {
    const bool dict = rootType == QvDictionaryGetTypeID();
    const auto count =
        static_cast<uint64_t>(dict ? QvDictionaryGetCount(root) : QvArrayGetCount(root));
    rootOffset += objectBytes - HeadSize(count) - (dict ? 2 * count : count) * refWidth;
  }
  const uint64_t fileBytes = sizeof kMagic - 1 + objectBytes + objects * WidthFor(rootOffset) + 32;
  // Shared out, the string is made at its full size and the file put in it.
  const size_t start = out->size();
  BinaryPut inPlace;
  if (inString) {
    Reserve(out, fileBytes);
    if (split.runs > 0) {
      out->resize(start + fileBytes);
      inPlace = [out, start, fileBytes](uint64_t offset, std::string_view piece) {
        if (offset + piece.size() > fileBytes) return false;
        std::memcpy(out->data() + start + offset, piece.data(), piece.size());
        return true;
      };
      put = &inPlace;
    }
  }
  // Put, the runs' bytes go where they belong, made on threads; to a sink,
  // the frame writes them in their turn. A refused piece stops every run soon.
  std::atomic<bool> stop{false};
  if (put != nullptr) {
    ShareOut(threads, split.runs, [&](size_t run) {
      Share& share = shares[run + 1];
      const Segment& segment = segments[run + 1];
      Output bytes(put, segment.byteBase, &stop);
      share.refused =
          !ShareWriter(&share, &bytes, refWidth, segment.base).Write(nullptr) || !bytes.Flush(true);
      share.put = bytes.Offset();
    });
  }
  std::optional<Output> made;
  if (put != nullptr) {
    made.emplace(put, 0, &stop);
  } else {
    made.emplace(out, sink);
  }
  Output& output = *made;
  char* p = output.Room(sizeof kMagic - 1);
  std::memcpy(p, kMagic, sizeof kMagic - 1);
  output.Commit(p + sizeof kMagic - 1);
  bool measured = true;  // each run put as many bytes as counted
  const ShareWriter::Runs runs = [&](std::vector<uint64_t>* refs) -> uint64_t {
    for (size_t s = 1; s < shares.size(); ++s) {
      Share& run = shares[s];
      if (put != nullptr) {
        if (run.refused) return 0;
        measured = run.put == segments[s].bytes;
        if (!measured || !output.Skip(run.put)) return 0;
      } else {
        segments[s].byteBase = 0;  // its offsets are the frame's
        if (!ShareWriter(&run, &output, refWidth, segments[s].base).Write(nullptr)) return 0;
      }
      refs->insert(refs->end(), run.topRefs.begin(), run.topRefs.end());
    }
    return segments.back().base;
  };
  if (ShareWriter(&frame, &output, refWidth, segments[0].base).Write(runs) &&
      Tail(&output, frame, segments, objects, refWidth)) {
    if (!inPlace || output.Offset() == fileBytes) return true;
    measured = false;
  }
  if (inPlace) {
    made.reset();
    out->resize(start);
  }
  if (error != nullptr)
    *error =
        measured ? "the output refused more bytes" : "a part came out at another size than counted";
  return false;
}

}  // namespace

bool WriteBinaryPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                             std::string* error, unsigned threads) {
  std::string piece;
  return Write(root, &piece, &sink, nullptr, error, threads);
}

bool WriteBinaryPropertyList(QvTypeRef root, std::string* out, std::string* error,
                             unsigned threads) {
  return Write(root, out, nullptr, nullptr, error, threads);
}

bool WriteBinaryPropertyListInParts(QvTypeRef root, unsigned threads, const BinaryPut& put,
                                    std::string* error) {
  std::string unused;
  return Write(root, &unused, nullptr, &put, error, threads);
}

}  // namespace plisted
