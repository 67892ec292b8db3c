// Tab completion for the interactive prompt. Given the line up to the cursor,
// finds the word being typed and the texts that may replace it: command
// keywords, the keys of the container an entry path leads to (escaped so that
// they parse back to the same key), type keywords, and file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"

namespace plisted {

struct Completion {
  size_t wordStart = 0;                 // where the word being completed begins
  std::vector<std::string> candidates;  // each replaces line[wordStart, end)
};

// Never fails: no candidates when nothing fits. Borrowed state, read only.
Completion CompleteLine(State* state, std::string_view line);

// The text that types key as one entry-path component: colons, blanks,
// backslashes, quotes, tabs and newlines escaped.
std::string EscapeEntryKey(std::string_view key);

}  // namespace plisted
