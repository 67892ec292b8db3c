// The check of the text-format reader's fuzz target, shared with the replay
// of its kept inputs: a refusal needs a message that starts with its line and
// column; what is read must write, read back equal and write again the same
// text, in one string or in pieces. The empty text when all is well, else a
// short account of what went wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text_reader.h"
#include "platform/text_writer.h"
#include "platform/value.h"

namespace plisted {

namespace fuzzcheck {

inline std::string CheckTextReaderInput(const uint8_t* bytes, size_t length) {
  std::string error;
  Holder root(ReadTextPropertyList(bytes, length, &error));
  if (root.get() == nullptr) {
    unsigned long line = 0, column = 0;
    int used = 0;
    if (std::sscanf(error.c_str(), "line %lu, column %lu: %n", &line, &column, &used) != 2 ||
        line == 0 || column == 0 || used == 0 || static_cast<size_t>(used) == error.size())
      return "the reader refused the input without a line, a column and a reason: " + error;
    return "";
  }
  std::string first, writeError;
  if (!WriteTextPropertyList(root.get(), &first, &writeError))
    return "what was read cannot be written: " + writeError;
  std::string pieces;
  if (!WriteTextPropertyList(
          root.get(),
          [&](std::string_view piece) {
            pieces.append(piece);
            return true;
          },
          &writeError) ||
      pieces != first)
    return "writing in pieces gives another text";
  Holder back(
      ReadTextPropertyList(reinterpret_cast<const uint8_t*>(first.data()), first.size(), &error));
  if (back.get() == nullptr) return "the written text does not read back: " + error;
  if (!ValuesEqual(root.get(), back.get()))
    return "the text read back differs from the value written";
  std::string second;
  if (!WriteTextPropertyList(back.get(), &second, &writeError))
    return "the value read back cannot be written again: " + writeError;
  if (second != first) return "writing the value read back gives another text";
  return "";
}

}  // namespace fuzzcheck

}  // namespace plisted
