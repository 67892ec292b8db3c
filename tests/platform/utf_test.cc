/*
 * Checks the UTF-8 validator, the search for non-ASCII bytes and the two conversions into UTF-8.
 * FirstIllFormed is a plain byte-by-byte model of validity, and FindInvalidUTF8 must name the same
 * position for the strings given to both; FoundInvalid turns its pointer into an offset so that
 * the two compare. The UTF-16 tests state their input as code units, which Units lays out as bytes
 * in either order. Positions and lengths vary so that code working on a word at a time meets a
 * fault at different places in it.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plisted {

namespace {

// Where the first ill-formed sequence starts, by the table of well-formed
// UTF-8 byte sequences in the Unicode standard; npos when there is none.
size_t FirstIllFormed(const std::string& s) {
  const auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // These bounds hold for the second byte alone; later bytes take the full 80 to BF.
    unsigned lo = 0x80, hi = 0xBF;
    size_t n;
    if (c <= 0x7F) {
      ++i;
      continue;
    } else if (in(c, 0xC2, 0xDF)) {
      n = 1;
    } else if (in(c, 0xE0, 0xEF)) {
      n = 2;
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // encode a surrogate. F0 and F4 below are narrowed likewise, against overlong forms and
      // values above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (in(c, 0xF0, 0xF4)) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A continuation byte, C0, C1 or anything from F5 up cannot begin a sequence.
      return i;
    }
    // A sequence cut off by the end is at fault where it starts: for F0 9F 98, 0 + 3 >= 3 gives 0.
    if (i + n >= s.size()) return i;
    if (!in(static_cast<unsigned char>(s[i + 1]), lo, hi)) return i;
    for (size_t k = 2; k <= n; ++k)
      if (!in(static_cast<unsigned char>(s[i + k]), 0x80, 0xBF)) return i;
    i += n + 1;
  }
  return std::string::npos;
}

// Null, meaning no fault, becomes npos, the same answer FirstIllFormed gives for well-formed text.
size_t FoundInvalid(const std::string& s) {
  const char* bad = FindInvalidUTF8(s.data(), s.data() + s.size());
  return bad ? static_cast<size_t>(bad - s.data()) : std::string::npos;
}

// Every sequence of up to three bytes (the third from the values at the edges
// of the ranges), alone and after runs of ASCII that end anywhere in a word.
TEST(UtfTest, FindInvalidUTF8AgreesWithTheTableOfWellFormedSequences) {
  const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned char c : thirds) {
        // The braces make a string of exactly three bytes, so a zero byte is kept as data.
        const std::string s{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        ASSERT_EQ(FoundInvalid(s), FirstIllFormed(s)) << a << " " << b << " " << unsigned{c};
      }
    }
  }
  // Four-byte sequences appear here because the three-byte strings above can only hold them cut
  // short.
  const std::vector<std::string> tails = {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                                          "\xF4\x90\x80\x80", "\xF0\x8F\xBF\xBF",
                                          "\xF0\x9F\x98",     "\xC3",
                                          "\xED\xA0\x80",     "\xEF\xBF\xBF",
                                          "caf\xC3\xA9",      "\x80",
                                          "\xC0\xAF",         "\xF5\x80\x80\x80"};
  for (size_t run = 0; run <= 17; ++run) {
    for (const std::string& tail : tails) {
      // The closing z puts an ordinary byte where a cut-off tail lacks a continuation byte, so C3
      // fails on what follows it and not on the end of the text.
      const std::string s = std::string(run, 'a') + tail + "z";
      EXPECT_EQ(FoundInvalid(s), FirstIllFormed(s)) << run << " " << tail;
    }
  }
}

TEST(UtfTest, FindNonASCIIFindsTheFirstHighByteAnywhereInAWord) {
  for (size_t at = 0; at < 20; ++at) {
    std::string s(24, 'x');
    s[at] = '\x80';
    // A second high byte two places on shows that the first is reported even when both lie in one
    // word. The largest index is 19 + 2 = 21, inside the 24 bytes.
    s[at + 2] = '\xFF';
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(FindNonASCII(p, p + s.size()), p + at) << at;
    // The range now ends just before the high byte, which must not be reported although it lies
    // next in memory. At 0 the range is empty.
    EXPECT_EQ(FindNonASCII(p, p + at), nullptr) << at;
  }
}

TEST(UtfTest, EncodeUTF8WritesEachLengthAtItsEdges) {
  const struct {
    uint32_t cp;
    std::string utf8;
  } cases[] = {{0x00, std::string(1, '\0')},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    // The text already in the string must survive, since the function appends.
    std::string out = "<";
    AppendUTF8(&out, c.cp);
    EXPECT_EQ(out, "<" + c.utf8) << c.cp;
  }
}

// The bytes of the units in the order asked for: 0xD83D gives D8 3D big-endian and 3D D8
// little-endian.
std::string Units(const std::vector<uint16_t>& units, bool bigEndian) {
  std::string bytes;
  for (uint16_t u : units) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A high surrogate followed by a unit that is not a low one is unpaired, while one with no whole
// unit after it is truncated, as more input could complete it. The stop is the byte offset of the
// unit at fault: for 'a', 0xD800 and an odd byte it is 2, the surrogate, not 4, the odd byte.
TEST(UtfTest, UTF16BecomesUTF8OrStopsAtTheUnitAtFault) {
  const struct {
    const char* name;
    std::vector<uint16_t> units;
    bool oddByte;
    UTF16Status status;
    std::string utf8;  // what is appended, up to the fault
    size_t stoppedAt;  // bytes
  } cases[] = {
      {"empty", {}, false, UTF16Status::kDone, "", 0},
      {"each length",
       {'A', 0xE9, 0x6771, 0xD83D, 0xDE00},
       false,
       UTF16Status::kDone,
       "A\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80",
       10},
      {"highest pair", {0xDBFF, 0xDFFF}, false, UTF16Status::kDone, "\xF4\x8F\xBF\xBF", 4},
      {"lone low surrogate", {'a', 0xDC00, 'b'}, false, UTF16Status::kUnpaired, "a", 2},
      {"high surrogate before a letter", {'a', 0xD800, 'b'}, false, UTF16Status::kUnpaired, "a", 2},
      {"two high surrogates", {0xD800, 0xD800, 0xDC00}, false, UTF16Status::kUnpaired, "", 0},
      {"high surrogate last", {'a', 'b', 0xD800}, false, UTF16Status::kTruncated, "ab", 4},
      {"odd last byte", {'a'}, true, UTF16Status::kTruncated, "a", 2},
      {"high surrogate and an odd byte", {'a', 0xD800}, true, UTF16Status::kTruncated, "a", 2},
  };
  for (bool bigEndian : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
      std::string bytes = Units(c.units, bigEndian);
      if (c.oddByte) bytes += 'x';
      std::string out = "kept";
      // A value no case expects, so a call that leaves the offset unset fails, even for empty
      // input, where 0 must be stored.
      size_t stoppedAt = 99;
      const UTF16Status status = AppendUTF16AsUTF8(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size(), bigEndian, &out, &stoppedAt);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(out, "kept" + c.utf8);
      EXPECT_EQ(stoppedAt, c.stoppedAt);
    }
  }
}

// Texts longer than a step of the conversion, with pairs across its ends.
TEST(UtfTest, LongUTF16TextsComeOverWhole) {
  std::vector<uint16_t> units;
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    // Three units a round, so a step whose length is not a multiple of three units comes to end
    // between the halves of a pair.
    units.insert(units.end(), {0x6771, 0xD83D, 0xDE00});
    expected += "\xE6\x9D\xB1\xF0\x9F\x98\x80";
  }
  // The fault comes after 9000 * 6 = 54000 bytes, so the offset must count from the start of the
  // whole text, not of the last step.
  units.push_back(0xDC00);
  const std::string bytes = Units(units, true);
  std::string out;
  size_t stoppedAt = 0;
  EXPECT_EQ(AppendUTF16AsUTF8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true,
                              &out, &stoppedAt),
            UTF16Status::kUnpaired);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(stoppedAt, bytes.size() - 2);
}

}  // namespace

}  // namespace plisted
