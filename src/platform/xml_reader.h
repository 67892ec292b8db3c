// Reader of the XML property-list format: UTF-8 (with or without a byte-order
// mark), UTF-16 with one, ISO-8859-1 when declared; comments, processing
// instructions and the document type declaration are skipped, entities never
// expanded. Never recurses. Reading on several threads gives what one gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/source_record.h"
#include "platform/value.h"
#include "platform/xml_source.h"

namespace plisted {

// For a save that keeps the document's own text: given to a read with
// changes set, every container made from the text carries its record (see
// source_record.h) with its extent as file offsets, and the root element's
// extent is given, when the document is UTF-8 or ASCII as it stands (kept).
struct XmlTextSpans {
  ChangedContainers* changes = nullptr;  // the document's list (borrowed)
  uint64_t rootStart = 0;
  uint64_t rootEnd = 0;
  bool kept = false;
};

// Returns the root (caller releases) or null with *error set to
// "line L, column C: <what was wrong>". When prologue is given it receives
// the text before the root element's start tag if the document is UTF-8 or
// ASCII as it stands, else the empty text.
QvTypeRef ReadXmlPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                              std::string* prologue = nullptr, XmlTextSpans* spans = nullptr);

// Whether a document starting with head can be read in pieces: it is UTF-8
// as it stands (nothing to convert).
bool XmlReadableInPieces(std::string_view head);

// How a document read in pieces may be shared out among threads: its size in
// bytes (0 when unknown: one thread reads it all), how many threads at most,
// and the fewest bytes worth a thread of their own. The other threads read
// parts of it ahead through the rereader, each the children of one container
// from a line that opens one of them; the reader takes a part over only when
// it arrives at that line in the very state the part assumed, and reads on
// itself otherwise. So the value, and any error with its position, are what
// one thread would give.
struct XmlSharing {
  uint64_t documentBytes = 0;
  unsigned threads = 1;
  uint64_t leastPerThread = uint64_t{4} << 20;
  size_t* partsTaken = nullptr;  // when given: how many parts were taken over
};

// The same as ReadXmlPropertyList for a document that arrives in pieces and
// passes XmlReadableInPieces: head is its start, source gives the rest. Only
// a window of the document is held in memory at a time. A read error fails
// the read with "reading the file: <reason>". windowBytes is where the window
// starts (it grows for an element that needs more); other sizes are for tests.
// reread is needed only for an error's position, and with sharing, when it
// is called from other threads too.
QvTypeRef ReadXmlPropertyListInPieces(std::string_view head, const XmlByteSource& source,
                                      const XmlByteRereader& reread, std::string* error,
                                      std::string* prologue = nullptr,
                                      size_t windowBytes = size_t{1} << 20,
                                      const XmlSharing& sharing = {},
                                      XmlTextSpans* spans = nullptr);

}  // namespace plisted
