// What a document holds besides its root value: what belongs to the file it
// was read from rather than to any value in the tree. A read fills it, edits
// of the tree leave it alone, and the save of the document writes it back. An
// empty record is a new document's.
#pragma once

#include <string>

namespace plisted {

struct Document {
  // The text before the root element of a UTF-8 XML file (its XML
  // declaration and document type declaration) as it was read. Empty when
  // the file had none or was in another format: the plain XML declaration is
  // then written.
  std::string prologue;
};

}  // namespace plisted
