// The check of the JSON reader, shared by its fuzz target and the replay of
// kept inputs. A refusal must give one line of UTF-8 that starts with its
// position; an accepted document must write as JSON (whole and in pieces,
// the same text), read back equal, write again byte for byte, and make the
// XML round trip the other readers' results make. The empty text when all
// of that holds, else a short account of what went wrong.
#pragma once

#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/value.h"

namespace plisted {

namespace fuzzcheck {

inline std::string CheckJsonReaderInput(const uint8_t* bytes, size_t length) {
  std::string error;
  Holder root(ReadJsonPropertyList(bytes, length, &error));
  if (root.get() == nullptr) {
    if (error.rfind("line ", 0) != 0 || error.find(", column ") == std::string::npos)
      return "the refusal gives no position: " + error;
    if (!IsValidUTF8(error.data(), error.size()) || error.find('\n') != std::string::npos)
      return "the refusal is not one line of UTF-8";
    return "";
  }
  std::string first;
  if (!WriteJsonPropertyList(root.get(), &first, &error))
    return "what was read cannot be written as JSON: " + error;
  std::string pieces;
  const auto sink = [&pieces](std::string_view piece) {
    pieces += piece;
    return true;
  };
  if (!WriteJsonPropertyList(root.get(), sink, &error) || pieces != first)
    return "writing in pieces gives another text";
  Holder back(
      ReadJsonPropertyList(reinterpret_cast<const uint8_t*>(first.data()), first.size(), &error));
  if (back.get() == nullptr) return "the written JSON does not read back: " + error;
  if (!ValuesEqual(root.get(), back.get()))
    return "the JSON read back differs from the value written";
  std::string second;
  if (!WriteJsonPropertyList(back.get(), &second, &error) || second != first)
    return "writing the value read back gives another text";
  return CheckRoundTrip(root.get());
}

}  // namespace fuzzcheck

}  // namespace plisted
