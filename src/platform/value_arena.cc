#include "platform/value_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/thread_annotations.h"

namespace plisted {

thread_local constinit ValueArenaCursor tValueArenaCursor;
thread_local constinit int tValueArenaScopes = 0;

namespace {

constexpr unsigned kBlockShift = 20;  // 1 MiB blocks
constexpr size_t kBlockBytes = size_t{1} << kBlockShift;
// Address space set aside once, committed only as blocks are written. Past it
// values come from the general allocator.
constexpr size_t kRegionBytes = size_t{16} << 30;
constexpr size_t kRegionBlocks = kRegionBytes / kBlockBytes;
constexpr uint32_t kNoBlock = UINT32_MAX;
// Added to the live count of a block while a thread fills it, so that the
// count cannot reach zero (and the block be given back) before it is left.
constexpr int64_t kBeingFilled = int64_t{1} << 40;

// The values alive in a block are what was carved from it less what was
// given back. A thread's carvings from the block it fills are counted by its
// cursor alone and added when it leaves the block; releases, from any
// thread, are subtracted at once. All of it is set aside with the program
// (no allocation, no destruction), so that neither freeing a value nor
// leaving a block ever needs memory.
struct Arena {
  // Set once, with mutex held, before the first block is handed out.
  std::atomic<char*> base{nullptr};
  // Values alive in each block (atomic: released on any thread).
  std::atomic<int64_t> live[kRegionBlocks] = {};
  std::mutex mutex;
  bool unavailable PLISTED_GUARDED_BY(mutex) = false;  // the region could not be set aside
  uint32_t used PLISTED_GUARDED_BY(mutex) = 0;         // blocks handed out so far
  // Blocks given back, to be used again: the first spareCount of spare.
  uint32_t spareCount PLISTED_GUARDED_BY(mutex) = 0;
  uint32_t spare[kRegionBlocks] PLISTED_GUARDED_BY(mutex) = {};
};

constinit Arena gArena;

Arena& TheArena() { return gArena; }

char* BlockStart(char* base, uint32_t block) { return base + size_t{block} * kBlockBytes; }

void GiveBack(Arena& a, uint32_t block) {
  madvise(BlockStart(a.base.load(std::memory_order_relaxed), block), kBlockBytes, MADV_DONTNEED);
  const std::lock_guard<std::mutex> lock(a.mutex);
  a.spare[a.spareCount++] = block;
}

// Leaves the thread's block, giving it back when nothing in it is alive.
void LeaveCurrent(Arena& a) {
  ValueArenaCursor& cursor = tValueArenaCursor;
  if (cursor.block == kNoBlock) return;
  const uint32_t block = cursor.block;
  const int64_t change = int64_t{cursor.carved} - kBeingFilled;
  cursor = {};
  if (a.live[block].fetch_add(change, std::memory_order_acq_rel) + change == 0) GiveBack(a, block);
}

// Moves the thread on to a fresh block; false when there is none.
bool NextBlock(Arena& a) {
  LeaveCurrent(a);
  uint32_t block;
  char* base;
  {
    const std::lock_guard<std::mutex> lock(a.mutex);
    base = a.base.load(std::memory_order_relaxed);
    if (base == nullptr) {
      if (a.unavailable) return false;
      void* region = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (region == MAP_FAILED) {
        a.unavailable = true;
        return false;
      }
      base = static_cast<char*>(region);
      a.base.store(base, std::memory_order_release);
    }
    if (a.spareCount > 0) {
      block = a.spare[--a.spareCount];
    } else if (a.used < kRegionBlocks) {
      block = a.used++;
    } else {
      return false;
    }
  }
  a.live[block].fetch_add(kBeingFilled, std::memory_order_relaxed);
  ValueArenaCursor& cursor = tValueArenaCursor;
  cursor.block = block;
  cursor.next = BlockStart(base, block);
  cursor.limit = cursor.next + kBlockBytes;
  cursor.carved = 0;
#ifdef MADV_POPULATE_WRITE
  // The whole block will be written: one call maps its pages, rather than
  // one fault for each. When the system has no memory for them, the block is
  // left at once and the value comes from the general allocator, which says
  // so by an exception rather than a fault.
  if (madvise(cursor.next, kBlockBytes, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
    LeaveCurrent(a);
    return false;
  }
#endif
  return true;
}

}  // namespace

ValueArenaScope::ValueArenaScope() { ++tValueArenaScopes; }

ValueArenaScope::~ValueArenaScope() {
  if (--tValueArenaScopes == 0 && PLISTED_ARENA) LeaveCurrent(TheArena());
}

void* ValueArenaAllocateInNewBlock(size_t bytes) {
  if (!NextBlock(TheArena())) return nullptr;
  ValueArenaCursor& cursor = tValueArenaCursor;
  void* p = cursor.next;
  cursor.next += bytes;
  ++cursor.carved;
  return p;
}

bool ValueArenaFree(void* p) {
  if (!PLISTED_ARENA) return false;
  Arena& a = TheArena();
  char* base = a.base.load(std::memory_order_acquire);
  const char* c = static_cast<const char*>(p);
  if (base == nullptr || c < base || c >= base + kRegionBytes) return false;
  const auto block = static_cast<uint32_t>(static_cast<size_t>(c - base) >> kBlockShift);
  if (a.live[block].fetch_sub(1, std::memory_order_acq_rel) == 1) GiveBack(a, block);
  return true;
}

size_t ValueArenaBlocksInUse() {
  Arena& a = TheArena();
  uint32_t used;
  {
    const std::lock_guard<std::mutex> lock(a.mutex);
    used = a.used;
  }
  size_t inUse = 0;
  for (uint32_t block = 0; block < used; ++block) {
    int64_t alive = a.live[block].load(std::memory_order_acquire);
    if (block == tValueArenaCursor.block) alive += tValueArenaCursor.carved;
    if (alive != 0) ++inUse;
  }
  return inUse;
}

}  // namespace plisted
