#include "app/args.h"

#include <cstdio>
#include <cstring>

#include "app/plist_file.h"
#include "app/usage.h"
#include "command/command_parser.h"

namespace plisted {

uint8_t ParseArgs(int argc, char** argv, State* state, Command** commands) {
  commands[0] = nullptr;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0 || strcmp(arg, "-help") == 0) {
      PrintHelp();
      return 0;
    }
    if (strcmp(arg, "--version") == 0) {
      // Ends the run where it stands, like -h, but as a success: what was
      // parsed is dropped and the cleared running flag keeps the prompt shut.
      PrintVersion();
      for (int j = 0; j < count; ++j) DisposeCommand(commands[j]);
      commands[0] = nullptr;
      state->running = 0;
      return 1;
    }
    if (strcmp(arg, "-c") == 0) {
      // The list keeps a null after its last command, so a fifteenth -c is
      // refused like the other argument errors.
      if (count == kMaxCommands) {
        PrintUsage(argv);
        return 0;
      }
      Command* command = CreateCommand();
      if (command == nullptr) {
        fprintf(stderr, "Out of memory\n");
        return 0;
      }
      commands[count] = command;
      if (i + 1 >= argc) {
        PrintUsage(argv);
        return 0;
      }
      ++i;
      if (!ParseCmnd(argv[i], command)) {
        DisposeCommand(command);
        commands[count] = nullptr;
        return 0;
      }
      ++count;
      commands[count] = nullptr;
      continue;
    }
    if (strcmp(arg, "-x") == 0) {
      state->xmlOutput = 1;
      continue;
    }
    if (state->path != nullptr) {
      puts("Invalid Arguments\n");
      return 0;
    }
    state->path = strdup(arg);
    if (state->path == nullptr) {
      fprintf(stderr, "Out of memory\n");
      return 0;
    }
    if (!RevertPlist(state)) return 0;
  }
  if (state->root != nullptr) return 1;
  PrintUsage(argv);
  return 0;
}

}  // namespace plisted
