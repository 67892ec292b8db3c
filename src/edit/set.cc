// Set: an existing leaf replaced, in place, by a value of the same kind.
#include <cstdio>
#include <cstdlib>

#include "edit/conversion_failure.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

namespace {

// Puts fresh where key names a child of parent: a dictionary keeps the key
// where it stands, an array the index. False when parent cannot take it.
bool ReplaceChild(QvTypeRef parent, const char* key, QvTypeRef fresh) {
  QvTypeID type = QvGetTypeID(parent);
  if (type == QvDictionaryGetTypeID()) {
    Holder keyString(QvStringCreateWithCString(key, kQvStringEncodingUTF8));
    return keyString.get() != nullptr && DictionaryReplaceValue(parent, keyString.get(), fresh);
  }
  if (type == QvArrayGetTypeID()) {
    int index = ReadIndex(key);
    if (index < 0 || index >= QvArrayGetCount(parent)) return false;
    ArraySetValueAtIndex(parent, index, fresh);
    return true;
  }
  return false;
}

}  // namespace

void CommandSet(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, entry, false);
  char* key = FixUpName(GetEntryName(entry));
  QvTypeRef existing = parent != nullptr ? GetEntryInPlist(parent, key, false) : nullptr;
  if (existing == nullptr) {
    std::fprintf(stderr, "Set: Entry, \"%s\", Does Not Exist\n", entry);
    returnCode = 1;
    std::free(key);
    return;
  }

  uint32_t kind = PropertyTypeOfEntry(existing);
  command->propertyType = kind;
  if (kind == kPropertyTypeArray || kind == kPropertyTypeDict) {
    std::fputs("Set: Cannot Perform Set On Containers\n", stderr);
    returnCode = 1;
    std::free(key);
    return;
  }

  QvTypeRef fresh =
      CreateEntryWithValue(kind, static_cast<uint32_t>(command->valueLength), command->value);
  if (fresh == nullptr) {
    ReportConversionFailure("Set", kind, command->value);
    returnCode = 1;
  } else if (existing == state->root) {
    // A leaf root: the new value becomes the root and takes over its reference.
    QvRelease(state->root);
    state->root = fresh;
    state->workingContainer = fresh;
    state->document.rootReplaced = true;
  } else {
    if (!ReplaceChild(parent, key, fresh)) {
      std::fputs("Set: Internal Error Occurred\n", stderr);
      returnCode = 1;
    }
    QvRelease(fresh);
  }
  std::free(key);
}

}  // namespace plisted
