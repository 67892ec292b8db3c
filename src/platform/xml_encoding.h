// How an XML document's bytes become the UTF-8 text the parser reads: the
// byte-order mark, the encoding its XML declaration names, and the
// conversion of UTF-16 (with a byte-order mark) and ISO-8859-1 (when
// declared) to UTF-8. UTF-8 and ASCII documents are read as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plisted {

// A document as UTF-8: text points into the caller's bytes (after a
// byte-order mark) or into converted.
struct DecodedDocument {
  const char* text = nullptr;
  size_t length = 0;
  std::string converted;  // empty unless the document was converted
  // The text is the document's own bytes, in an encoding the writer would
  // declare alike (UTF-8 or ASCII): its prologue can be written back as read.
  bool asStored = false;
};

// Fills *decoded from the length bytes at bytes, which must outlive it.
// False with *error (when given) set to "line L, column C: <what>" for a
// document in no encoding read here, or whose UTF-16 is broken.
bool DecodeDocument(const uint8_t* bytes, size_t length, DecodedDocument* decoded,
                    std::string* error);

// The value of the encoding pseudo-attribute of a leading XML declaration in
// text, or empty; *at is where the value starts.
std::string_view DeclaredEncoding(std::string_view text, const char** at);

}  // namespace plisted
