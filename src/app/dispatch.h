// Dispatch of one parsed command to its handler, with the modified rules.
#pragma once

#include "app/state.h"
#include "command/command.h"

namespace plisted {

void ExecuteCommand(State* state, Command* command);

}  // namespace plisted
