// Loading and saving the edited file, and whole-file reads for Merge and
// Import.
#pragma once

#include "app/state.h"

namespace plisted {

// Loads state->path into root and workingContainer, or starts an empty
// dictionary when stat fails. 1 when a document is loaded or started, 0 on a
// read failure (root and workingContainer are then null).
uint8_t RevertPlist(State* state);
QvTypeRef ReadPlist(const char* path);  // parsed root, caller releases, or null
QvDataRef ReadData(const char* path);   // the file's bytes, caller releases, or null
// Writes root as XML to path (by its bytes). A failure is reported on
// standard error as "Error Writing File: <path>: <reason>" and sets
// returnCode; a null root (no document) writes nothing and is reported so.
void SavePlist(QvTypeRef root, const char* path);

}  // namespace plisted
