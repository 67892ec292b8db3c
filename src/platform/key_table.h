// Dictionary keys held once per reader: equal keys become one string value.
// Open addressing over a power-of-two array at most half full, placed by the
// process's keyed hash (key_hash.h), one probe in the common case. A table
// holds a reference to each of its keys and is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/key_hash.h"
#include "platform/value.h"

namespace plisted {

namespace key_table_detail {

// Places in the direct-mapped cache in front of a table (see Slots).
inline constexpr unsigned kRecentBits = 10;
inline constexpr size_t kRecentPlaces = size_t{1} << kRecentBits;

// The probing and growing the tables below share. Slot has a hash (where it
// is placed) and a key (null while the slot is free). In front of the
// probing, a direct-mapped cache remembers the slot last found at each of
// kRecentPlaces places, which the caller chooses by a cheap look at what it
// seeks: a hit costs no hash, and keys made to meet at one place only miss.
template <typename Slot>
class Slots {
 public:
  Slots() { recent_.fill(0); }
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

  // The slot last remembered at place (below kRecentPlaces), or null; valid
  // until the next call.
  Slot* Recent(size_t place) {
    const uint32_t at = recent_[place];
    return at != 0 ? &slots_[at - 1] : nullptr;
  }
  // Remembers a filled slot, from Probe or Find, at place.
  void Remember(size_t place, const Slot& slot) {
    recent_[place] = static_cast<uint32_t>(&slot - slots_.data()) + 1;
  }

 private:
  // Doubles the table and places every key again.
  void Enlarge() {
    recent_.fill(0);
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
  std::array<uint32_t, kRecentPlaces> recent_;  // slot + 1, 0 for none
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

// The cache place of a text: its length and its first and last eight bytes
// (or all of it), mixed.
inline size_t RecentPlace(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t a = n, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n - 1]) << 8;
  }
  const uint64_t mixed = (a ^ (b << 29 | b >> 35) ^ (uint64_t{n} << 56)) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(mixed >> (64 - kRecentBits));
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
    const size_t place = key_table_detail::RecentPlace(text);
    if (Slot* seen = slots_.Recent(place); seen != nullptr && SameText(StringView(seen->key), text))
      return *seen;
    const uint64_t hash = HashKeyText(text);
    Slot& slot = slots_.Probe(hash, [hash, text](const Slot& s) {
      return s.hash == hash && SameText(StringView(s.key), text);
    });
    if (!slot.key) {
      slot.key = StringFromValidUTF8(text.data(), text.size());
      slot.hash = hash;
      slots_.Filled();
    }
    slots_.Remember(place, slot);
    return slot;
  }

 private:
  key_table_detail::Slots<Slot> slots_;
};

// Values found by the number of the object they were read from, for a
// format whose values are numbered objects (the binary one): a key or a
// leaf object used again is not decoded again, and is one value.
class ValuesByObject {
 public:
  // The value read from object (borrowed), or null when not known yet.
  QvTypeRef Find(uint64_t object) {
    const size_t place = static_cast<size_t>(object % key_table_detail::kRecentPlaces);
    if (const Slot* seen = slots_.Recent(place); seen != nullptr && seen->object == object)
      return seen->key;
    const Slot* slot =
        slots_.Find(HashKeyNumber(object), [object](const Slot& s) { return s.object == object; });
    if (slot == nullptr) return nullptr;
    slots_.Remember(place, *slot);
    return slot->key;
  }
  // Notes value as object's; takes a reference of its own. object must not
  // be in the table yet.
  void Add(uint64_t object, QvTypeRef value) {
    const uint64_t hash = HashKeyNumber(object);
    Slot& slot = slots_.Probe(hash, [](const Slot&) { return false; });
    slot = {hash, QvRetain(value), object};
    slots_.Filled();
    slots_.Remember(static_cast<size_t>(object % key_table_detail::kRecentPlaces), slot);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    QvTypeRef key = nullptr;  // the value: the name the shared probing knows it by
    uint64_t object = 0;
  };
  key_table_detail::Slots<Slot> slots_;
};

}  // namespace plisted
