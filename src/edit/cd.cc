// CD: a container becomes the working container.
#include <cstdio>

#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

// Only an array or dict is accepted; both failures set returnCode and leave the working container
// as it was.
void CommandCD(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef found = ResolveEntryStringToRef(state, entry);
  if (found == nullptr) {
    std::fprintf(stderr, "CD: Entry, \"%s\", Does Not Exist\n", entry);
    returnCode = 1;
    return;
  }
  command->propertyType = PropertyTypeOfEntry(found);
  if (command->propertyType == kPropertyTypeArray || command->propertyType == kPropertyTypeDict) {
    // No reference is taken here: the tree keeps the container alive, so a command that removes it
    // must first move this pointer, as CommandDelete does through FixWorkingContainer.
    state->workingContainer = found;
  } else {
    std::fprintf(stderr, "CD: Entry, \"%s\", Is Not A Container\n", entry);
    returnCode = 1;
  }
}

}  // namespace plisted
