// Replays every input that made the text-format reader's fuzz target fail,
// and the seeds it starts from, with the check the target runs:
// tests/data/fuzz-regressions/text/ and fuzz/seeds/text/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "text_checks.h"

namespace plisted {

namespace {

namespace fs = std::filesystem;

TEST(TextFuzzRegressionTest, KeptInputsAndSeedsPassTheCheck) {
  size_t inputs = 0;
  for (const char* dir : {"tests/data/fuzz-regressions/text", "fuzz/seeds/text"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(PLISTED_SOURCE_DIR) / dir, ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(fuzzcheck::CheckTextReaderInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()),
                "")
          << entry.path();
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u) << "no inputs found: wrong directory?";
}

}  // namespace

}  // namespace plisted
