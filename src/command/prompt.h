// The prompt: prints "Command: ", reads one whole line of standard input and
// parses it. End of input gives an Exit command. Lines come through the line
// editor while it is open (line_editor.h), else straight from the input.
#pragma once

#include "command/command.h"

namespace plisted {

// True when command is ready to run (a parsed line, or Exit at end of input);
// false for an empty line or a line that did not parse (which sets returnCode).
bool ReadCommand(Command* command);

}  // namespace plisted
