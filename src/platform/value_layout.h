// The records behind the value model's references, for the files that make
// up the model (value.cc and dictionary.cc) and nothing else: the header
// every value starts with, a string's record, how a record is made and
// freed, and what one of the two files needs of the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "platform/source_record.h"
#include "platform/value.h"
#include "platform/value_arena.h"

namespace plisted {

enum class ValueKind : uint8_t { String, Array, Dictionary, Boolean, Number, Date, Data, Opaque };

// In the count of a value that is never freed (the shared booleans).
inline constexpr uint32_t kImmortal = 0x80000000u;

}  // namespace plisted

struct QvValue {
  uint32_t refs;
  plisted::ValueKind kind;
  uint8_t small;  // a number's QvNumberType; a boolean's truth
  uint8_t spare[2];
};

namespace plisted {

inline void InitHeader(QvValue* v, ValueKind kind) {
  v->refs = 1;
  v->kind = kind;
  v->small = 0;
  v->spare[0] = v->spare[1] = 0;
}

// A string: its length, then its bytes and a terminator in the same block.
struct StringValue : QvValue {
  size_t length;
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

inline std::string_view KeyText(QvValue* key) {
  StringValue* s = static_cast<StringValue*>(key);
  return {s->text(), s->length};
}

// A record of type T in value memory (see value_arena.h), and its end.
template <typename T>
T* NewValue() {
  return new (AllocateValueMemory(sizeof(T))) T;
}

template <typename T>
void DeleteValue(T* v) {
  v->~T();
  FreeValueMemory(v);
}

// Arrays and dictionaries begin alike: with their source record, null for a
// container no reader made from kept text (see source_record.h).
struct ContainerValue : QvValue {
  SourceRecord* record = nullptr;
};

// To be called before each change to a container's children, with the
// number of children (slots) it has before the change: null when the
// container has no record, else its children's origins, which the caller
// then changes as the children change. The first call enters the container
// in its document's changes and starts the origins at one entry a child.
std::vector<uint64_t>* OriginsToChange(QvValue* container, size_t children);

// Frees a container's record with it (value.cc).
void FreeSourceRecord(ContainerValue* container);

// Frees a string whose count reached zero (keys are strings).
inline void FreeString(QvValue* string) { DeleteValue(static_cast<StringValue*>(string)); }

// A container whose count reached zero is emptied from its end before it is
// freed (value.cc), with no memory of its own: while it is, its last entry
// may be a link, the container it was taken from. The dictionary's part of
// that (dictionary.cc):
// Takes the value of the last pair before the link (linked) or the last pair
// (null for a removed pair), its key released; false when none is left.
bool DictionaryTakeLastForFree(QvValue* dict, bool linked, QvValue** value);
// Puts value (owned) back before the link; room is there (one was taken).
void DictionaryPutBackForFree(QvValue* dict, bool linked, QvValue* value);
// Appends link (room is there) or reads it back.
void DictionarySetLinkForFree(QvValue* dict, QvValue* link);
QvValue* DictionaryLinkForFree(QvValue* dict);
// Frees the record of a dictionary emptied so.
void DictionaryDeleteForFree(QvValue* dict);

}  // namespace plisted
