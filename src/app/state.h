// The editing state of one run and the process exit status.
#pragma once

#include <cstdint>

#include "platform/value.h"

namespace plisted {

struct State {
  int32_t xmlOutput;           // 1 after -x
  uint8_t running;             // the interactive loop goes on while set
  uint8_t modified;            // changed since loaded, reverted or saved
  QvTypeRef root;              // owned; null while no document is loaded
  QvTypeRef workingContainer;  // borrowed: root or a container reachable from it
  char* path;                  // owned heap copy of the file-path argument
};

// The exit status: 0 at start, set to 1 on failures, never reset.
extern int8_t returnCode;

void InitState(State* state);
void CleanupState(State* state);  // releases root, frees path

}  // namespace plisted
