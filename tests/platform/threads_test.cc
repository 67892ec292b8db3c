#include "platform/threads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace plisted {

namespace {

TEST(ThreadsTest, TheUserSetsTheNumberWithinBounds) {
  const char* before = std::getenv("PLISTED_THREADS");
  const std::string saved = before ? before : "";
  unsetenv("PLISTED_THREADS");
  const unsigned machine = UsableThreads();
  EXPECT_GE(machine, 1u);
  EXPECT_LE(machine, 6u);
  const struct {
    const char* text;
    unsigned threads;
  } cases[] = {{"1", 1},        {"3", 3},         {"64", 64},      {"0", machine}, {"65", machine},
               {"-2", machine}, {"two", machine}, {"4x", machine}, {"", machine}};
  for (const auto& c : cases) {
    setenv("PLISTED_THREADS", c.text, 1);
    EXPECT_EQ(UsableThreads(), c.threads) << c.text;
  }
  if (before) {
    setenv("PLISTED_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("PLISTED_THREADS");
  }
}

// Under a limit on the address space one thread is used, unless the user
// sets the number: every other thread would cost address space that is not
// given back. Tried in a child process, whose limit is its own.
TEST(ThreadsTest, ALimitedAddressSpaceGetsOneThread) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("PLISTED_THREADS");
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    // A limit, but one nothing meets.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? RLIM_INFINITY - 1 : limit.rlim_max;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(12);
    if (!AddressSpaceLimited()) _exit(13);
    if (UsableThreads() != 1) _exit(14);
    setenv("PLISTED_THREADS", "3", 1);
    if (UsableThreads() != 3) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed";
}

// A started thread leaves the process's signals to the thread that handles
// them, and takes those its own writes raise; the starter's mask is as it was.
TEST(ThreadsTest, StartedThreadsTakeOnlyTheirOwnSignals) {
  sigset_t before, after, seen;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::thread thread = StartThread([&seen] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); });
  thread.join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE, SIGCHLD})
    EXPECT_TRUE(sigismember(&seen, s)) << s;
  for (int s : {SIGXFSZ, SIGSEGV, SIGBUS}) EXPECT_FALSE(sigismember(&seen, s)) << s;
  for (int s = 1; s < 32; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

}  // namespace

}  // namespace plisted
