// Loading and saving the edited file, and whole-file reads for Merge and
// Import.
#pragma once

#include "app/state.h"

namespace plisted {

// Loads state->path into root, workingContainer and document (standard
// input's bytes for "-"), or starts an empty dictionary (and an empty document)
// when stat fails. 1 when a document is loaded or started, 0 on a read failure
// (root and workingContainer are then null, document empty).
uint8_t RevertPlist(State* state);
// The parsed root of the file at path (caller releases), or null; what the
// file holds besides it goes to *document when given (untouched on failure).
// fd, when not -1, is the file already open (read from its start).
QvTypeRef ReadPlist(const char* path, Document* document = nullptr, int fd = -1);
QvDataRef ReadData(const char* path);  // the file's bytes, caller releases, or null
// Writes state's root in its save format to its path (by its bytes; standard
// output for "-"), with what the document keeps of the file, and notes the
// file as saved. A failure is reported on standard error as "Error Writing
// File: <path>: <reason>" and sets returnCode; a null root (no document)
// writes nothing and is reported so. A file another program changed since it
// was read or saved is written over with a note on standard error (at a
// terminal, after asking).
void SavePlist(State* state);

}  // namespace plisted
