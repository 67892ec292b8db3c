// UTF-8 and UTF-16 as the value model and both readers need them: checking
// that bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing
// past U+10FFFF), encoding a code point, converting UTF-16 code units to
// UTF-8, and comparing names without the case of ASCII letters. Pure
// functions of their arguments; nothing here allocates but out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plisted {

// Whether a and b are the same but for the case of ASCII letters.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first byte from begin on that is not part of a well-formed UTF-8
// sequence, or null when there is none before end.
const char* FindInvalidUTF8(const char* begin, const char* end);

// The first byte from begin on above 0x7F, or null when there is none
// before end.
const uint8_t* FindNonASCII(const uint8_t* begin, const uint8_t* end);

// Writes the UTF-8 form of code point cp (at most U+10FFFF, not a surrogate)
// at out, which has room for four bytes; returns the byte after it.
inline char* EncodeUTF8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline void AppendUTF8(std::string* out, uint32_t cp) {
  char bytes[4];
  out->append(bytes, static_cast<size_t>(EncodeUTF8(cp, bytes) - bytes));
}

// How a conversion from UTF-16 ended.
enum class UTF16Status {
  kDone,
  kUnpaired,   // a surrogate without its other half before other units
  kTruncated,  // an odd last byte, or a high surrogate as the last unit
};

// Appends the UTF-8 form of the UTF-16 code units in the length bytes at
// bytes (big- or little-endian) to out. Unless kDone, *stoppedAt is the
// offset of the unit (or odd byte) at fault, and out holds what came before.
UTF16Status AppendUTF16AsUTF8(const uint8_t* bytes, size_t length, bool bigEndian, std::string* out,
                              size_t* stoppedAt);

}  // namespace plisted
