#include "platform/value_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PLISTED_ARENA 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLISTED_ARENA 0
#endif
#endif
#ifndef PLISTED_ARENA
#define PLISTED_ARENA 1
#endif

namespace {

constexpr unsigned kBlockShift = 20;  // 1 MiB blocks
constexpr size_t kBlockBytes = size_t{1} << kBlockShift;
// Address space set aside once, committed only as blocks are written. Past it
// values come from the general allocator.
constexpr size_t kRegionBytes = size_t{16} << 30;
constexpr size_t kRegionBlocks = kRegionBytes / kBlockBytes;
// Bigger requests (the slots of a very large dictionary) are rare and better
// served by the general allocator.
constexpr size_t kLargestRequest = 4096;
constexpr uint32_t kNoBlock = UINT32_MAX;

struct Arena {
  char* base = nullptr;
  bool unavailable = false;      // the region could not be set aside
  std::vector<uint32_t> live;    // values in each block used so far
  std::vector<uint32_t> spare;   // blocks given back, to be used again
  uint32_t current = kNoBlock;   // the block being filled
  char* next = nullptr;
  char* limit = nullptr;
};

Arena& TheArena() {
  static Arena* arena = new Arena();
  return *arena;
}

thread_local int tScopes = 0;

char* BlockStart(const Arena& a, uint32_t block) { return a.base + size_t{block} * kBlockBytes; }

void GiveBack(Arena& a, uint32_t block) {
  madvise(BlockStart(a, block), kBlockBytes, MADV_DONTNEED);
  a.spare.push_back(block);
}

// Moves on to a fresh block; false when there is none.
bool NextBlock(Arena& a) {
  if (a.base == nullptr) {
    if (a.unavailable) return false;
    void* region = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
      a.unavailable = true;
      return false;
    }
    a.base = static_cast<char*>(region);
  }
  if (a.current != kNoBlock && a.live[a.current] == 0) {
    // Everything carved from the full block has gone already: start it over.
    a.next = BlockStart(a, a.current);
    return true;
  }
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
  a.next = BlockStart(a, block);
  a.limit = a.next + kBlockBytes;
#ifdef MADV_POPULATE_WRITE
  // The whole block will be written: one call maps its pages, rather than
  // one fault for each.
  madvise(a.next, kBlockBytes, MADV_POPULATE_WRITE);
#endif
  return true;
}

}  // namespace

ValueArenaScope::ValueArenaScope() { ++tScopes; }

ValueArenaScope::~ValueArenaScope() { --tScopes; }

void* ValueArenaAllocate(size_t bytes) {
  if (!PLISTED_ARENA || tScopes == 0 || bytes > kLargestRequest) return nullptr;
  Arena& a = TheArena();
  bytes = (bytes + 7) & ~size_t{7};
  if (static_cast<size_t>(a.limit - a.next) < bytes && !NextBlock(a)) return nullptr;
  void* p = a.next;
  a.next += bytes;
  a.live[a.current]++;
  return p;
}

bool ValueArenaFree(void* p) {
  if (!PLISTED_ARENA) return false;
  Arena& a = TheArena();
  const char* c = static_cast<const char*>(p);
  if (a.base == nullptr || c < a.base || c >= a.base + kRegionBytes) return false;
  const auto block = static_cast<uint32_t>(static_cast<size_t>(c - a.base) >> kBlockShift);
  if (--a.live[block] == 0 && block != a.current) GiveBack(a, block);
  return true;
}

size_t ValueArenaBlocksInUse() {
  const Arena& a = TheArena();
  size_t used = 0;
  for (size_t block = 0; block < a.live.size(); ++block)
    if (a.live[block] != 0) ++used;
  return used;
}
