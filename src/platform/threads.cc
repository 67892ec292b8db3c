/*
 * Chooses how many threads to use and starts them with most signals blocked. The environment
 * setting wins over the memory limits, and these over the processor count.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace plisted {

bool AddressSpaceLimited() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

unsigned UsableThreads() {
  // A user may set the number, one to sixty-four.
  if (const char* wanted = std::getenv("PLISTED_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(wanted, &end, 10);
    // Only a whole number in range counts: "8x", "0" or "65" is ignored and the choice goes on
    // below.
    if (end != wanted && *end == '\0' && n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  if (AddressSpaceLimited()) return 1;
  unsigned processors;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&set));
  else
    processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, 6u);
}

std::thread StartThread(std::function<void()> work) {
  static constexpr int kOwnSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ};
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (int s : kOwnSignals) sigdelset(&blocked, s);
  // A new thread inherits its creator's mask, so the caller blocks first; Restore puts the old
  // mask back on return and also when std::thread throws.
  pthread_sigmask(SIG_SETMASK, &blocked, &old);
  struct Restore {
    sigset_t* old;
    ~Restore() { pthread_sigmask(SIG_SETMASK, old, nullptr); }
  } restore{&old};
  return std::thread(std::move(work));
}

}  // namespace plisted
