// The program: reads the arguments, then runs the -c commands as a batch
// (saving once at the end when they changed the document) or the prompt.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/args.h"
#include "app/dispatch.h"
#include "app/plist_file.h"
#include "app/state.h"
#include "command/command.h"
#include "command/line_editor.h"
#include "command/prompt.h"

int main(int argc, char** argv) {
  State state;
  InitState(&state);
  Command* commands[kMaxCommands + 1] = {};

  if (!ParseArgs(argc, argv, &state, commands)) {
    for (int i = 0; commands[i] != nullptr; ++i) DisposeCommand(commands[i]);
    returnCode = 1;
  } else if (commands[0] != nullptr) {
    // An Exit among the commands does not stop the ones after it.
    for (int i = 0; commands[i] != nullptr; ++i) {
      ExecuteCommand(&state, commands[i]);
      DisposeCommand(commands[i]);
      commands[i] = nullptr;
    }
    if (state.modified) SavePlist(state.root, state.path);
  } else {
    LineEditorSetState(&state);
    while (state.running) {
      Command* command = CreateCommand();
      if (command == nullptr) {
        fprintf(stderr, "Out of memory\n");
        returnCode = 1;
        break;
      }
      if (ReadCommand(command)) ExecuteCommand(&state, command);
      DisposeCommand(command);
    }
    LineEditorClose();
  }

  CleanupState(&state);
  // Output that could not be written is a failure too (a full disk, say).
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "Error Writing Output: %s\n", strerror(errno));
    returnCode = 1;
  }
  return returnCode;
}
