// Command-line handling: options, -c texts (parsed at once) and the file path
// (loaded at once; standard input, "-", once every argument has been seen).
#pragma once

#include "app/state.h"
#include "command/command.h"

namespace plisted {

inline constexpr int kMaxCommands = 14;

// commands has kMaxCommands + 1 slots. 1 to run, 0 to stop with status 1.
// After --version: 1 with no commands and running cleared, so nothing runs
// and the status stays 0.
uint8_t ParseArgs(int argc, char** argv, State* state, Command** commands);

}  // namespace plisted
