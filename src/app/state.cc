/*
 * Sets up and tears down the State of a run and answers two questions derived from its fields.
 * Cleanup resets what it releases, so a second call finds nothing left to release.
 */
#include "app/state.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace plisted {

int8_t returnCode = 0;

// Overwrites root, path and inputCopy without releasing them, so the State must not own any of
// these yet.
void InitState(State* state) {
  state->xmlOutput = 0;
  state->jsonOutput = 0;
  state->running = 1;
  state->modified = 0;
  state->root = nullptr;
  state->workingContainer = nullptr;
  state->path = nullptr;
  state->document = Document();
  state->batch = false;
  state->lock.Release();
  state->saveFormat = PlistFormat::kXml;
  state->saveAsRead = 0;
  state->inputCopy = -1;
}

void CleanupState(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  std::free(state->path);
  state->path = nullptr;
  state->document = Document();
  state->lock.Release();
  // 0 is a valid descriptor, hence -1 for none.
  if (state->inputCopy >= 0) close(state->inputCopy);
  state->inputCopy = -1;
}

// A path not set yet counts as a file.
bool UsesStandardStreams(const State& state) {
  return state.path != nullptr && std::strcmp(state.path, "-") == 0;
}

PlistFormat SaveFormat(const State& state) {
  return state.saveAsRead ? state.document.format : state.saveFormat;
}

}  // namespace plisted
