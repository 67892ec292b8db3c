// Tab completion for the interactive prompt. Given the line up to the cursor,
// finds the word being typed and the texts that may replace it: command
// keywords, the keys of the container an entry path leads to (escaped so that
// they parse back to the same key), type keywords, and file names. Words are
// cut and decoded by the tokenizer's rules; the keywords are the parser's.
#pragma once

#include <string>
#include <string_view>

#include "app/state.h"
#include "command/line_editor.h"

namespace plisted {

// Never fails: no candidates when nothing fits. Borrowed state, read only.
Completion CompleteLine(State* state, std::string_view line);

// The text that types key as one entry-path component: colons, blanks,
// backslashes, quotes, tabs and newlines escaped.
std::string EscapeEntryKey(std::string_view key);

}  // namespace plisted
