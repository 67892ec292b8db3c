// For the binary writer only: the walk cut into shares (a run of the split
// container's slots on a thread each, and the frame around them) and the
// steps that gather, merge and number them. Each step has a share, or a
// range of hashes, on one thread; a later step reads what earlier ones left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/binary_leaves.h"
#include "platform/binary_memory.h"
#include "platform/value.h"

namespace plisted::binary {

// The container whose slots are shared out in runs, one a thread: of the
// containers near the root (the root, and the children of small containers
// in the two levels below it, a few thousand values at most), the one with
// the most slots, when it has kLeastPerRun of them for two runs or more.
constexpr QvIndex kLeastPerRun = 1024;

struct Split {
  QvTypeRef container = nullptr;
  QvIndex slots = 0;
  size_t runs = 0;
};

// Where root is cut for threads threads: no runs for one, or when no
// container near the root is big enough.
Split SplitFor(QvTypeRef root, unsigned threads);

// Events of a share's walk besides a leaf's entry id.
constexpr uint32_t kOpen = 0xFFFFFFFF;
constexpr uint32_t kCloseArray = 0xFFFFFFFE;
constexpr uint32_t kCloseDict = 0xFFFFFFFD;
constexpr uint32_t kRuns = 0xFFFFFFFC;  // in the frame: where the runs stand

// An entry to merge.
struct Bucketed {
  uint64_t hash;
  uint32_t id;
};

// A share of the walk and what each step leaves of it. A share's fields are
// written by the one thread that has it in a step; other threads read them
// only in later steps (the threads of a step have ended before the next).
struct Share {
  bool frame = false;
  QvIndex from = 0, to = 0;  // a run's slots of the split container

  // Gathered:
  Pile<uint32_t> events;  // in walk order: a leaf's entry id, kOpen, kClose..., kRuns
  Pile<Entry> entries;    // the distinct leaves, in the order they first stand
  Texts texts;            // the bytes of its long ones
  std::vector<std::vector<Bucketed>> buckets;  // entries by hash range, to merge
  uint64_t closed = 0;                         // containers closed, the root apart
  // What its objects take: its leaves' objects (those of earlier shares
  // apart, once merged), its containers' heads, and their references.
  uint64_t leafBytes = 0, headBytes = 0, refs = 0;
  // The frame: what it has gathered before the runs.
  uint32_t entriesBefore = 0;
  uint64_t closedBefore = 0;
  uint64_t leafBytesBefore = 0, headBytesBefore = 0, refsBefore = 0;
  bool passed = false;    // past the runs
  std::string splitPath;  // the split container's entry path
  // The first value that cannot be written: the path from the share's start
  // and what is wrong; whether the frame met it after the runs.
  bool failed = false;
  bool failedAfter = false;
  std::string failedAt, failure;

  uint64_t first = 0;             // the place of its first entry among all shares' entries
  std::vector<uint32_t> numbers;  // once numbered, several shares': its entries' numbers

  // Written:
  uint64_t put = 0;               // a run's bytes put
  bool refused = false;           // whether put refused one
  Pile<uint64_t> offsets;         // where its objects start, by number (a run's from its bytes)
  std::vector<uint64_t> topRefs;  // a run's slots of the split container, by number
  uint64_t rootOffset = 0;        // the frame's
};

// A stretch of the walk: a run, or the frame before or after the runs.
struct Segment {
  Share* share;
  uint32_t firstEntry, endEntry;
  uint64_t closed;
  std::vector<uint64_t> fresh;  // by hash range: entries no earlier segment holds
  uint64_t base = 0;            // its first number
  uint64_t objects = 0;
  uint64_t bytes = 0;     // its objects take
  uint64_t byteBase = 0;  // where its bytes stand in the file, for a run
};

// Step 1 for one share: walks it, from root when it is the frame (passing
// over split's slots) or through its slots of split, on ranges hash ranges
// (1 when it is the only share; first is then its first object's number),
// counting what its objects take when sized. False with share->failed and
// what failed set at the first value that cannot be written.
bool Gather(Share* share, QvTypeRef root, QvTypeRef split, size_t ranges, uint64_t first,
            bool sized);

// Step 2 for one range of hashes: each entry in it, in the order of the
// segments, is looked up among those of earlier segments; an entry an
// earlier share holds gets kForeign and that entry's place, and each
// segment's fresh[range] counts the others.
void Merge(std::vector<Share>& shares, std::vector<Segment>& segments, uint32_t range);

// Step 3 for one share: the numbers of the entries it writes, from base (and
// after the runs, in the frame, from after).
void Number(Share* share, uint64_t base, uint64_t after);

// Then the numbers of its entries that an earlier share writes, and the
// number of each entry by its id.
void TakeNumbers(Share* share, const std::vector<Share>& shares);

}  // namespace plisted::binary
