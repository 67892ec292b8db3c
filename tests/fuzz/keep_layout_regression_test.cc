// Replays the inputs of the fuzz target of the save that keeps a file's own
// text (its kept regressions and its seeds) with the checks it runs, and
// shows that the checks see what they are there for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keep_layout_checks.h"

#include "../support/test_files.h"

namespace plisted {

namespace {

TEST(KeepLayoutFuzzTest, KeptInputsAndSeedsPass) {
  const std::vector<std::string> files =
      test::FilesIn({"tests/data/fuzz-regressions/keep_layout", "fuzz/seeds/keep_layout"});
  for (const std::string& file : files) {
    const std::string bytes = test::ReadFile(file);
    EXPECT_EQ(fuzzcheck::CheckKeepLayoutInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size()),
              "")
        << file;
  }
  EXPECT_GE(files.size(), 4u) << "seeds missing: wrong directory?";
}

// Every choice of layout reads, and saves unchanged byte for byte when no
// operation follows: the generator makes only documents the reader accepts.
TEST(KeepLayoutFuzzTest, EveryLayoutReadsAndSavesAsItIs) {
  for (int first = 0; first < 256; first += 7) {
    for (int fill = 0; fill < 256; fill += 51) {
      std::vector<uint8_t> bytes(64, static_cast<uint8_t>(fill));
      bytes[0] = static_cast<uint8_t>(first);
      bytes[1] = static_cast<uint8_t>(first * 3);
      bytes[2] = static_cast<uint8_t>(first ^ fill);
      EXPECT_EQ(fuzzcheck::CheckKeepLayoutInput(bytes.data(), bytes.size()), "")
          << first << " " << fill;
    }
  }
}

// The untouched containers found for the check are the whole root when
// nothing was touched, and the root's untouched children once it was; a
// container is touched when it or one below it was changed.
TEST(KeepLayoutFuzzTest, UntouchedExtentsAreTheLargestUntouchedContainers) {
  const std::string xml =
      "<plist><dict><key>a</key><array/><key>b</key><dict><key>c</key><true/></dict></dict></plist>";
  std::string error;
  ChangedContainers changes;
  XmlTextSpans spans;
  spans.changes = &changes;
  Holder root(ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error,
                                  nullptr, &spans));
  ASSERT_NE(root.get(), nullptr) << error;
  std::set<QvTypeRef> touched;
  EXPECT_EQ(fuzzcheck::UntouchedExtents(root.get(), touched),
            (std::vector<std::pair<uint64_t, uint64_t>>{{spans.rootStart, spans.rootEnd}}));
  touched.insert(root.get());
  const auto inner = fuzzcheck::UntouchedExtents(root.get(), touched);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(xml.substr(inner[0].first, inner[0].second - inner[0].first), "<array/>");
  EXPECT_EQ(xml.substr(inner[1].first, inner[1].second - inner[1].first),
            "<dict><key>c</key><true/></dict>");
  // A change deep down touches every container that holds it.
  QvTypeRef b = DictionaryGetValueForText(root.get(), "b");
  EXPECT_EQ(fuzzcheck::Touched(root.get(), {b}), (std::set<QvTypeRef>{root.get(), b}));
  EXPECT_EQ(fuzzcheck::Touched(root.get(), {}), std::set<QvTypeRef>{});
}

}  // namespace

}  // namespace plisted
