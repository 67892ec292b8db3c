/*
 * Turns one line of text into a filled Command. ParseCmnd finds the keyword the text begins with,
 * stores its type and hands what follows to that command's grammar. A grammar takes its arguments
 * from left to right, with rest carrying the end of one extraction to the start of the next.
 * Strings go into the record as soon as they are extracted, so after a failure DisposeCommand
 * still frees what had been read.
 */
#include "command/command_parser.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/tokenizer.h"

namespace plisted {

namespace {

// No keyword here begins with another one, so the order does not yet decide a match. A longer
// keyword that starts with an existing one has to be placed before it, or the shorter one would
// match first.
constexpr CommandKeyword kKeywords[] = {
    {"Help", kCommandHelp},     {"?", kCommandHelp},        {"Exit", kCommandExit},
    {"Quit", kCommandExit},     {"Bye", kCommandExit},      {"Save", kCommandSave},
    {"Revert", kCommandRevert}, {"Clear", kCommandClear},   {"Print", kCommandPrint},
    {"ls", kCommandPrint},      {"Set", kCommandSet},       {"=", kCommandSet},
    {"Add", kCommandAdd},       {"+", kCommandAdd},         {"Copy", kCommandCopy},
    {"cp", kCommandCopy},       {"Delete", kCommandDelete}, {"Remove", kCommandDelete},
    {"rm", kCommandDelete},     {"-", kCommandDelete},      {"Merge", kCommandMerge},
    {"Import", kCommandImport}, {"CD", kCommandCD},
};

bool ParseSet(const char* rest, Command* command) {
  command->entry = ExtractEntry(rest, &rest, "Entry Required for Set Command\n");
  if (command->entry == nullptr) return false;
  command->value = ExtractAtom(rest, nullptr, false);
  if (command->value == nullptr) {
    command->valueLength = 0;
    puts("Value Required for Set Command");
    return false;
  }
  // Only a null value is refused above; an empty string passes with length 0.
  command->valueLength = strlen(command->value);
  return true;
}

bool ParseAdd(const char* rest, Command* command) {
  command->entry = ExtractEntry(rest, &rest, "Entry Required for Add Command\n");
  if (command->entry == nullptr) return false;
  command->propertyType = ExtractPropertyType(rest, &rest, "Type Required for Add Command\n");
  if (command->propertyType == kPropertyTypeNone) return false;
  // The value is optional: even an unclosed quote leaves a command without one.
  command->value = ExtractAtom(rest, nullptr, false);
  command->valueLength = command->value != nullptr ? strlen(command->value) : 0;
  return true;
}

bool ParseCopy(const char* rest, Command* command) {
  command->entry = ExtractEntry(rest, &rest, "Entry Required for Copy Command\n");
  if (command->entry == nullptr) return false;
  command->destEntry = ExtractEntry(rest, nullptr, "Two Entries Required for Copy Command\n");
  return command->destEntry != nullptr;
}

// Reads an optional -r, the file, then an optional entry: "Merge -r a.plist :x" gives options "r",
// value "a.plist" and entry ":x".
bool ParseMerge(const char* rest, Command* command) {
  command->value = ExtractAtom(rest, &rest, true);
  if (command->value != nullptr && strcasecmp(command->value, "-r") == 0) {
    command->options = "r";
    // This atom was the switch, not the file; it is freed before value is overwritten, or it would
    // leak.
    std::free(command->value);
    command->value = ExtractAtom(rest, &rest, true);
  }
  if (command->value == nullptr) {
    command->valueLength = 0;
    puts("File required for Merge Command");
    return false;
  }
  command->valueLength = strlen(command->value);
  // The entry may be missing: null is stored and the command still parses.
  command->entry = ExtractAtom(rest, nullptr, true);
  return true;
}

bool ParseImport(const char* rest, Command* command) {
  command->entry = ExtractEntry(rest, &rest, "Entry Required for Import Command\n");
  if (command->entry == nullptr) return false;
  command->value = ExtractAtom(rest, nullptr, true);
  if (command->value == nullptr) {
    command->valueLength = 0;
    puts("File required for Import Command");
    return false;
  }
  command->valueLength = strlen(command->value);
  return true;
}

}  // namespace

std::span<const CommandKeyword> CommandKeywords() { return kKeywords; }

uint32_t MatchCommandKeyword(const char* text, size_t* keywordLength) {
  for (const CommandKeyword& keyword : kKeywords) {
    // The comparison covers the keyword's length, not the typed word's: "Printer" matches Print
    // with length 5, while "Pri" does not match, because its terminator differs from the "n".
    const size_t length = strlen(keyword.text);
    if (strncasecmp(text, keyword.text, length) == 0) {
      if (keywordLength != nullptr) *keywordLength = length;
      return keyword.type;
    }
  }
  return kCommandNone;
}

bool ParseCmnd(const char* text, Command* command) {
  size_t keywordLength = 0;
  const uint32_t type = MatchCommandKeyword(text, &keywordLength);
  if (type == kCommandNone) {
    puts("Unrecognized Command");
    return false;
  }
  command->type = type;
  // No blank is needed after the keyword: "Set :a 5" leaves " :a 5", and "ls:a" leaves ":a".
  const char* rest = text + keywordLength;
  switch (type) {
    case kCommandClear:
      // The type is optional, so no error message is passed and the command is accepted whatever
      // comes back.
      command->propertyType = ExtractPropertyType(rest, nullptr, nullptr);
      return true;
    case kCommandPrint:
      command->entry = ExtractAtom(rest, nullptr, true);
      return true;
    case kCommandSet:
      return ParseSet(rest, command);
    case kCommandAdd:
      return ParseAdd(rest, command);
    case kCommandCopy:
      return ParseCopy(rest, command);
    case kCommandDelete:
      command->entry = ExtractEntry(rest, nullptr, "Entry Required for Delete Command\n");
      return command->entry != nullptr;
    case kCommandMerge:
      return ParseMerge(rest, command);
    case kCommandImport:
      return ParseImport(rest, command);
    case kCommandCD:
      command->entry = ExtractEntry(rest, nullptr, "Entry Required for CD Command\n");
      return command->entry != nullptr;
    default:
      // Help, Exit, Save and Revert ignore whatever follows the keyword.
      return true;
  }
}

}  // namespace plisted
