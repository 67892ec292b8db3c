#include "command/prompt.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command/command_parser.h"
#include "command/line_editor.h"

namespace plisted {

namespace {

// An empty line is nothing at all; one that does not parse is a failed command.
PromptLine ParseLine(const char* line, Command* command) {
  if (line[0] == '\0') return PromptLine::kEmpty;
  return ParseCmnd(line, command) ? PromptLine::kCommand : PromptLine::kUnparsed;
}

// At a terminal the line editor reads the line (with history and completion).
PromptLine ReadEditedCommand(Command* command) {
  std::string line;
  switch (LineEditorRead("Command: ", &line)) {
    case EditedLine::kLine:
      return ParseLine(line.c_str(), command);
    case EditedLine::kCancelled:
      // Ctrl-C with nothing typed: perhaps a way out was being looked for.
      if (line.find_first_not_of(" \t") == std::string::npos) puts("(Exit or Ctrl-D leaves.)");
      return PromptLine::kEmpty;
    case EditedLine::kEnd:
      break;
  }
  command->type = kCommandExit;
  return PromptLine::kCommand;
}

}  // namespace

PromptLine ReadCommand(Command* command) {
  if (LineEditorIsOpen()) return ReadEditedCommand(command);
  printf("Command: ");
  fflush(stdout);
  // The whole line, however long; only a newline ends it, so a carriage
  // return before it stays part of the command text.
  char* line = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&line, &capacity, stdin);
  if (length <= 0 || line[length - 1] != '\n') {
    // End of input (or a read error), also in the middle of a line: that
    // line is dropped and the run ends as if Exit had been typed.
    std::free(line);
    command->type = kCommandExit;
    return PromptLine::kCommand;
  }
  line[length - 1] = '\0';
  const PromptLine read = ParseLine(line, command);
  std::free(line);
  return read;
}

}  // namespace plisted
