// Reading a big XML document on several threads: where to cut it into parts,
// the threads that read the parts ahead, and the rule that the parser of the
// whole document takes a part over only where it arrives at the part's start
// in the state the part assumed. Values and errors are what one thread gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/xml_parser.h"
#include "platform/xml_source.h"

namespace plisted {

// Where a part starts: the offset of its first child's '<', and the kind of
// container it assumes that child is in.
struct XmlSplit {
  uint64_t offset = 0;
  Element container = kElementUnknown;
};

// A part's start in the scan bytes from offset target on: the first of the
// least indented lines that open a child of a container (a <key>, or a value
// not just after a </key>); without line breaks, a <key> right after an end
// tag. False when there is none.
bool FindSplit(const XmlByteRereader& reread, uint64_t target, size_t scan, XmlSplit* split);

class XmlParts final : XmlWatcher {
 public:
  // Starts reading the parts of a document of size bytes, at most one for
  // each of threads - 1 threads of their own and each of at least
  // leastPerThread bytes; none when there is no split. reread is called from
  // those threads and must outlive this object.
  // With changes, the parts' containers carry their records in it, offsets
  // counted from spanBase more (see XmlParser::KeepSpans).
  XmlParts(const XmlByteRereader& reread, uint64_t size, unsigned threads, uint64_t leastPerThread,
           size_t windowBytes, ChangedContainers* changes = nullptr, uint64_t spanBase = 0);
  // Stops the threads and waits for them.
  ~XmlParts();
  XmlParts(const XmlParts&) = delete;
  XmlParts& operator=(const XmlParts&) = delete;

  // Has parser, the parser of the whole document (borrowed until its reading
  // ends), take the parts over where it can.
  void ShareWith(XmlParser* parser);
  // How many parts were taken over.
  size_t taken() const { return taken_; }
  // Whether a part was started on a thread of its own.
  bool started() const { return started_; }

 private:
  struct Part;
  // Starts part k of the parts splits begin, keeping its spans in changes
  // when there are any; false when it cannot be given its memory or its
  // thread.
  bool StartPart(const XmlByteRereader& reread, const std::vector<XmlSplit>& splits, size_t k,
                 size_t windowBytes, ChangedContainers* changes, uint64_t spanBase);
  bool Reached(XmlParser* parser) override;

  std::vector<std::unique_ptr<Part>> parts_;  // in document order
  size_t next_ = 0;                           // the part whose start is watched for
  size_t taken_ = 0;
  bool started_ = false;
};

}  // namespace plisted
