// The program: reads the arguments, then runs the -c commands as a batch
// (saving once at the end when they changed the document) or the prompt.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/activity.h"
#include "app/args.h"
#include "app/completion.h"
#include "app/dispatch.h"
#include "app/output_failure.h"
#include "app/plist_file.h"
#include "app/state.h"
#include "command/command.h"
#include "command/line_editor.h"
#include "command/prompt.h"
#include "platform/save_signals.h"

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

// The interactive loop: runs what is typed at the prompt until Exit or the
// end of input. At a terminal, an Exit that would leave unsaved changes
// behind only says so; another one right after it leaves.
void RunPrompt(State* state) {
  // At a terminal, tab completes from the document as it is at that moment.
  LineEditorOpen(
      [state](std::string_view lineBeforeCursor) { return CompleteLine(state, lineBeforeCursor); });
  bool warned = false;  // the notice was the last thing the prompt did
  while (state->running) {
    Command* command = CreateCommand();
    if (command == nullptr) {
      fprintf(stderr, "Out of memory\n");
      returnCode = 1;
      break;
    }
    PromptLine read;
    {
      const ActivityNote note("reading a command");
      read = ReadCommand(command);
    }
    if (read == PromptLine::kCommand) {
      if (command->type == kCommandExit && state->modified && !warned && LineEditorIsOpen()) {
        puts("There are unsaved changes: Save keeps them; Exit again leaves without them.");
        warned = true;
      } else {
        ExecuteCommand(state, command);
        warned = false;
      }
    }
    // A line that does not parse is a failed command: it sets the status.
    if (read == PromptLine::kUnparsed) {
      returnCode = 1;
      warned = false;
    }
    DisposeCommand(command);
  }
  LineEditorClose();
}

}  // namespace

// Whether any -c is among the arguments (the run is then a batch), told
// before the file is loaded: a batch holds the file's lock from loading on.
bool GivesCommands(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0) return true;
  }
  return false;
}

int Main(int argc, char** argv) {
  // A write past the file-size limit or to a closed pipe fails with an error
  // that is reported, rather than ending the program without a word.
  IgnoreWriteSignals();
  State state;
  InitState(&state);
  state.batch = GivesCommands(argc, argv);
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
    RunPrompt(&state);
  }

  AbandonDocumentAtExit(&state);
  CleanupState(&state);
  // Output that could not be written is a failure too (a full disk, say).
  CheckOutput();
  return returnCode;
}

}  // namespace plisted

// Running out of memory anywhere ends the run with a message saying what was
// being done, before anything more is written: a save that had begun leaves
// the old file as it was.
int main(int argc, char** argv) {
  try {
    return plisted::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    plisted::ReportOutOfMemory();
    return 1;
  }
}
