// Delete: one entry removed, and the working container kept valid.
#include <cstdio>
#include <cstdlib>

#include "edit/containment.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"

namespace plisted {

void FixWorkingContainer(State* state, QvTypeRef value) {
  QvTypeRef working = state->workingContainer;
  if (working == nullptr || value == nullptr) return;
  // Without cycles nothing but the root itself can hold the root.
  bool holds = value == working || (working != state->root && ContainerHoldsValue(value, working));
  if (!holds) return;
  std::puts("Working Container has become Invalid.  Setting to :");
  state->workingContainer = state->root;
}

void CommandDelete(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, entry, false);
  char* key = FixUpName(GetEntryName(entry));
  QvTypeRef found = parent != nullptr ? GetEntryInPlist(parent, key, false) : nullptr;
  if (found == nullptr) {
    std::fprintf(stderr, "Delete: Entry, \"%s\", Does Not Exist\n", entry);
    returnCode = 1;
  } else {
    FixWorkingContainer(state, found);
    RemoveEntryFromPlist(parent, key);
  }
  std::free(key);
}

}  // namespace plisted
