// The gathering of a share walks it with an explicit stack, checks every
// value, and finds its distinct leaves in a table of its own; the merging
// finds, per range of hashes, which shares hold a leaf first.
#include "platform/binary_shares.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/iso_date.h"
#include "platform/walk_path.h"

namespace plisted::binary {

namespace {

// Long leaves up to this many bytes are copied.
constexpr size_t kMostCopied = 4096;

uint64_t WordOf(QvTypeRef value) { return reinterpret_cast<uintptr_t>(value); }

// One open container of a walk: the next child position (slots of a
// dictionary, indices of an array) and where they end.
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  bool dict;
};

// Walks on visit.stack, children in order: visit.Open before a container's
// children, visit.Close after them (the container is off the stack then) and
// visit.Leaf for each leaf in between (a dictionary's key before its value)
// with its type, 0 for a null. From root; or, when visit.stack holds a frame
// already, through its slots (it is not closed). The first time it opens
// skip, visit.Skip() is called and that container's children are passed
// over. Stops at the first call that returns false.
template <typename Visitor>
bool Walk(QvTypeRef root, QvTypeRef skip, Visitor& visit) {
  std::vector<Frame>& stack = visit.stack;
  const QvTypeID arrayType = QvArrayGetTypeID();
  const QvTypeID dictType = QvDictionaryGetTypeID();
  const auto value = [&](QvTypeRef v) {
    const QvTypeID type = v != nullptr ? QvGetTypeID(v) : 0;
    if (type != arrayType && type != dictType) return visit.Leaf(v, type);
    const bool dict = type == dictType;
    stack.push_back({v, 0, dict ? DictionarySlotCount(v) : QvArrayGetCount(v), dict});
    if (!visit.Open(stack.back())) return false;
    if (v == skip) {
      skip = nullptr;
      stack.back().next = stack.back().end;
      visit.Skip();
    }
    return true;
  };
  const size_t floor = stack.size();
  if (floor == 0 && !value(root)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      if (stack.size() == floor) break;
      const Frame done = top;
      stack.pop_back();
      if (!visit.Close(done)) return false;
      continue;
    }
    QvTypeRef child;
    if (top.dict) {
      QvStringRef key;
      if (!DictionaryGetSlot(top.container, top.next++, &key, &child)) continue;
      if (!visit.Leaf(key, kStringType)) return false;
    } else {
      child = QvArrayGetValueAtIndex(top.container, top.next++);
    }
    if (!value(child)) return false;
  }
  return true;
}

// The entry at place among all shares' entries.
Entry& EntryAt(const std::vector<Share>& shares, uint64_t place) {
  size_t s = 0;
  while (place - shares[s].first >= shares[s].entries.size()) ++s;
  return shares[s].entries[place - shares[s].first];
}

uint32_t RangeOf(uint64_t hash, size_t ranges) {
  return static_cast<uint32_t>(((hash >> 16) & 0xFFFF) * ranges >> 16);
}

// Step 1 for one share: the walk that checks its values, finds its distinct
// leaves and notes its events. The only share (with first, the number of its
// first object) numbers its objects as it goes, and notes a leaf by its
// number; each of several notes the entry's id. A leaf waits in a short
// queue before it is looked up, so that its place in the table, and halfway
// there the entry the place holds, are on their way into the cache by then.
class Gatherer {
 public:
  Gatherer(Share* share, size_t ranges, uint64_t first, bool sized)
      : share_(*share), ranges_(ranges), numbered_(ranges == 1), sized_(sized), first_(first) {
    if (!numbered_) share_.buckets.resize(ranges_);
  }

  std::vector<Frame> stack;

  bool Open(const Frame&) {
    share_.events.push_back(kOpen);
    return true;
  }
  bool Close(const Frame& frame) {
    share_.events.push_back(frame.dict ? kCloseDict : kCloseArray);
    if (!share_.frame || !stack.empty()) ++share_.closed;
    if (!sized_) return true;
    const auto count = static_cast<uint64_t>(frame.dict ? QvDictionaryGetCount(frame.container)
                                                        : QvArrayGetCount(frame.container));
    share_.headBytes += HeadSize(count);
    share_.refs += frame.dict ? 2 * count : count;
    return true;
  }
  void Skip() {
    Drain();
    share_.entriesBefore = static_cast<uint32_t>(share_.entries.size());
    share_.closedBefore = share_.closed;
    share_.leafBytesBefore = share_.leafBytes;
    share_.headBytesBefore = share_.headBytes;
    share_.refsBefore = share_.refs;
    share_.splitPath = WalkPath(std::span<const Frame>(stack).first(stack.size() - 1), "");
    share_.passed = true;
    share_.events.push_back(kRuns);
  }
  bool Leaf(QvTypeRef value, QvTypeID type) {
    if (!Writable(value, type)) return Fail(WhyNot(value, type));
    const Seen& seen = seen_[SeenSlot(value)];
    if (seen.value == value) {
      share_.events.push_back(seen.event);
      return true;
    }
    const Key key = KeyOf(value, type);
    const Hot& hot = hot_[HotSlot(key.hash)];
    if (hot.key.hash == key.hash && hot.key.a == key.a && hot.key.b == key.b) {
      share_.events.push_back(hot.event);
      return true;
    }
    table_.Prefetch(key.hash);
    const size_t event = share_.events.size();
    share_.events.push_back(0);  // once looked up
    return Push({key, value, event, share_.closed});
  }
  // Looks up what still waits.
  bool Drain() {
    for (; handled_ < queued_; ++handled_)
      if (!Handle(queue_[handled_ % kQueue])) return false;
    return true;
  }

 private:
  struct Pending {
    Key key;
    QvTypeRef value;
    size_t event;
    uint64_t closed;  // containers closed before it
  };
  static constexpr size_t kQueue = 64;

  bool Push(const Pending& pending) {
    if (queued_ - handled_ == kQueue) {
      if (!Handle(queue_[handled_ % kQueue])) return false;
      ++handled_;
    }
    queue_[queued_++ % kQueue] = pending;
    if (queued_ - handled_ > kQueue / 2) {
      const uint32_t home = table_.AtHome(queue_[(queued_ - kQueue / 2) % kQueue].key.hash);
      if (home != 0) __builtin_prefetch(&share_.entries[home - 1]);
    }
    return true;
  }

  bool Handle(const Pending& pending) {
    Pile<Entry>& entries = share_.entries;
    const size_t count = entries.size();
    if (count == LeafTable::kMostIds) return TooMany();
    const auto fresh = static_cast<uint32_t>(count);
    const uint32_t id = table_.FindOrAdd(pending.key.hash, fresh, [&](uint32_t at) {
      return SameLeaf(entries[at].key, pending.key);
    });
    uint64_t event = id;
    if (id != fresh) {
      if (numbered_) event = entries[id].number;
      hot_[HotSlot(pending.key.hash)] = {pending.key, static_cast<uint32_t>(event)};
    } else {
      Key key = pending.key;
      if (TagOf(key) >= kTagLongString && key.b <= kMostCopied)
        key.a = reinterpret_cast<uintptr_t>(share_.texts.Copy(LongBytes(key)));
      if (sized_) share_.leafBytes += ObjectSize(key);
      if (numbered_) {
        event = first_ + pending.closed + count;
        if (event >= kRuns) return TooMany();
        entries.push_back({key, event});
      } else {
        entries.push_back({key, 0});
        share_.buckets[RangeOf(key.hash, ranges_)].push_back({key.hash, id});
      }
    }
    seen_[SeenSlot(pending.value)] = {pending.value, static_cast<uint32_t>(event)};
    share_.events[pending.event] = static_cast<uint32_t>(event);
    return true;
  }

  bool TooMany() {
    return Fail("more distinct values than " + std::to_string(kRuns - 1) +
                " in the tree, more objects than are numbered");
  }

  bool Fail(const std::string& what) {
    share_.failed = true;
    share_.failedAfter = share_.passed;
    share_.failedAt = WalkPath(std::span<const Frame>(stack), "");
    share_.failure = what;
    return false;
  }

  // As far as the readers take a date.
  static_assert(kMaxDateDistance == 1e14);
  static bool Writable(QvTypeRef value, QvTypeID type) {
    if (type == kStringType || type == kNumberType || type == kDataType ||
        type == QvBooleanGetTypeID())
      return true;
    return type == kDateType && std::fabs(QvDateGetAbsoluteTime(value)) <= kMaxDateDistance;
  }
  // What keeps a leaf that is not writable from being written.
  static std::string WhyNot(QvTypeRef value, QvTypeID type) {
    if (type == kDateType) {
      const QvAbsoluteTime at = QvDateGetAbsoluteTime(value);
      if (!std::isfinite(at)) return "the date is not a finite number";
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", at);
      return std::string("the date ") + number + " is more than 1e14 seconds from 2001-01-01";
    }
    const char* what = value == nullptr                ? "a missing value (null)"
                       : type == QvURLGetTypeID()      ? "a file locator"
                       : type == QvTimeZoneGetTypeID() ? "a time zone"
                                                       : "a value of an unknown kind";
    return std::string(what) + " is not a property-list value";
  }

  // The leaves looked up last, by the value's address: a value met again in
  // a while is found here without its contents, with what its event is.
  struct Seen {
    QvTypeRef value = nullptr;
    uint32_t event = 0;
  };
  static constexpr unsigned kSeenBits = 10;
  static size_t SeenSlot(QvTypeRef value) {
    return static_cast<size_t>((WordOf(value) >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kSeenBits));
  }

  // Leaves met more than once, by their hash: most of a big tree's equal
  // leaves are a few values met over and over, found here without a look
  // in the table.
  struct Hot {
    Key key{0, 0, 0};
    uint32_t event = 0;
  };
  static constexpr unsigned kHotBits = 12;
  static size_t HotSlot(uint64_t hash) { return (hash >> 20) & ((size_t{1} << kHotBits) - 1); }

  Share& share_;
  const size_t ranges_;
  const bool numbered_;
  const bool sized_;  // counts what its objects take
  const uint64_t first_;
  LeafTable table_;
  Pending queue_[kQueue];
  size_t queued_ = 0;   // leaves queued so far
  size_t handled_ = 0;  // of them looked up
  Seen seen_[size_t{1} << kSeenBits];
  std::vector<Hot> hot_ = std::vector<Hot>(size_t{1} << kHotBits);
};

}  // namespace

Split SplitFor(QvTypeRef root, unsigned threads) {
  Split split;
  if (threads < 2 || root == nullptr) return split;
  constexpr size_t kMostLooked = 4096;
  constexpr QvIndex kSmall = 256;
  const QvTypeID dictType = QvDictionaryGetTypeID();
  const QvTypeID arrayType = QvArrayGetTypeID();
  std::vector<std::pair<QvTypeRef, int>> queue{{root, 0}};  // values and their depth
  for (size_t i = 0; i < queue.size(); ++i) {
    const auto [value, depth] = queue[i];
    const QvTypeID type = value != nullptr ? QvGetTypeID(value) : 0;
    if (type != dictType && type != arrayType) continue;
    const QvIndex slots = type == dictType ? DictionarySlotCount(value) : QvArrayGetCount(value);
    if (slots > split.slots) split = {value, slots, 0};
    if (depth == 2 || slots > kSmall) continue;
    for (QvIndex s = 0; s < slots && queue.size() < kMostLooked; ++s) {
      QvTypeRef child = nullptr;
      if (type == arrayType) {
        child = QvArrayGetValueAtIndex(value, s);
      } else if (QvStringRef key; !DictionaryGetSlot(value, s, &key, &child)) {
        continue;
      }
      queue.emplace_back(child, depth + 1);
    }
  }
  split.runs = std::min<size_t>(threads, static_cast<size_t>(split.slots / kLeastPerRun));
  if (split.runs < 2) split = {};
  return split;
}

bool Gather(Share* share, QvTypeRef root, QvTypeRef split, size_t ranges, uint64_t first,
            bool sized) {
  Gatherer gatherer(share, ranges, first, sized);
  if (share->frame) return Walk(root, split, gatherer) && gatherer.Drain();
  gatherer.stack.push_back(
      {split, share->from, share->to, QvGetTypeID(split) == QvDictionaryGetTypeID()});
  return Walk(nullptr, nullptr, gatherer) && gatherer.Drain();
}
void Merge(std::vector<Share>& shares, std::vector<Segment>& segments, uint32_t range) {
  constexpr size_t kAhead = 16;
  size_t most = 0;
  for (const Share& share : shares) most += share.buckets[range].size();
  LeafTable table(most);
  for (Segment& segment : segments) {
    Share& share = *segment.share;
    const std::vector<Bucketed>& bucket = share.buckets[range];
    const auto before = [](const Bucketed& b, uint32_t id) { return b.id < id; };
    const auto from = std::lower_bound(bucket.begin(), bucket.end(), segment.firstEntry, before);
    const auto to = std::lower_bound(from, bucket.end(), segment.endEntry, before);
    const std::span<const Bucketed> mine(from, to);
    uint64_t fresh = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      // The place for an entry a while ahead is fetched, and halfway there
      // the entries to compare when the place holds one of that hash.
      if (i + kAhead < mine.size()) table.Prefetch(mine[i + kAhead].hash);
      if (i + kAhead / 2 < mine.size()) {
        const Bucketed& next = mine[i + kAhead / 2];
        if (const uint32_t home = table.AtHome(next.hash); home != 0) {
          __builtin_prefetch(&EntryAt(shares, home - 1));
          __builtin_prefetch(&share.entries[next.id]);
        }
      }
      const uint32_t id = mine[i].id;
      const auto place = static_cast<uint32_t>(share.first + id);
      const uint32_t found = table.FindOrAdd(mine[i].hash, place, [&](uint32_t at) {
        return SameLeaf(EntryAt(shares, at).key, share.entries[id].key);
      });
      if (found == place) {
        ++fresh;
      } else {
        share.entries[id].number = kForeign | found;
      }
    }
    segment.fresh[range] = fresh;
  }
}

void Number(Share* share, uint64_t base, uint64_t after) {
  uint64_t next = base;
  uint32_t unmet = 0;  // the id of the next entry to stand for the first time
  size_t depth = 0;
  share->events.ForEach([&](uint32_t event) {
    if (event < kRuns) {
      if (event != unmet) return;
      ++unmet;
      Entry& entry = share->entries[event];
      if (entry.number == 0) entry.number = next++;
    } else if (event == kOpen) {
      ++depth;
    } else if (event == kRuns) {
      next = after;
    } else if (--depth > 0 || !share->frame) {
      ++next;
    }
  });
}

void TakeNumbers(Share* share, const std::vector<Share>& shares) {
  std::vector<uint32_t>& numbers = share->numbers;
  numbers.reserve(share->entries.size());
  share->entries.ForEach([&](Entry& entry) {
    if (entry.number & kForeign) {
      entry.number = kForeign | EntryAt(shares, entry.number & ~kForeign).number;
      share->leafBytes -= ObjectSize(entry.key);
    }
    numbers.push_back(static_cast<uint32_t>(entry.number));
  });
}

}  // namespace plisted::binary
