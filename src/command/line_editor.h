// Line editing at a terminal: cursor keys and emacs bindings, history kept
// across runs in ~/.plisted_history, and tab completion through the completer
// the editor is opened with. Used only when standard input and output are
// terminals and the program was built with libedit; otherwise the prompt
// reads plain lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plisted {

// What the tab key may put in place of the word before the cursor.
struct Completion {
  size_t wordStart = 0;                 // where the word being completed begins
  std::vector<std::string> candidates;  // each replaces line[wordStart, end)
};

// Gives the completions of the line up to the cursor; none when nothing fits.
using Completer = std::function<Completion(std::string_view lineBeforeCursor)>;

// Opens the editor when standard input and output are terminals, loading the
// history and binding tab to complete (kept until LineEditorClose). False
// when the prompt is to read plain lines instead.
bool LineEditorOpen(Completer complete);
// True between a successful LineEditorOpen and LineEditorClose.
bool LineEditorIsOpen();
// Shows prompt and reads one line (without its newline); false at end of input.
bool LineEditorRead(const char* prompt, std::string* line);
// Writes the history file and frees the editor; safe to call when unused.
void LineEditorClose();

}  // namespace plisted
