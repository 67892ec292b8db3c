// For the binary writer only: what tells a leaf from the others (its Key),
// the bytes of its object, and the table that finds equal leaves. Equal
// leaves have equal keys, whatever values hold them; a key of long text or
// data points at bytes that must outlive it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/binary_encoding.h"
#include "platform/binary_memory.h"
#include "platform/value.h"

namespace plisted::binary {

// Each bit of h stirred into every bit of the result.
inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// The eight (or four) bytes at p, as they stand in memory.
inline uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline uint64_t Load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// The hash of eight bytes or more; *bits gets every bit set in any of them.
inline uint64_t HashBytes(std::string_view bytes, uint64_t* bits) {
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

// The kinds of leaves the writer tells apart by their type.
extern const QvTypeID kStringType;
extern const QvTypeID kNumberType;
extern const QvTypeID kDateType;
extern const QvTypeID kDataType;

// The bytes of a data value (borrowed: they are the value's).
inline std::string_view DataBytes(QvDataRef data) {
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

// The hash with the tag, the length and whether the text is ASCII in its low
// bits, and what they say of a key.
inline uint64_t Meta(uint64_t hash, Tag tag, size_t length, bool ascii = true) {
  return (hash & ~kMetaBits) | (ascii ? 0 : kBeyondAscii) | length << 4 | tag;
}
inline Tag TagOf(const Key& key) { return static_cast<Tag>(key.hash & 0x0F); }
inline size_t InlineLength(const Key& key) { return (key.hash & 0x1F0) >> 4; }
inline bool Ascii(const Key& key) { return (key.hash & kBeyondAscii) == 0; }
inline std::string_view LongBytes(const Key& key) {
  return {reinterpret_cast<const char*>(static_cast<uintptr_t>(key.a)), static_cast<size_t>(key.b)};
}

// The first n bytes of p (n at most 8) in a word, as memcpy would place them
// in a zeroed one.
inline uint64_t LoadShort(const char* p, size_t n) {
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

// The key of text (kTagString) or data (kTagData) by its bytes; one of more
// than kInline bytes points at them.
inline Key BytesKey(Tag tag, std::string_view bytes) {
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
inline Key KeyOf(QvTypeRef value, QvTypeID type) {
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
inline std::string_view Unpack(const Key& key, char* bytes) {
  std::memcpy(bytes, &key.a, 8);
  std::memcpy(bytes + 8, &key.b, 8);
  return {bytes, InlineLength(key)};
}

// The bytes of a leaf's object.
inline size_t ObjectSize(const Key& key) {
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

inline bool SameLeaf(const Key& x, const Key& y) {
  if (x.hash != y.hash) return false;
  if (x.a == y.a && x.b == y.b) return true;
  return TagOf(x) >= kTagLongString && LongBytes(x) == LongBytes(y);
}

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
  void Resize(size_t size);
  Memory room_;
  uint64_t* slots_ = nullptr;
  size_t size_ = 0;
  size_t count_ = 0;
  unsigned shift_ = 64;
};

}  // namespace plisted::binary
