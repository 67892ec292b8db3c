// What one fuzz input may cost. The memory allocated and still held at any
// moment while it is handled (through malloc or operator new, on any thread)
// stays within a fixed multiple of its size plus kMemoryBase; each target
// names its multiple on the first line of LLVMFuzzerTestOneInput:
//     const fuzzlimits::MemoryBudget budget(size, 256);
// Counted through the sanitizer allocator's hooks. scripts/fuzz.sh reads the
// multiple there and the figures below here, and sets libFuzzer's
// -rss_limit_mb and -timeout from the budget of the largest input it makes.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_report.h"

namespace plisted {

namespace fuzzlimits {

// What any input may hold besides its multiple: the readers' and writers'
// buffers of a megabyte, a save's parts on several threads.
inline constexpr uint64_t kMemoryBase = 16 << 20;
// The time an input is given: its whole budget handled at this rate.
inline constexpr uint64_t kBudgetBytesPerSecond = 4 << 20;
// The process holds this much besides the input being handled (the
// sanitizers' shadow and quarantine, libFuzzer's corpus).
inline constexpr uint64_t kProcessBaseMiB = 1024;

inline std::atomic<int64_t> held{0};  // allocated less freed since the hooks went in
inline std::atomic<int64_t> peak{0};  // the most held since the current input began

inline void CountAllocation(const volatile void*, size_t size) {
  const int64_t now = held.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                      static_cast<int64_t>(size);
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

inline void CountFree(const volatile void* p) {
  held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)),
                 std::memory_order_relaxed);
}

// Installed before main, while the process has one thread, as the allocator
// asks.
inline const bool hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountFree) != 0;

// Measures from its making to its end, and aborts there (so libFuzzer keeps
// the input) when the input held more than perInputByte times its size plus
// kMemoryBase at any moment.
class MemoryBudget {
 public:
  MemoryBudget(size_t inputSize, uint64_t perInputByte)
      : budget_(perInputByte * inputSize + kMemoryBase),
        size_(inputSize),
        start_(held.load(std::memory_order_relaxed)) {
    peak.store(start_, std::memory_order_relaxed);
  }
  ~MemoryBudget() {
    const uint64_t used = static_cast<uint64_t>(peak.load(std::memory_order_relaxed) - start_);
    if (!hooksInstalled || used <= budget_) return;
    AbortOnProblem("an input of " + std::to_string(size_) + " bytes held " + std::to_string(used) +
                   " bytes at once, more than its budget of " + std::to_string(budget_));
  }
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

 private:
  uint64_t budget_;
  size_t size_;
  int64_t start_;
};

}  // namespace fuzzlimits

}  // namespace plisted
