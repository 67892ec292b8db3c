/*
 * The record comes zeroed from calloc, so DisposeCommand can free a partly filled one: free
 * ignores null pointers.
 */
#include "command/command.h"

#include <cstdlib>

namespace plisted {

Command* CreateCommand() { return static_cast<Command*>(std::calloc(1, sizeof(Command))); }

void DisposeCommand(Command* command) {
  if (command == nullptr) return;
  std::free(command->entry);
  std::free(command->destEntry);
  std::free(command->value);
  std::free(command);
}

}  // namespace plisted
