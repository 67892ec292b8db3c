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
QvTypeRef ReadPlist(const char* path, Document* document = nullptr);
QvDataRef ReadData(const char* path);  // the file's bytes, caller releases, or null
// Writes state's root in its save format to its path (by its bytes; standard
// output for "-"), with what the document keeps of the file. A failure is
// reported on standard error as "Error Writing File: <path>: <reason>" and
// sets returnCode; a null root (no document) writes nothing and is reported so.
void SavePlist(const State* state);

}  // namespace plisted
