#include "platform/value.h"

#include "platform/utf.h"
#include "platform/value_arena.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

enum class Kind : uint8_t { String, Array, Dictionary, Boolean, Number, Date, Data, Opaque };

constexpr uint8_t kHasPrologue = 1;
constexpr uint32_t kImmortal = 0x80000000u;

}  // namespace

struct QvValue {
  uint32_t refs;
  Kind kind;
  uint8_t flags;
  uint8_t small;  // a number's QvNumberType; a boolean's truth
  uint8_t spare;
};

namespace {

// Memory of values and their containers' storage: from the arena while a
// reader fills it, else from the general allocator.
void* AllocateValueMemory(size_t bytes) {
  if (void* p = ValueArenaAllocate(bytes)) return p;
  return ::operator new(bytes);
}

void FreeValueMemory(void* p) {
  if (!ValueArenaFree(p)) ::operator delete(p);
}

template <typename T>
struct ValueAllocator {
  using value_type = T;
  ValueAllocator() = default;
  template <typename U>
  ValueAllocator(const ValueAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateValueMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t) { FreeValueMemory(p); }
  template <typename U>
  bool operator==(const ValueAllocator<U>&) const { return true; }
};

template <typename T>
T* NewValue() {
  return new (AllocateValueMemory(sizeof(T))) T;
}

template <typename T>
void DeleteValue(T* v) {
  v->~T();
  FreeValueMemory(v);
}

struct StringValue : QvValue {
  size_t length;
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

struct ArrayValue : QvValue {
  std::vector<QvValue*, ValueAllocator<QvValue*>> items;
};

// Pairs in insertion order; a removed pair leaves an empty slot (key null)
// until the slots are compacted. Past a few pairs a hash index (open
// addressing, linear probing) maps keys to slots.
struct DictValue : QvValue {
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

// Numbers and dates are 16 bytes each and there are millions of them in a big
// document: they come from a free list carved out of large blocks, which
// saves the allocator's per-block overhead. Blocks are never given back.
class SmallPool {
 public:
  static constexpr size_t kSize = 16;
  void* Allocate() {
    if (free_ == nullptr) Refill();
    Node* n = free_;
    free_ = n->next;
    return n;
  }
  void Free(void* p) {
    Node* n = static_cast<Node*>(p);
    n->next = free_;
    free_ = n;
  }

 private:
  struct Node {
    Node* next;
  };
  void Refill() {
    constexpr size_t kPerBlock = 4096;
    char* block = static_cast<char*>(::operator new(kSize * kPerBlock));
    for (size_t i = kPerBlock; i-- > 0;) Free(block + i * kSize);
  }
  Node* free_ = nullptr;
};

// One free list per thread: readers on several threads never share one. A
// value released on another thread joins that thread's list.
SmallPool& Pool() {
  static thread_local constinit SmallPool pool;
  return pool;
}

struct NumberValue : QvValue {
  union {
    int64_t i;
    uint64_t u;
    double d;
    float f;
  };
};

struct DateValue : QvValue {
  double at;
};

static_assert(sizeof(NumberValue) == SmallPool::kSize && sizeof(DateValue) == SmallPool::kSize);

// Under AddressSanitizer every value gets its own block, so that a use after
// release or a leak is still caught: no pool, as no arena.
#define PLISTED_POOL PLISTED_ARENA

template <typename T>
T* NewSmall() {
  if (void* p = ValueArenaAllocate(sizeof(T))) return new (p) T;
  if (PLISTED_POOL) return new (Pool().Allocate()) T;
  return new T;
}

template <typename T>
void DeleteSmall(T* v) {
  v->~T();
  if (ValueArenaFree(v)) return;
  if (PLISTED_POOL)
    Pool().Free(v);
  else
    ::operator delete(static_cast<void*>(v));
}

struct DataValue : QvValue {
  std::string bytes;
};

struct OpaqueValue : QvValue {
  QvTypeID type;
  void* payload;
  void (*destroy)(void*);
};

constexpr QvTypeID kStringID = 1, kArrayID = 2, kDictionaryID = 3, kBooleanID = 4, kNumberID = 5,
                   kDateID = 6, kDataID = 7, kURLID = 8, kTimeZoneID = 9;

constexpr uint32_t kTombstone = 0xffffffffu;
// Up to this many pairs a dictionary is searched linearly: comparing a few
// dozen short keys costs less than hashing, and the index would cost more
// memory than the pairs.
constexpr size_t kIndexThreshold = 32;

QvValue gTrue = {kImmortal, Kind::Boolean, 0, 1, 0};
QvValue gFalse = {kImmortal, Kind::Boolean, 0, 0, 0};

std::unordered_map<QvValue*, std::string>& Prologues() {
  static auto* map = new std::unordered_map<QvValue*, std::string>();
  return *map;
}

void InitHeader(QvValue* v, Kind kind) {
  v->refs = 1;
  v->kind = kind;
  v->flags = 0;
  v->small = 0;
  v->spare = 0;
}

StringValue* AsString(QvValue* v) { return static_cast<StringValue*>(v); }
ArrayValue* AsArray(QvValue* v) { return static_cast<ArrayValue*>(v); }
DictValue* AsDict(QvValue* v) { return static_cast<DictValue*>(v); }
NumberValue* AsNumber(QvValue* v) { return static_cast<NumberValue*>(v); }

bool Is(QvValue* v, Kind kind) { return v != nullptr && v->kind == kind; }

std::string_view KeyText(QvValue* key) {
  StringValue* s = AsString(key);
  return {s->text(), s->length};
}

size_t HashText(std::string_view text) {
  // FNV-1a over 8-byte words: short keys dominate.
  uint64_t h = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < text.size(); ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
  h ^= h >> 32;
  return static_cast<size_t>(h);
}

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

void IndexSlot(DictValue* d, size_t s) { IndexSlotWithHash(d, s, HashText(KeyText(d->slots[s].key))); }

void RebuildIndex(DictValue* d) {
  d->index.clear();
  d->tombstones = 0;
  if (d->live <= kIndexThreshold) return;
  SizeIndex(d, d->slots.size());
  for (size_t s = 0; s < d->slots.size(); ++s)
    if (d->slots[s].key != nullptr) IndexSlot(d, s);
}

void Compact(DictValue* d) {
  size_t out = 0;
  for (size_t s = 0; s < d->slots.size(); ++s)
    if (d->slots[s].key != nullptr) d->slots[out++] = d->slots[s];
  d->slots.resize(out);
  RebuildIndex(d);
}

// The slot holding key, or -1.
long FindSlot(DictValue* d, std::string_view key) {
  if (d->index.empty()) {
    // Length and first byte settle most misses without a call to memcmp.
    for (size_t s = 0; s < d->slots.size(); ++s) {
      QvValue* k = d->slots[s].key;
      if (k == nullptr) continue;
      StringValue* ks = AsString(k);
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
    // The key's text is read only for an entry whose hash agrees.
    const uint32_t slot = EntrySlot(e);
    if (slot != kTombstone && EntryTagMatches(e, hash) && KeyText(d->slots[slot - 1].key) == KeyText(key))
      return static_cast<long>(slot - 1);
  }
}

void AppendSlot(DictValue* d, QvValue* key, QvValue* value) {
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

void FreeOne(QvValue* v, std::vector<QvValue*>* pending) {
  if (v->flags & kHasPrologue) Prologues().erase(v);
  switch (v->kind) {
    case Kind::String: {
      StringValue* s = AsString(v);
      DeleteValue(s);
      return;
    }
    case Kind::Array: {
      ArrayValue* a = AsArray(v);
      for (QvValue* item : a->items) pending->push_back(item);
      DeleteValue(a);
      return;
    }
    case Kind::Dictionary: {
      DictValue* d = AsDict(v);
      for (auto& slot : d->slots) {
        if (slot.key == nullptr) continue;
        pending->push_back(slot.key);
        pending->push_back(slot.value);
      }
      DeleteValue(d);
      return;
    }
    case Kind::Boolean:
      return;
    case Kind::Number:
      DeleteSmall(AsNumber(v));
      return;
    case Kind::Date:
      DeleteSmall(static_cast<DateValue*>(v));
      return;
    case Kind::Data:
      delete static_cast<DataValue*>(v);
      return;
    case Kind::Opaque: {
      OpaqueValue* o = static_cast<OpaqueValue*>(v);
      if (o->destroy) o->destroy(o->payload);
      delete o;
      return;
    }
  }
}

}  // namespace

// ---- every value ----

QvTypeRef QvRetain(QvTypeRef value) {
  if (value != nullptr && !(value->refs & kImmortal)) value->refs++;
  return value;
}

void QvRelease(QvTypeRef value) {
  if (value == nullptr || (value->refs & kImmortal)) return;
  if (--value->refs != 0) return;
  std::vector<QvValue*> pending;
  FreeOne(value, &pending);
  while (!pending.empty()) {
    QvValue* v = pending.back();
    pending.pop_back();
    if (v->refs & kImmortal) continue;
    if (--v->refs == 0) FreeOne(v, &pending);
  }
}

QvTypeID QvGetTypeID(QvTypeRef value) {
  switch (value->kind) {
    case Kind::String: return kStringID;
    case Kind::Array: return kArrayID;
    case Kind::Dictionary: return kDictionaryID;
    case Kind::Boolean: return kBooleanID;
    case Kind::Number: return kNumberID;
    case Kind::Date: return kDateID;
    case Kind::Data: return kDataID;
    case Kind::Opaque: return static_cast<OpaqueValue*>(value)->type;
  }
  return 0;
}

QvTypeID QvStringGetTypeID() { return kStringID; }
QvTypeID QvArrayGetTypeID() { return kArrayID; }
QvTypeID QvDictionaryGetTypeID() { return kDictionaryID; }
QvTypeID QvBooleanGetTypeID() { return kBooleanID; }
QvTypeID QvNumberGetTypeID() { return kNumberID; }
QvTypeID QvDateGetTypeID() { return kDateID; }
QvTypeID QvDataGetTypeID() { return kDataID; }
QvTypeID QvURLGetTypeID() { return kURLID; }
QvTypeID QvTimeZoneGetTypeID() { return kTimeZoneID; }

namespace {

bool IntegerValue(NumberValue* n, bool* negative, uint64_t* magnitude) {
  switch (n->small) {
    case kQvNumberLongLongType:
      *negative = n->i < 0;
      *magnitude = n->i < 0 ? 0 - static_cast<uint64_t>(n->i) : static_cast<uint64_t>(n->i);
      return true;
    case kQvNumberUInt64Type:
      *negative = false;
      *magnitude = n->u;
      return true;
    default:
      return false;
  }
}

bool NumbersEqual(NumberValue* a, NumberValue* b) {
  bool an, bn;
  uint64_t am, bm;
  const bool ai = IntegerValue(a, &an, &am), bi = IntegerValue(b, &bn, &bm);
  if (ai && bi) return an == bn && am == bm;
  if (ai != bi) return false;
  if (a->small == kQvNumberFloat32Type || b->small == kQvNumberFloat32Type) {
    const float x = a->small == kQvNumberFloat32Type ? a->f : static_cast<float>(a->d);
    const float y = b->small == kQvNumberFloat32Type ? b->f : static_cast<float>(b->d);
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a->d == b->d || (std::isnan(a->d) && std::isnan(b->d));
}

}  // namespace

bool plisted::ValuesEqual(QvTypeRef a, QvTypeRef b) {
  std::vector<std::pair<QvValue*, QvValue*>> stack{{a, b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x == y) continue;
    if (x == nullptr || y == nullptr || x->kind != y->kind) return false;
    switch (x->kind) {
      case Kind::String:
        if (KeyText(x) != KeyText(y)) return false;
        break;
      case Kind::Array: {
        auto& xi = AsArray(x)->items;
        auto& yi = AsArray(y)->items;
        if (xi.size() != yi.size()) return false;
        for (size_t i = 0; i < xi.size(); ++i) stack.push_back({xi[i], yi[i]});
        break;
      }
      case Kind::Dictionary: {
        DictValue* dx = AsDict(x);
        DictValue* dy = AsDict(y);
        if (dx->live != dy->live) return false;
        for (auto& slot : dx->slots) {
          if (slot.key == nullptr) continue;
          long s = FindSlot(dy, KeyText(slot.key));
          if (s < 0) return false;
          stack.push_back({slot.value, dy->slots[s].value});
        }
        break;
      }
      case Kind::Boolean:
        return false;  // two booleans that are not the same value
      case Kind::Number:
        if (!NumbersEqual(AsNumber(x), AsNumber(y))) return false;
        break;
      case Kind::Date: {
        double p = static_cast<DateValue*>(x)->at, q = static_cast<DateValue*>(y)->at;
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
        break;
      }
      case Kind::Data:
        if (static_cast<DataValue*>(x)->bytes != static_cast<DataValue*>(y)->bytes) return false;
        break;
      case Kind::Opaque:
        return false;
    }
  }
  return true;
}

void QvShow(QvTypeRef value) {
  if (value == nullptr) {
    std::fputs("(null)\n", stderr);
    return;
  }
  switch (value->kind) {
    case Kind::String: {
      std::string_view t = KeyText(value);
      std::fwrite(t.data(), 1, t.size(), stderr);
      break;
    }
    case Kind::Array:
      std::fprintf(stderr, "<array of %zu values>", AsArray(value)->items.size());
      break;
    case Kind::Dictionary:
      std::fprintf(stderr, "<dictionary of %zu pairs>", AsDict(value)->live);
      break;
    case Kind::Boolean:
      std::fputs(value->small ? "true" : "false", stderr);
      break;
    case Kind::Number: {
      NumberValue* n = AsNumber(value);
      switch (n->small) {
        case kQvNumberLongLongType: std::fprintf(stderr, "%lld", static_cast<long long>(n->i)); break;
        case kQvNumberUInt64Type: std::fprintf(stderr, "%llu", static_cast<unsigned long long>(n->u)); break;
        case kQvNumberFloat32Type: std::fprintf(stderr, "%.9g", static_cast<double>(n->f)); break;
        default: std::fprintf(stderr, "%.17g", n->d); break;
      }
      break;
    }
    case Kind::Date:
      std::fprintf(stderr, "<date %.17g>", static_cast<DateValue*>(value)->at);
      break;
    case Kind::Data:
      std::fprintf(stderr, "<%zu bytes>", static_cast<DataValue*>(value)->bytes.size());
      break;
    case Kind::Opaque:
      std::fputs("<opaque>", stderr);
      break;
  }
  std::fputc('\n', stderr);
}

// ---- strings ----

bool plisted::IsValidUTF8(const char* bytes, size_t length) {
  return FindInvalidUTF8(bytes, bytes + length) == nullptr;
}

QvStringRef plisted::StringFromValidUTF8(const char* bytes, size_t length) {
  void* block = AllocateValueMemory(sizeof(StringValue) + length + 1);
  StringValue* s = new (block) StringValue;
  InitHeader(s, Kind::String);
  s->length = length;
  if (length) std::memcpy(s->text(), bytes, length);
  s->text()[length] = '\0';
  return s;
}

QvStringRef plisted::StringFromBytes(const char* bytes, size_t length) {
  if (!IsValidUTF8(bytes, length)) return nullptr;
  return StringFromValidUTF8(bytes, length);
}

QvStringRef QvStringCreateWithCString(const char* text, QvStringEncoding) {
  if (text == nullptr) return nullptr;
  return StringFromBytes(text, std::strlen(text));
}

QvStringRef QvStringCreateCopy(QvStringRef string) {
  std::string_view t = KeyText(string);
  return StringFromValidUTF8(t.data(), t.size());
}

bool QvStringGetCString(QvStringRef string, char* buffer, QvIndex bufferSize, QvStringEncoding) {
  std::string_view t = KeyText(string);
  if (bufferSize <= 0 || t.size() + 1 > static_cast<size_t>(bufferSize)) return false;
  std::memcpy(buffer, t.data(), t.size());
  buffer[t.size()] = '\0';
  return true;
}

std::string_view plisted::StringView(QvStringRef string) { return KeyText(string); }

// ---- arrays ----

QvArrayRef QvArrayCreateMutable(QvIndex) {
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, Kind::Array);
  return a;
}

QvArrayRef QvArrayCreateMutableCopy(QvIndex, QvArrayRef array) {
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, Kind::Array);
  a->items = AsArray(array)->items;
  for (QvValue* item : a->items) QvRetain(item);
  return a;
}

QvIndex QvArrayGetCount(QvArrayRef array) { return static_cast<QvIndex>(AsArray(array)->items.size()); }

QvTypeRef QvArrayGetValueAtIndex(QvArrayRef array, QvIndex index) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return items[index];
}

void QvArrayInsertValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) > items.size()) return;
  items.insert(items.begin() + index, QvRetain(value));
}

void QvArrayAppendValue(QvArrayRef array, QvTypeRef value) {
  AsArray(array)->items.push_back(QvRetain(value));
}

void QvArrayRemoveValueAtIndex(QvArrayRef array, QvIndex index) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
  QvValue* old = items[index];
  items.erase(items.begin() + index);
  QvRelease(old);
}

void plisted::ArraySetValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
  QvValue* old = items[index];
  items[index] = QvRetain(value);
  QvRelease(old);
}

QvArrayRef plisted::ArrayFromPairValues(const plisted::Pair* entries, size_t count) {
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, Kind::Array);
  a->items.resize(count);
  for (size_t i = 0; i < count; ++i) a->items[i] = entries[i].value;
  return a;
}

// ---- dictionaries ----

QvDictionaryRef QvDictionaryCreateMutable(QvIndex) {
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, Kind::Dictionary);
  return d;
}

QvDictionaryRef QvDictionaryCreateMutableCopy(QvIndex, QvDictionaryRef dict) {
  DictValue* src = AsDict(dict);
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, Kind::Dictionary);
  d->slots.reserve(src->live);
  for (auto& slot : src->slots) {
    if (slot.key == nullptr) continue;
    d->slots.push_back({QvRetain(slot.key), QvRetain(slot.value)});
  }
  d->live = d->slots.size();
  RebuildIndex(d);
  return d;
}

QvDictionaryRef plisted::DictionaryFromPairs(const plisted::Pair* pairs, size_t count, bool keysDistinct) {
  DictValue* d = NewValue<DictValue>();
  InitHeader(d, Kind::Dictionary);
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
    const long s = hashes.empty() ? FindSlot(d, KeyText(pair.key)) : FindOrIndexSlot(d, pair.key, hashes[i]);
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

QvIndex QvDictionaryGetCount(QvDictionaryRef dict) { return static_cast<QvIndex>(AsDict(dict)->live); }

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
  if (static_cast<size_t>(s) + 1 == d->slots.size()) d->slots.pop_back();
  if (d->slots.size() > 2 * d->live + 8 || (d->index.empty() && d->slots.size() != d->live)) Compact(d);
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

bool plisted::DictionaryGetSlot(QvDictionaryRef dict, QvIndex slot, QvStringRef* key, QvTypeRef* value) {
  auto& slots = AsDict(dict)->slots;
  if (slot < 0 || static_cast<size_t>(slot) >= slots.size() || slots[slot].key == nullptr) return false;
  if (key) *key = slots[slot].key;
  if (value) *value = slots[slot].value;
  return true;
}

// ---- numbers ----

QvNumberRef QvNumberCreate(QvNumberType type, const void* valuePtr) {
  if (valuePtr == nullptr) return nullptr;
  NumberValue* n = NewSmall<NumberValue>();
  InitHeader(n, Kind::Number);
  n->u = 0;
  switch (type) {
    case kQvNumberLongLongType: std::memcpy(&n->i, valuePtr, sizeof n->i); break;
    case kQvNumberUInt64Type:
      std::memcpy(&n->u, valuePtr, sizeof n->u);
      if (n->u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) type = kQvNumberLongLongType;
      break;
    case kQvNumberFloat32Type: std::memcpy(&n->f, valuePtr, sizeof n->f); break;
    case kQvNumberFloat64Type: std::memcpy(&n->d, valuePtr, sizeof n->d); break;
    default:
      DeleteSmall(n);
      return nullptr;
  }
  n->small = static_cast<uint8_t>(type);
  return n;
}

QvNumberType QvNumberGetType(QvNumberRef number) { return static_cast<QvNumberType>(number->small); }

bool QvNumberIsFloatType(QvNumberRef number) {
  return number->small == kQvNumberFloat32Type || number->small == kQvNumberFloat64Type;
}

namespace {

template <typename Int>
Int SaturatingFromDouble(double d, bool* exact) {
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());  // rounds up to 2^k
  if (std::isnan(d)) {
    *exact = false;
    return 0;
  }
  if (d < lo) {
    *exact = false;
    return std::numeric_limits<Int>::min();
  }
  if (d >= hi) {
    *exact = false;
    return std::numeric_limits<Int>::max();
  }
  Int v = static_cast<Int>(d);
  *exact = static_cast<double>(v) == d;
  return v;
}

}  // namespace

bool QvNumberGetValue(QvNumberRef number, QvNumberType type, void* valuePtr) {
  NumberValue* n = AsNumber(number);
  const bool isFloat = QvNumberIsFloatType(number);
  const double asDouble = n->small == kQvNumberFloat32Type   ? static_cast<double>(n->f)
                          : n->small == kQvNumberFloat64Type ? n->d
                          : n->small == kQvNumberUInt64Type  ? static_cast<double>(n->u)
                                                             : static_cast<double>(n->i);
  bool exact = true;
  switch (type) {
    case kQvNumberLongLongType: {
      int64_t v;
      if (isFloat) {
        v = SaturatingFromDouble<int64_t>(asDouble, &exact);
      } else if (n->small == kQvNumberUInt64Type) {
        v = std::numeric_limits<int64_t>::max();
        exact = false;
      } else {
        v = n->i;
      }
      std::memcpy(valuePtr, &v, sizeof v);
      return exact;
    }
    case kQvNumberUInt64Type: {
      uint64_t v;
      if (isFloat) {
        v = SaturatingFromDouble<uint64_t>(asDouble, &exact);
      } else if (n->small == kQvNumberUInt64Type) {
        v = n->u;
      } else if (n->i < 0) {
        v = 0;
        exact = false;
      } else {
        v = static_cast<uint64_t>(n->i);
      }
      std::memcpy(valuePtr, &v, sizeof v);
      return exact;
    }
    case kQvNumberFloat32Type: {
      float v = n->small == kQvNumberFloat32Type ? n->f : static_cast<float>(asDouble);
      std::memcpy(valuePtr, &v, sizeof v);
      return n->small == kQvNumberFloat32Type || static_cast<double>(v) == asDouble;
    }
    case kQvNumberFloat64Type: {
      std::memcpy(valuePtr, &asDouble, sizeof asDouble);
      if (n->small == kQvNumberLongLongType)
        return asDouble < 9223372036854775808.0 && static_cast<int64_t>(asDouble) == n->i;
      if (n->small == kQvNumberUInt64Type)
        return asDouble < 18446744073709551616.0 && static_cast<uint64_t>(asDouble) == n->u;
      return true;
    }
  }
  return false;
}

// ---- booleans ----

const QvBooleanRef kQvBooleanTrue = &gTrue;
const QvBooleanRef kQvBooleanFalse = &gFalse;

bool plisted::BooleanValue(QvBooleanRef boolean) { return boolean == &gTrue; }

// ---- dates ----

QvDateRef QvDateCreate(QvAbsoluteTime at) {
  DateValue* d = NewSmall<DateValue>();
  InitHeader(d, Kind::Date);
  d->at = at;
  return d;
}

QvAbsoluteTime QvDateGetAbsoluteTime(QvDateRef date) { return static_cast<DateValue*>(date)->at; }

// ---- data ----

QvDataRef plisted::DataFromBuffer(std::string&& bytes) {
  DataValue* d = new DataValue;
  InitHeader(d, Kind::Data);
  d->bytes = std::move(bytes);
  return d;
}

QvDataRef QvDataCreate(const uint8_t* bytes, QvIndex length) {
  if (length < 0) return nullptr;
  return DataFromBuffer(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

QvDataRef QvDataCreateCopy(QvDataRef data) {
  return DataFromBuffer(std::string(static_cast<DataValue*>(data)->bytes));
}

const uint8_t* QvDataGetBytePtr(QvDataRef data) {
  return reinterpret_cast<const uint8_t*>(static_cast<DataValue*>(data)->bytes.data());
}

QvIndex QvDataGetLength(QvDataRef data) { return static_cast<QvIndex>(static_cast<DataValue*>(data)->bytes.size()); }

void QvDataGetBytes(QvDataRef data, QvRange range, uint8_t* buffer) {
  const std::string& b = static_cast<DataValue*>(data)->bytes;
  if (range.location < 0 || range.length <= 0 || static_cast<size_t>(range.location) >= b.size()) return;
  size_t n = std::min(static_cast<size_t>(range.length), b.size() - static_cast<size_t>(range.location));
  std::memcpy(buffer, b.data() + range.location, n);
}

// ---- opaque kinds ----

QvTypeRef plisted::OpaqueCreate(QvTypeID type, void* payload, void (*destroy)(void*)) {
  OpaqueValue* o = new OpaqueValue;
  InitHeader(o, Kind::Opaque);
  o->type = type;
  o->payload = payload;
  o->destroy = destroy;
  return o;
}

void* plisted::OpaquePayload(QvTypeRef value) {
  return Is(value, Kind::Opaque) ? static_cast<OpaqueValue*>(value)->payload : nullptr;
}

// ---- prologue ----

void plisted::SetDocumentPrologue(QvTypeRef root, std::string prologue) {
  if (root == nullptr || (root->refs & kImmortal)) return;
  if (prologue.empty()) {
    if (root->flags & kHasPrologue) Prologues().erase(root);
    root->flags &= static_cast<uint8_t>(~kHasPrologue);
    return;
  }
  Prologues()[root] = std::move(prologue);
  root->flags |= kHasPrologue;
}

std::string_view plisted::DocumentPrologue(QvTypeRef root) {
  if (root == nullptr || !(root->flags & kHasPrologue)) return {};
  auto it = Prologues().find(root);
  return it == Prologues().end() ? std::string_view() : std::string_view(it->second);
}
