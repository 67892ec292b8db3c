// Dispatch of one parsed command to its handler, with the modified rules.
#pragma once

#include "app/state.h"
#include "command/command.h"

void ExecuteCommand(State* state, Command* command);
