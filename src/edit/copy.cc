// Copy: a one-level copy of an entry put at a new entry.
#include <cstdio>
#include <cstdlib>

#include "edit/containment.h"
#include "edit/deep_copy.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

void CommandCopy(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  const char* destEntry = command->destEntry != nullptr ? command->destEntry : "";
  QvTypeRef source = ResolveEntryStringToRef(state, entry);
  if (source == nullptr) {
    std::fprintf(stderr, "Copy: Entry, \"%s\", Does Not Exist\n", entry);
    returnCode = 1;
    return;
  }

  // Taken before the destination is resolved, so a destination inside the
  // source receives the source as it was.
  QvHolder copy(CreateCopyOfEntry(source));
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, destEntry, true);
  char* key = FixUpName(GetEntryName(destEntry));
  if (parent == nullptr) {
    std::fprintf(stderr, "Copy: Entry, \"%s\", Incorrectly Specified\n", destEntry);
    returnCode = 1;
  } else if (GetEntryInPlist(parent, key, true) != nullptr) {
    std::fprintf(stderr, "Copy: \"%s\" Entry Already Exists\n", destEntry);
    returnCode = 1;
  } else {
    // The one-level copy shares the source's containers; put below one of
    // them, it would hold itself. Such a copy gets containers of its own.
    if (parent != source && ContainerHoldsValue(source, parent)) {
      copy.reset(CreateContainerDeepCopy(copy.get()));
    }
    if (copy.get() == nullptr || AddEntryToPlist(parent, copy.get(), key) != 0) {
      std::fprintf(stderr, "Copy: Can't Add Entry, \"%s\", to Parent\n", destEntry);
      returnCode = 1;
    }
  }
  std::free(key);
}
