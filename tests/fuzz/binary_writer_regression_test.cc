// Replays the binary writer's fuzz inputs (its kept regressions and its seeds,
// the binary and XML seeds among them) with the checks its target runs, and
// shows that those checks catch what they are there for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "binary_writer_checks.h"

#include "../support/test_files.h"
#include "../support/tree_builders.h"

namespace plisted {

namespace {

TEST(BinaryWriterFuzzTest, KeptInputsAndSeedsPass) {
  const std::vector<std::string> files =
      test::FilesIn({"tests/data/fuzz-regressions/binary_writer", "fuzz/seeds/binary_writer",
                     "fuzz/seeds/binary", "fuzz/seeds/xml"});
  for (const std::string& file : files) {
    const std::string bytes = test::ReadFile(file);
    EXPECT_EQ(fuzzcheck::CheckBinaryWriterInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()),
              "")
        << file;
  }
  EXPECT_GT(files.size(), 10u) << "seeds missing: wrong directory?";
}

// Trees that differ only where a loose comparison would not look: kinds of
// numbers, the sign of zero, a date's fraction, dictionary order.
TEST(BinaryWriterFuzzTest, IdenticalTreesSeesEveryDifference) {
  using test::Arr;
  using test::Dict;
  const auto f32 = [](float v) { return QvNumberCreate(kQvNumberFloat32Type, &v); };
  const auto pair = [](QvTypeRef a, QvTypeRef b) {
    Holder x(a), y(b);
    return fuzzcheck::IdenticalTrees(x.get(), y.get());
  };
  EXPECT_TRUE(pair(Arr({test::Double(0.5), f32(0.5f)}), Arr({test::Double(0.5), f32(0.5f)})));
  EXPECT_FALSE(pair(Arr({test::Double(0.5)}), Arr({f32(0.5f)})));
  EXPECT_FALSE(pair(Arr({test::Double(0.0)}), Arr({test::Double(-0.0)})));
  EXPECT_FALSE(pair(Arr({test::Int(1)}), Arr({test::Double(1)})));
  EXPECT_FALSE(pair(QvDateCreate(1.0), QvDateCreate(1.25)));
  EXPECT_FALSE(pair(Dict({{"a", test::Int(1)}, {"b", test::Int(2)}}),
                    Dict({{"b", test::Int(2)}, {"a", test::Int(1)}})));
  EXPECT_FALSE(pair(Arr({QvRetain(kQvBooleanTrue)}), Arr({QvRetain(kQvBooleanFalse)})));
}

// A refused write must be for a date out of range: a tree that holds none
// and yet were refused would be reported.
TEST(BinaryWriterFuzzTest, RefusalsAreCheckedForTheirCause) {
  Holder bad(test::Arr({test::Str("x"), QvDateCreate(std::nan(""))}));
  EXPECT_EQ(fuzzcheck::CheckBinaryWrite(bad.get()), "");
  EXPECT_TRUE(fuzzcheck::HasUnwritableDate(bad.get()));
  Holder good(test::Dict({{"d", QvDateCreate(-1e14)}}));
  EXPECT_FALSE(fuzzcheck::HasUnwritableDate(good.get()));
  EXPECT_EQ(fuzzcheck::CheckBinaryWrite(good.get()), "");
}

// The builder nests as deep as its input asks, without recursion, and any
// first byte with its high bit set over one value makes that value the root.
TEST(BinaryWriterFuzzTest, TreesFromBytesNestAndMayBeLeaves) {
  std::vector<uint8_t> deep(50000, 0);  // open an array, again and again
  Holder nested(fuzzcheck::TreeFromBytes(deep.data(), deep.size()));
  QvTypeRef at = nested.get();
  size_t depth = 0;
  while (QvArrayGetCount(at) == 1) {
    at = QvArrayGetValueAtIndex(at, 0);
    ++depth;
  }
  EXPECT_EQ(depth, deep.size());
  EXPECT_EQ(fuzzcheck::CheckBinaryWrite(nested.get()), "");

  const uint8_t leaf[] = {0x85, 2, 0, 7};  // a string of "a" and "é"
  Holder root(fuzzcheck::TreeFromBytes(leaf, sizeof leaf));
  ASSERT_EQ(QvGetTypeID(root.get()), QvStringGetTypeID());
  EXPECT_EQ(StringView(root.get()), "a\xc3\xa9");
}

}  // namespace

}  // namespace plisted
