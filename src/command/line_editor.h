// Line editing at a terminal: cursor keys and emacs bindings, history kept
// across runs in ~/.plisted_history, and tab completion (completion.h). Used
// only when standard input and output are terminals and the program was
// built with libedit; otherwise the prompt reads plain lines.
#pragma once

#include <string>

#include "app/state.h"

namespace plisted {

// True when the line editor will be used for the prompt.
bool LineEditorAvailable();
// The state completion looks into (borrowed; may change between calls).
void LineEditorSetState(State* state);
// Shows prompt and reads one line (without its newline); false at end of input.
bool LineEditorRead(const char* prompt, std::string* line);
// Writes the history file and frees the editor; safe to call when unused.
void LineEditorClose();

}  // namespace plisted
