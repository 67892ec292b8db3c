/*
 * Prints the usage summary, the command guide and the version, all to standard output. The guide
 * is a fixed table written line by line, while the usage text is put together around the name the
 * program was started with. Nothing here reads or changes the editing state.
 */
#include "app/usage.h"

#include <cstdio>
#include <cstring>

#ifndef PLISTED_VERSION
#error "PLISTED_VERSION (the project's version) is defined by the build"
#endif

namespace plisted {

namespace {

// The help text, one line each; puts adds the newlines.
constexpr const char* kHelpLines[] = {
    "Command Format:",
    "    Help - Prints this information",
    "    Exit - Exits the program, changes are not saved to the file",
    "    Save - Saves the current changes to the file",
    "    Revert - Reloads the last saved version of the file",
    "    Clear [<Type>] - Clears out all existing entries, and creates root of Type",
    "    Print [<Entry>] - Prints value of Entry.  Otherwise, prints file",
    "    Set <Entry> <Value> - Sets the value at Entry to Value",
    "    Add <Entry> <Type> [<Value>] - Adds Entry to the plist, with value Value",
    "    Copy <EntrySrc> <EntryDst> - Copies the EntrySrc property to EntryDst",
    "    Delete <Entry> - Deletes Entry from the plist",
    "    Merge <file.plist> [<Entry>] - Adds the contents of file.plist to Entry",
    "    Import <Entry> <file> - Creates or sets Entry the contents of file",
    "",
    "Entry Format:",
    "    Entries consist of property key names delimited by colons.  Array items",
    "    are specified by a zero-based integer index.  Examples:",
    "        :QvBundleShortVersionString",
    "        :QvBundleDocumentTypes:2:QvBundleTypeExtensions",
    "",
    "Types:",
    "    string",
    "    array",
    "    dict",
    "    bool",
    "    real",
    "    integer",
    "    date",
    "    data",
    "",
    "Examples:",
    "    Set :QvBundleIdentifier org.example.widget",
    "        Sets the QvBundleIdentifier property to org.example.widget",
    "    Add :QvBundleGetInfoString string \"App version 1.0.1\"",
    "        Adds the QvBundleGetInfoString property to the plist",
    "    Add :QvBundleDocumentTypes: dict",
    "        Adds a new item of type dict to the QvBundleDocumentTypes array",
    "    Add :QvBundleDocumentTypes:0 dict",
    "        Adds the new item to the beginning of the array",
    "    Delete :QvBundleDocumentTypes:0 dict",
    "        Deletes the FIRST item in the array",
    "    Delete :QvBundleDocumentTypes",
    "        Deletes the ENTIRE QvBundleDocumentTypes array",
    "",
};

}  // namespace

// A null argv, or a null argv[0] (an empty argument list), gives an empty name instead of passing
// a null pointer to strrchr and printf.
void PrintUsage(char** argv) {
  const char* name = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  // Keeps what follows the last slash: "/usr/local/bin/plisted" is shown as "plisted", and a name
  // without a slash stays whole. The result points into argv[0], so nothing needs freeing.
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  printf("Usage: %s [-cxh] <file.plist>\n", name);
  puts("    -c \"<command>\" execute command, otherwise run in interactive mode");
  puts("    -x output will be in the form of an xml plist where appropriate");
  puts("    -h print the complete help info, with command guide");
  puts("");
}

void PrintHelp() {
  // Each table entry must come without a newline of its own, as puts ends the line; an empty entry
  // gives a blank line.
  for (const char* line : kHelpLines) puts(line);
}

// The two literals are joined at compile time, so the build has to define PLISTED_VERSION as a
// quoted string; a bare number would not compile.
void PrintVersion() { puts("plisted " PLISTED_VERSION); }

}  // namespace plisted
