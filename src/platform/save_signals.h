// Signals around a save. While a save runs, the signals that ask the program
// to stop (interrupt, terminate, hang-up) wait: the save finishes or undoes
// itself, removes its temporary file, and then the signal takes effect as it
// would have. Writes past the file-size limit and to a closed pipe fail with
// an error the program reports, instead of ending it without a word.
#pragma once

#include <signal.h>

namespace plisted {

// From the start of the program: SIGXFSZ and SIGPIPE are ignored, so the
// write that meets them fails with EFBIG or EPIPE.
void IgnoreWriteSignals();

// Holds back SIGINT, SIGTERM and SIGHUP for its lifetime on this thread;
// one that arrived meanwhile is delivered when it ends.
class SaveSignalGuard {
 public:
  SaveSignalGuard();
  ~SaveSignalGuard();
  SaveSignalGuard(const SaveSignalGuard&) = delete;
  SaveSignalGuard& operator=(const SaveSignalGuard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace plisted
