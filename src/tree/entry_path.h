// Entry paths («:Items:0:Name»): splitting, key fix-up, resolution against the
// root or the working container, lookup, insertion and removal of children.
// Nothing here prints. Values returned are borrowed from the tree.
#pragma once

#include "app/state.h"

const char* GetEntryName(const char* entry);  // points into entry
char* FixUpName(const char* name);            // new heap text, caller frees
// The parent of the entry's last component, or null. With create set, missing
// dictionaries on the way are made and inserted left to right.
QvTypeRef ResolveEntryParent(QvTypeRef root, QvTypeRef workingContainer, const char* entry,
                             bool create);
QvTypeRef GetEntryInPlist(QvTypeRef container, const char* name, bool mustNotExist);
QvTypeRef ResolveEntryStringToRef(State* state, const char* entry);
// 0, or -1 when container is not a container or the insertion is impossible.
// The container takes its own reference to child.
int AddEntryToPlist(QvTypeRef container, QvTypeRef child, const char* name);
int RemoveEntryFromPlist(QvTypeRef container, const char* name);
// The "%i" reading of an array index (sign, hexadecimal, octal; 0 when none).
int ReadIndex(const char* name);
