// Placeholder tree operations until the tree module lands (then removed).
#include "tree/entry_path.h"
#include "tree/value_text.h"
// Gives each tree call a fixed null, zero or -1 without reading its arguments, except that
// GetEntryName hands the whole path back unsplit; no state is kept, so calls may come in any
// order.
const char* GetEntryName(const char* entry) { return entry; }
char* FixUpName(const char*) { return nullptr; }
QvTypeRef ResolveEntryParent(QvTypeRef, QvTypeRef, const char*, bool) { return nullptr; }
QvTypeRef GetEntryInPlist(QvTypeRef, const char*, bool) { return nullptr; }
QvTypeRef ResolveEntryStringToRef(State*, const char*) { return nullptr; }
// -1 is the header's failure result, so a caller that checks it learns nothing was inserted.
int AddEntryToPlist(QvTypeRef, QvTypeRef, const char*) { return -1; }
int RemoveEntryFromPlist(QvTypeRef, const char*) { return -1; }
int ReadIndex(const char*) { return 0; }
uint32_t PropertyTypeOfEntry(QvTypeRef) { return 0; }
QvTypeRef CreateEntryWithValue(uint32_t, uint32_t, const char*) { return nullptr; }
QvAbsoluteTime GetAbsoluteTimeFromString(const char*) { return 0; }
QvTypeRef CreateCopyOfEntry(QvTypeRef) { return nullptr; }
