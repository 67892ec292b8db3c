// The unit tests' one set of tree builders: values in one expression (each
// builder returns an owned value and takes over the references passed to it),
// dictionary lookups and key lists, and running code under a given TZ.
#pragma once

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace plisted {

namespace test {

inline QvTypeRef Str(const char* text) {
  return QvStringCreateWithCString(text, kQvStringEncodingUTF8);
}
inline QvTypeRef Int(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }
inline QvTypeRef Real(float v) { return QvNumberCreate(kQvNumberFloat32Type, &v); }
inline QvTypeRef Double(double v) { return QvNumberCreate(kQvNumberFloat64Type, &v); }
// Data of n bytes in a pattern, and the Python expression of the same bytes.
inline QvTypeRef PatternData(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return QvDataCreate(b.data(), static_cast<QvIndex>(n));
}
inline std::string PyPatternData(size_t n) {
  return "bytes((i * 37 + 11) % 256 for i in range(" + std::to_string(n) + "))";
}

// A mutable dictionary of the pairs, in order; takes the values' references.
inline QvTypeRef Dict(std::initializer_list<std::pair<const char*, QvTypeRef>> pairs) {
  QvTypeRef d = QvDictionaryCreateMutable(0);
  for (const auto& [key, value] : pairs) {
    QvTypeRef k = Str(key);
    QvDictionaryAddValue(d, k, value);
    QvRelease(k);
    QvRelease(value);
  }
  return d;
}

// A mutable array of the values, in order; takes their references.
inline QvTypeRef Arr(std::initializer_list<QvTypeRef> values) {
  QvTypeRef a = QvArrayCreateMutable(0);
  for (QvTypeRef v : values) {
    QvArrayAppendValue(a, v);
    QvRelease(v);
  }
  return a;
}

// Adds value under key (the dictionary takes its own reference).
inline void Put(QvTypeRef dict, const char* key, QvTypeRef value) {
  Holder k(Str(key));
  QvDictionaryAddValue(dict, k.get(), value);
}

// The value under key, borrowed, or null.
inline QvTypeRef Get(QvTypeRef dict, const char* key) {
  return DictionaryGetValueForText(dict, key);
}

// A dictionary's keys in its enumeration order.
inline std::vector<std::string> Keys(QvTypeRef dict) {
  std::vector<QvTypeRef> keys(static_cast<size_t>(QvDictionaryGetCount(dict)));
  QvDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
  std::vector<std::string> out;
  for (QvTypeRef key : keys) out.emplace_back(StringView(key));
  return out;
}

// A tree that holds little but writes out the leaf 2^levels times: each level
// an array that holds the level below twice, the same container both times.
// Written, it has 2^(levels + 1) - 1 values. Takes leaf's reference.
inline QvTypeRef Doubling(QvTypeRef leaf, int levels) {
  QvTypeRef tree = leaf;
  for (int i = 0; i < levels; ++i) {
    QvTypeRef level = QvArrayCreateMutable(0);
    QvArrayAppendValue(level, tree);
    QvArrayAppendValue(level, tree);
    QvRelease(tree);
    tree = level;
  }
  return tree;
}

// Sets TZ for the lifetime of the object and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace test

}  // namespace plisted
