/*
 * Flushes standard output and turns its first failure into one message and a failing exit status.
 */
#include "app/output_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/state.h"

namespace plisted {

namespace {

bool gReported = false;

}  // namespace

void CheckOutput() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if ((flushed && !std::ferror(stdout)) || gReported) return;
  // The stream's error flag can still be set when this flush succeeds and errno stays 0; EIO then
  // supplies the reason.
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "Error Writing Output: %s\n", std::strerror(error));
  gReported = true;
  returnCode = 1;
}

}  // namespace plisted
