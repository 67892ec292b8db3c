// The sizes the binary writer counts before it writes: each must be what the
// matching put stores, at every width boundary, or room made once for a file
// comes out short or long. The bytes themselves are pinned by the writer's
// tests of small trees.
#include "platform/binary_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plisted::binary {
namespace {

TEST(BinaryEncodingTest, SizesAreWhatThePutsStore) {
  const uint64_t values[] = {0,
                             0xFF,
                             0x100,
                             0xFFFF,
                             0x10000,
                             0xFFFFFFFF,
                             uint64_t{1} << 32,
                             static_cast<uint64_t>(INT64_MAX),
                             uint64_t{1} << 63,
                             UINT64_MAX};
  for (const uint64_t value : values) {
    SCOPED_TRACE(value);
    char bytes[32];
    EXPECT_EQ(PutUnsigned(bytes, value) - bytes, static_cast<ptrdiff_t>(UnsignedSize(value)));
    EXPECT_EQ(PutHead(bytes, kArray, value) - bytes, static_cast<ptrdiff_t>(HeadSize(value)));
    // No count of a string or a container is beyond INT64_MAX.
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
      EXPECT_LE(HeadSize(value), kMaxHead);
    }
  }
  // A count below 15 stands in the marker; from 15 it follows as an integer.
  for (const uint64_t count : {uint64_t{0}, uint64_t{14}, uint64_t{15}, uint64_t{16}}) {
    char bytes[32];  // room for any count, though these take at most kMaxHead
    EXPECT_EQ(PutHead(bytes, kAscii, count) - bytes, static_cast<ptrdiff_t>(HeadSize(count)));
  }
  EXPECT_EQ(HeadSize(14), 1u);
  EXPECT_EQ(HeadSize(15), 3u);
}

TEST(BinaryEncodingTest, TextSizeCountsTheUnitsPutUtf16Stores) {
  struct Case {
    std::string_view text;
    bool ascii;
    size_t size;
  };
  std::string fifteenUnits;
  for (int i = 0; i < 15; ++i) fifteenUnits += "\xC3\xA9";
  const Case cases[] = {
      {"", true, 1},
      {"fourteen bytes", true, 1 + 14},
      {"fifteen bytes!!", true, 3 + 15},
      {"\xC3\xA9", false, 1 + 2},                     // one unit from two bytes
      {"\xE2\x82\xAC", false, 1 + 2},                 // one unit from three
      {"\xF0\x9F\x98\x80", false, 1 + 4},             // a surrogate pair from four
      {"a\xF0\x9F\x98\x80\xC3\xA9!", false, 1 + 10},  // mixed
      {fifteenUnits, false, 3 + 30},                  // the count after the marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TextSize(c.text, c.ascii), c.size);
    if (c.ascii) continue;
    std::string units(2 * c.text.size(), '\0');
    const size_t n = PutUtf16(units.data(), c.text);
    EXPECT_EQ(PutUtf16<true>(nullptr, c.text), n);
    EXPECT_EQ(HeadSize(n) + 2 * n, c.size);
  }
}

}  // namespace
}  // namespace plisted::binary
