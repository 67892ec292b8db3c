#include "platform/value_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <vector>

ValueArenaCursor gValueArenaCursor;
thread_local int tValueArenaScopes = 0;

namespace {

constexpr unsigned kBlockShift = 20;  // 1 MiB blocks
constexpr size_t kBlockBytes = size_t{1} << kBlockShift;
// Address space set aside once, committed only as blocks are written. Past it
// values come from the general allocator.
constexpr size_t kRegionBytes = size_t{16} << 30;
constexpr size_t kRegionBlocks = kRegionBytes / kBlockBytes;
constexpr uint32_t kNoBlock = UINT32_MAX;

// The values alive in a block are what was carved from it less what was
// given back; the current block's carvings are counted by the cursor and
// added when it is left, so a block is only given back once it is not the
// current one.
struct Arena {
  std::atomic<char*> base{nullptr};
  bool unavailable = false;     // the region could not be set aside
  std::vector<int64_t> live;    // values in each block used so far
  std::vector<uint32_t> spare;  // blocks given back, to be used again
  uint32_t current = kNoBlock;  // the block being filled
};

Arena& TheArena() {
  static Arena* arena = new Arena();
  return *arena;
}

char* BlockStart(char* base, uint32_t block) { return base + size_t{block} * kBlockBytes; }

void GiveBack(Arena& a, uint32_t block) {
  madvise(BlockStart(a.base.load(std::memory_order_relaxed), block), kBlockBytes, MADV_DONTNEED);
  a.spare.push_back(block);
}

// Leaves the current block, giving it back when nothing in it is alive.
void LeaveCurrent(Arena& a) {
  if (a.current == kNoBlock) return;
  const uint32_t block = a.current;
  a.live[block] += gValueArenaCursor.carved;
  gValueArenaCursor = {};
  a.current = kNoBlock;
  if (a.live[block] == 0) GiveBack(a, block);
}

// Moves on to a fresh block; false when there is none.
bool NextBlock(Arena& a) {
  char* base = a.base.load(std::memory_order_relaxed);
  if (base == nullptr) {
    if (a.unavailable) return false;
    void* region = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
      a.unavailable = true;
      return false;
    }
    base = static_cast<char*>(region);
    a.base.store(base, std::memory_order_relaxed);
  }
  LeaveCurrent(a);
  uint32_t block;
  if (!a.spare.empty()) {
    block = a.spare.back();
    a.spare.pop_back();
  } else if (a.live.size() < kRegionBlocks) {
    block = static_cast<uint32_t>(a.live.size());
    a.live.push_back(0);
  } else {
    return false;
  }
  a.current = block;
  gValueArenaCursor.next = BlockStart(base, block);
  gValueArenaCursor.limit = gValueArenaCursor.next + kBlockBytes;
  gValueArenaCursor.carved = 0;
#ifdef MADV_POPULATE_WRITE
  // The whole block will be written: one call maps its pages, rather than
  // one fault for each.
  madvise(gValueArenaCursor.next, kBlockBytes, MADV_POPULATE_WRITE);
#endif
  return true;
}

}  // namespace

ValueArenaScope::ValueArenaScope() { ++tValueArenaScopes; }

ValueArenaScope::~ValueArenaScope() { --tValueArenaScopes; }

void* ValueArenaAllocateInNewBlock(size_t bytes) {
  if (!NextBlock(TheArena())) return nullptr;
  void* p = gValueArenaCursor.next;
  gValueArenaCursor.next += bytes;
  ++gValueArenaCursor.carved;
  return p;
}

bool ValueArenaFree(void* p) {
  if (!PLISTED_ARENA) return false;
  Arena& a = TheArena();
  char* base = a.base.load(std::memory_order_relaxed);
  const char* c = static_cast<const char*>(p);
  if (base == nullptr || c < base || c >= base + kRegionBytes) return false;
  const auto block = static_cast<uint32_t>(static_cast<size_t>(c - base) >> kBlockShift);
  if (--a.live[block] == 0 && block != a.current) GiveBack(a, block);
  return true;
}

size_t ValueArenaBlocksInUse() {
  const Arena& a = TheArena();
  size_t used = 0;
  for (size_t block = 0; block < a.live.size(); ++block) {
    const int64_t alive = a.live[block] + (block == a.current ? gValueArenaCursor.carved : 0);
    if (alive != 0) ++used;
  }
  return used;
}
