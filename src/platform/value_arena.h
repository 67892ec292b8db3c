// Memory for the values a reader makes. A document of millions of small
// values costs far less when they are carved one after another out of big
// blocks than when each is its own allocation: no per-value bookkeeping,
// fewer pages, neighbours close together. Each block counts the values still
// in it and is given back to the system when its last one goes, so a released
// document leaves nothing behind.
//
// Only values made while a ValueArenaScope is open come from the arena; all
// others use the general allocator (AllocateValueMemory chooses, for every
// kind but data and opaque values). Each thread carves from a block of its
// own, so readers on several threads never share one; a value may be released
// on any thread. Builds with AddressSanitizer never use the arena, so that
// every value stays a block of its own to the sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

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

namespace plisted {

// Values made while one is alive (on this thread) come from the arena. When
// the thread's last scope closes, its block is left to fill no further.
class ValueArenaScope {
 public:
  ValueArenaScope();
  ~ValueArenaScope();
  ValueArenaScope(const ValueArenaScope&) = delete;
  ValueArenaScope& operator=(const ValueArenaScope&) = delete;
};

// The thread's block being filled: the next free byte, its end and how many
// values were carved from it so far. Only the functions below touch it.
struct ValueArenaCursor {
  char* next = nullptr;
  char* limit = nullptr;
  uint32_t carved = 0;
  uint32_t block = UINT32_MAX;  // none
};
extern thread_local constinit ValueArenaCursor tValueArenaCursor;
extern thread_local constinit int tValueArenaScopes;

// Requests above this size go to the general allocator.
inline constexpr size_t kValueArenaLargest = 4096;

void* ValueArenaAllocateInNewBlock(size_t bytes);

// bytes from the arena, or null when no scope is open, the request is big or
// the arena cannot grow (the caller then uses the general allocator).
inline void* ValueArenaAllocate(size_t bytes) {
  if (!PLISTED_ARENA || tValueArenaScopes == 0 || bytes > kValueArenaLargest) return nullptr;
  bytes = (bytes + 7) & ~size_t{7};
  ValueArenaCursor& cursor = tValueArenaCursor;
  if (static_cast<size_t>(cursor.limit - cursor.next) < bytes)
    return ValueArenaAllocateInNewBlock(bytes);
  void* p = cursor.next;
  cursor.next += bytes;
  ++cursor.carved;
  return p;
}

// Gives back memory from ValueArenaAllocate; false when p is not arena
// memory (the caller frees it itself).
bool ValueArenaFree(void* p);

// Blocks holding at least one value or being filled by a thread; for tests.
size_t ValueArenaBlocksInUse();

// Memory of a value or of a container's storage: from the arena when it gives
// some, else from the general allocator (which throws std::bad_alloc).
// FreeValueMemory takes back either.
inline void* AllocateValueMemory(size_t bytes) {
  if (void* p = ValueArenaAllocate(bytes)) return p;
  return ::operator new(bytes);
}

inline void FreeValueMemory(void* p) {
  if (!ValueArenaFree(p)) ::operator delete(p);
}

// The same memory for the storage of standard containers.
template <typename T>
struct ValueAllocator {
  using value_type = T;
  ValueAllocator() = default;
  template <typename U>
  ValueAllocator(const ValueAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateValueMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t) { FreeValueMemory(p); }
  template <typename U>
  bool operator==(const ValueAllocator<U>&) const {
    return true;
  }
};

}  // namespace plisted
