// Dictionary keys held once per reader: equal keys become one string value.
// Open addressing over a power-of-two array at most half full, one probe in
// the common case. A table holds a reference to each of its keys and is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace plisted {

namespace key_table_detail {

// The probing and growing the tables below share. Slot has a hash (where it
// is placed) and a key (null while the slot is free).
template <typename Slot>
class Slots {
 public:
  Slots() = default;
  ~Slots() {
    for (const Slot& slot : slots_) QvRelease(slot.key);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // The slot of hash that same accepts, else the free slot where it belongs
  // (the caller fills it and calls Filled). Valid until the next call.
  template <typename Same>
  Slot& Probe(uint64_t hash, Same same) {
    if ((count_ + 1) * 2 > slots_.size()) Enlarge();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.key || same(slot)) return slot;
    }
  }
  // The same without making room: null when absent.
  template <typename Same>
  const Slot* Find(uint64_t hash, Same same) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.key) return nullptr;
      if (same(slot)) return &slot;
    }
  }
  void Filled() { ++count_; }

 private:
  // Doubles the table and places every key again.
  void Enlarge() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.key) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].key) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// Whether a and b (n bytes each, n from sizeof(Word) to twice that) are the
// same, compared as a first and a last word that overlap.
template <typename Word>
inline bool SameByWords(const char* a, const char* b, size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace key_table_detail

// Whether a and b hold the same bytes; short texts (most keys) are compared
// with a few word loads that stay within both.
inline bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) return key_table_detail::SameByWords<uint64_t>(a.data(), b.data(), n);
  if (n >= 4 && n < 8) return key_table_detail::SameByWords<uint32_t>(a.data(), b.data(), n);
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// Keys found by their text.
class KeyTable {
 public:
  struct Slot {
    uint64_t hash = 0;
    QvStringRef key = nullptr;  // the table's reference
    // The caller's marks: the XML reader notes the last dictionary the key
    // went into and where, to find a repeated key without a search.
    uint64_t dictionary = 0;
    size_t entry = 0;
  };

  // The slot of text's key, made on first sight (text must be valid UTF-8);
  // valid until the next call.
  Slot& Intern(std::string_view text) {
    const uint64_t hash = Hash(text);
    Slot& slot = slots_.Probe(
        hash, [hash, text](const Slot& s) { return s.hash == hash && SameText(StringView(s.key), text); });
    if (!slot.key) {
      slot.key = StringFromValidUTF8(text.data(), text.size());
      slot.hash = hash;
      slots_.Filled();
    }
    return slot;
  }

 private:
  static uint64_t Hash(std::string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 32;
    }
    // The last bytes, read without a call: by overlapping words, halves or
    // single bytes.
    const size_t left = text.size() - i;
    const char* rest = text.data() + i;
    uint64_t tail = 0;
    if (text.size() >= 8 && left > 0) {
      std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else if (left >= 4) {
      uint32_t a, b;
      std::memcpy(&a, rest, 4);
      std::memcpy(&b, rest + left - 4, 4);
      tail = static_cast<uint64_t>(a) << 32 | b;
    } else if (left > 0) {
      tail = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[left / 2]) << 8 |
             static_cast<uint64_t>(static_cast<unsigned char>(rest[left - 1])) << 16;
    }
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
  }

  key_table_detail::Slots<Slot> slots_;
};

// Keys found by the number of the object they were read from, for a format
// whose keys are numbered objects (the binary one): a key object used again
// is not decoded again.
class KeysByObject {
 public:
  // The key read from object (borrowed), or null when not known yet.
  QvStringRef Find(uint64_t object) const {
    const Slot* slot = slots_.Find(Hash(object), [object](const Slot& s) { return s.object == object; });
    return slot ? slot->key : nullptr;
  }
  // Notes key as object's; takes a reference of its own. object must not
  // be in the table yet.
  void Add(uint64_t object, QvStringRef key) {
    const uint64_t hash = Hash(object);
    Slot& slot = slots_.Probe(hash, [](const Slot&) { return false; });
    slot = {hash, QvRetain(key), object};
    slots_.Filled();
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    QvStringRef key = nullptr;
    uint64_t object = 0;
  };
  static uint64_t Hash(uint64_t object) { return (object * 0x9E3779B97F4A7C15ULL) >> 17; }
  key_table_detail::Slots<Slot> slots_;
};

}  // namespace plisted
