/*
 * Turns a byte position in text into a line and column, kept as zero-based counts until
 * PositionText writes them from one. CountLines handles one range in memory, and PositionText adds
 * the counts of what precedes that range. CountLinesBefore gets counts for a document's earlier
 * bytes by rereading them from offset 0, carrying the column and a trailing CR from piece to
 * piece.
 */
#include "platform/xml_position.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plisted {

LineCount CountLines(const char* from, const char* to) {
  LineCount count;
  if (std::memchr(from, '\r', to - from) == nullptr) {
    const char* q = from;
#ifdef __SSE2__
    // Sixteen byte counters, added up before any can overflow.
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (to - q >= 16) {
      __m128i counters = zero;
      // A match is -1 in its byte, so subtracting it adds one; a 256th round could wrap a counter
      // to 0.
      for (int round = 0; round < 255 && to - q >= 16; ++round, q += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
      }
      const __m128i sums = _mm_sad_epu8(counters, zero);
      // Each half sums to at most 8 * 255 = 2040, so 16 bits hold it.
      count.breaks += static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; q < to; ++q) count.breaks += *q == '\n';
    if (const void* last = memrchr(from, '\n', to - from))
      count.lineStart = static_cast<const char*>(last) + 1;
    return count;
  }
  for (const char* q = from; q < to; ++q) {
    // A CRLF counts once, at its LF, so lineStart lands past both bytes.
    if (*q == '\n' || (*q == '\r' && (q + 1 >= to || q[1] != '\n'))) {
      ++count.breaks;
      count.lineStart = q + 1;
    }
  }
  return count;
}

std::string PositionText(const char* begin, const char* at, size_t linesBefore,
                         size_t columnBefore) {
  const LineCount count = CountLines(begin, at);
  // With no break the range continues an earlier line: columnBefore 10 and 5 bytes print as column
  // 16. Columns count bytes, not characters.
  const size_t column = count.lineStart ? at - count.lineStart : columnBefore + (at - begin);
  return "line " + std::to_string(linesBefore + count.breaks + 1) + ", column " +
         std::to_string(column + 1);
}

// Read in pieces: a CR ending a piece counts as a break, and the LF that may
// open the next one is then no other.
void CountLinesBefore(const XmlByteRereader& reread, uint64_t upTo, size_t* lines, size_t* column) {
  constexpr size_t kPiece = size_t{64} << 10;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  *lines = 0;
  uint64_t at = 0;
  size_t sinceBreak = 0;
  bool afterCR = false;
  while (at < upTo) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, upTo - at));
    const ssize_t got = reread(at, piece.get(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file changed since: the count is what it is
    const char* bytes = piece.get();
    LineCount count = CountLines(bytes, bytes + got);
    // For "ab\r" then "\ncd" the breaks are 1, then 1 - 1 = 0; lineStart still lies past the LF,
    // so the column becomes 2.
    if (afterCR && bytes[0] == '\n') --count.breaks;
    *lines += count.breaks;
    sinceBreak = count.lineStart ? static_cast<size_t>(bytes + got - count.lineStart)
                                 : sinceBreak + static_cast<size_t>(got);
    afterCR = bytes[got - 1] == '\r';
    at += static_cast<uint64_t>(got);
  }
  *column = sinceBreak;
}

}  // namespace plisted
