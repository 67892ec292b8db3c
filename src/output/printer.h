// Printing values: the readable indented form, the XML document form, and
// the Print command. Output goes to standard output.
#pragma once

#include "app/state.h"
#include "command/command.h"

void PrintEntryReadable(const char* format, QvTypeRef value);
void PrintEntryXML(QvTypeRef value);
void PrintEntry(State* state, QvTypeRef value);
void CommandPrint(State* state, Command* command);
char* GetAbsoluteTimeString(QvAbsoluteTime at);  // heap text, caller frees
