#include "tree/entry_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace plisted {

namespace {

// A colon is a separator when it starts the path or does not follow a backslash.
bool IsSeparator(const char* entry, size_t p) {
  return entry[p] == ':' && (p == 0 || entry[p - 1] != '\\');
}

// The key text of one component into out (the pair backslash-colon becomes a colon).
void FixUpInto(std::string_view name, std::string* out) {
  out->clear();
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == ':') {
      out->push_back(':');
      ++i;
    } else {
      out->push_back(name[i]);
    }
  }
}

bool IsDictionary(QvTypeRef v) { return QvGetTypeID(v) == QvDictionaryGetTypeID(); }
bool IsArray(QvTypeRef v) { return QvGetTypeID(v) == QvArrayGetTypeID(); }

}  // namespace

const char* GetEntryName(const char* entry) {
  for (size_t p = std::strlen(entry); p-- > 0;) {
    if (IsSeparator(entry, p)) return entry + p + 1;
  }
  return entry;
}

char* FixUpName(const char* name) {
  const size_t length = std::strlen(name);
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (out == nullptr) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\\' && name[i + 1] == ':') {
      out[o++] = ':';
      ++i;
    } else {
      out[o++] = name[i];
    }
  }
  out[o] = '\0';
  return out;
}

int ReadIndex(const char* name) {
  // The "%i" reading: strtol with base 0 skips white space and takes a sign,
  // 0x for hexadecimal and a leading 0 for octal; out-of-range values clamp.
  const long value = std::strtol(name, nullptr, 0);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

namespace {

// The walk of ResolveEntryParent: the components before the entry name, left
// to right, each looked up in the value found for the one before; the same
// lookups and creations, in the same order, as resolving the prefix before
// its last component and then looking that up. *deepest (when given) gets the
// last value the walk found, the starting container included.
QvTypeRef WalkToParent(QvTypeRef root, QvTypeRef workingContainer, const char* entry, bool create,
                       QvTypeRef* deepest) {
  const size_t nameStart = static_cast<size_t>(GetEntryName(entry) - entry);
  QvTypeRef current = entry[0] == ':' ? root : workingContainer;
  if (deepest != nullptr) *deepest = current;
  if (nameStart <= 1) return current;

  // The components before the entry name lie in [begin, nameStart - 1).
  size_t begin = entry[0] == ':' ? 1 : 0;
  const size_t end = nameStart - 1;  // the last separator
  std::string key;
  while (current != nullptr) {
    size_t stop = begin;
    while (stop < end && !IsSeparator(entry, stop)) ++stop;
    FixUpInto(std::string_view(entry + begin, stop - begin), &key);
    QvTypeRef found = GetEntryInPlist(current, key.c_str(), false);
    if (found == nullptr && create) {
      QvTypeRef dictionary = QvDictionaryCreateMutable(0);
      if (AddEntryToPlist(current, dictionary, key.c_str()) == 0) found = dictionary;
      QvRelease(dictionary);  // the parent keeps it alive when the insertion succeeded
    }
    current = found;
    if (current != nullptr && deepest != nullptr) *deepest = current;
    if (stop >= end) break;
    begin = stop + 1;
  }
  return current;
}

}  // namespace

QvTypeRef ResolveEntryParent(QvTypeRef root, QvTypeRef workingContainer, const char* entry,
                             bool create) {
  return WalkToParent(root, workingContainer, entry, create, nullptr);
}

QvTypeRef ResolveDeepestExisting(QvTypeRef root, QvTypeRef workingContainer, const char* entry) {
  QvTypeRef deepest = nullptr;
  WalkToParent(root, workingContainer, entry, false, &deepest);
  return deepest;
}

QvTypeRef GetEntryInPlist(QvTypeRef container, const char* name, bool mustNotExist) {
  if (name == nullptr) return container;
  if (!mustNotExist && name[0] == '\0') return container;
  if (container == nullptr) return nullptr;
  if (IsDictionary(container)) {
    const std::string_view key(name);
    if (!IsValidUTF8(key.data(), key.size())) return nullptr;
    return DictionaryGetValueForText(container, key);
  }
  if (IsArray(container)) {
    if (mustNotExist) return nullptr;
    const int index = ReadIndex(name);
    if (index < 0 || index >= QvArrayGetCount(container)) return nullptr;
    return QvArrayGetValueAtIndex(container, index);
  }
  return nullptr;
}

QvTypeRef ResolveEntryStringToRef(State* state, const char* entry) {
  QvTypeRef parent = ResolveEntryParent(state->root, state->workingContainer, entry, false);
  if (parent == nullptr) return nullptr;
  char* key = FixUpName(GetEntryName(entry));
  if (key == nullptr) return nullptr;
  QvTypeRef found = GetEntryInPlist(parent, key, false);
  std::free(key);
  return found;
}

int AddEntryToPlist(QvTypeRef container, QvTypeRef child, const char* name) {
  if (container == nullptr || child == nullptr || name == nullptr) return -1;
  if (IsDictionary(container)) {
    QvStringRef key = QvStringCreateWithCString(name, kQvStringEncodingUTF8);
    if (key == nullptr) return -1;  // not valid UTF-8: no key can be made
    QvDictionaryAddValue(container, key, child);
    QvRelease(key);
    return 0;
  }
  if (!IsArray(container)) return -1;
  if (name[0] == '\0') {
    QvArrayAppendValue(container, child);
    return 0;
  }
  const int index = ReadIndex(name);
  if (index < 0) return -1;  // no position before the first
  const QvIndex count = QvArrayGetCount(container);
  QvArrayInsertValueAtIndex(container, index < count ? index : count, child);
  return 0;
}

int RemoveEntryFromPlist(QvTypeRef container, const char* name) {
  if (container == nullptr || name == nullptr) return -1;
  if (IsDictionary(container)) {
    QvStringRef key = QvStringCreateWithCString(name, kQvStringEncodingUTF8);
    if (key == nullptr) return -1;
    QvDictionaryRemoveValue(container, key);
    QvRelease(key);
    return 0;
  }
  if (!IsArray(container)) return -1;
  QvIndex index = ReadIndex(name);
  if (index < 0) return -1;
  const QvIndex count = QvArrayGetCount(container);
  if (count == 0) return 0;
  if (index >= count) index = count - 1;  // an index past the end removes the last
  QvArrayRemoveValueAtIndex(container, index);
  return 0;
}

}  // namespace plisted
