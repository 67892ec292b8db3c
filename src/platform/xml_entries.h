// Where the children of a container element lie in a document's text: the
// white space and comments that introduce each entry, its key and its value,
// and the text that closes the container. Found again from the document's
// bytes when a save rewrites a container that commands changed, so that
// every entry the commands left alone is copied as it was. The text is one
// the XML reader accepted; anything else is refused, never guessed at.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plisted {

// Reads up to capacity bytes of the document from offset into buffer: how
// many (0 past the end), or -1 with errno set.
using SourceReader = std::function<ssize_t(uint64_t offset, char* buffer, size_t capacity)>;

// One child of a container, as document offsets. Its introducing text (white
// space, comments, processing instructions) runs from start to the key (in a
// dictionary) or to the value (in an array); a dictionary entry's key and
// value are separated by the text from keyEnd to valueStart.
struct EntryText {
  uint64_t start = 0;
  uint64_t keyStart = 0;  // an array's entries: equal to valueStart
  uint64_t keyEnd = 0;
  uint64_t valueStart = 0;
  uint64_t valueEnd = 0;  // just past the value element
};

struct ContainerText {
  bool selfClosed = false;   // <dict/>: no inner text, no end tag
  uint64_t innerStart = 0;   // just past the start tag
  uint64_t closeStart = 0;   // past the last entry: the text before the end tag
  uint64_t endTagStart = 0;  // the end tag's '<' (the container's end when self-closed)
  uint64_t end = 0;          // just past the end tag
  std::vector<EntryText> entries;
};

// The end of the value element that starts at a document offset, when the
// caller knows it (a child container's recorded extent), else 0: its text is
// then not read again.
using KnownEnd = std::function<uint64_t(uint64_t valueStart)>;

// Finds the entries of the dictionary or array element that starts at start.
// False when the bytes cannot be read or are not such an element as the
// reader accepts, with *error saying which.
bool ScanContainerText(const SourceReader& read, uint64_t start, bool isDict,
                       const KnownEnd& knownEnd, ContainerText* out, std::string* error);

// The white space that starts the line on which offset lies, up to offset
// (empty when other text comes first on that line: the line's own leading
// white space is given then). Reads at most 4 KiB back.
std::string LineIndentBefore(const SourceReader& read, uint64_t offset);

}  // namespace plisted
