// Printing values: the readable indented form, the XML and JSON documents,
// and the Print command. Output goes to standard output through stdio; the
// readable printer walks containers with an explicit stack, four spaces of
// indentation per level (levels past 64 keep the indentation of level 64),
// and prints every string and data value whole.
#pragma once

#include <string>

#include "app/state.h"
#include "command/command.h"

namespace plisted {

// format holds "%s" once: the text before it is the prefix already printed
// on the value's line, repeated before children and the closing brace; the
// text after it ends each line a container prints. No final newline.
void PrintEntryReadable(const char* format, QvTypeRef value);
// The value's whole XML document, and nothing after it; nothing when none can
// be made. With document, its declaration is the document's (for the root).
void PrintEntryXML(QvTypeRef value, const Document* document = nullptr);
// The value's whole JSON document (which ends in a newline); false, printing
// nothing, when it holds a value JSON cannot, with *error naming it by its
// entry path from the value (":" is the value itself).
bool PrintEntryJSON(QvTypeRef value, std::string* error);
void PrintEntry(State* state, QvTypeRef value);  // XML with -x, else readable and a newline
// Prints the entry (the working container when it is absent or empty) as
// PrintEntry does, or as JSON with -j; or reports on standard error, and sets
// returnCode, that it is missing, that JSON cannot hold it, or that its
// printed form would hold more than kMaxWrittenValues values.
void CommandPrint(State* state, Command* command);
// The date in the local zone, "Tue Mar 03 09:05:00 UTC 2020"; the zone name is
// always the standard-time one. A 1024-byte heap text, caller frees.
char* GetAbsoluteTimeString(QvAbsoluteTime at);

}  // namespace plisted
