#include "platform/xml_reader.h"

#include <memory>
#include <new>
#include <optional>

#include "platform/xml_encoding.h"
#include "platform/xml_parser.h"
#include "platform/xml_parts.h"

namespace plisted {

namespace {

// The parser's root, or null with *error set; *prologue (when wanted) is
// the parser's if the text is the document's own.
QvTypeRef Finish(const XmlParser& parser, QvTypeRef root, bool asStored, std::string* error,
                 std::string* prologue, XmlTextSpans* spans) {
  if (root == nullptr) {
    if (error) *error = parser.error();
    return nullptr;
  }
  if (prologue && asStored) *prologue = parser.prologue();
  if (spans != nullptr && spans->changes != nullptr && asStored) {
    spans->rootStart = parser.rootStart();
    spans->rootEnd = parser.rootEnd();
    spans->kept = true;
  }
  return root;
}

// The list spans are kept in, for a document read as it stands.
ChangedContainers* KeptIn(const XmlTextSpans* spans, const DecodedDocument& decoded) {
  return spans != nullptr && decoded.asStored ? spans->changes : nullptr;
}

}  // namespace

QvTypeRef ReadXmlPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                              std::string* prologue, XmlTextSpans* spans) {
  if (prologue) prologue->clear();
  if (spans) spans->kept = false;
  DecodedDocument decoded;
  if (!DecodeDocument(bytes, length, &decoded, error)) return nullptr;
  XmlParser parser(decoded.text, decoded.length);
  if (ChangedContainers* changes = KeptIn(spans, decoded))
    parser.KeepSpans(changes,
                     static_cast<uint64_t>(decoded.text - reinterpret_cast<const char*>(bytes)));
  QvTypeRef root = parser.Read();
  return Finish(parser, root, decoded.asStored, error, prologue, spans);
}

bool XmlReadableInPieces(std::string_view head) {
  // A document that must be converted to UTF-8 first is read whole. So is
  // one whose XML declaration does not end within the head, which is then
  // hardly a property list.
  const std::string_view text = head.substr(0, 3) == "\xEF\xBB\xBF" ? head.substr(3) : head;
  if (text.substr(0, 5) == "<?xml" && text.find("?>") == text.npos) return false;
  DecodedDocument decoded;
  return DecodeDocument(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &decoded,
                        nullptr) &&
         decoded.converted.empty();
}

QvTypeRef ReadXmlPropertyListInPieces(std::string_view head, const XmlByteSource& source,
                                      const XmlByteRereader& reread, std::string* error,
                                      std::string* prologue, size_t windowBytes,
                                      const XmlSharing& sharing, XmlTextSpans* spans) {
  if (prologue) prologue->clear();
  if (spans) spans->kept = false;
  DecodedDocument decoded;
  if (!DecodeDocument(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &decoded, error))
    return nullptr;
  // Offsets count from the text after a byte-order mark.
  const uint64_t skipped = static_cast<uint64_t>(decoded.text - head.data());
  const XmlByteRereader rereadText = [&reread, skipped](uint64_t offset, char* buffer,
                                                        size_t capacity) {
    return reread(offset + skipped, buffer, capacity);
  };
  const std::string_view text(decoded.text, decoded.length);
  ChangedContainers* changes = KeptIn(spans, decoded);
  auto parser = std::make_unique<XmlParser>(text, &source, &rereadText, windowBytes);
  if (changes != nullptr) parser->KeepSpans(changes, skipped);
  std::optional<XmlParts> parts;
  QvTypeRef root;
  try {
    if (sharing.documentBytes > skipped) {
      parts.emplace(rereadText, sharing.documentBytes - skipped, sharing.threads,
                    sharing.leastPerThread, windowBytes, changes, skipped);
      parts->ShareWith(parser.get());
    }
    root = parser->Read();
  } catch (const std::bad_alloc&) {
    // Out of memory with parts read on other threads: all they and the
    // parser hold is given back, and the document is read again from its
    // start on this thread alone, the rest of it through reread.
    if (!parts || !parts->started()) throw;
    parts.reset();
    parser.reset();
    uint64_t at = head.size();
    const XmlByteSource again = [&reread, &at](char* buffer, size_t capacity) {
      const ssize_t n = reread(at, buffer, capacity);
      if (n > 0) at += static_cast<uint64_t>(n);
      return n;
    };
    parser = std::make_unique<XmlParser>(text, &again, &rereadText, windowBytes);
    if (changes != nullptr) parser->KeepSpans(changes, skipped);
    root = parser->Read();
    if (sharing.partsTaken != nullptr) *sharing.partsTaken = 0;
    return Finish(*parser, root, decoded.asStored, error, prologue, spans);
  }
  if (sharing.partsTaken != nullptr) *sharing.partsTaken = parts ? parts->taken() : 0;
  parts.reset();
  return Finish(*parser, root, decoded.asStored, error, prologue, spans);
}

}  // namespace plisted
