// The editing command handlers. Each reports its own failures on standard
// error and sets returnCode; none returns anything to the dispatcher. The
// working container always stays the root or a container reachable from it.
#pragma once

#include "app/state.h"
#include "command/command.h"

namespace plisted {

// A new empty root of command->propertyType (a dictionary for none, the
// reference instant for a date); the old root is released. Never fails.
void CommandClear(State* state, Command* command);
// Inserts a value made from command->value at a new entry; missing
// dictionaries on the way are created. A text that does not convert fails.
void CommandAdd(State* state, Command* command);
// Replaces an existing leaf in place by a value of its own kind made from
// command->value (a leaf root becomes the new root). Stores the kind found in
// command->propertyType.
void CommandSet(State* state, Command* command);
// Removes an entry, after moving the working container to the root when the
// entry is it or holds it.
void CommandDelete(State* state, Command* command);
// Sets the working container to the root, with a note on standard output,
// when value (about to be removed; borrowed) is it or holds it at any depth.
void FixWorkingContainer(State* state, QvTypeRef value);
// Puts a one-level copy of command->entry at command->destEntry (a copy with
// containers of its own when the destination lies inside the source).
void CommandCopy(State* state, Command* command);
// Adds the contents of the property-list file command->value to the
// container command->entry (the working container when empty).
void CommandMerge(State* state, Command* command);
// Adds source's elements or pairs to target (shared, not copied); existing
// keys are skipped with a note, or merged into when recursive and both are
// arrays or both dictionaries. 0, or AddEntryToPlist's result for a leaf.
int AddMultipleEntriesToPlist(QvTypeRef target, QvTypeRef source, bool recursive);
// Sets or adds command->entry from the bytes of the file command->value,
// which command->value and valueLength then hold (the command owns them).
void CommandImport(State* state, Command* command);
// Makes the container command->entry the working container.
void CommandCD(State* state, Command* command);

}  // namespace plisted
