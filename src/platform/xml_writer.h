// Writer of the XML property-list format in the layout common tools use: tab
// indentation, one element per line, <dict/> and <array/> for empty ones,
// base64 data in lines under the element. One walk with an explicit stack (so
// depth is limited by memory only) makes the whole text or hands out pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/document.h"
#include "platform/text_sink.h"
#include "platform/value.h"

namespace plisted {

// Pieces handed to a sink are about this long (a long string or data value
// may make one longer).
inline constexpr size_t kXmlPieceBytes = size_t{1} << 20;

// Lines nested deeper than this many levels keep this indentation, so a
// pathologically deep tree does not grow quadratically in text.
inline constexpr size_t kXmlMaxIndent = 64;

// Appends the whole document for root to out: document's prologue (the
// plain XML declaration when there is none or no document), then the plist
// element. False (out unspecified) when the tree holds a value that cannot be
// written (a date outside the calendar, a kind that is not a property value).
bool WriteXmlPropertyList(QvTypeRef root, std::string* out, const Document* document = nullptr);

// Children a document's writer leaves to others: those of container (opened
// at depth) from the slot or index from to its end. When the writer arrives
// there, with every byte before them handed to its sink, it calls reached
// (false stops the writing) and goes on with the container's end tag.
struct XmlLeftOut {
  QvTypeRef container = nullptr;
  size_t depth = 0;
  QvIndex from = 0;
  std::function<bool()> reached;
};

// The same document handed to sink in order, in pieces of about pieceBytes,
// without the children leftOut names when it is given. False when a value
// cannot be written or when sink or leftOut->reached returns false; writing
// then stops at once.
bool WriteXmlPropertyListInPieces(QvTypeRef root, const PieceSink& sink,
                                  const Document* document = nullptr,
                                  size_t pieceBytes = kXmlPieceBytes,
                                  const XmlLeftOut* leftOut = nullptr);

// The lines of the children from..to (slots or indices) of container as they
// stand in a document that opens it at depth, without its own tags, handed
// to sink as above. False as above.
bool WriteXmlChildrenInPieces(QvTypeRef container, QvIndex from, QvIndex to, size_t depth,
                              const PieceSink& sink, size_t pieceBytes = kXmlPieceBytes);

}  // namespace plisted
