#include "app/state.h"

#include <cstdlib>

namespace plisted {

int8_t returnCode = 0;

void InitState(State* state) {
  state->xmlOutput = 0;
  state->running = 1;
  state->modified = 0;
  state->root = nullptr;
  state->workingContainer = nullptr;
  state->path = nullptr;
  state->document = Document();
  state->batch = false;
  state->lock.Release();
}

void CleanupState(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  std::free(state->path);
  state->path = nullptr;
  state->document = Document();
  state->lock.Release();
}

}  // namespace plisted
