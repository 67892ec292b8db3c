// Files for the tests: whole-file reading and writing, and the real-world
// corpus of property lists (tests/data/corpus).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plisted {

namespace test {

// The bytes of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file's bytes.
inline void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The paths of the corpus files, sorted (empty when the corpus is missing).
inline std::vector<std::string> CorpusPaths() {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(PLISTED_SOURCE_DIR "/tests/data/corpus", ec))
    if (entry.path().filename().string()[0] != '.') paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace test

}  // namespace plisted
