// How a fuzz target reports a failed check: the account goes to the real
// standard error (descriptor 2, whatever the C stream stderr points at) and
// the process aborts, so libFuzzer keeps the input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace plisted {

inline void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fflush(stderr);
  dprintf(STDERR_FILENO, "fuzz check failed: %s\n", problem.c_str());
  std::abort();
}

}  // namespace plisted
