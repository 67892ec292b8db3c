#include "command/tokenizer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace plisted {

namespace {

// The type keywords, in PropertyType order from 1.
constexpr const char* kTypeKeywords[] = {"string", "array", "dict",    "bool",
                                         "real",   "integer", "date", "data"};

}  // namespace

int ParseAtom(const char* source, char* output, int* position, bool stopAtBlank) {
  bool escaped = false;
  bool inDouble = false;
  bool inSingle = false;
  int count = 0;
  bool tooLong = false;
  auto append = [&](char c) {
    if (count == INT_MAX) {
      tooLong = true;
      return;
    }
    if (output != nullptr) output[count] = c;
    ++count;
  };
  while (true) {
    const char c = source[*position];
    if (escaped) {
      escaped = false;
      if (c == 't') {
        append('\t');
      } else if (c == 'n') {
        append('\n');
      } else if (c == ':') {
        append('\\');
        append(':');
      } else {
        append(c);
      }
    } else if (c == '\\') {
      escaped = true;
    } else if (stopAtBlank && !inDouble && !inSingle && (c == ' ' || c == '\t')) {
      if (output != nullptr) output[count] = '\0';
      return count;
    } else if (c == '"') {
      inDouble = !inDouble;
    } else if (c == '\'') {
      inSingle = !inSingle;
    } else {
      append(c);
    }
    if (c == '\0' || tooLong) break;
    if (*position == INT_MAX) {
      tooLong = true;
      break;
    }
    ++*position;
  }
  // A text too long for the int count is refused rather than wrapped.
  if (tooLong) {
    puts("Parse Error: Text Too Long");
    return 0;
  }
  if (inDouble || inSingle) {
    puts("Parse Error: Unclosed Quotes");
    return 0;
  }
  if (output != nullptr) output[count] = '\0';
  return count;
}

char* ExtractAtom(const char* text, const char** rest, bool stopAtBlank) {
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  int position = 0;
  const int count = ParseAtom(start, nullptr, &position, stopAtBlank);
  if (count <= 0) return nullptr;
  char* atom = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
  if (atom == nullptr) return nullptr;
  position = 0;
  ParseAtom(start, atom, &position, stopAtBlank);
  if (rest != nullptr) *rest = start + position;
  return atom;
}

char* ExtractEntry(const char* text, const char** rest, const char* missingMessage) {
  char* entry = ExtractAtom(text, rest, true);
  if (entry == nullptr && missingMessage != nullptr) printf("%s", missingMessage);
  return entry;
}

uint32_t ExtractPropertyType(const char* text, const char** rest, const char* missingMessage) {
  char* keyword = ExtractAtom(text, rest, true);
  if (keyword == nullptr) {
    if (missingMessage != nullptr) printf("%s", missingMessage);
    return kPropertyTypeNone;
  }
  const uint32_t type = PropertyTypeFromString(keyword);
  if (type == kPropertyTypeNone) printf("Unrecognized Type: %s\n", keyword);
  std::free(keyword);
  return type;
}

uint32_t PropertyTypeFromString(const char* keyword) {
  for (uint32_t i = 0; i < std::size(kTypeKeywords); ++i) {
    if (strcasecmp(keyword, kTypeKeywords[i]) == 0) return i + 1;
  }
  return kPropertyTypeNone;
}

}  // namespace plisted
