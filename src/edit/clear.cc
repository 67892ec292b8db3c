// Clear: a new, empty root of the requested kind.
#include <cstdio>

#include "edit/edit_commands.h"
#include "tree/value_text.h"

namespace plisted {

void CommandClear(State* state, Command* command) {
  std::puts("Initializing Plist...");
  if (command->propertyType == kPropertyTypeNone) command->propertyType = kPropertyTypeDict;

  // The new root is made before the old one goes, so the state always has one.
  QvTypeRef fresh = nullptr;
  if (command->propertyType == kPropertyTypeDate) {
    // The empty text is no date: the reference instant stands for "zero".
    fresh = QvDateCreate(0.0);
  } else {
    static const char kEmptyText[1] = {'\0'};
    fresh = CreateEntryWithValue(command->propertyType, 1, kEmptyText);
  }
  if (fresh == nullptr) fresh = QvDictionaryCreateMutable(0);

  QvRelease(state->root);
  state->root = fresh;
  state->workingContainer = fresh;
  state->document.rootReplaced = true;
}

}  // namespace plisted
