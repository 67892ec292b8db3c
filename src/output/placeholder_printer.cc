// Placeholder printer until the output module lands (then removed).
#include "output/printer.h"
void PrintEntryReadable(const char*, QvTypeRef) {}
void PrintEntryXML(QvTypeRef) {}
void PrintEntry(State*, QvTypeRef) {}
void CommandPrint(State*, Command*) {}
char* GetAbsoluteTimeString(QvAbsoluteTime) { return nullptr; }
