// For the binary writer only: the memory its steps fill. Memory is one block
// (in huge pages when big), Pile a sequence whose items never move, Texts
// copies of bytes that never move; each frees what it holds when it ends.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plisted::binary {

// Memory, zeroed when asked. A big block is in huge pages where the system
// has them: it is touched all over, and faulting in small pages would cost
// about as much as filling it. Zeroed, it is mapped fresh (zero already);
// else it comes from the allocator, which keeps it for the next write.
class Memory {
 public:
  enum Fill { kAny, kZeroed };
  Memory() = default;
  // bytes of memory, or std::bad_alloc; freed with this.
  explicit Memory(size_t bytes, Fill fill = kAny);
  ~Memory();
  Memory(Memory&& other) noexcept { *this = std::move(other); }
  Memory& operator=(Memory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(mapped_, other.mapped_);
    return *this;
  }
  void* data() const { return data_; }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  void* data_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

// Makes room for bytes more in *text, in huge pages where the system has them
// (a big block faulted in small pages costs about as much as filling it).
void Reserve(std::string* text, size_t bytes);

// Items in order, in blocks that never move: the first holds kFirst items,
// each later one as many as all before it.
template <typename T>
class Pile {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) const {
    const unsigned block = static_cast<unsigned>(std::bit_width(i >> kFirstBits));
    return Items(block)[i - Start(block)];
  }
  void push_back(const T& item) {
    if (tail_ == limit_) Add();
    *tail_++ = item;
    ++size_;
  }
  // visit(item) for each in order.
  template <typename Visit>
  void ForEach(const Visit& visit) const {
    for (unsigned block = 0; block < rooms_.size(); ++block) {
      const std::span<T> items = Block(block);
      for (T& item : items) visit(item);
    }
  }
  // The items of a block; blocks run from 0 to blocks() - 1.
  unsigned blocks() const { return static_cast<unsigned>(rooms_.size()); }
  std::span<T> Block(unsigned block) const {
    const size_t start = Start(block);
    return {Items(block), std::min(size_, start + Capacity(block)) - start};
  }

 private:
  static constexpr unsigned kFirstBits = 10;
  static size_t Start(size_t block) {
    return block == 0 ? 0 : size_t{1} << (kFirstBits + block - 1);
  }
  static size_t Capacity(size_t block) {
    return block == 0 ? size_t{1} << kFirstBits : Start(block);
  }
  T* Items(size_t block) const { return static_cast<T*>(rooms_[block].data()); }
  void Add() {
    const size_t block = rooms_.size();
    rooms_.emplace_back(Capacity(block) * sizeof(T));
    tail_ = Items(block);
    limit_ = tail_ + Capacity(block);
  }
  std::vector<Memory> rooms_;
  T* tail_ = nullptr;   // where the next item goes, in the last block
  T* limit_ = nullptr;  // the end of the last block
  size_t size_ = 0;
};

// Copies of text in blocks that never move, so the bytes of long leaves are
// read in the order they were met rather than all over the tree.
class Texts {
 public:
  // Copies bytes; kept while this lives.
  const char* Copy(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(end_ - at_)) {
      const size_t size =
          std::max(bytes.size(), std::min<size_t>(kMostBlock, kFirstBlock << blocks_.size()));
      blocks_.emplace_back(size);
      at_ = static_cast<char*>(blocks_.back().data());
      end_ = at_ + size;
    }
    char* copy = at_;
    std::memcpy(copy, bytes.data(), bytes.size());
    at_ += bytes.size();
    return copy;
  }

 private:
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kMostBlock = size_t{2} << 20;
  std::vector<Memory> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};
}  // namespace plisted::binary
