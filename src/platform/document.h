// What a document holds besides its root value: what belongs to the file it
// was read from rather than to any value in the tree. A read fills it, edits
// of the tree leave it alone, and the save of the document writes it back. An
// empty record is a new document's.
#pragma once

#include <memory>
#include <string>

#include "platform/source_text.h"

namespace plisted {

struct Document {
  // The text before the root element of a UTF-8 XML file (its XML
  // declaration and document type declaration) as it was read. Empty when
  // the file had none or was in another format: the plain XML declaration is
  // then written.
  std::string prologue;
  // The file's whole text, kept for a save that copies what no command
  // changed: an XML file in UTF-8 or ASCII. Null for other files, for a new
  // document, and for a document read from another file (a Merge's).
  std::shared_ptr<SourceText> text;
  // Clear or a Set of the root put a new root in place of the one read.
  bool rootReplaced = false;
};

}  // namespace plisted
