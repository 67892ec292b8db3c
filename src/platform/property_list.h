// Property-list documents as bytes: the reader recognises the XML format and
// the binary format by their first bytes; the writer always produces the XML
// format. Readers never recurse as deep as the document.
#pragma once

#include <cstdint>

#include "platform/value.h"

// Parses a whole document. Every container of the result is mutable (the
// option is accepted for the interface's sake; all values here are editable).
// On failure returns null and, when errorString is given, stores an owned
// string describing what went wrong and where.
QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t mutabilityOption,
                                          QvStringRef* errorString);

// Serialises any value (a leaf too) as a whole XML property-list document.
// Returns an owned data value, or null when the value cannot be written.
QvDataRef QvPropertyListCreateXMLData(QvTypeRef root);

namespace plisted {

// The same parse of bytes held anywhere.
QvTypeRef PropertyListFromBytes(const uint8_t* bytes, size_t length, QvStringRef* errorString);

// Reads the document in the file url names, the XML format in pieces (only a
// window of it in memory at a time). When the file cannot be opened or read,
// returns null with errno's value in *errorCode and no errorString; when it
// is not a document, returns null with *errorString as above.
QvTypeRef PropertyListFromResource(QvURLRef url, QvStringRef* errorString, int32_t* errorCode);

}  // namespace plisted
