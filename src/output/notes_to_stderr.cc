/*
 * Points descriptor 1 at standard error with dup2 and later puts it back from a saved duplicate.
 */
#include "output/notes_to_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace plisted {

NotesToStandardError::NotesToStandardError(bool active) {
  if (!active) return;
  std::fflush(stdout);
  savedOutput_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (savedOutput_ < 0) return;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Nothing was redirected, so -1 keeps the destructor from restoring.
    close(savedOutput_);
    savedOutput_ = -1;
  }
}

NotesToStandardError::~NotesToStandardError() {
  if (savedOutput_ < 0) return;
  std::fflush(stdout);
  dup2(savedOutput_, STDOUT_FILENO);
  close(savedOutput_);
}

}  // namespace plisted
