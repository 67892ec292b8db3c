/*
 * Checks UTF-8 and turns UTF-16 into it. Both searches pass over ASCII text eight bytes at a time
 * and look at single bytes where that stops. The conversion is one template, instantiated for each
 * byte order; it reports a fault by status and offset and leaves in the output what it had
 * converted before it.
 */
#include "platform/utf.h"

#include <algorithm>
#include <cstring>

namespace plisted {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The first of the bytes from p on that is not in a word of eight ASCII bytes.
const unsigned char* SkipASCIIWords(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    uint64_t word;
    // memcpy, since p need not be aligned for a 64-bit load.
    std::memcpy(&word, p, 8);
    if (word & kHighBits) break;
    p += 8;
  }
  return p;
}

}  // namespace

const char* FindInvalidUTF8(const char* begin, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  while (p < e) {
    p = SkipASCIIWords(p, e);
    if (p >= e) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    uint32_t least, cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, least = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, least = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, least = 0x10000, cp = c & 0x07;
    } else {
      return reinterpret_cast<const char*>(p);
    }
    // The sequence takes n + 1 bytes, so one cut off by the end is reported at its lead byte.
    if (e - p <= n) return reinterpret_cast<const char*>(p);
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return reinterpret_cast<const char*>(p);
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
    // the surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return reinterpret_cast<const char*>(p);
    p += n + 1;
  }
  return nullptr;
}

const uint8_t* FindNonASCII(const uint8_t* begin, const uint8_t* end) {
  for (const uint8_t* p = SkipASCIIWords(begin, end); p < end; ++p)
    if (*p >= 0x80) return p;
  return nullptr;
}

namespace {

template <bool kBigEndian>
UTF16Status AppendUTF16(const uint8_t* bytes, size_t length, std::string* out, size_t* stoppedAt) {
  auto unit = [bytes](size_t at) {
    return kBigEndian ? static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1])
                      : static_cast<uint32_t>(bytes[at + 1] << 8 | bytes[at]);
  };
  // Converted a step at a time, so that out grows by little more than what
  // it receives: room for three bytes a unit, and one more for a pair that
  // ends past the step.
  constexpr size_t kStep = size_t{16} << 10;
  UTF16Status status = UTF16Status::kDone;
  size_t i = 0;
  while (status == UTF16Status::kDone && i + 1 < length) {
    const size_t stop = std::min(length, i + kStep);
    const size_t base = out->size();
    out->resize(base + (stop - i) / 2 * 3 + 1);
    char* const first = out->data() + base;
    char* to = first;
    for (; i + 1 < stop; i += 2) {
      uint32_t cp = unit(i);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (i + 3 >= length) {
          status = UTF16Status::kTruncated;
          break;
        }
        const uint32_t low = unit(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
          status = UTF16Status::kUnpaired;
          break;
        }
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // i passes the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        status = UTF16Status::kUnpaired;
        break;
      }
      to = EncodeUTF8(cp, to);
    }
    // Cuts off the unused room, after a fault too, so that out ends with the last whole character.
    out->resize(base + static_cast<size_t>(to - first));
  }
  // An odd length leaves one byte over: with 5 bytes the loop ends at i = 4.
  if (status == UTF16Status::kDone && i != length) status = UTF16Status::kTruncated;
  *stoppedAt = i;
  return status;
}

}  // namespace

UTF16Status AppendUTF16AsUTF8(const uint8_t* bytes, size_t length, bool bigEndian, std::string* out,
                              size_t* stoppedAt) {
  return bigEndian ? AppendUTF16<true>(bytes, length, out, stoppedAt)
                   : AppendUTF16<false>(bytes, length, out, stoppedAt);
}

}  // namespace plisted
