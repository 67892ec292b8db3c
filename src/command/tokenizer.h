// The tokenizer: cuts a command text into atoms with double and single
// quotes and backslash escapes. ScanAtom holds the rules, once; the other
// readers and tab completion are built on it. It only produces texts;
// messages go to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "command/command.h"

namespace plisted {

// What reading one atom found.
struct AtomScan {
  size_t end;    // where reading stopped: the blank or tab that ended the atom, or text.size()
  size_t count;  // bytes delivered; an atom that reaches the end delivers a terminator too
  bool unclosedQuote;  // the text ended inside quotes
};

// Reads the atom at the start of text (its end stands for the terminator),
// writing what it delivers into output when given (room for count + 1
// bytes, a terminator follows). Prints nothing and never fails.
AtomScan ScanAtom(std::string_view text, bool stopAtBlank, char* output);

// Reads one atom of source from *position (advanced in place) into output
// (or only counts when output is null). Returns the count, 0 after an
// unclosed quote (having printed "Parse Error: Unclosed Quotes").
int ParseAtom(const char* source, char* output, int* position, bool stopAtBlank);

// Skips leading blanks and tabs and returns the next atom as a new heap text
// (caller frees with free), or null; *rest receives where reading stopped.
char* ExtractAtom(const char* text, const char** rest, bool stopAtBlank);
// ExtractAtom stopping at a blank; when there is no atom, prints
// missingMessage (if given) as it is and returns null.
char* ExtractEntry(const char* text, const char** rest, const char* missingMessage);
// The PropertyType of the next atom; 0 after printing missingMessage (no atom)
// or "Unrecognized Type: <atom>" (an atom that is no type keyword).
uint32_t ExtractPropertyType(const char* text, const char** rest, const char* missingMessage);
// The PropertyType whose keyword is the whole text, case ignored; 0 for none.
uint32_t PropertyTypeFromString(const char* keyword);

// The type keywords: the one at index i names PropertyType i + 1.
std::span<const char* const> PropertyTypeKeywords();

}  // namespace plisted
