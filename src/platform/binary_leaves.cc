/*
 * Fetches the leaf type ids during static initialization, and rebuilds the leaf table at a new
 * size from its slots alone, without the keys.
 */
#include "platform/binary_leaves.h"

#include <utility>

namespace plisted::binary {

const QvTypeID kStringType = QvStringGetTypeID();
const QvTypeID kNumberType = QvNumberGetTypeID();
const QvTypeID kDateType = QvDateGetTypeID();
const QvTypeID kDataType = QvDataGetTypeID();

void LeafTable::Resize(size_t size) {
  Memory grown(size * sizeof(uint64_t), Memory::kZeroed);
  auto* slots = static_cast<uint64_t*>(grown.data());
  const unsigned bits = static_cast<unsigned>(std::countr_zero(size));
  for (size_t i = 0; i < size_; ++i) {
    const uint64_t slot = slots_[i];
    if (slot == 0) continue;
    // The high half's top bits give the same home as FindOrAdd's hash >> shift_: with 256 slots,
    // >> 24 here equals hash >> 56.
    size_t at = (slot >> 32) >> (32 - bits);
    while (slots[at] != 0) at = (at + 1) & (size - 1);
    slots[at] = slot;
  }
  room_ = std::move(grown);
  slots_ = slots;
  size_ = size;
  shift_ = 64 - bits;
}

}  // namespace plisted::binary
