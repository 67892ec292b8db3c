// The prompt: prints "Command: ", reads one whole line of standard input and
// parses it. End of input gives an Exit command. Lines come through the line
// editor while it is open (line_editor.h), else straight from the input; there
// a line cancelled with Ctrl-C is nothing to run.
#pragma once

#include "command/command.h"

namespace plisted {

// What one prompt line gave.
enum class PromptLine {
  kCommand,   // command is ready to run: a parsed line, or Exit at end of input
  kEmpty,     // an empty line, or one cancelled with Ctrl-C: nothing to run
  kUnparsed,  // a line that did not parse (its message printed): a failed command
};

// Prompts for, reads and parses one line into command. The caller runs it
// only for kCommand and disposes of it in every case.
PromptLine ReadCommand(Command* command);

}  // namespace plisted
