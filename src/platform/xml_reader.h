// Reader of the XML property-list format. Accepts UTF-8 (with or without a
// byte-order mark), UTF-16 with a byte-order mark and ISO-8859-1 when the XML
// declaration names it; skips comments, processing instructions and the
// document type declaration (never expanding an entity declared there). One
// loop with an explicit stack of open containers, so depth is limited by
// memory only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// Returns the root (caller releases) or null with *error set to
// "line L, column C: <what was wrong>". When prologue is given, sets
// *prologue to the text before the root element of a UTF-8 document (empty
// for a document converted from another encoding).
QvTypeRef ReadXmlPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                              std::string* prologue = nullptr);

// Where a document read in pieces comes from: fills up to capacity bytes at
// buffer and returns how many (0 at the end), or -1 with errno set.
using XmlByteSource = std::function<ssize_t(char* buffer, size_t capacity)>;

// Reads the document's bytes again from offset (counted from the start of
// the head): up to capacity of them into buffer, how many (0 past the end),
// or -1 with errno set. Only an error's position needs them.
using XmlByteRereader = std::function<ssize_t(uint64_t offset, char* buffer, size_t capacity)>;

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
// With sharing, reread is called from other threads too.
QvTypeRef ReadXmlPropertyListInPieces(std::string_view head, const XmlByteSource& source,
                                      const XmlByteRereader& reread, std::string* error,
                                      std::string* prologue,
                                      size_t windowBytes = size_t{1} << 20,
                                      const XmlSharing& sharing = {});

}  // namespace plisted
