// Reader of the XML property-list format. Accepts UTF-8 (with or without a
// byte-order mark), UTF-16 with a byte-order mark and ISO-8859-1 when the XML
// declaration names it; skips comments, processing instructions and the
// document type declaration (never expanding an entity declared there). One
// loop with an explicit stack of open containers, so depth is limited by
// memory only.
#pragma once

#include <string>

#include "platform/value.h"

// Returns the root (caller releases) or null with *error set to
// "line L, column C: <what was wrong>". Attaches the document's prologue to
// the root when the document was UTF-8 (see QvPropertyListSetPrologue).
QvTypeRef ReadXmlPropertyList(const uint8_t* bytes, size_t length, std::string* error);
