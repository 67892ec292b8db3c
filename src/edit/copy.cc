// Copy: a one-level copy of an entry put at a new entry.
#include <cstdio>
#include <cstdlib>

#include "edit/containment.h"
#include "edit/deep_copy.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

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
  // source receives the source as it was. The one-level copy shares the
  // source's containers: when the destination's parent is (or will be created)
  // inside the source, the copy would hold itself, so it gets containers of
  // its own, taken before the resolution can add dictionaries to them.
  Holder copy(CreateCopyOfEntry(source));
  state->mayShare = true;
  bool ownContainers = false;
  QvTypeRef existing = ResolveDeepestExisting(state->root, state->workingContainer, destEntry);
  if (existing != nullptr && existing != state->root && ContainerHoldsValue(source, existing)) {
    copy.reset(CreateContainerDeepCopy(copy.get()));
    ownContainers = true;
  }
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, destEntry, true);
  char* key = FixUpName(GetEntryName(destEntry));
  if (parent == nullptr) {
    std::fprintf(stderr, "Copy: Entry, \"%s\", Incorrectly Specified\n", destEntry);
    returnCode = 1;
  } else if (GetEntryInPlist(parent, key, true) != nullptr) {
    std::fprintf(stderr, "Copy: \"%s\" Entry Already Exists\n", destEntry);
    returnCode = 1;
  } else {
    // Dictionaries created inside the source count as well.
    if (!ownContainers && parent != source && ContainerHoldsValue(source, parent)) {
      copy.reset(CreateContainerDeepCopy(copy.get()));
    }
    if (copy.get() == nullptr || AddEntryToPlist(parent, copy.get(), key) != 0) {
      std::fprintf(stderr, "Copy: Can't Add Entry, \"%s\", to Parent\n", destEntry);
      returnCode = 1;
    }
  }
  std::free(key);
}

}  // namespace plisted
