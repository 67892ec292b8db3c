// One writer at a time: an exclusive advisory lock on the file a path names,
// which every run that edits the file takes before it reads the file and
// keeps until its last save. Saves replace the file by renaming a new one
// over it, so a lock on the old file says nothing about the new one: the
// lock is taken again whenever the path has come to name another file, and
// a save hands its new file's lock over before the old one goes. While the
// path names nothing, the directory it would be made in is locked instead.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace plisted {

class FileLock {
 public:
  enum class Result { kLocked, kNotLockable, kTimedOut };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept { *this = std::move(other); }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      fileFd_ = other.fileFd_;
      dirFd_ = other.dirFd_;
      other.fileFd_ = other.dirFd_ = -1;
    }
    return *this;
  }

  // Locks the file path names (symbolic links followed), waiting up to
  // waitSeconds for the runs that hold it. kLocked when this lock holds it
  // and the path still names it; kTimedOut when others held it throughout;
  // kNotLockable when there is nothing to lock (the path names something
  // other than a file, or neither it nor its directory can be opened, or
  // the file system has no locks): reading the file then says what is wrong.
  Result Acquire(const std::string& path, double waitSeconds);

  // The locked file, open for reading (borrowed), or -1 when the path named
  // nothing and the directory is what is locked.
  int fd() const { return fileFd_; }
  bool held() const { return fileFd_ >= 0 || dirFd_ >= 0; }

  // A save put a new file at the path: fd is that file, already locked by
  // the caller; this lock keeps it (and closes it on Release) and lets go of
  // the old file, so runs waiting for the old file find the new one.
  void Adopt(int fd);

  void Release();

 private:
  int fileFd_ = -1;
  int dirFd_ = -1;
};

// How long runs wait for a lock by default, and the environment variable
// that changes it (seconds, 0 to 3600).
inline constexpr double kLockWaitSeconds = 60;
inline constexpr char kLockWaitVariable[] = "PLISTED_LOCK_WAIT";
double LockWaitSeconds();

}  // namespace plisted
