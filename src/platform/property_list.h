// Property-list documents as files, streams and bytes: a read tells the format
// (XML, binary, JSON, text) from the first bytes, a save writes the format it
// is given. How many threads a read or a save shares its work among is decided
// here and nowhere else. Nothing recurses as deep as the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#include "platform/document.h"
#include "platform/text_sink.h"
#include "platform/value.h"

// Parses a whole document in any of the formats. Every container of the result is mutable (the
// option is accepted for the interface's sake; all values here are editable).
// On failure returns null and, when errorString is given, stores an owned
// string describing what went wrong and where.
QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t mutabilityOption,
                                          QvStringRef* errorString);

// Serialises any value (a leaf too) as a whole XML property-list document
// with the plain XML declaration. Returns an owned data value, or null when
// the value cannot be written.
QvDataRef QvPropertyListCreateXMLData(QvTypeRef root);

namespace plisted {

// The same parse of bytes held anywhere.
QvTypeRef PropertyListFromBytes(const uint8_t* bytes, size_t length, QvStringRef* errorString);

// The same document as QvPropertyListCreateXMLData, with document's
// prologue when document is given. Owned, or null.
QvDataRef XmlDataFromDocument(QvTypeRef root, const Document* document);

// Reads the document in the file url names: its root (caller releases),
// and, when document is given, what belongs to the file besides the root (its
// format too) into *document (left as it was on failure). A big file is read
// on several threads, an XML one in pieces (only a window of it in memory at a
// time). When the file cannot be opened or read, returns null with errno's
// value in *errorCode and no errorString; when it is not a document, returns
// null with *errorString as above.
QvTypeRef PropertyListFromResource(QvURLRef url, Document* document, QvStringRef* errorString,
                                   int32_t* errorCode);

// The same read of the regular file open at fd, from its start; fd stays open.
QvTypeRef PropertyListFromDescriptor(int fd, Document* document, QvStringRef* errorString,
                                     int32_t* errorCode);

// How a save ended. Unless it is kSaved, the file is left as it was.
enum class SaveResult : uint8_t {
  kSaved,
  kNotWritable,  // the tree holds a value the XML format cannot carry
  kFileError,    // the file could not be written; errno's value in *errorCode
};

// Replaces (or creates) the file url names with root's XML document, using
// what document keeps of the file (its prologue). The text goes to the file
// as it is made, on several threads when the machine has them; it is held
// whole only for a file that must be rewritten in place.
SaveResult PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                  int32_t* errorCode);

// Hands root's whole document in format to sink, in order: the one place a
// writer is chosen. False when sink returns false, or when a value cannot be
// written in format, with *message naming it (the binary and JSON writers then
// hand sink nothing at all).
bool WritePropertyListInFormat(QvTypeRef root, const Document& document, PlistFormat format,
                               const PieceSink& sink, std::string* message);

// The save of PropertyListToResource in format: XML exactly as it, the others
// made as they are written. kNotWritable comes with *message set.
SaveResult PropertyListToResourceInFormat(QvURLRef url, QvTypeRef root, const Document& document,
                                          PlistFormat format, std::string* message,
                                          int32_t* errorCode);

// Writes root's document in format to fd (standard output) as it is made:
// all of it, or nothing when a value cannot be written (kNotWritable, *message
// set; a writer that does not check first makes the text once to see). A
// failed write is kFileError with errno's value in *errorCode.
SaveResult PropertyListToDescriptor(int fd, QvTypeRef root, const Document& document,
                                    PlistFormat format, std::string* message, int32_t* errorCode);

}  // namespace plisted
