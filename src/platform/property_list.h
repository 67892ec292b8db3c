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
// null with *errorString as above. fd, when not -1, is the file url names
// already open (a lock's: read from its start through a descriptor of its own).
QvTypeRef PropertyListFromResource(QvURLRef url, Document* document, QvStringRef* errorString,
                                   int32_t* errorCode, int fd = -1);

// The same read of the regular file open at fd, from its start; fd stays open.
QvTypeRef PropertyListFromDescriptor(int fd, Document* document, QvStringRef* errorString,
                                     int32_t* errorCode);

// How a save ended. Unless it is kSaved, the file is left as it was.
enum class SaveResult : uint8_t {
  kSaved,
  kNotWritable,  // the tree holds a value the format cannot carry
  kFileError,    // the file could not be written; errno's value in *errorCode
};

// What a save did besides succeeding or failing.
struct SaveReport {
  bool textKept = false;  // what no command changed was copied from the file's own text
  bool textChanged =
      false;             // that text had changed since it was read: the document was written anew
  FileIdentity written;  // the file as saved
  int newFile = -1;      // saved by a new file renamed into place: that file, open and locked
                         // (the caller's to keep for its lock, or to close)
  std::string refusal;   // a save refused for a reason errno has no word for
};

// Replaces (or creates) the file url names with root's XML document. A
// document read from XML text keeps that text wherever no command changed it
// (xml_preserving_writer.h); any other is written in the common layout, with
// document's prologue, on several threads when the machine has them. The
// file is kept whole whatever happens (file_save.h), and so are its owner,
// access and links.
SaveResult PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                  int32_t* errorCode, SaveReport* report = nullptr);

// Hands root's whole document in format to sink, in order: the one place a
// writer is chosen. False when sink returns false, or when a value cannot be
// written in format, with *message naming it (the binary and JSON writers then
// hand sink nothing at all).
bool WritePropertyListInFormat(QvTypeRef root, const Document& document, PlistFormat format,
                               const PieceSink& sink, std::string* message);

// The save of PropertyListToResource in format: XML exactly as it, the others
// made as they are written, kept whole the same way. kNotWritable comes with
// *message set.
SaveResult PropertyListToResourceInFormat(QvURLRef url, QvTypeRef root, const Document& document,
                                          PlistFormat format, std::string* message,
                                          int32_t* errorCode, SaveReport* report = nullptr);

// Writes root's document in format to fd (standard output) as it is made:
// all of it, or nothing when a value cannot be written (kNotWritable, *message
// set; a writer that does not check first makes the text once to see). A
// failed write is kFileError with errno's value in *errorCode.
SaveResult PropertyListToDescriptor(int fd, QvTypeRef root, const Document& document,
                                    PlistFormat format, std::string* message, int32_t* errorCode);

}  // namespace plisted
