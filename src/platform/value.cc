/*
 * Implements the reference-counted values a property list is made of: creating, reading, comparing
 * and freeing them, and changing arrays. Every value starts with a common header whose kind says
 * which struct it is and whose count QvRetain and QvRelease keep; the release that brings the
 * count to zero frees a leaf directly and a container through FreeTree. Containers may carry a
 * source record, which the array edits here update before they touch the items, so that the origin
 * of each child stays known. Comparing and freeing use loops, not recursion, so a deep tree cannot
 * exhaust the call stack.
 */
#include "platform/value.h"

#include "platform/utf.h"
#include "platform/value_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

// Each item holds one reference to its value. Only while FreeTree runs may the last entry be a
// link to the parent instead, which holds none.
struct ArrayValue : ContainerValue {
  std::vector<QvValue*, ValueAllocator<QvValue*>> items;
};

// The header's small field holds the QvNumberType and so tells which member of the union is in
// use.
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

// Data values, their bytes and opaque values come from the general allocator
// whatever scope is open.
struct DataValue : QvValue {
  std::string bytes;
};

// A value of a kind defined elsewhere: type is what QvGetTypeID reports, and destroy, which may be
// null, gets the payload when the last reference goes.
struct OpaqueValue : QvValue {
  QvTypeID type;
  void* payload;
  void (*destroy)(void*);
};

constexpr QvTypeID kStringID = 1, kArrayID = 2, kDictionaryID = 3, kBooleanID = 4, kNumberID = 5,
                   kDateID = 6, kDataID = 7, kURLID = 8, kTimeZoneID = 9;

// The two booleans are static and immortal: retain and release leave them alone, and code tells
// them apart by address.
QvValue gTrue = {kImmortal, ValueKind::Boolean, 1, {0, 0}};
QvValue gFalse = {kImmortal, ValueKind::Boolean, 0, {0, 0}};

ArrayValue* AsArray(QvValue* v) { return static_cast<ArrayValue*>(v); }
NumberValue* AsNumber(QvValue* v) { return static_cast<NumberValue*>(v); }

bool Is(QvValue* v, ValueKind kind) { return v != nullptr && v->kind == kind; }

bool IsContainer(QvValue* v) {
  return v->kind == ValueKind::Array || v->kind == ValueKind::Dictionary;
}

// Does not release the items: by now they have been taken out, or the one left is a link that
// holds no reference.
void DeleteArray(QvValue* v) {
  FreeSourceRecord(AsArray(v));
  DeleteValue(AsArray(v));
}

// Frees a leaf whose count reached zero.
void FreeLeaf(QvValue* v) {
  switch (v->kind) {
    case ValueKind::String:
      FreeString(v);
      return;
    case ValueKind::Number:
      DeleteValue(AsNumber(v));
      return;
    case ValueKind::Date:
      DeleteValue(static_cast<DateValue*>(v));
      return;
    case ValueKind::Data:
      delete static_cast<DataValue*>(v);
      return;
    case ValueKind::Opaque: {
      OpaqueValue* o = static_cast<OpaqueValue*>(v);
      if (o->destroy) o->destroy(o->payload);
      delete o;
      return;
    }
    // Booleans are immortal and containers go through FreeTree, so there is nothing to free here.
    case ValueKind::Boolean:
    case ValueKind::Array:
    case ValueKind::Dictionary:
      return;
  }
}

// The container steps of freeing a tree (see value_layout.h), for both kinds.
bool TakeLast(QvValue* c, bool linked, QvValue** child) {
  // With linked set, the last entry is the link to the parent and stays last: [a, b, link] hands
  // out b and becomes [a, link]. False means that no child is left, though the link may be.
  if (c->kind == ValueKind::Dictionary) return DictionaryTakeLastForFree(c, linked, child);
  auto& items = AsArray(c)->items;
  if (items.size() <= (linked ? 1u : 0u)) return false;
  *child = items[items.size() - (linked ? 2 : 1)];
  if (linked) items[items.size() - 2] = items.back();
  items.pop_back();
  return true;
}

void PutBack(QvValue* c, bool linked, QvValue* child) {
  if (c->kind == ValueKind::Dictionary) return DictionaryPutBackForFree(c, linked, child);
  auto& items = AsArray(c)->items;
  items.push_back(child);  // in the room a taken child left: no allocation
  // Keeps the link last: [a, link] with x put back is [a, link, x] and then [a, x, link].
  if (linked) std::swap(items[items.size() - 1], items[items.size() - 2]);
}

// Frees root, whose count reached zero, and every value only it held.
// Children are taken from each container's end; a container that dies so
// is emptied next, keeping its parent as a link in its own last entry (its
// own last child moves to the parent, in the room the container left), and
// the parent is taken up again when it is empty. So freeing needs no memory,
// whatever the tree's depth or width, and cannot fail for want of it.
void FreeTree(QvValue* root) {
  // For root = [a, [b, c]]: the inner array is taken out, c moves to root, and the inner array
  // becomes [b, root]. Then b is freed, the inner array is deleted, and root is taken up again as
  // [a, c].
  QvValue* current = root;
  for (;;) {
    // Every container but root is entered through a parent and so carries a link.
    const bool linked = current != root;
    QvValue* child = nullptr;
    if (!TakeLast(current, linked, &child)) {
      QvValue* parent = nullptr;
      if (current->kind == ValueKind::Dictionary) {
        // The link has to be read before the container that stores it is deleted.
        if (linked) parent = DictionaryLinkForFree(current);
        DictionaryDeleteForFree(current);
      } else {
        if (linked) parent = AsArray(current)->items.back();
        DeleteArray(current);
      }
      // Only root has no parent, so the whole tree is done.
      if (parent == nullptr) return;
      current = parent;
      continue;
    }
    // Drops the reference the container held. A child that is still held elsewhere lives on, and
    // its own children are not touched.
    if (child == nullptr || (child->refs & kImmortal) || --child->refs != 0) continue;
    if (!IsContainer(child)) {
      FreeLeaf(child);
      continue;
    }
    // The child's last entry makes way for the link.
    QvValue* last = nullptr;
    // An empty container has no entry to give up for the link, so it is deleted on the spot.
    if (!TakeLast(child, false, &last)) {
      if (child->kind == ValueKind::Dictionary) {
        DictionaryDeleteForFree(child);
      } else {
        DeleteArray(child);
      }
      continue;
    }
    // last still has its reference: it only changes its holder, and is dropped when current is
    // taken up again.
    if (last != nullptr) PutBack(current, linked, last);
    if (child->kind == ValueKind::Dictionary) {
      DictionarySetLinkForFree(child, current);
    } else {
      // Fits in the room that last left, so the vector does not grow.
      AsArray(child)->items.push_back(current);
    }
    current = child;
  }
}

}  // namespace

// ---- every value ----

QvTypeRef QvRetain(QvTypeRef value) {
  // Null passes through, so a value can be retained and stored in one expression without a test.
  if (value != nullptr && !(value->refs & kImmortal)) value->refs++;
  return value;
}

void QvRelease(QvTypeRef value) {
  if (value == nullptr || (value->refs & kImmortal)) return;
  if (--value->refs != 0) return;
  if (IsContainer(value)) {
    FreeTree(value);
  } else {
    FreeLeaf(value);
  }
}

// Unlike QvRetain and QvRelease, this needs a value that is not null.
QvTypeID QvGetTypeID(QvTypeRef value) {
  switch (value->kind) {
    case ValueKind::String:
      return kStringID;
    case ValueKind::Array:
      return kArrayID;
    case ValueKind::Dictionary:
      return kDictionaryID;
    case ValueKind::Boolean:
      return kBooleanID;
    case ValueKind::Number:
      return kNumberID;
    case ValueKind::Date:
      return kDateID;
    case ValueKind::Data:
      return kDataID;
    case ValueKind::Opaque:
      // Opaque values share one ValueKind, so the type given to OpaqueCreate is what tells them
      // apart.
      return static_cast<OpaqueValue*>(value)->type;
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

// Splits an integer into sign and magnitude, so that signed and unsigned numbers can be compared
// without a conversion that overflows. The subtraction from 0 is unsigned, so even the least
// int64_t works: its magnitude is 9223372036854775808. For a real it returns false and sets
// neither output.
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
  // An integer never equals a real, so 1 and 1.0 differ.
  if (ai != bi) return false;
  // If either side has 32 bits, both are compared at that precision: the 64-bit 0.1 equals the
  // 32-bit 0.1, though widening the latter would give another number.
  if (a->small == kQvNumberFloat32Type || b->small == kQvNumberFloat32Type) {
    const float x = a->small == kQvNumberFloat32Type ? a->f : static_cast<float>(a->d);
    const float y = b->small == kQvNumberFloat32Type ? b->f : static_cast<float>(b->d);
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  // NaN equals NaN here, unlike with ==, so that a tree holding one equals its copy.
  return a->d == b->d || (std::isnan(a->d) && std::isnan(b->d));
}

}  // namespace

bool plisted::ValuesEqual(QvTypeRef a, QvTypeRef b) {
  // Pairs still to be compared. The order in which they are taken does not matter, as one
  // difference settles the answer.
  std::vector<std::pair<QvValue*, QvValue*>> stack{{a, b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // The same value on both sides needs no walk, which also settles two nulls and shared
    // subtrees.
    if (x == y) continue;
    if (x == nullptr || y == nullptr || x->kind != y->kind) return false;
    switch (x->kind) {
      case ValueKind::String:
        if (KeyText(x) != KeyText(y)) return false;
        break;
      case ValueKind::Array: {
        auto& xi = AsArray(x)->items;
        auto& yi = AsArray(y)->items;
        if (xi.size() != yi.size()) return false;
        for (size_t i = 0; i < xi.size(); ++i) stack.push_back({xi[i], yi[i]});
        break;
      }
      case ValueKind::Dictionary: {
        // With equal counts it is enough to find each key of x in y; the order of the pairs plays
        // no part.
        if (QvDictionaryGetCount(x) != QvDictionaryGetCount(y)) return false;
        const QvIndex slots = DictionarySlotCount(x);
        for (QvIndex slot = 0; slot < slots; ++slot) {
          QvStringRef key = nullptr;
          QvTypeRef value = nullptr;
          // A slot may be without a pair, which is why slots are counted apart from pairs.
          if (!DictionaryGetSlot(x, slot, &key, &value)) continue;
          QvTypeRef other = DictionaryGetValueForText(y, KeyText(key));
          if (other == nullptr) return false;
          stack.push_back({value, other});
        }
        break;
      }
      case ValueKind::Boolean:
        return false;  // two booleans that are not the same value
      case ValueKind::Number:
        if (!NumbersEqual(AsNumber(x), AsNumber(y))) return false;
        break;
      case ValueKind::Date: {
        double p = static_cast<DateValue*>(x)->at, q = static_cast<DateValue*>(y)->at;
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
        break;
      }
      case ValueKind::Data:
        if (static_cast<DataValue*>(x)->bytes != static_cast<DataValue*>(y)->bytes) return false;
        break;
      case ValueKind::Opaque:
        // What a payload holds is unknown here, so an opaque value equals only itself, and that
        // case was passed above.
        return false;
    }
  }
  return true;
}

// Prints one line to stderr. Containers show only their size, so the output stays short whatever
// the tree.
void QvShow(QvTypeRef value) {
  if (value == nullptr) {
    std::fputs("(null)\n", stderr);
    return;
  }
  switch (value->kind) {
    case ValueKind::String: {
      std::string_view t = KeyText(value);
      // Written by length, so a zero byte inside the text does not cut it short.
      std::fwrite(t.data(), 1, t.size(), stderr);
      break;
    }
    case ValueKind::Array:
      std::fprintf(stderr, "<array of %zu values>", AsArray(value)->items.size());
      break;
    case ValueKind::Dictionary:
      std::fprintf(stderr, "<dictionary of %zu pairs>",
                   static_cast<size_t>(QvDictionaryGetCount(value)));
      break;
    case ValueKind::Boolean:
      std::fputs(value->small ? "true" : "false", stderr);
      break;
    case ValueKind::Number: {
      NumberValue* n = AsNumber(value);
      switch (n->small) {
        case kQvNumberLongLongType:
          std::fprintf(stderr, "%lld", static_cast<long long>(n->i));
          break;
        case kQvNumberUInt64Type:
          std::fprintf(stderr, "%llu", static_cast<unsigned long long>(n->u));
          break;
        case kQvNumberFloat32Type:
          // Nine significant digits tell any two 32-bit reals apart, and the seventeen below do so
          // for 64-bit ones.
          std::fprintf(stderr, "%.9g", static_cast<double>(n->f));
          break;
        default:
          std::fprintf(stderr, "%.17g", n->d);
          break;
      }
      break;
    }
    case ValueKind::Date:
      std::fprintf(stderr, "<date %.17g>", static_cast<DateValue*>(value)->at);
      break;
    case ValueKind::Data:
      std::fprintf(stderr, "<%zu bytes>", static_cast<DataValue*>(value)->bytes.size());
      break;
    case ValueKind::Opaque:
      std::fputs("<opaque>", stderr);
      break;
  }
  std::fputc('\n', stderr);
}

// ---- strings ----

bool plisted::IsValidUTF8(const char* bytes, size_t length) {
  return FindInvalidUTF8(bytes, bytes + length) == nullptr;
}

// The caller vouches for the encoding; StringFromBytes is the way in for bytes that have not been
// checked.
QvStringRef plisted::StringFromValidUTF8(const char* bytes, size_t length) {
  // Header and text share one block, with one byte more for the closing zero.
  void* block = AllocateValueMemory(sizeof(StringValue) + length + 1);
  StringValue* s = new (block) StringValue;
  InitHeader(s, ValueKind::String);
  s->length = length;
  // An empty string may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(s->text(), bytes, length);
  s->text()[length] = '\0';
  return s;
}

QvStringRef plisted::StringFromBytes(const char* bytes, size_t length) {
  // Malformed text is refused with null, not repaired.
  if (!IsValidUTF8(bytes, length)) return nullptr;
  return StringFromValidUTF8(bytes, length);
}

QvStringRef QvStringCreateWithCString(const char* text, QvStringEncoding) {
  if (text == nullptr) return nullptr;
  // The encoding argument is ignored: text is always taken as UTF-8.
  return StringFromBytes(text, std::strlen(text));
}

QvStringRef QvStringCreateCopy(QvStringRef string) {
  std::string_view t = KeyText(string);
  // The text was checked when the first string was made, so it is not checked again.
  return StringFromValidUTF8(t.data(), t.size());
}

bool QvStringGetCString(QvStringRef string, char* buffer, QvIndex bufferSize, QvStringEncoding) {
  std::string_view t = KeyText(string);
  // The closing zero needs room too: five bytes of text need a buffer of six. When it is too small
  // nothing is written.
  if (bufferSize <= 0 || t.size() + 1 > static_cast<size_t>(bufferSize)) return false;
  std::memcpy(buffer, t.data(), t.size());
  buffer[t.size()] = '\0';
  return true;
}

std::string_view plisted::StringView(QvStringRef string) { return KeyText(string); }

// ---- arrays ----

QvArrayRef QvArrayCreateMutable(QvIndex) {
  // The capacity argument is ignored; the items grow as they are added.
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, ValueKind::Array);
  return a;
}

QvArrayRef QvArrayCreateMutableCopy(QvIndex, QvArrayRef array) {
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, ValueKind::Array);
  // A shallow copy: both arrays share the children, so each child gains a reference for the new
  // holder.
  a->items = AsArray(array)->items;
  for (QvValue* item : a->items) QvRetain(item);
  return a;
}

QvIndex QvArrayGetCount(QvArrayRef array) {
  return static_cast<QvIndex>(AsArray(array)->items.size());
}

QvTypeRef QvArrayGetValueAtIndex(QvArrayRef array, QvIndex index) {
  auto& items = AsArray(array)->items;
  // An index out of range gives null. The result is not retained, so a caller that keeps it past
  // the array's life must retain it.
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return items[index];
}

void QvArrayInsertValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value) {
  auto& items = AsArray(array)->items;
  // An index equal to the size is allowed and appends.
  if (index < 0 || static_cast<size_t>(index) > items.size()) return;
  // Comes before the insert because the first change builds the origins from the count of children
  // as it was. Inserting at 1 into three untouched items turns 0, 1, 2 into 0, kMadeByCommand, 1,
  // 2.
  if (auto* origins = OriginsToChange(array, items.size()))
    origins->insert(origins->begin() + index, kMadeByCommand);
  items.insert(items.begin() + index, QvRetain(value));
}

void QvArrayAppendValue(QvArrayRef array, QvTypeRef value) {
  auto& items = AsArray(array)->items;
  // As in the insert, the size passed must be the one before the change.
  if (auto* origins = OriginsToChange(array, items.size())) origins->push_back(kMadeByCommand);
  items.push_back(QvRetain(value));
}

void QvArrayRemoveValueAtIndex(QvArrayRef array, QvIndex index) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
  // Removing item 1 of three untouched ones leaves the origins 0, 2, so the later item still
  // points to its place in the source.
  if (auto* origins = OriginsToChange(array, items.size()))
    origins->erase(origins->begin() + index);
  QvValue* old = items[index];
  items.erase(items.begin() + index);
  // Released last, when the array no longer shows the value, since this may free it and run an
  // opaque value's destroy.
  QvRelease(old);
}

void plisted::ArraySetValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value) {
  auto& items = AsArray(array)->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return;
  // The flag is added to the origin, which goes on saying which source child stood here. An item
  // made by a command has no such child and keeps its mark.
  if (auto* origins = OriginsToChange(array, items.size());
      origins && (*origins)[index] != kMadeByCommand)
    (*origins)[index] |= kReplacedValue;
  QvValue* old = items[index];
  // The new value is retained before the old one is released: if both are the same value and the
  // array holds its only reference, the other order would free it.
  items[index] = QvRetain(value);
  QvRelease(old);
}

// Takes over one reference to each value, as nothing is retained here; the keys are not used and
// remain the caller's concern.
QvArrayRef plisted::ArrayFromPairValues(const plisted::Pair* entries, size_t count) {
  ArrayValue* a = NewValue<ArrayValue>();
  InitHeader(a, ValueKind::Array);
  a->items.resize(count);
  for (size_t i = 0; i < count; ++i) a->items[i] = entries[i].value;
  return a;
}

// ---- numbers ----

QvNumberRef QvNumberCreate(QvNumberType type, const void* valuePtr) {
  if (valuePtr == nullptr) return nullptr;
  NumberValue* n = NewValue<NumberValue>();
  InitHeader(n, ValueKind::Number);
  // Clears all eight bytes, since a 32-bit real fills only half of the union.
  n->u = 0;
  switch (type) {
    case kQvNumberLongLongType:
      std::memcpy(&n->i, valuePtr, sizeof n->i);
      break;
    case kQvNumberUInt64Type:
      std::memcpy(&n->u, valuePtr, sizeof n->u);
      // An unsigned number that fits int64_t is stored as signed: 5 becomes kQvNumberLongLongType,
      // 9223372036854775808 stays unsigned. QvNumberGetValue relies on a stored unsigned number
      // being too large for int64_t.
      if (n->u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        type = kQvNumberLongLongType;
      break;
    case kQvNumberFloat32Type:
      std::memcpy(&n->f, valuePtr, sizeof n->f);
      break;
    case kQvNumberFloat64Type:
      std::memcpy(&n->d, valuePtr, sizeof n->d);
      break;
    default:
      // The type was not one of the four, so the half-made number is given back; it has no other
      // holder yet.
      DeleteValue(n);
      return nullptr;
  }
  n->small = static_cast<uint8_t>(type);
  return n;
}

QvNumberType QvNumberGetType(QvNumberRef number) {
  return static_cast<QvNumberType>(number->small);
}

bool QvNumberIsFloatType(QvNumberRef number) {
  return number->small == kQvNumberFloat32Type || number->small == kQvNumberFloat64Type;
}

namespace {

// Converts a real to Int, clamping what is out of range to the nearest end. exact says whether the
// result equals d: 2.5 gives 2 and false.
template <typename Int>
Int SaturatingFromDouble(double d, bool* exact) {
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());  // rounds up to 2^k
  // Tested first because NaN fails both range checks below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(d)) {
    *exact = false;
    return 0;
  }
  if (d < lo) {
    *exact = false;
    return std::numeric_limits<Int>::min();
  }
  // hi itself is out of range, being 2^63 for int64_t and 2^64 for uint64_t, hence >= here but <
  // at the lower end.
  if (d >= hi) {
    *exact = false;
    return std::numeric_limits<Int>::max();
  }
  Int v = static_cast<Int>(d);
  *exact = static_cast<double>(v) == d;
  return v;
}

}  // namespace

// Stores the number converted to type and returns whether the conversion kept its value. The
// nearest fit is stored even when the answer is false; only an unknown type leaves valuePtr
// untouched.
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
        // QvNumberCreate keeps a number unsigned only above the int64_t maximum, so this case
        // always clamps.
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
        // A negative number has no unsigned form and clamps to zero.
        v = 0;
        exact = false;
      } else {
        v = static_cast<uint64_t>(n->i);
      }
      std::memcpy(valuePtr, &v, sizeof v);
      return exact;
    }
    case kQvNumberFloat32Type: {
      // A stored 32-bit real is copied as it is, without the way through double.
      float v = n->small == kQvNumberFloat32Type ? n->f : static_cast<float>(asDouble);
      std::memcpy(valuePtr, &v, sizeof v);
      return n->small == kQvNumberFloat32Type || static_cast<double>(v) == asDouble;
    }
    case kQvNumberFloat64Type: {
      std::memcpy(valuePtr, &asDouble, sizeof asDouble);
      // Converts back to see whether the integer survived: 9007199254740993 becomes
      // 9007199254740992 and gives false. The bound is tested first because the greatest int64_t
      // rounds up to 2^63, which cannot be cast back; the unsigned case below does the same with
      // 2^64.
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

// Compares addresses, so anything but the one true value, null included, counts as false.
bool plisted::BooleanValue(QvBooleanRef boolean) { return boolean == &gTrue; }

// ---- dates ----

QvDateRef QvDateCreate(QvAbsoluteTime at) {
  DateValue* d = NewValue<DateValue>();
  InitHeader(d, ValueKind::Date);
  d->at = at;
  return d;
}

QvAbsoluteTime QvDateGetAbsoluteTime(QvDateRef date) { return static_cast<DateValue*>(date)->at; }

// ---- data ----

QvDataRef plisted::DataFromBuffer(std::string&& bytes) {
  // Plain new, to match the plain delete in FreeLeaf; a Data value must not come from NewValue.
  DataValue* d = new DataValue;
  InitHeader(d, ValueKind::Data);
  d->bytes = std::move(bytes);
  return d;
}

QvDataRef QvDataCreate(const uint8_t* bytes, QvIndex length) {
  if (length < 0) return nullptr;
  return DataFromBuffer(
      std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

QvDataRef QvDataCreateCopy(QvDataRef data) {
  return DataFromBuffer(std::string(static_cast<DataValue*>(data)->bytes));
}

const uint8_t* QvDataGetBytePtr(QvDataRef data) {
  // Points into the value's own buffer, so it is good only as long as the data lives.
  return reinterpret_cast<const uint8_t*>(static_cast<DataValue*>(data)->bytes.data());
}

QvIndex QvDataGetLength(QvDataRef data) {
  return static_cast<QvIndex>(static_cast<DataValue*>(data)->bytes.size());
}

void QvDataGetBytes(QvDataRef data, QvRange range, uint8_t* buffer) {
  const std::string& b = static_cast<DataValue*>(data)->bytes;
  // A range that starts at or past the end copies nothing, and the caller is not told.
  if (range.location < 0 || range.length <= 0 || static_cast<size_t>(range.location) >= b.size())
    return;
  // Cuts the range at the end of the data: location 6 and length 10 in 8 bytes copy 2, and the
  // rest of buffer keeps what it held.
  size_t n =
      std::min(static_cast<size_t>(range.length), b.size() - static_cast<size_t>(range.location));
  std::memcpy(buffer, b.data() + range.location, n);
}

// ---- opaque kinds ----

QvTypeRef plisted::OpaqueCreate(QvTypeID type, void* payload, void (*destroy)(void*)) {
  OpaqueValue* o = new OpaqueValue;
  InitHeader(o, ValueKind::Opaque);
  o->type = type;
  // The value takes charge of the payload; FreeLeaf hands it to destroy.
  o->payload = payload;
  o->destroy = destroy;
  return o;
}

void* plisted::OpaquePayload(QvTypeRef value) {
  // Null for any other kind and for a null value, so a caller can test the kind and fetch the
  // payload in one call.
  return Is(value, ValueKind::Opaque) ? static_cast<OpaqueValue*>(value)->payload : nullptr;
}

// ---- source records ----

bool ChangedContainers::AnyWithin(uint64_t start, uint64_t end) const {
  // Sorts when first needed and drops repeats, so this call may write to the object although it is
  // const.
  if (!sorted_) {
    std::sort(spans_.begin(), spans_.end());
    spans_.erase(std::unique(spans_.begin(), spans_.end()), spans_.end());
    sorted_ = true;
  }
  // Extents nest or are apart: one within [start, end) starts there.
  const auto first =
      std::lower_bound(spans_.begin(), spans_.end(), std::make_pair(start, uint64_t{0}));
  // With spans (10, 50), (20, 30) and (60, 70), asking for [20, 40) finds (20, 30) and gives true.
  // Asking for [25, 28) lands on (60, 70) and gives false: a changed container around the range
  // does not count.
  return first != spans_.end() && first->first < end;
}

const SourceRecord* plisted::SourceRecordOf(QvTypeRef container) {
  if (container == nullptr ||
      (container->kind != ValueKind::Array && container->kind != ValueKind::Dictionary))
    return nullptr;
  return static_cast<ContainerValue*>(container)->record;
}

void plisted::SetSourceRecord(QvTypeRef container, ChangedContainers* changes, uint64_t start,
                              uint64_t end, bool entriesAreChildren) {
  if (container == nullptr ||
      (container->kind != ValueKind::Array && container->kind != ValueKind::Dictionary))
    return;
  ContainerValue* c = static_cast<ContainerValue*>(container);
  // A record already there is reused, and its origins stay as they are.
  if (c->record == nullptr) c->record = NewValue<SourceRecord>();
  c->record->changes = changes;
  c->record->start = start;
  c->record->end = end;
  c->record->entriesAreChildren = entriesAreChildren;
}

// Returns the list of where each child came from, for the caller to edit in step with its items,
// or null when the container has no record and nothing is tracked. children must be the count
// before the edit.
std::vector<uint64_t>* plisted::OriginsToChange(QvValue* container, size_t children) {
  SourceRecord* record = static_cast<ContainerValue*>(container)->record;
  if (record == nullptr) return nullptr;
  if (record->origins == nullptr) {
    record->origins = new std::vector<uint64_t>(children);
    // Until the first change the children stand as in the source, so child i comes from place i.
    for (size_t i = 0; i < children; ++i) (*record->origins)[i] = i;
    // Reached only when the origins are first made, so a container reports its extent once however
    // often it is edited.
    if (record->changes != nullptr) record->changes->Add(record->start, record->end);
  }
  return record->origins;
}

void plisted::FreeSourceRecord(ContainerValue* container) {
  if (container->record == nullptr) return;
  delete container->record->origins;
  DeleteValue(container->record);
  // Cleared so that freeing the container later does not free the record again.
  container->record = nullptr;
}

// Frees the records of the whole tree and leaves its values as they are. pending holds borrowed
// pointers, as no reference changes here.
void plisted::ForgetSourceRecords(QvTypeRef root) {
  std::vector<QvValue*> pending{root};
  while (!pending.empty()) {
    QvValue* v = pending.back();
    pending.pop_back();
    if (v == nullptr || (v->kind != ValueKind::Array && v->kind != ValueKind::Dictionary)) continue;
    ContainerValue* c = static_cast<ContainerValue*>(v);
    // This also stops at a container reached a second time through another parent.
    if (c->record == nullptr) continue;  // a tree's records are all there or none
    FreeSourceRecord(c);
    if (v->kind == ValueKind::Array) {
      for (QvValue* item : AsArray(v)->items) pending.push_back(item);
    } else {
      for (QvIndex s = 0; s < DictionarySlotCount(v); ++s) {
        QvTypeRef value = nullptr;
        if (DictionaryGetSlot(v, s, nullptr, &value)) pending.push_back(value);
      }
    }
  }
}
