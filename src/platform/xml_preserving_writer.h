// The save of a document read from XML that keeps the file's own text: what
// no command changed is copied from the text as it was, byte for byte; what
// commands made is written in the file's style (its indentation step, its
// line ends, its declared encoding) in the common spellings. An entry's key,
// its neighbours and the white space around it stay when its value is set;
// a new entry is introduced like its siblings; a deleted one goes with the
// white space and comments that introduced it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/document.h"
#include "platform/value.h"

namespace plisted {

// Where such a save goes: bytes, and ranges of the document's text copied as
// they are. Either returns false to stop the save (it then fails).
class SaveOutput {
 public:
  virtual ~SaveOutput() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool CopySource(const SourceText& text, uint64_t offset, uint64_t length) = 0;
};

// How new text is laid out to look like the file's own.
struct XmlStyle {
  std::string lineEnd = "\n";     // "\r\n" in a file of such lines; empty in a one-line file
  std::string indentStep = "\t";  // one level deeper
  bool asciiOnly = false;         // the file declares ASCII: other characters as references
};

// The style of the document's text (the first line end, the step from the
// root's line to its first child's, the declared encoding); tabs and line
// feeds when nothing tells.
XmlStyle StyleOfText(const SourceText& text, std::string_view prologue);

enum class KeptSaveResult : uint8_t {
  kWritten,
  kNotWritable,   // a value XML cannot carry (a date outside the calendar)
  kOutputFailed,  // out refused
  kTextChanged,   // the text is not what the reader accepted: the file changed
};

// Writes root's document to out: the text before the root element, the
// root, the text after it, as document.text has them (which must be set).
KeptSaveResult WriteXmlKeepingText(QvTypeRef root, const Document& document, SaveOutput* out);

}  // namespace plisted
