#include "app/args.h"

#include <cstdio>
#include <cstring>

#include "app/plist_file.h"
#include "app/usage.h"
#include "command/command_parser.h"
#include "output/notes_to_stderr.h"

namespace plisted {

namespace {

constexpr char kFormatOption[] = "--format=";

// The names -f takes; "same" is the format the file was read in.
constexpr struct {
  const char* name;
  PlistFormat format;
} kFormatNames[] = {
    {"xml", PlistFormat::kXml},
    {"binary", PlistFormat::kBinary},
    {"json", PlistFormat::kJson},
    {"text", PlistFormat::kText},
};

// Sets the save format named; false, with a line and the usage text, for a
// name that is none.
bool SetSaveFormat(const char* name, State* state, char** argv) {
  state->saveAsRead = strcmp(name, "same") == 0;
  if (state->saveAsRead) return true;
  for (const auto& known : kFormatNames) {
    if (strcmp(name, known.name) != 0) continue;
    state->saveFormat = known.format;
    return true;
  }
  printf("Unknown Format: %s (use xml, binary, json, text or same)\n", name);
  PrintUsage(argv);
  return false;
}

bool TakesValue(const char* arg) {
  return strcmp(arg, "-c") == 0 || strcmp(arg, "-f") == 0 || strcmp(arg, "--format") == 0;
}

// Whether the path among the arguments is "-", told before they are handled,
// so that what parsing the -c texts prints goes to standard error then.
bool PathIsStandardStreams(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (TakesValue(argv[i])) {
      ++i;
    } else if (argv[i][0] != '-' || argv[i][1] == '\0') {
      return strcmp(argv[i], "-") == 0;
    } else if (strcmp(argv[i], "-x") != 0 && strcmp(argv[i], "-j") != 0 &&
               strncmp(argv[i], kFormatOption, sizeof kFormatOption - 1) != 0) {
      return false;  // a path beginning with "-", or an option that ends the run
    }
  }
  return false;
}

// With "-" as the path, the document is read once every argument has been
// seen, and only when there are commands: the prompt would read standard
// input too. What reading it prints goes to standard error.
bool LoadStandardInput(State* state, int commands) {
  if (commands == 0) {
    fputs(
        "Standard input holds the document (-), so there is no prompt: give the commands "
        "with -c\n",
        stderr);
    return false;
  }
  const NotesToStandardError notes(true);
  return RevertPlist(state) != 0;
}

}  // namespace

uint8_t ParseArgs(int argc, char** argv, State* state, Command** commands) {
  commands[0] = nullptr;
  int count = 0;
  const bool streams = PathIsStandardStreams(argc, argv);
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
      bool parsed;
      {
        const NotesToStandardError notes(streams);
        parsed = ParseCmnd(argv[i], command);
      }
      if (!parsed) {
        DisposeCommand(command);
        commands[count] = nullptr;
        return 0;
      }
      ++count;
      commands[count] = nullptr;
      continue;
    }
    // The later of -x and -j decides how Print shows values.
    if (strcmp(arg, "-x") == 0) {
      state->xmlOutput = 1;
      state->jsonOutput = 0;
      continue;
    }
    if (strcmp(arg, "-j") == 0) {
      state->jsonOutput = 1;
      state->xmlOutput = 0;
      continue;
    }
    if (TakesValue(arg)) {  // -f and --format: -c is above
      if (i + 1 >= argc) {
        PrintUsage(argv);
        return 0;
      }
      if (!SetSaveFormat(argv[++i], state, argv)) return 0;
      continue;
    }
    if (strncmp(arg, kFormatOption, sizeof kFormatOption - 1) == 0) {
      if (!SetSaveFormat(arg + sizeof kFormatOption - 1, state, argv)) return 0;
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
    if (UsesStandardStreams(*state)) continue;
    if (!RevertPlist(state)) return 0;
  }
  if (UsesStandardStreams(*state) && !LoadStandardInput(state, count)) return 0;
  if (state->root != nullptr) return 1;
  PrintUsage(argv);
  return 0;
}

}  // namespace plisted
