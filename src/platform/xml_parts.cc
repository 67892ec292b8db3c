#include "platform/xml_parts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/threads.h"
#include "platform/value_arena.h"
#include "platform/xml_scan.h"

namespace plisted {

// A part of the document read ahead on a thread of its own. It is its own
// watcher: it stops where the next part starts, when it gets there among
// its container's own children in the state the next part assumes.
struct XmlParts::Part final : XmlWatcher {
  // Set before the part's thread starts, and then only read.
  XmlSplit split;
  XmlSplit next;           // offset UINT64_MAX for the last part
  XmlByteRereader reread;  // the document's, failing once stopped
  // Set by the thread of the whole document to stop the part's thread,
  // which looks at it each time its window is filled.
  std::atomic<bool> stopped{false};
  // The part's thread's from its start until it has been joined.
  std::unique_ptr<XmlParser> parser;
  std::thread thread;

  ~Part() { Stop(); }
  void Stop() {
    stopped.store(true, std::memory_order_relaxed);
    if (thread.joinable()) thread.join();
  }
  bool Reached(XmlParser* p) override {
    if (p->offset() == next.offset && p->AmongChildrenOf(next.container) && p->depth() == 1)
      return p->EndHere();
    p->Watch(UINT64_MAX, nullptr);
    return true;
  }
};

namespace {

// What may open a part: a child of a container on a line of its own.
constexpr Literal kPartStarts[] = {Literal("<key>"),    Literal("<dict>"),    Literal("<array>"),
                                   Literal("<string>"), Literal("<integer>"), Literal("<real>"),
                                   Literal("<date>"),   Literal("<data>"),    Literal("<true/>"),
                                   Literal("<false/>")};

}  // namespace

bool FindSplit(const XmlByteRereader& reread, uint64_t target, size_t scan, XmlSplit* split) {
  std::unique_ptr<char[]> buffer(new char[scan]);
  size_t have = 0;
  while (have < scan) {
    const ssize_t n = reread(target + have, buffer.get() + have, scan - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  const char* const begin = buffer.get();
  const char* const end = begin + have;
  const char* best = nullptr;
  size_t bestIndent = SIZE_MAX;
  // Near the target the split goes to the line indented least: the children
  // of the outermost container there, which end furthest on.
  for (const char* line = begin;
       (line = static_cast<const char*>(std::memchr(line, '\n', end - line)));) {
    const char* q = ++line;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (end - q < 16) break;  // every start tag, and a look at what follows
    const size_t indent = static_cast<size_t>(q - line);
    if (*q != '<' || indent >= bestIndent) continue;
    Element container = kElementUnknown;
    for (const Literal& start : kPartStarts) {
      if (StartsWith(q, end, start)) {
        container = &start == &kPartStarts[0] ? kElementDict : kElementArray;
        break;
      }
    }
    if (container == kElementUnknown) continue;
    if (container == kElementArray) {
      const char* before = line - 1;
      while (before > begin && IsSpace(before[-1])) --before;
      const std::string_view prior(begin, static_cast<size_t>(before - begin));
      if (prior.size() < 6 || prior.ends_with("</key>") || prior.ends_with("<key/>")) continue;
    }
    best = q;
    bestIndent = indent;
    split->container = container;
  }
  if (best == nullptr) {
    // Text without line breaks: the first <key> right after a container's
    // end tag, which is most likely one of a dictionary of containers.
    const std::string_view text(begin, static_cast<size_t>(end - begin));
    for (size_t at = text.find("<key>"); at != text.npos && end - (begin + at) >= 16;
         at = text.find("<key>", at + 1)) {
      const std::string_view prior = Trim(text.substr(0, at));
      if (prior.ends_with("</dict>") || prior.ends_with("</array>")) {
        best = begin + at;
        split->container = kElementDict;
        break;
      }
    }
  }
  if (best == nullptr) return false;
  split->offset = target + static_cast<uint64_t>(best - begin);
  return true;
}

XmlParts::XmlParts(const XmlByteRereader& reread, uint64_t size, unsigned threads,
                   uint64_t leastPerThread, size_t windowBytes, ChangedContainers* changes,
                   uint64_t spanBase) {
  const uint64_t least = std::max<uint64_t>(leastPerThread, 1);
  const uint64_t count = std::min<uint64_t>(threads, size / least);
  if (count < 2) return;
  const size_t scan = static_cast<size_t>(std::clamp<uint64_t>(size / count / 8, 64, 256 << 10));
  // Parts that cannot be given their memory or their thread are not made:
  // the parser of the whole document reads their text itself.
  std::vector<XmlSplit> splits;
  try {
    for (uint64_t k = 1; k < count; ++k) {
      XmlSplit split;
      if (!FindSplit(reread, size / count * k, scan, &split)) continue;
      if (!splits.empty() && split.offset <= splits.back().offset) continue;
      splits.push_back(split);
    }
    parts_.reserve(splits.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t k = 0; k < splits.size(); ++k) {
    if (!StartPart(reread, splits, k, windowBytes, changes, spanBase)) break;
  }
}

bool XmlParts::StartPart(const XmlByteRereader& reread, const std::vector<XmlSplit>& splits,
                         size_t k, size_t windowBytes, ChangedContainers* changes,
                         uint64_t spanBase) {
  try {
    auto part = std::make_unique<Part>();
    Part* p = part.get();
    p->split = splits[k];
    p->next = k + 1 < splits.size() ? splits[k + 1] : XmlSplit{UINT64_MAX, kElementUnknown};
    p->reread = [p, &reread](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
      if (p->stopped.load(std::memory_order_relaxed)) {
        errno = ECANCELED;
        return -1;
      }
      return reread(offset, buffer, capacity);
    };
    p->parser =
        std::make_unique<XmlParser>(&p->reread, p->split.offset, p->split.container, windowBytes);
    if (changes != nullptr) p->parser->KeepSpans(changes, spanBase);
    p->parser->Watch(p->next.offset, p);
    XmlParser* parser = p->parser.get();
    parts_.push_back(std::move(part));
    p->thread = StartThread([parser] {
      const ValueArenaScope arena;
      try {
        parser->Read();
      } catch (const std::bad_alloc&) {
        // The part is not used; the parser of the whole document meets the
        // shortage itself.
      }
    });
  } catch (const std::system_error&) {
    return false;  // no thread: the part is never read, and so never used
  } catch (const std::bad_alloc&) {
    return false;
  }
  started_ = true;
  return true;
}

XmlParts::~XmlParts() {
  for (auto& part : parts_) part->stopped.store(true, std::memory_order_relaxed);
  parts_.clear();
}

void XmlParts::ShareWith(XmlParser* parser) {
  if (!parts_.empty()) parser->Watch(parts_.front()->split.offset, this);
}

// The parser of the whole document is at or past the next part's start, at
// the start of markup: it takes the part over if it is there in the state
// the part assumed and the part got to its end; the part goes either way.
bool XmlParts::Reached(XmlParser* parser) {
  Part& part = *parts_[next_++];
  const bool there =
      parser->offset() == part.split.offset && parser->AmongChildrenOf(part.split.container);
  parser->Watch(next_ < parts_.size() ? parts_[next_]->split.offset : UINT64_MAX, this);
  if (!there) part.stopped.store(true, std::memory_order_relaxed);
  if (part.thread.joinable()) part.thread.join();
  if (there && part.parser->endOffset() != UINT64_MAX) {
    parser->TakeOver(part.parser.get());
    ++taken_;
  }
  part.parser.reset();  // its window and key table, and whatever it read and was not taken
  return true;
}

}  // namespace plisted
