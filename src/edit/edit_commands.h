// The editing command handlers. Each reports its own failures on standard
// error and sets returnCode; none returns anything to the dispatcher.
#pragma once

#include "app/state.h"
#include "command/command.h"

void CommandClear(State* state, Command* command);
void CommandAdd(State* state, Command* command);
void CommandSet(State* state, Command* command);
void CommandDelete(State* state, Command* command);
void FixWorkingContainer(State* state, QvTypeRef value);
void CommandCopy(State* state, Command* command);
void CommandMerge(State* state, Command* command);
int AddMultipleEntriesToPlist(QvTypeRef target, QvTypeRef source, bool recursive);
void CommandImport(State* state, Command* command);
void CommandCD(State* state, Command* command);
