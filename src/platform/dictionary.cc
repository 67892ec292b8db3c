// The ordered dictionary: pairs kept in insertion order, found through a
// hash index once there are more than a few.
#include <cstring>
#include <utility>
#include <vector>

#include "platform/key_hash.h"
#include "platform/value.h"
#include "platform/value_layout.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

// Pairs in insertion order; a removed pair leaves an empty slot (key null)
// until the slots are compacted. Past a few pairs a hash index (open
// addressing, linear probing) maps keys to slots.
struct DictValue : ContainerValue {
  struct Slot {
    QvValue* key;
    QvValue* value;
  };
  std::vector<Slot, ValueAllocator<Slot>> slots;
  // 0 empty; else the slot + 1 in the low half (kTombstone: removed) and the
  // key's hash's high half above it, which settles most mismatches without
  // reading the key.
  std::vector<uint64_t, ValueAllocator<uint64_t>> index;
  size_t live = 0;
  size_t tombstones = 0;  // kTombstone entries in index
};

constexpr uint32_t kTombstone = 0xffffffffu;
// Up to this many pairs a dictionary is searched linearly: comparing a few
// dozen short keys costs less than hashing, and the index would cost more
// memory than the pairs.
constexpr size_t kIndexThreshold = 32;

DictValue* AsDict(QvValue* v) { return static_cast<DictValue*>(v); }

size_t HashText(std::string_view text) { return static_cast<size_t>(HashKeyText(text)); }

// An empty index with room for n pairs.
void SizeIndex(DictValue* d, size_t n) {
  size_t size = 16;
  while (size < n * 2 + 2) size <<= 1;
  d->index.assign(size, 0);
  d->tombstones = 0;
}

uint64_t IndexEntry(size_t s, size_t hash) {
  return (static_cast<uint64_t>(hash) >> 32 << 32) | static_cast<uint32_t>(s + 1);
}

uint32_t EntrySlot(uint64_t entry) { return static_cast<uint32_t>(entry); }

bool EntryTagMatches(uint64_t entry, size_t hash) {
  return (entry >> 32) == (static_cast<uint64_t>(hash) >> 32);
}

void IndexSlotWithHash(DictValue* d, size_t s, size_t hash) {
  const size_t mask = d->index.size() - 1;
  size_t h = hash & mask;
  while (d->index[h] != 0) h = (h + 1) & mask;
  d->index[h] = IndexEntry(s, hash);
}

void IndexSlot(DictValue* d, size_t s) {
  IndexSlotWithHash(d, s, HashText(KeyText(d->slots[s].key)));
}

void RebuildIndex(DictValue* d) {
  d->index.clear();
  d->tombstones = 0;
  if (d->live <= kIndexThreshold) return;
  SizeIndex(d, d->slots.size());
  for (size_t s = 0; s < d->slots.size(); ++s)
    if (d->slots[s].key != nullptr) IndexSlot(d, s);
}

void Compact(DictValue* d) {
  // The children's origins, when kept, move with their slots.
  std::vector<uint64_t>* origins = d->record != nullptr ? d->record->origins : nullptr;
  size_t out = 0;
  for (size_t s = 0; s < d->slots.size(); ++s) {
    if (d->slots[s].key == nullptr) continue;
    if (origins != nullptr) (*origins)[out] = (*origins)[s];
    d->slots[out++] = d->slots[s];
  }
  d->slots.resize(out);
  if (origins != nullptr) origins->resize(out);
  RebuildIndex(d);
}

// The slot holding key, or -1.
long FindSlot(DictValue* d, std::string_view key) {
  if (d->index.empty()) {
    // Length and first byte settle most misses without a call to memcmp.
    for (size_t s = 0; s < d->slots.size(); ++s) {
      QvValue* k = d->slots[s].key;
      if (k == nullptr) continue;
      StringValue* ks = static_cast<StringValue*>(k);
      if (ks->length != key.size()) continue;
      if (key.empty() ||
          (ks->text()[0] == key[0] && std::memcmp(ks->text(), key.data(), key.size()) == 0))
        return static_cast<long>(s);
    }
    return -1;
  }
  const size_t mask = d->index.size() - 1;
  const size_t hash = HashText(key);
  for (size_t h = hash & mask;; h = (h + 1) & mask) {
    const uint64_t e = d->index[h];
    if (e == 0) return -1;
    const uint32_t slot = EntrySlot(e);
    if (slot != kTombstone && EntryTagMatches(e, hash) && KeyText(d->slots[slot - 1].key) == key)
      return static_cast<long>(slot - 1);
  }
}

// The slot of an equal key, or -1 after entering key in the index as the
// next slot (which the caller then fills). One hash, one probe sequence.
long FindOrIndexSlot(DictValue* d, QvValue* key, size_t hash) {
  const size_t mask = d->index.size() - 1;
  for (size_t h = hash & mask;; h = (h + 1) & mask) {
    const uint64_t e = d->index[h];
    if (e == 0) {
      d->index[h] = IndexEntry(d->live, hash);
      return -1;
    }
    // The key's text is read only for an entry whose hash agrees, and not
    // at all when it is the same value (a reader's keys often are).
    const uint32_t slot = EntrySlot(e);
    if (slot == kTombstone || !EntryTagMatches(e, hash)) continue;
    QvValue* other = d->slots[slot - 1].key;
    if (other == key || KeyText(other) == KeyText(key)) return static_cast<long>(slot - 1);
  }
}

void AppendSlot(DictValue* d, QvValue* key, QvValue* value) {
  if (auto* origins = OriginsToChange(d, d->slots.size())) origins->push_back(kMadeByCommand);
  QvRetain(key);
  QvRetain(value);
  // Room for a typical small dictionary at once rather than four regrowths on
  // the way.
  if (d->slots.capacity() == 0) d->slots.reserve(16);
  d->slots.push_back({key, value});
  d->live++;
  if (d->index.empty()) {
    if (d->live > kIndexThreshold) RebuildIndex(d);
    return;
  }
  if ((d->slots.size() + d->tombstones) * 2 + 2 > d->index.size()) {
    RebuildIndex(d);
    return;
  }
  IndexSlot(d, d->slots.size() - 1);
}

}  // namespace

bool plisted::DictionaryTakeLastForFree(QvValue* dict, bool linked, QvValue** value) {
  auto& slots = AsDict(dict)->slots;
  if (slots.size() <= (linked ? 1u : 0u)) return false;
  const DictValue::Slot taken = slots[slots.size() - (linked ? 2 : 1)];
  if (linked) slots[slots.size() - 2] = slots.back();
  slots.pop_back();
  QvValue* key = taken.key;
  if (key != nullptr && !(key->refs & kImmortal) && --key->refs == 0) FreeString(key);
  *value = taken.value;
  return true;
}

void plisted::DictionaryPutBackForFree(QvValue* dict, bool linked, QvValue* value) {
  auto& slots = AsDict(dict)->slots;
  slots.push_back({nullptr, value});
  if (linked) std::swap(slots[slots.size() - 1], slots[slots.size() - 2]);
}

void plisted::DictionarySetLinkForFree(QvValue* dict, QvValue* link) {
  AsDict(dict)->slots.push_back({nullptr, link});
}

QvValue* plisted::DictionaryLinkForFree(QvValue* dict) { return AsDict(dict)->slots.back().value; }

void plisted::DictionaryDeleteForFree(QvValue* dict) {
  FreeSourceRecord(AsDict(dict));
  DeleteValue(AsDict(dict));
}

QvDictionaryRef QvDictionaryCreateMutable(QvIndex) {
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, ValueKind::Dictionary);
  return d;
}

QvDictionaryRef QvDictionaryCreateMutableCopy(QvIndex, QvDictionaryRef dict) {
  DictValue* src = AsDict(dict);
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, ValueKind::Dictionary);
  d->slots.reserve(src->live);
  for (auto& slot : src->slots) {
    if (slot.key == nullptr) continue;
    d->slots.push_back({QvRetain(slot.key), QvRetain(slot.value)});
  }
  d->live = d->slots.size();
  RebuildIndex(d);
  return d;
}

QvDictionaryRef plisted::DictionaryFromPairs(const plisted::Pair* pairs, size_t count,
                                             bool keysDistinct) {
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, ValueKind::Dictionary);
  d->slots.resize(count);
  if (keysDistinct) {
    for (size_t i = 0; i < count; ++i) d->slots[i] = {pairs[i].key, pairs[i].value};
    d->live = count;
    RebuildIndex(d);
    return d;
  }
  // Each pair is looked up among those kept so far, through an index sized
  // for all of them when there are many. Their keys are hashed first, in a
  // loop whose reads do not wait on each other, and each probe's place in
  // the index is fetched a few pairs ahead: a big dictionary's keys and
  // index are mostly not in the cache.
  constexpr size_t kAhead = 24;
  std::vector<size_t> hashes;
  if (count > kIndexThreshold) {
    SizeIndex(d, count);
    hashes.resize(count);
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) __builtin_prefetch(pairs[i + kAhead].key);
      hashes[i] = HashText(KeyText(pairs[i].key));
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const Pair& pair = pairs[i];
    if (!hashes.empty() && i + kAhead < count)
      __builtin_prefetch(&d->index[hashes[i + kAhead] & (d->index.size() - 1)]);
    const long s =
        hashes.empty() ? FindSlot(d, KeyText(pair.key)) : FindOrIndexSlot(d, pair.key, hashes[i]);
    if (s >= 0) {
      QvRelease(pair.key);
      QvRelease(d->slots[s].value);
      d->slots[s].value = pair.value;
      continue;
    }
    d->slots[d->live++] = {pair.key, pair.value};
  }
  if (d->live != count) {
    d->slots.resize(d->live);
    d->slots.shrink_to_fit();
    RebuildIndex(d);
  }
  return d;
}

QvIndex QvDictionaryGetCount(QvDictionaryRef dict) {
  return static_cast<QvIndex>(AsDict(dict)->live);
}

QvTypeRef plisted::DictionaryGetValueForText(QvDictionaryRef dict, std::string_view key) {
  DictValue* d = AsDict(dict);
  long s = FindSlot(d, key);
  return s < 0 ? nullptr : d->slots[s].value;
}

QvTypeRef QvDictionaryGetValue(QvDictionaryRef dict, QvStringRef key) {
  if (key == nullptr) return nullptr;
  return DictionaryGetValueForText(dict, KeyText(key));
}

void QvDictionaryAddValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value) {
  DictValue* d = AsDict(dict);
  if (FindSlot(d, KeyText(key)) >= 0) return;
  AppendSlot(d, key, value);
}

bool plisted::DictionaryReplaceValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value) {
  DictValue* d = AsDict(dict);
  long s = FindSlot(d, KeyText(key));
  if (s < 0) return false;
  if (auto* origins = OriginsToChange(d, d->slots.size());
      origins && (*origins)[s] != kMadeByCommand)
    (*origins)[s] |= kReplacedValue;
  QvValue* old = d->slots[s].value;
  d->slots[s].value = QvRetain(value);
  QvRelease(old);
  return true;
}

void plisted::DictionarySetValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value) {
  if (!DictionaryReplaceValue(dict, key, value)) AppendSlot(AsDict(dict), key, value);
}

void QvDictionaryRemoveValue(QvDictionaryRef dict, QvStringRef key) {
  DictValue* d = AsDict(dict);
  if (key == nullptr) return;
  std::string_view text = KeyText(key);
  long s = FindSlot(d, text);
  if (s < 0) return;
  std::vector<uint64_t>* origins = OriginsToChange(d, d->slots.size());
  if (!d->index.empty()) {
    const size_t mask = d->index.size() - 1;
    size_t h = HashText(text) & mask;
    while (EntrySlot(d->index[h]) != static_cast<uint32_t>(s + 1)) h = (h + 1) & mask;
    d->index[h] = kTombstone;
    d->tombstones++;
  }
  QvValue* oldKey = d->slots[s].key;
  QvValue* oldValue = d->slots[s].value;
  d->slots[s] = {nullptr, nullptr};
  d->live--;
  if (origins != nullptr) (*origins)[s] = kMadeByCommand;  // an empty slot's
  if (static_cast<size_t>(s) + 1 == d->slots.size()) {
    d->slots.pop_back();
    if (origins != nullptr) origins->pop_back();
  }
  if (d->slots.size() > 2 * d->live + 8 || (d->index.empty() && d->slots.size() != d->live))
    Compact(d);
  QvRelease(oldKey);
  QvRelease(oldValue);
}

void QvDictionaryGetKeysAndValues(QvDictionaryRef dict, QvTypeRef* keys, QvTypeRef* values) {
  size_t i = 0;
  for (auto& slot : AsDict(dict)->slots) {
    if (slot.key == nullptr) continue;
    if (keys) keys[i] = slot.key;
    if (values) values[i] = slot.value;
    ++i;
  }
}

QvIndex plisted::DictionarySlotCount(QvDictionaryRef dict) {
  return static_cast<QvIndex>(AsDict(dict)->slots.size());
}

bool plisted::DictionaryGetSlot(QvDictionaryRef dict, QvIndex slot, QvStringRef* key,
                                QvTypeRef* value) {
  auto& slots = AsDict(dict)->slots;
  if (slot < 0 || static_cast<size_t>(slot) >= slots.size() || slots[slot].key == nullptr)
    return false;
  if (key) *key = slots[slot].key;
  if (value) *value = slots[slot].value;
  return true;
}
