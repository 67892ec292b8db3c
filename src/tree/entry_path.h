// Entry paths («:Items:0:Name»): splitting, key fix-up, resolution against the
// root or the working container, lookup, insertion and removal of children.
// A colon is a separator unless a backslash stands right before it. Nothing
// here prints; values returned are borrowed from the tree; paths of any length
// resolve in one pass without recursion.
#pragma once

#include "app/state.h"

namespace plisted {

const char* GetEntryName(const char* entry);  // points into entry
char* FixUpName(const char* name);            // new heap text, caller frees
// The parent of the entry's last component, or null. With create set, missing
// dictionaries on the way are made and inserted left to right.
QvTypeRef ResolveEntryParent(QvTypeRef root, QvTypeRef workingContainer, const char* entry,
                             bool create);
// The deepest value on the way to the entry's parent that exists (borrowed):
// the parent itself when it exists, else the value in which a create-mode
// resolution would insert its first new dictionary. Null when the starting
// container is. Creates nothing; one walk, however many components are missing.
QvTypeRef ResolveDeepestExisting(QvTypeRef root, QvTypeRef workingContainer, const char* entry);
// The child that the key text names (borrowed), container itself for a null
// name or (in lookup mode) an empty one, or null. In must-not-exist mode an
// array never holds anything and "" is the empty dictionary key. A key that
// is not valid UTF-8 finds nothing.
QvTypeRef GetEntryInPlist(QvTypeRef container, const char* name, bool mustNotExist);
// The value the whole path addresses (borrowed), or null.
QvTypeRef ResolveEntryStringToRef(State* state, const char* entry);
// 0, or -1 when container is not a container or the insertion is impossible
// (a negative index, a key that is not valid UTF-8). A present dictionary key
// keeps its old value. The container takes its own reference to child.
int AddEntryToPlist(QvTypeRef container, QvTypeRef child, const char* name);
// 0 (also when nothing was there to remove), or -1 as for AddEntryToPlist. An
// index past the end removes the last element.
int RemoveEntryFromPlist(QvTypeRef container, const char* name);
// The "%i" reading of an array index (sign, hexadecimal, octal; 0 when none;
// values beyond the int range clamp to it).
int ReadIndex(const char* name);

}  // namespace plisted
