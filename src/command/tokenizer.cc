#include "command/tokenizer.h"

#include <strings.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace plisted {

namespace {

// The type keywords, in PropertyType order from 1.
constexpr const char* kTypeKeywords[] = {"string", "array",   "dict", "bool",
                                         "real",   "integer", "date", "data"};

// Checks a scan of the text read from offset from as ParseAtom reports it:
// *position (when given) becomes where reading stopped; false, with the
// message, when the atom ran past the int range or its quotes were left open.
bool ScanCounted(const AtomScan& scan, size_t from, int* position) {
  // A text too long for the int count is refused rather than wrapped.
  if (scan.count > INT_MAX || scan.end > static_cast<size_t>(INT_MAX) - from) {
    if (position != nullptr) *position = INT_MAX;
    puts("Parse Error: Text Too Long");
    return false;
  }
  if (position != nullptr) *position = static_cast<int>(from + scan.end);
  if (scan.unclosedQuote) {
    puts("Parse Error: Unclosed Quotes");
    return false;
  }
  return true;
}

}  // namespace

AtomScan ScanAtom(std::string_view text, bool stopAtBlank, char* output) {
  bool escaped = false;
  bool inDouble = false;
  bool inSingle = false;
  size_t count = 0;
  auto append = [&](char c) {
    if (output != nullptr) output[count] = c;
    ++count;
  };
  size_t i = 0;
  for (;; ++i) {
    // The end of the text is read as its terminator, like any other byte.
    const bool atEnd = i == text.size();
    const char c = atEnd ? '\0' : text[i];
    if (escaped) {
      escaped = false;
      if (c == 't') {
        append('\t');
      } else if (c == 'n') {
        append('\n');
      } else if (c == ':') {
        // Kept for the entry-path layer, which tells a colon in a key by it.
        append('\\');
        append(':');
      } else {
        append(c);
      }
    } else if (c == '\\') {
      escaped = true;
    } else if (stopAtBlank && !inDouble && !inSingle && (c == ' ' || c == '\t')) {
      break;
    } else if (c == '"') {
      inDouble = !inDouble;
    } else if (c == '\'') {
      inSingle = !inSingle;
    } else {
      append(c);
    }
    if (atEnd) break;
  }
  if (output != nullptr) output[count] = '\0';
  return {i, count, inDouble || inSingle};
}

int ParseAtom(const char* source, char* output, int* position, bool stopAtBlank) {
  const size_t from = static_cast<size_t>(*position);
  const std::string_view text(source + from);
  const AtomScan scan = ScanAtom(text, stopAtBlank, nullptr);
  if (!ScanCounted(scan, from, position)) return 0;
  if (output != nullptr) ScanAtom(text, stopAtBlank, output);
  return static_cast<int>(scan.count);
}

char* ExtractAtom(const char* text, const char** rest, bool stopAtBlank) {
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  // Measured first, so that the atom is allocated once at its size.
  const std::string_view atomText(start);
  const AtomScan scan = ScanAtom(atomText, stopAtBlank, nullptr);
  if (!ScanCounted(scan, 0, nullptr) || scan.count == 0) return nullptr;
  char* atom = static_cast<char*>(std::malloc(scan.count + 1));
  if (atom == nullptr) return nullptr;
  ScanAtom(atomText, stopAtBlank, atom);
  if (rest != nullptr) *rest = start + scan.end;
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

std::span<const char* const> PropertyTypeKeywords() { return kTypeKeywords; }

}  // namespace plisted
