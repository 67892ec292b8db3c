// Import: a file's bytes set into an existing leaf or added as new data.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/plist_file.h"
#include "edit/edit_commands.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

namespace plisted {

namespace {

// The value conversion counts bytes in 32 bits.
constexpr uint64_t kLargestImport = UINT32_MAX;

void RefuseTooLarge(const char* path) {
  std::fprintf(stderr, "Import: File Is Too Large: %s\n", path);
  returnCode = 1;
}

}  // namespace

void CommandImport(State* state, Command* command) {
  const char* entry = command->entry != nullptr ? command->entry : "";
  QvTypeRef found = ResolveEntryStringToRef(state, entry);
  if (found != nullptr) {
    command->propertyType = PropertyTypeOfEntry(found);
    if (command->propertyType == kPropertyTypeArray || command->propertyType == kPropertyTypeDict) {
      std::fputs("Import: Specified Entry Must Not Be a Container\n", stderr);
      returnCode = 1;
      return;
    }
  } else {
    command->propertyType = kPropertyTypeData;
  }

  const char* path = command->value != nullptr ? command->value : "";
  // A regular file that is too large is refused before it is read.
  struct stat info;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) > kLargestImport) {
    RefuseTooLarge(path);
    return;
  }
  Holder data(ReadData(path));
  if (data.get() == nullptr) {
    std::fprintf(stderr, "Import: Error Reading File: %s\n", path);
    returnCode = 1;
    return;
  }
  uint64_t length = static_cast<uint64_t>(QvDataGetLength(data.get()));
  if (length > kLargestImport) {
    RefuseTooLarge(path);
    return;
  }

  // The command now carries the file's bytes, with a zero byte after them.
  char* bytes = static_cast<char*>(std::malloc(length + 1));
  if (bytes == nullptr) {
    std::fprintf(stderr, "Import: Error Reading File: %s\n", path);
    returnCode = 1;
    return;
  }
  if (length > 0) std::memcpy(bytes, QvDataGetBytePtr(data.get()), length);
  bytes[length] = '\0';
  data.reset();
  std::free(command->value);
  command->value = bytes;
  command->valueLength = length;

  if (found != nullptr) {
    CommandSet(state, command);
  } else {
    CommandAdd(state, command);
  }
}

}  // namespace plisted
