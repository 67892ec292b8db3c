/*
 * Gets and frees the writer's blocks, asking for huge pages from 2 MiB up; mapped_ records whether
 * munmap or free must release a block.
 */
#include "platform/binary_memory.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace plisted::binary {

Memory::Memory(size_t bytes, Fill fill)
    : bytes_(bytes), mapped_(fill == kZeroed && bytes >= kHugePage) {
  if (mapped_) {
    void* mapped =
        mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = mapped == MAP_FAILED ? nullptr : mapped;
  } else if (fill == kZeroed) {
    data_ = std::calloc(bytes_, 1);
  } else if (bytes_ >= kHugePage) {
    // The size is rounded up to a multiple of the alignment: 3 MiB asked takes 4 MiB, while bytes_
    // stays 3 MiB.
    data_ = std::aligned_alloc(kHugePage, (bytes_ + kHugePage - 1) & ~(kHugePage - 1));
  } else {
    data_ = std::malloc(bytes_);
  }
  if (data_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (bytes_ >= kHugePage) madvise(data_, bytes_ & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
}

Memory::~Memory() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
}

void Reserve(std::string* text, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  text->reserve(text->size() + bytes);
#ifdef MADV_HUGEPAGE
  // Only huge pages wholly inside the string's buffer are advised: begin rounds up and end down,
  // so a buffer holding none leaves end <= begin.
  const auto begin = (reinterpret_cast<uintptr_t>(text->data()) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(text->data()) + text->capacity()) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace plisted::binary
