// What the JSON tests share: builders for the values tree_builders.h has
// none for (each returns an owned value), and reading or writing a text in
// one call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/value.h"

namespace plisted {

namespace test {

inline QvTypeRef Text(const std::string& bytes) {
  return StringFromBytes(bytes.data(), bytes.size());
}
inline QvTypeRef UInt(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
inline QvTypeRef Bool(bool v) { return v ? kQvBooleanTrue : kQvBooleanFalse; }

// The tree of a JSON text (caller releases), or null with *error set.
inline QvTypeRef ReadJson(const std::string& text, std::string* error) {
  return ReadJsonPropertyList(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

// The JSON text of a tree that has one (a refusal fails the test).
inline std::string WriteJson(QvTypeRef root) {
  std::string out, error;
  EXPECT_TRUE(WriteJsonPropertyList(root, &out, &error)) << error;
  return out;
}

}  // namespace test

}  // namespace plisted
