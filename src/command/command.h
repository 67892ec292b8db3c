// One parsed command and the two small enumerations it carries. A Command is
// made zeroed, filled by the parser, executed at most once and then freed with
// DisposeCommand, which frees entry, destEntry and value (never options).
#pragma once

#include <cstdint>

namespace plisted {

enum CommandType : uint32_t {
  kCommandNone = 0,
  kCommandHelp = 1,
  kCommandExit = 2,
  kCommandSave = 3,
  kCommandRevert = 4,
  kCommandClear = 5,
  kCommandPrint = 6,
  kCommandSet = 7,
  kCommandAdd = 8,
  kCommandCopy = 9,
  kCommandDelete = 10,
  kCommandMerge = 11,
  kCommandImport = 12,
  kCommandCD = 13,
};

enum PropertyType : uint32_t {
  kPropertyTypeNone = 0,
  kPropertyTypeString = 1,
  kPropertyTypeArray = 2,
  kPropertyTypeDict = 3,
  kPropertyTypeBool = 4,
  kPropertyTypeReal = 5,
  kPropertyTypeInteger = 6,
  kPropertyTypeDate = 7,
  kPropertyTypeData = 8,
};

struct Command {
  uint32_t type;          // a CommandType
  uint32_t propertyType;  // a PropertyType
  char* entry;            // owned, or null
  char* destEntry;        // owned, or null
  uint64_t valueLength;   // byte count of value, without its terminator
  char* value;            // owned bytes followed by a zero byte, or null
  const char* options;    // "r" or null; never freed
};

// A new zeroed record; the caller frees it with DisposeCommand.
Command* CreateCommand();
void DisposeCommand(Command* command);

}  // namespace plisted
