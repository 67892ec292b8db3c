// The XML reader's scanning primitives: byte classes, the skips and finds of
// its inner loop (sixteen bytes at a time where the processor can), fixed
// texts compared by words, short texts quoted into messages. All inline: the
// skips and finds run for every byte read.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/utf.h"

// Small functions of the scanner's inner loop, inlined into it.
#define PLISTED_HOT inline __attribute__((always_inline))

namespace plisted {

// One table lookup per byte for the classes the scanner asks about most.
inline constexpr uint8_t kSpaceClass = 1, kNameEndClass = 2, kTextStopClass = 4;
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) of[c] = kSpaceClass | kNameEndClass;
    of[static_cast<unsigned char>('/')] = kNameEndClass;
    of[static_cast<unsigned char>('>')] = kNameEndClass;
    for (unsigned char c : {'<', '&', '\r'}) of[c] |= kTextStopClass;
  }
};
inline constexpr ByteClasses kByteClasses;

PLISTED_HOT bool IsSpace(char c) {
  return kByteClasses.of[static_cast<unsigned char>(c)] & kSpaceClass;
}
// White space, '/' or '>': what ends a name in a tag.
PLISTED_HOT bool IsNameEnd(char c) {
  return kByteClasses.of[static_cast<unsigned char>(c)] & kNameEndClass;
}

// The first byte at or after p that is not white space, or end: most runs
// between elements are a line end and a few tabs.
PLISTED_HOT const char* SkipSpace(const char* p, const char* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i spaces = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// The first '<', '&' or CR at or after p, or end. *nonASCII is set when a
// byte before the stop has its high bit set (the text then needs a UTF-8
// check); it may also be set needlessly, never wrongly cleared.
PLISTED_HOT const char* FindTextStop(const char* p, const char* end, bool* nonASCII) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
  int high = 0;
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, amp)),
                     _mm_cmpeq_epi8(bytes, cr));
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
  while (p < end && !(kByteClasses.of[static_cast<unsigned char>(*p)] & kTextStopClass)) {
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

// Whether the text from q on (end bounds it) starts with lit.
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

// s without the white space at either end.
PLISTED_HOT std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// open + text + close when text is short printable ASCII, so that error texts
// stay valid UTF-8 and one line; otherwise nothing.
inline std::string Quoted(std::string_view open, std::string_view text, std::string_view close) {
  if (text.empty() || text.size() > 40) return {};
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return {};
  return std::string(open) + std::string(text) + std::string(close);
}

}  // namespace plisted
