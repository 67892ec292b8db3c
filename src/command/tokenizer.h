// The tokenizer: cuts a command text into atoms with double and single
// quotes and backslash escapes. It only produces texts; messages go to
// standard output.
#pragma once

#include "command/command.h"

namespace plisted {

// Reads one atom of source from *position (advanced in place) into output
// (or only counts when output is null). Returns the count, 0 after an
// unclosed quote (having printed "Parse Error: Unclosed Quotes").
int ParseAtom(const char* source, char* output, int* position, bool stopAtBlank);

// Skips leading blanks and tabs and returns the next atom as a new heap text
// (caller frees with free), or null; *rest receives where reading stopped.
char* ExtractAtom(const char* text, const char** rest, bool stopAtBlank);
char* ExtractEntry(const char* text, const char** rest, const char* missingMessage);
uint32_t ExtractPropertyType(const char* text, const char** rest, const char* missingMessage);
uint32_t PropertyTypeFromString(const char* keyword);

}  // namespace plisted
