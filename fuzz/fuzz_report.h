// How a fuzz target reports a failed check: the account goes to the real
// standard error and the process aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace plisted {

inline void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace plisted
