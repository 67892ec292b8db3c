// Replays every input that ever made the JSON reader's fuzz target fail, and
// the seeds it starts from, with the check the target runs:
// tests/data/fuzz-regressions/json/ and fuzz/seeds/json/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json_checks.h"

namespace plisted {

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressionTest, JsonReaderInputs) {
  size_t replayed = 0;
  for (const char* dir : {"tests/data/fuzz-regressions/json", "fuzz/seeds/json"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(PLISTED_SOURCE_DIR) / dir, ec)) {
      if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(fuzzcheck::CheckJsonReaderInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size()),
                "")
          << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no inputs found: wrong directory?";
}

}  // namespace

}  // namespace plisted
