// What a document holds besides its root value: what belongs to the file it
// was read from rather than to any value in the tree. A read fills it, edits
// of the tree leave it alone, and the save of the document writes it back. An
// empty record is a new document's.
#pragma once

#include <cstdint>
#include <string>

namespace plisted {

// The property-list formats documents are read and written in.
enum class PlistFormat : uint8_t {
  kXml,     // the XML property-list format
  kBinary,  // "bplist00"
  kJson,    // strict JSON
  kText,    // the old text format, with the typed extension when written
};

struct Document {
  // The text before the root element of a UTF-8 XML file (its XML
  // declaration and document type declaration) as it was read. Empty when
  // the file had none or was in another format: the plain XML declaration is
  // then written.
  std::string prologue;
  // The format the file was read in; XML for a new document.
  PlistFormat format = PlistFormat::kXml;
};

}  // namespace plisted
