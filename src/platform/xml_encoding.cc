/*
 * Turns a document's raw bytes into UTF-8 text in two steps. DecodeDocument first goes by the
 * leading bytes: a UTF-16 mark brings conversion at once, anything else is viewed in place. Only
 * then can the XML declaration be read as plain characters, and the name found there lets the text
 * stand, has it converted from ISO-8859-1 or gets the document refused.
 */
#include "platform/xml_encoding.h"

#include "platform/utf.h"
#include "platform/xml_position.h"
#include "platform/xml_scan.h"

namespace plisted {

namespace {

bool IsUTF8Name(std::string_view name) {
  return EqualsNoCase(name, "UTF-8") || EqualsNoCase(name, "UTF8") ||
         EqualsNoCase(name, "US-ASCII") || EqualsNoCase(name, "ASCII");
}

bool IsLatin1Name(std::string_view name) {
  return EqualsNoCase(name, "ISO-8859-1") || EqualsNoCase(name, "ISO8859-1") ||
         EqualsNoCase(name, "ISO_8859-1") || EqualsNoCase(name, "latin1") ||
         EqualsNoCase(name, "latin-1");
}

bool IsUTF16Name(std::string_view name) {
  return EqualsNoCase(name, "UTF-16") || EqualsNoCase(name, "UTF16") ||
         EqualsNoCase(name, "UTF-16LE") || EqualsNoCase(name, "UTF-16BE");
}

// Call it once converted is complete: text points into that string's buffer, so a later change to
// the string could leave it dangling.
void UseConverted(DecodedDocument* d) {
  d->text = d->converted.data();
  d->length = d->converted.size();
  d->asStored = false;
}

}  // namespace

// *at is written only when a closed, quoted value is found; the result is a view into doc, not a
// copy.
std::string_view DeclaredEncoding(std::string_view doc, const char** at) {
  if (doc.substr(0, 5) != "<?xml" || doc.size() < 6 || !IsSpace(doc[5])) return {};
  const size_t close = doc.find("?>");
  const std::string_view decl = doc.substr(0, close == std::string_view::npos ? doc.size() : close);
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos += 8;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || decl[pos] != '=') return {};
  ++pos;
  while (pos < decl.size() && IsSpace(decl[pos])) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
  const size_t end = decl.find(decl[pos], pos + 1);
  if (end == std::string_view::npos) return {};
  *at = doc.data() + pos + 1;
  return decl.substr(pos + 1, end - pos - 1);
}

bool DecodeDocument(const uint8_t* bytes, size_t length, DecodedDocument* d, std::string* error) {
  auto fail = [&](const char* text, const char* at, const std::string& message) {
    if (error) *error = PositionText(text, at) + ": " + message;
    return false;
  };
  bool utf16 = false;
  if (length >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // Each two-byte unit becomes at most three bytes of UTF-8, so 100 bytes after the mark need no
    // more than 150.
    d->converted.reserve((length - 2) + (length - 2) / 2);
    size_t stoppedAt;
    const UTF16Status status =
        AppendUTF16AsUTF8(bytes + 2, length - 2, bytes[0] == 0xFE, &d->converted, &stoppedAt);
    if (status != UTF16Status::kDone) {
      // The position is the converted text's, up to where it stopped.
      const char* text = d->converted.data();
      return fail(text, text + d->converted.size(),
                  status == UTF16Status::kTruncated ? "unexpected end of input" : "invalid UTF-16");
    }
    UseConverted(d);
    utf16 = true;
  } else {
    size_t skip = 0;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
    d->text = reinterpret_cast<const char*>(bytes) + skip;
    d->length = length - skip;
    d->asStored = true;
    // The zero byte beside '<' has to be caught here: the declaration search below compares single
    // bytes and would find nothing in such text.
    if (skip == 0 && length >= 2 &&
        ((bytes[0] == '<' && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] == '<')))
      return fail(d->text, d->text, "UTF-16 without a byte-order mark");
  }
  const char* at = nullptr;
  const std::string_view name = DeclaredEncoding(std::string_view(d->text, d->length), &at);
  if (name.empty() || IsUTF8Name(name)) return true;
  // The mark has already decided the conversion, so these names change nothing.
  if (utf16) {
    if (IsUTF16Name(name) || IsLatin1Name(name)) return true;
  } else if (IsUTF16Name(name)) {
    return fail(d->text, at, "UTF-16 declared without a byte-order mark");
  } else if (IsLatin1Name(name)) {
    std::string out;
    // Bytes from 0x80 up take two bytes in UTF-8. The extra eighth makes room for one such byte in
    // eight: 800 bytes reserve 900, and the string grows if there are more.
    out.reserve(d->length + d->length / 8);
    for (size_t i = 0; i < d->length; ++i) AppendUTF8(&out, static_cast<unsigned char>(d->text[i]));
    d->converted = std::move(out);
    UseConverted(d);
    return true;
  }
  return fail(d->text, at, "unsupported encoding" + Quoted(" \"", name, "\""));
}

}  // namespace plisted
