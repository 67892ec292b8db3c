#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace plisted {

namespace {

using Clock = std::chrono::steady_clock;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

enum class Wait { kLocked, kTimedOut, kUnsupported };

// Takes fd's lock, trying again until the deadline while another holds it.
Wait LockBy(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Wait::kLocked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Wait::kUnsupported;
    if (Clock::now() >= deadline) return Wait::kTimedOut;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

double LockWaitSeconds() {
  if (const char* text = std::getenv(kLockWaitVariable)) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && seconds >= 0 && seconds <= 3600) return seconds;
  }
  return kLockWaitSeconds;
}

FileLock::Result FileLock::Acquire(const std::string& path, double waitSeconds) {
  Release();
  if (path.empty() || path.find('\0') != std::string::npos) return Result::kNotLockable;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(waitSeconds));
  for (;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      struct stat opened;
      if (fstat(fd, &opened) < 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        return Result::kNotLockable;
      }
      const Wait wait = LockBy(fd, deadline);
      if (wait != Wait::kLocked) {
        close(fd);
        return wait == Wait::kTimedOut ? Result::kTimedOut : Result::kNotLockable;
      }
      // The lock is the file's; a save may have put another file at the
      // path while this run waited, and that one is what counts now.
      struct stat named;
      if (stat(path.c_str(), &named) == 0 && SameFile(opened, named)) {
        fileFd_ = fd;
        return Result::kLocked;
      }
      close(fd);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != ENOENT) return Result::kNotLockable;
    // Nothing there yet: the first save makes it, so the directory where it
    // would be made is held meanwhile. A dangling symbolic link makes its
    // target, in the target's directory.
    std::string target = path;
    char link[4096];
    for (int hops = 0; hops < 40; ++hops) {
      const ssize_t n = readlink(target.c_str(), link, sizeof link);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof link) break;
      const std::string to(link, static_cast<size_t>(n));
      target = to[0] == '/'
                   ? to
                   : (target.rfind('/') == std::string::npos ? to : DirectoryOf(target) + "/" + to);
    }
    const int dirFd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Result::kNotLockable;
    const Wait wait = LockBy(dirFd, deadline);
    if (wait != Wait::kLocked) {
      close(dirFd);
      return wait == Wait::kTimedOut ? Result::kTimedOut : Result::kNotLockable;
    }
    struct stat named;
    if (stat(path.c_str(), &named) != 0 && errno == ENOENT) {
      dirFd_ = dirFd;
      return Result::kLocked;
    }
    close(dirFd);  // made meanwhile: lock the file itself
  }
}

void FileLock::Adopt(int fd) {
  const int oldFile = fileFd_, oldDir = dirFd_;
  fileFd_ = fd;
  dirFd_ = -1;
  if (oldFile >= 0 && oldFile != fd) close(oldFile);
  if (oldDir >= 0) close(oldDir);
}

void FileLock::Release() {
  if (fileFd_ >= 0) close(fileFd_);
  if (dirFd_ >= 0) close(dirFd_);
  fileFd_ = dirFd_ = -1;
}

}  // namespace plisted
