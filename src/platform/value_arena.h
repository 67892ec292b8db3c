// Memory for the values a reader makes. A document of millions of small
// values costs far less when they are carved one after another out of big
// blocks than when each is its own allocation: no per-value bookkeeping,
// fewer pages, neighbours close together. Each block counts the values still
// in it and is given back to the system when its last one goes, so a released
// document leaves nothing behind.
//
// Only values made while a ValueArenaScope is open come from the arena; all
// others use the general allocator. The arena serves one thread: values from
// it are made and released on the thread that reads. Builds with
// AddressSanitizer never use it, so that every value stays a block of its own
// to the sanitizer.
#pragma once

#include <cstddef>

// Values made while one is alive (on this thread) come from the arena.
class ValueArenaScope {
 public:
  ValueArenaScope();
  ~ValueArenaScope();
  ValueArenaScope(const ValueArenaScope&) = delete;
  ValueArenaScope& operator=(const ValueArenaScope&) = delete;
};

// bytes from the arena, or null when no scope is open, the request is big or
// the arena cannot grow (the caller then uses the general allocator).
void* ValueArenaAllocate(size_t bytes);

// Gives back memory from ValueArenaAllocate; false when p is not arena
// memory (the caller frees it itself).
bool ValueArenaFree(void* p);

// Blocks holding at least one value; for tests.
size_t ValueArenaBlocksInUse();
