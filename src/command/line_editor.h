// Line editing at a terminal: cursor keys and emacs bindings, history kept
// across runs in ~/.plisted_history, tab completion through the completer the
// editor is opened with, and Ctrl-C cancelling the line being typed. Used only
// when standard input and output are terminals and the program was built with
// libedit; otherwise the prompt reads plain lines.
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
// What one read of the editor gave.
enum class EditedLine {
  kLine,       // a line was entered
  kEnd,        // end of input: Ctrl-D at an empty line, or the terminal is gone
  kCancelled,  // Ctrl-C dropped the line being typed; it is not in the history
};

// Shows prompt and reads one line (without its newline) into line; after
// kCancelled, line holds what had been typed. Only while it reads, Ctrl-C
// cancels the line instead of ending the program, and a signal that ends the
// program first gives the terminal its normal mode back; the signal
// dispositions and mask it found are in force again when it returns.
EditedLine LineEditorRead(const char* prompt, std::string* line);
// Writes the history file and frees the editor; safe to call when unused.
void LineEditorClose();

}  // namespace plisted
