// The value model: reference-counted property values (strings, numbers,
// booleans, dates, data, arrays, dictionaries). The Qv names are the
// interface the rest of the program is written against; what this project
// adds to it lives in namespace plisted below. Create and copy operations give
// the caller a reference, dropped with QvRelease; get operations lend.
// Containers hold their own reference to every child. Dictionaries keep
// insertion order and index large key sets by hash. No operation recurses as
// deep as the tree.
//
// Threads: no value is locked. Any number of threads may read one tree at
// once (every get, count, view and comparison only reads) while no thread
// changes it. Counts are plain: every other retain, release and change of a
// value that more than one thread can reach is made by one thread at a time.
// A thread may make values and build a tree of them while it alone knows of
// them, and hand the tree over through a join or a lock (the readers' parts
// do). The shared booleans' counts never change, so any thread may retain
// and release them at any time; a value's memory may be given back on any
// thread (see value_arena.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct QvValue;

using QvTypeRef = QvValue*;
using QvStringRef = QvValue*;
using QvArrayRef = QvValue*;
using QvDictionaryRef = QvValue*;
using QvNumberRef = QvValue*;
using QvBooleanRef = QvValue*;
using QvDateRef = QvValue*;
using QvDataRef = QvValue*;
using QvURLRef = QvValue*;
using QvTimeZoneRef = QvValue*;

using QvTypeID = unsigned long;
using QvIndex = long;
using QvAbsoluteTime = double;  // seconds since 2001-01-01 00:00:00 UTC

enum QvStringEncoding : uint32_t { kQvStringEncodingUTF8 = 0x08000100 };

// Stored kinds of numbers. Integers read from files keep their exact value:
// up to INT64_MAX they are LongLong, above it UInt64.
enum QvNumberType : int32_t {
  kQvNumberLongLongType = 1,  // signed 64-bit
  kQvNumberFloat32Type = 2,
  kQvNumberFloat64Type = 3,
  kQvNumberUInt64Type = 4,  // unsigned 64-bit, only for values above INT64_MAX
};

enum QvPropertyListMutabilityOptions : uint32_t {
  kQvPropertyListImmutable = 0,
  kQvPropertyListMutableContainers = 1,
  kQvPropertyListMutableContainersAndLeaves = 2,
};

struct QvRange {
  QvIndex location;
  QvIndex length;
};

// ---- every value ----
QvTypeRef QvRetain(QvTypeRef value);  // returns value; null is ignored
void QvRelease(QvTypeRef value);      // null is ignored; booleans are never freed
QvTypeID QvGetTypeID(QvTypeRef value);
QvTypeID QvStringGetTypeID();
QvTypeID QvArrayGetTypeID();
QvTypeID QvDictionaryGetTypeID();
QvTypeID QvBooleanGetTypeID();
QvTypeID QvNumberGetTypeID();
QvTypeID QvDateGetTypeID();
QvTypeID QvDataGetTypeID();
QvTypeID QvURLGetTypeID();
QvTypeID QvTimeZoneGetTypeID();

// Writes a value's description and a newline to standard error: a string's
// description is its text; other kinds get a short readable form.
void QvShow(QvTypeRef value);

// ---- strings (UTF-8) ----
// Null when the text is not valid UTF-8.
QvStringRef QvStringCreateWithCString(const char* text, QvStringEncoding encoding);
QvStringRef QvStringCreateCopy(QvStringRef string);
// Copies the text and a terminator into buffer; false when it does not fit.
bool QvStringGetCString(QvStringRef string, char* buffer, QvIndex bufferSize,
                        QvStringEncoding encoding);

// ---- arrays ----
QvArrayRef QvArrayCreateMutable(QvIndex capacity);                        // 0: no limit
QvArrayRef QvArrayCreateMutableCopy(QvIndex capacity, QvArrayRef array);  // children shared
QvIndex QvArrayGetCount(QvArrayRef array);
QvTypeRef QvArrayGetValueAtIndex(QvArrayRef array, QvIndex index);                 // borrowed
void QvArrayInsertValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value);  // 0..count
void QvArrayAppendValue(QvArrayRef array, QvTypeRef value);
void QvArrayRemoveValueAtIndex(QvArrayRef array, QvIndex index);

// ---- dictionaries (keys are strings; insertion order kept) ----
QvDictionaryRef QvDictionaryCreateMutable(QvIndex capacity);
QvDictionaryRef QvDictionaryCreateMutableCopy(QvIndex capacity, QvDictionaryRef dict);
QvIndex QvDictionaryGetCount(QvDictionaryRef dict);
QvTypeRef QvDictionaryGetValue(QvDictionaryRef dict, QvStringRef key);  // borrowed or null
// Adds only when the key is absent; never replaces.
void QvDictionaryAddValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value);
void QvDictionaryRemoveValue(QvDictionaryRef dict, QvStringRef key);
// Fills keys[i] and values[i] (either may be null) in enumeration order; the
// arrays must hold QvDictionaryGetCount entries. Borrowed.
void QvDictionaryGetKeysAndValues(QvDictionaryRef dict, QvTypeRef* keys, QvTypeRef* values);

// ---- numbers ----
QvNumberRef QvNumberCreate(QvNumberType type, const void* valuePtr);
QvNumberType QvNumberGetType(QvNumberRef number);
bool QvNumberIsFloatType(QvNumberRef number);
// Converts to the kind asked (C conversion rules, saturating for
// out-of-range floats to integers); false when the value was not exact.
bool QvNumberGetValue(QvNumberRef number, QvNumberType type, void* valuePtr);

// ---- booleans: two shared values, compared by identity ----
extern const QvBooleanRef kQvBooleanTrue;
extern const QvBooleanRef kQvBooleanFalse;

// ---- dates ----
QvDateRef QvDateCreate(QvAbsoluteTime at);
QvAbsoluteTime QvDateGetAbsoluteTime(QvDateRef date);

// ---- data ----
QvDataRef QvDataCreate(const uint8_t* bytes, QvIndex length);  // copies
QvDataRef QvDataCreateCopy(QvDataRef data);
const uint8_t* QvDataGetBytePtr(QvDataRef data);
QvIndex QvDataGetLength(QvDataRef data);
void QvDataGetBytes(QvDataRef data, QvRange range, uint8_t* buffer);

namespace plisted {

// Seconds from the Unix epoch to the reference date 2001-01-01 00:00:00 UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Deep equality of two trees (kinds, texts, bytes, numeric values, order of
// array elements; dictionaries compare as key sets). Iterative.
bool ValuesEqual(QvTypeRef a, QvTypeRef b);

// ---- strings ----
QvStringRef StringFromBytes(const char* bytes, size_t length);  // null for invalid UTF-8
// No validation: the caller guarantees valid UTF-8 (readers that checked it).
QvStringRef StringFromValidUTF8(const char* bytes, size_t length);
// Borrowed view of the bytes (valid while the string lives); also terminated.
std::string_view StringView(QvStringRef string);
bool IsValidUTF8(const char* bytes, size_t length);

// ---- arrays ----
void ArraySetValueAtIndex(QvArrayRef array, QvIndex index, QvTypeRef value);  // replaces

// A key and its value: a container's entries as a reader collects them.
struct Pair {
  QvStringRef key;
  QvTypeRef value;
};

// An array of the values of the count entries (their keys are not looked
// at), taking over the caller's reference to each value.
QvArrayRef ArrayFromPairValues(const Pair* entries, size_t count);

// ---- dictionaries ----
QvTypeRef DictionaryGetValueForText(QvDictionaryRef dict, std::string_view key);
// Replaces in place when present (the key keeps its position), else appends.
void DictionarySetValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value);
// A dictionary of the count pairs in that order, taking over the caller's
// reference to each key and value. With keysDistinct the caller guarantees no
// two keys are equal; otherwise a repeated key keeps the first key's position
// and takes the last value (the others are released).
QvDictionaryRef DictionaryFromPairs(const Pair* pairs, size_t count, bool keysDistinct);
// Replaces in place only when present; false when the key is absent.
bool DictionaryReplaceValue(QvDictionaryRef dict, QvStringRef key, QvTypeRef value);
// Iteration without copying: positions run from 0 to DictionarySlotCount-1;
// DictionaryGetSlot gives false for an empty slot (a removed pair).
QvIndex DictionarySlotCount(QvDictionaryRef dict);
bool DictionaryGetSlot(QvDictionaryRef dict, QvIndex slot, QvStringRef* key, QvTypeRef* value);

// ---- booleans ----
bool BooleanValue(QvBooleanRef boolean);

// ---- data ----
QvDataRef DataFromBuffer(std::string&& bytes);  // takes the buffer's bytes

// ---- the platform's own kinds with a private payload ----
// File locators (QvURLGetTypeID) and time zones (QvTimeZoneGetTypeID) are made
// this way by their modules. destroy (may be null) runs when the last
// reference goes.
QvTypeRef OpaqueCreate(QvTypeID type, void* payload, void (*destroy)(void*));
void* OpaquePayload(QvTypeRef value);

// A small RAII holder for one owned reference.
class Holder {
 public:
  explicit Holder(QvTypeRef value = nullptr) : value_(value) {}
  ~Holder() { QvRelease(value_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  QvTypeRef get() const { return value_; }
  QvTypeRef release() {
    QvTypeRef v = value_;
    value_ = nullptr;
    return v;
  }
  void reset(QvTypeRef value = nullptr) {
    QvRelease(value_);
    value_ = value;
  }

 private:
  QvTypeRef value_;
};

}  // namespace plisted
