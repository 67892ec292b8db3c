// Property-list documents as files and as bytes: reading recognises the XML
// and the binary format by their first bytes, writing always makes XML. How
// many threads a read or a save shares its work among is decided here and
// nowhere else. Nothing recurses as deep as the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/document.h"
#include "platform/value.h"

// Parses a whole document. Every container of the result is mutable (the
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
// and, when document is given, what belongs to the file besides the root into
// *document (left as it was on failure). A big file is read on several threads,
// an XML one in pieces (only a window of it in memory at a time). When the
// file cannot be opened or read, returns null with errno's value in
// *errorCode and no errorString; when it is not a document, returns null
// with *errorString as above. fd, when not -1, is the file url names already
// open (a lock's: read from its start through a descriptor of its own).
QvTypeRef PropertyListFromResource(QvURLRef url, Document* document, QvStringRef* errorString,
                                   int32_t* errorCode, int fd = -1);

// How a save ended. Unless it is kSaved, the file is left as it was.
enum class SaveResult : uint8_t {
  kSaved,
  kNotWritable,  // the tree holds a value the XML format cannot carry
  kFileError,    // the file could not be written; errno's value in *errorCode
};

// What a save did besides succeeding or failing.
struct SaveReport {
  bool textKept = false;     // what no command changed was copied from the file's own text
  bool textChanged = false;  // that text had changed since it was read: the document was written anew
  FileIdentity written;      // the file as saved
  int newFile = -1;          // saved by a new file renamed into place: that file, open and locked
                             // (the caller's to keep for its lock, or to close)
  std::string refusal;       // a save refused for a reason errno has no word for
};

// Replaces (or creates) the file url names with root's XML document. A
// document read from XML text keeps that text wherever no command changed it
// (xml_preserving_writer.h); any other is written in the common layout, with
// document's prologue, on several threads when the machine has them. The
// file is kept whole whatever happens (file_save.h), and so are its owner,
// access and links.
SaveResult PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                  int32_t* errorCode, SaveReport* report = nullptr);

}  // namespace plisted
