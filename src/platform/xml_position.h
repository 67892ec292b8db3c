// Where an error is: the line and column of a byte of the document, counted
// only when an error is reported. Line breaks are LF, CR LF or a lone CR;
// columns count bytes from 1. The lines of bytes a window has let go of are
// counted from the document read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/xml_source.h"

namespace plisted {

// The line breaks from from to to (a CR at the end counts as one) and where
// the line after the last of them starts (null when there is none).
struct LineCount {
  size_t breaks = 0;
  const char* lineStart = nullptr;
};
LineCount CountLines(const char* from, const char* to);

// "line L, column C" of at, for text that starts at begin after linesBefore
// line breaks and columnBefore bytes of its first line.
std::string PositionText(const char* begin, const char* at, size_t linesBefore = 0,
                         size_t columnBefore = 0);

// The line breaks in the document's bytes before offset upTo, read again
// through reread, in *lines; in *column how many of them follow the last
// break. A document that is shorter by now is counted as far as it goes.
void CountLinesBefore(const XmlByteRereader& reread, uint64_t upTo, size_t* lines, size_t* column);

}  // namespace plisted
