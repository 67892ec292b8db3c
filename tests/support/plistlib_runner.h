// Runs tests/platform/plistlib_helper.py, Python's plistlib as an independent
// reader and writer of the property-list formats, with files in a temporary
// directory of its own that goes, with what is in it, when the runner goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plisted {

namespace test {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class PlistlibRunner {
 public:
  PlistlibRunner() {
    std::string pattern = ::testing::TempDir() + "plisted_plistlib_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~PlistlibRunner() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PlistlibRunner(const PlistlibRunner&) = delete;
  PlistlibRunner& operator=(const PlistlibRunner&) = delete;

  bool ready() const { return !dir_.empty(); }
  // A file of that name in the directory.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The helper's standard output for the arguments (each is quoted here);
  // "failed: " and its output when it failed.
  std::string Run(std::initializer_list<std::string> args) const {
    std::string command = "python3 '" PLISTED_SOURCE_DIR "/tests/platform/plistlib_helper.py'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "failed: cannot start python3";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    return pclose(p) == 0 ? out : "failed: " + out;
  }

 private:
  std::string dir_;
};

}  // namespace test

}  // namespace plisted
