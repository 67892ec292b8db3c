#include "app/dispatch.h"

#include <cstdio>

#include "app/activity.h"
#include "app/output_failure.h"
#include "app/plist_file.h"
#include "app/usage.h"
#include "command/command_parser.h"
#include "edit/edit_commands.h"
#include "output/notes_to_stderr.h"
#include "output/printer.h"

namespace plisted {

namespace {

// The command's name: the first keyword of its kind.
const char* CommandName(uint32_t type) {
  for (const CommandKeyword& keyword : CommandKeywords())
    if (keyword.type == type) return keyword.text;
  return "a command";
}

}  // namespace

void ExecuteCommand(State* state, Command* command) {
  const bool print = command->type == kCommandPrint;
  const ActivityNote note(print ? "printing" : "running",
                          print ? nullptr : CommandName(command->type));
  // What earlier commands printed comes first, also when standard output
  // and standard error go to the same file or pipe; output that could not be
  // written is reported (once) before the next command runs.
  CheckOutput();
  // While the document goes to standard output, only what was asked for goes
  // there too (Print's values, the help text, saved documents); every note
  // and message goes to standard error.
  const bool toStdout = command->type == kCommandPrint || command->type == kCommandHelp ||
                        command->type == kCommandSave;
  const NotesToStandardError notes(UsesStandardStreams(*state) && !toStdout);
  switch (command->type) {
    case kCommandHelp:
      PrintHelp();
      return;
    case kCommandExit:
      state->running = 0;
      return;
    case kCommandSave:
      // The document itself comes after its note, on standard output.
      fputs("Saving...\n", UsesStandardStreams(*state) ? stderr : stdout);
      SavePlist(state);
      state->modified = 0;  // also after a failed write, which was reported
      return;
    case kCommandRevert:
      puts("Reverting to last saved state...");
      RevertPlist(state);
      state->modified = 0;
      return;
    case kCommandPrint:
      CommandPrint(state, command);
      return;
    case kCommandCD:
      CommandCD(state, command);
      return;
    // The commands below mark the document modified whether or not they
    // succeeded, so a batch with a failed edit still saves at the end.
    case kCommandClear:
      CommandClear(state, command);
      break;
    case kCommandSet:
      CommandSet(state, command);
      break;
    case kCommandAdd:
      CommandAdd(state, command);
      break;
    case kCommandCopy:
      CommandCopy(state, command);
      break;
    case kCommandDelete:
      CommandDelete(state, command);
      break;
    case kCommandMerge:
      CommandMerge(state, command);
      break;
    case kCommandImport:
      CommandImport(state, command);
      break;
    default:
      return;
  }
  state->modified = 1;
}

}  // namespace plisted
