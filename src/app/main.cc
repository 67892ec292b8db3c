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

namespace plisted {

// Holds the document the process leaves behind at exit (see below).
QvTypeRef gAbandonedDocument = nullptr;

namespace {

// The process is about to end: handing a big document back to the allocator
// value by value takes a good part of the time that loading it took, and the
// system reclaims the memory at once anyway. Sanitizer builds release it, so
// that a leak is still found; the document stays reachable for other tools.
void AbandonDocumentAtExit(State* state) {
#ifndef PLISTED_SANITIZED
  gAbandonedDocument = state->root;
  state->root = nullptr;
  state->workingContainer = nullptr;
#else
  (void)state;
#endif
}

}  // namespace

int Main(int argc, char** argv) {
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
    if (state.modified) SavePlist(&state);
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

  AbandonDocumentAtExit(&state);
  CleanupState(&state);
  // Output that could not be written is a failure too (a full disk, say).
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "Error Writing Output: %s\n", strerror(errno));
    returnCode = 1;
  }
  return returnCode;
}

}  // namespace plisted

int main(int argc, char** argv) { return plisted::Main(argc, argv); }
