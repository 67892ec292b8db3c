// Merge: the contents of another property-list file added to a container.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/plist_file.h"
#include "edit/edit_commands.h"
#include "output/printer.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

namespace {

// One pair of dictionaries being merged: the source's pairs, taken at once,
// and how far the merge has got through them.
struct MergeFrame {
  QvTypeRef target;
  std::vector<QvTypeRef> keys;
  std::vector<QvTypeRef> values;
  size_t next = 0;
};

MergeFrame StartFrame(QvTypeRef target, QvTypeRef source) {
  MergeFrame frame;
  frame.target = target;
  QvIndex count = QvDictionaryGetCount(source);
  frame.keys.resize(count);
  frame.values.resize(count);
  QvDictionaryGetKeysAndValues(source, frame.keys.data(), frame.values.data());
  return frame;
}

void AppendElements(QvTypeRef target, QvTypeRef source) {
  QvIndex count = QvArrayGetCount(source);  // taken once: target may be source
  for (QvIndex i = 0; i < count; ++i) QvArrayAppendValue(target, QvArrayGetValueAtIndex(source, i));
}

}  // namespace

int AddMultipleEntriesToPlist(QvTypeRef target, QvTypeRef source, bool recursive) {
  QvTypeID arrayType = QvArrayGetTypeID();
  QvTypeID dictType = QvDictionaryGetTypeID();
  QvTypeID targetType = QvGetTypeID(target);
  QvTypeID sourceType = QvGetTypeID(source);
  if (targetType == arrayType && sourceType == arrayType) {
    AppendElements(target, source);
    return 0;
  }
  if (targetType != dictType || sourceType != dictType) {
    return AddEntryToPlist(target, source, "");
  }

  // Nested dictionaries are merged where their key stands, depth first, with
  // an explicit stack, so the skipped-entry lines come in the source's order.
  std::vector<MergeFrame> stack;
  stack.push_back(StartFrame(target, source));
  while (!stack.empty()) {
    MergeFrame& frame = stack.back();
    if (frame.next == frame.keys.size()) {
      stack.pop_back();
      continue;
    }
    QvTypeRef key = frame.keys[frame.next];
    QvTypeRef value = frame.values[frame.next];
    ++frame.next;
    QvTypeRef present = QvDictionaryGetValue(frame.target, key);
    if (present == nullptr) {
      QvDictionaryAddValue(frame.target, key, value);
      continue;
    }
    QvTypeID presentType = QvGetTypeID(present);
    if (recursive && presentType == QvGetTypeID(value) &&
        (presentType == arrayType || presentType == dictType)) {
      if (presentType == arrayType) {
        AppendElements(present, value);
      } else {
        stack.push_back(StartFrame(present, value));  // frame is not used after this
      }
      continue;
    }
    std::printf("Duplicate Entry Was Skipped: ");
    PrintEntryReadable("%s", key);
    std::printf("\n");
  }
  return 0;
}

void CommandMerge(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef target = ResolveEntryStringToRef(state, entry);
  if (target == nullptr) {
    std::fprintf(stderr, "Merge: \"%s\" Entry Does Not Exist\n", entry);
    returnCode = 1;
    return;
  }
  command->propertyType = PropertyTypeOfEntry(target);
  if (command->propertyType != kPropertyTypeArray && command->propertyType != kPropertyTypeDict) {
    std::fputs("Merge: Specified Entry Must Be a Container\n", stderr);
    returnCode = 1;
    return;
  }

  const char* path = command->value != nullptr ? command->value : "";
  Holder fileRoot(ReadPlist(path));
  if (fileRoot.get() == nullptr) {
    std::fprintf(stderr, "Merge: Error Reading File: %s\n", path);
    returnCode = 1;
    return;
  }
  state->mayShare = true;  // what the file holds may itself be shared
  uint32_t fileKind = PropertyTypeOfEntry(fileRoot.get());
  bool recursive = command->options != nullptr && std::strchr(command->options, 'r') != nullptr;
  if (fileKind != command->propertyType && fileKind == kPropertyTypeDict) {
    std::fputs("Merge: Can't Add dict Entries to array\n", stderr);
    returnCode = 1;
  } else if (fileKind != command->propertyType && fileKind == kPropertyTypeArray) {
    std::fputs("Merge: Can't Add array Entries to dict\n", stderr);
    returnCode = 1;
  } else {
    AddMultipleEntriesToPlist(target, fileRoot.get(), recursive);
  }
}

}  // namespace plisted
