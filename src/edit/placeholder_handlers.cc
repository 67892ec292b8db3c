// Placeholder handlers until the editing commands land; each owner replaces
// its handler by a file of its own (clear.cc, add.cc, ...) and removes it here.
#include "edit/edit_commands.h"
void CommandClear(State*, Command*) {}
void CommandAdd(State*, Command*) {}
void CommandSet(State*, Command*) {}
void CommandDelete(State*, Command*) {}
void FixWorkingContainer(State*, QvTypeRef) {}
void CommandCopy(State*, Command*) {}
void CommandMerge(State*, Command*) {}
int AddMultipleEntriesToPlist(QvTypeRef, QvTypeRef, bool) { return 0; }
void CommandImport(State*, Command*) {}
void CommandCD(State*, Command*) {}
