// Big trees for the tests of the XML writer, whole, in pieces and in parts.
// Each builder returns an owned value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/value.h"
#include "tree_builders.h"

namespace plisted {

namespace test {

// n bytes counting up from 0 (wrapping at 256) as a data value.
inline QvTypeRef CountingBytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return QvDataCreate(b.data(), static_cast<QvIndex>(n));
}

// An array of a long data value and many small dictionaries, so pieces of
// the text split both between lines and inside the data.
inline QvTypeRef BigTree() {
  QvTypeRef root = Arr({CountingBytes(3 << 20)});
  for (int i = 0; i < 60000; ++i) {
    Holder d(Dict({{"name", Str("some text & more")}, {"n", Int(i)}, {"r", Double(i / 7.0)}}));
    QvArrayAppendValue(root, d.get());
  }
  return root;
}

// A library: a big dictionary of small ones under the root, as the biggest
// container at the second level, with a long data value before it and a
// list after it.
inline QvTypeRef Library(int tracks) {
  QvTypeRef all = QvDictionaryCreateMutable(0);
  for (int i = 0; i < tracks; ++i) {
    const std::string name = std::to_string(i * 3);
    Holder key(StringFromBytes(name.data(), name.size()));
    Holder track(Dict({{"Name", Str("a <track> & more")},
                       {"Size", Int(i)},
                       {"Gain", Double(i / 7.0)},
                       {"Added", QvDateCreate(i * 1000.0)},
                       {"Art", CountingBytes(i % 50)},
                       {"Loved", QvRetain(kQvBooleanTrue)},
                       {"Parts", Arr({Int(1), Dict({})})}}));
    DictionarySetValue(all, key.get(), track.get());
  }
  return Dict({{"Version", Str("1")},
               {"Cover", CountingBytes(1 << 20)},
               {"Tracks", all},
               {"Lists", Arr({Str("x"), Arr({Int(2)})})}});
}

}  // namespace test

}  // namespace plisted
