/*
 * Ignores two write signals for the whole process, and blocks three stop signals per thread.
 */
#include "platform/save_signals.h"

#include <pthread.h>

namespace plisted {

void IgnoreWriteSignals() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

SaveSignalGuard::SaveSignalGuard() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &held, &old_);
}

// Restores the earlier mask instead of unblocking, so nested guards work.
SaveSignalGuard::~SaveSignalGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace plisted
