// Add: a new value made from text, inserted at a new entry.
#include <cstdio>
#include <cstdlib>

#include "edit/conversion_failure.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

void CommandAdd(State* state, Command* command) {
  // The value comes first: a text that does not convert creates nothing.
  QvTypeRef fresh = CreateEntryWithValue(
      command->propertyType, static_cast<uint32_t>(command->valueLength), command->value);
  if (fresh == nullptr) {
    ReportConversionFailure("Add", command->propertyType, command->value);
    returnCode = 1;
    return;
  }

  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, entry, true);
  char* key = FixUpName(GetEntryName(entry));
  if (parent == nullptr) {
    std::fprintf(stderr, "Add: Entry, \"%s\", Incorrectly Specified\n", entry);
    returnCode = 1;
  } else if (GetEntryInPlist(parent, key, true) != nullptr) {
    std::fprintf(stderr, "Add: \"%s\" Entry Already Exists\n", entry);
    returnCode = 1;
  } else if (AddEntryToPlist(parent, fresh, key) != 0) {
    std::fprintf(stderr, "Add: Can't Add Entry, \"%s\", to Parent\n", entry);
    returnCode = 1;
  }
  std::free(key);
  QvRelease(fresh);
}

}  // namespace plisted
