// Files for the tests: whole-file reading and writing, and the real-world
// corpus of property lists (tests/data/corpus).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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

// The files of each directory below the source tree in turn (each
// directory's sorted, hidden ones left out, a missing directory's none).
inline std::vector<std::string> FilesIn(std::initializer_list<const char*> dirs) {
  std::vector<std::string> paths;
  for (const char* dir : dirs) {
    std::vector<std::string> here;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(PLISTED_SOURCE_DIR "/") + dir, ec))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
        here.push_back(entry.path().string());
    std::sort(here.begin(), here.end());
    paths.insert(paths.end(), here.begin(), here.end());
  }
  return paths;
}

// The paths of the corpus files, sorted (empty when the corpus is missing).
inline std::vector<std::string> CorpusPaths() { return FilesIn({"tests/data/corpus"}); }

}  // namespace test

}  // namespace plisted
