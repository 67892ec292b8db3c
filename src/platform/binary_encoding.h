// For the binary writer only: the bytes of the binary property-list format's
// objects. Each Put stores at p, which has room enough, and returns the byte
// after what it stored; each Size gives the bytes the matching Put stores.
// Numbers are big-endian, as the format has them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace plisted::binary {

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
inline unsigned WidthFor(uint64_t largest) {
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

inline char* PutBig(char* p, uint64_t value, unsigned width) {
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

inline char* PutByte(char* p, uint8_t byte) {
  *p = static_cast<char>(byte);
  return p + 1;
}

// An integer object for a value of 0 or more: 1, 2 or 4 bytes while it fits,
// 8 up to INT64_MAX, 16 above (readers take 8 bytes as signed).
inline char* PutUnsigned(char* p, uint64_t value) {
  if (value <= 0xFF) return PutBig<1>(PutByte(p, kInteger | 0), value);
  if (value <= 0xFFFF) return PutBig<2>(PutByte(p, kInteger | 1), value);
  if (value <= 0xFFFFFFFF) return PutBig<4>(PutByte(p, kInteger | 2), value);
  if (value <= static_cast<uint64_t>(INT64_MAX)) return PutBig<8>(PutByte(p, kInteger | 3), value);
  return PutBig<8>(PutBig<8>(PutByte(p, kInteger | 4), 0), value);
}

inline char* PutSigned(char* p, int64_t value) {
  if (value >= 0) return PutUnsigned(p, static_cast<uint64_t>(value));
  return PutBig<8>(PutByte(p, kInteger | 3), static_cast<uint64_t>(value));
}

// A marker with its count: in the low nibble below 15, else as the integer
// object that follows.
inline char* PutHead(char* p, uint8_t marker, uint64_t count) {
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
inline size_t UnsignedSize(uint64_t value) {
  if (value <= 0xFF) return 2;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFFFFFF) return 5;
  if (value <= static_cast<uint64_t>(INT64_MAX)) return 9;
  return 17;
}

inline size_t HeadSize(uint64_t count) { return count < kLongCount ? 1 : 1 + UnsignedSize(count); }

// The bytes of a string object.
inline size_t TextSize(std::string_view text, bool ascii) {
  if (ascii) return HeadSize(text.size()) + text.size();
  const size_t units = PutUtf16<true>(nullptr, text);
  return HeadSize(units) + 2 * units;
}

}  // namespace plisted::binary
