// The values of the XML format's leaves read from their text (integers,
// reals, dates in UTC, base64 data) and the references in any text. Each
// makes the value (the caller's reference) or says what was wrong and where,
// as an offset into the text it was given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

// What was wrong with a leaf's text, and where in it.
struct LeafError {
  size_t offset = 0;
  std::string message;
};

// Each returns true with *value set, or false with *error set. White space
// around the text is allowed, except in the quick forms tried first.
bool ParseInteger(std::string_view text, QvTypeRef* value, LeafError* error);
bool ParseReal(std::string_view text, QvTypeRef* value, LeafError* error);
bool ParseDate(std::string_view text, QvTypeRef* value, LeafError* error);
// Base64 with white space anywhere; the final padding may be left out.
bool ParseData(std::string_view text, QvTypeRef* value, LeafError* error);

// Appends the character that the entity or character reference at p (its
// '&') stands for, and sets *next past its ';'. False with an offset from p
// (one that runs into end is "unexpected end of input" at end), and *next
// as it was.
bool AppendReference(const char* p, const char* end, std::string* out, const char** next,
                     LeafError* error);

}  // namespace plisted
