// A fixture for the tests that check against Python (tests/platform/
// plistlib_helper.py): a temporary directory of its own for the files the
// helper reads and writes, removed with them afterwards, and a way to run
// the helper.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace plisted {

namespace test {

class PlistlibHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plisted_helper_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the helper with args; its standard output, or "failed: " and that
  // output when it failed.
  std::string Helper(const std::string& args) {
    const std::string cmd =
        "python3 '" PLISTED_SOURCE_DIR "/tests/platform/plistlib_helper.py' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : "failed: " + out;
  }
  // A file of that name in the directory.
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace test

}  // namespace plisted
