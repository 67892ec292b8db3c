#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace plisted {
namespace {

// Locks are held per open file, so two locks in one process contend as two
// runs would.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_lock_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/doc.plist";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void Write(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  std::string dir_, path_;
};

TEST_F(FileLockTest, OneHolderAtATime) {
  Write(path_, "x");
  FileLock first, second;
  ASSERT_EQ(first.Acquire(path_, 0), FileLock::Result::kLocked);
  EXPECT_GE(first.fd(), 0);
  EXPECT_EQ(second.Acquire(path_, 0.05), FileLock::Result::kTimedOut);
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_EQ(second.Acquire(path_, 0), FileLock::Result::kLocked);
}

TEST_F(FileLockTest, AFilePutInPlaceByASaveIsLockedAgain) {
  Write(path_, "old");
  FileLock holder, waiter;
  ASSERT_EQ(holder.Acquire(path_, 0), FileLock::Result::kLocked);
  // The holder saves: a new file, locked first, renamed over the old one.
  const std::string temp = dir_ + "/.doc.plist.new";
  Write(temp, "new");
  const int fresh = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fresh, 0);
  ASSERT_EQ(flock(fresh, LOCK_EX), 0);
  ASSERT_EQ(rename(temp.c_str(), path_.c_str()), 0);
  holder.Adopt(fresh);
  // The old file is free now, but the path names the new one, still held.
  EXPECT_EQ(waiter.Acquire(path_, 0.05), FileLock::Result::kTimedOut);
  holder.Release();
  ASSERT_EQ(waiter.Acquire(path_, 0), FileLock::Result::kLocked);
  char text[4] = {};
  EXPECT_EQ(pread(waiter.fd(), text, 3, 0), 3);
  EXPECT_STREQ(text, "new");
}

TEST_F(FileLockTest, AMissingFileLocksItsDirectoryUntilItExists) {
  FileLock first, second;
  ASSERT_EQ(first.Acquire(path_, 0), FileLock::Result::kLocked);
  EXPECT_EQ(first.fd(), -1);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(second.Acquire(path_, 0.05), FileLock::Result::kTimedOut);
  // The first run's save makes the file, locked, and lets the directory go.
  Write(path_, "made");
  const int made = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(made, LOCK_EX), 0);
  first.Adopt(made);
  EXPECT_EQ(second.Acquire(path_, 0.05), FileLock::Result::kTimedOut);
  first.Release();
  ASSERT_EQ(second.Acquire(path_, 0), FileLock::Result::kLocked);
  EXPECT_GE(second.fd(), 0);
}

TEST_F(FileLockTest, NothingToLock) {
  FileLock lock;
  EXPECT_EQ(lock.Acquire(dir_, 0), FileLock::Result::kNotLockable);  // a directory
  EXPECT_EQ(lock.Acquire(dir_ + "/no/such/dir/f", 0), FileLock::Result::kNotLockable);
  EXPECT_FALSE(lock.held());
}

TEST(FileLockWaitTest, TheVariableSetsTheWait) {
  ASSERT_EQ(setenv(kLockWaitVariable, "2.5", 1), 0);
  EXPECT_EQ(LockWaitSeconds(), 2.5);
  ASSERT_EQ(setenv(kLockWaitVariable, "-1", 1), 0);
  EXPECT_EQ(LockWaitSeconds(), kLockWaitSeconds);
  ASSERT_EQ(setenv(kLockWaitVariable, "soon", 1), 0);
  EXPECT_EQ(LockWaitSeconds(), kLockWaitSeconds);
  unsetenv(kLockWaitVariable);
  EXPECT_EQ(LockWaitSeconds(), kLockWaitSeconds);
}

}  // namespace
}  // namespace plisted
