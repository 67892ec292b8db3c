#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/background_writer.h"
#include "platform/file_locator.h"
#include "platform/file_reader.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

constexpr char kTempInfix[] = ".plisted-";
constexpr size_t kTempSuffixLength = 6;  // the XXXXXX of mkostemp
constexpr int kMaxSymlinks = 40;
constexpr int kLockTries = 300;  // of 10 ms each

void SetError(int32_t* errorCode, int error) {
  if (errorCode) *errorCode = error;
}

// Closes fd on scope exit unless released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int FsyncRetrying(int fd) {
  int r;
  do r = fsync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows a chain of symbolic links to the path of the file they finally
// name, which need not exist. False with errno set (ELOOP for a cycle).
bool ResolveLinks(std::string path, std::string* target) {
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) < 0) {
      if (errno != ENOENT) return false;
      *target = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    if (hops == kMaxSymlinks) {
      errno = ELOOP;
      return false;
    }
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= link.size()) {
      errno = ENAMETOOLONG;  // the link changed under us; do not guess
      return false;
    }
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/') {
      path = link;
    } else {
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
  }
}

// The start of the names of this target's temporary files. A long name is
// shortened so the temporary name still fits a directory entry.
std::string TempPrefix(const std::string& name) {
  const size_t room = NAME_MAX - 1 - (sizeof kTempInfix - 1) - kTempSuffixLength;
  return "." + name.substr(0, room) + kTempInfix;
}

// Removes temporary files of this target that a killed save left behind: a
// live writer holds a lock on its file, so one that can be locked is stale.
void RemoveStaleTempFiles(const std::string& dir, const std::string& prefix) {
  FileDescriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return;
  const int listFd = dup(dirFd.get());
  if (listFd < 0) return;
  DIR* listing = fdopendir(listFd);
  if (!listing) {
    close(listFd);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTempSuffixLength || name.substr(0, prefix.size()) != prefix)
      continue;
    FileDescriptor fd(openat(dirFd.get(), entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened, named;
    if (fd.get() < 0 || fstat(fd.get(), &opened) < 0 || !S_ISREG(opened.st_mode)) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) < 0) continue;
    // Only the very file we locked goes: the name may have been reused since.
    if (fstatat(dirFd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      unlinkat(dirFd.get(), entry->d_name, 0);
  }
  closedir(listing);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Rewrites the existing file in place, for a directory where no temporary
// file can be made. The new length is allocated first, so a full disk or a
// file-size limit fails before any byte is overwritten.
bool RewriteInPlace(const std::string& target, const uint8_t* bytes, size_t length) {
  FileDescriptor fd(
      open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) < 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // Another save of this file may be writing it; wait a little, never forever.
  for (int tries = 0; flock(fd.get(), LOCK_EX | LOCK_NB) < 0; ++tries) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (tries == kLockTries) return false;
    usleep(10000);
  }
  if (length > 0) {
    const int error = posix_fallocate(fd.get(), 0, static_cast<off_t>(length));
    if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
      errno = error;
      return false;
    }
  }
  if (!WriteAll(fd.get(), reinterpret_cast<const char*>(bytes), length, 0)) return false;
  int r;
  do r = ftruncate(fd.get(), static_cast<off_t>(length));
  while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  return FsyncRetrying(fd.get()) == 0;
}

// Creates and locks a fresh temporary file from the template in *path
// (replaced by the name made). -1 with errno set on failure.
int CreateLockedTemp(std::string* path) {
  const std::string pattern = *path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = pattern;
    const int fd = mkostemp(path->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int r;
    do r = flock(fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    struct stat opened, named;
    // A cleaner may have taken the new file for stale before the lock was
    // ours: it holds the lock and removes the file, so try another name.
    if (r == 0 && fstat(fd, &opened) == 0 && lstat(path->c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      return fd;
    const int error = errno;
    close(fd);
    if (r < 0 && error != EWOULDBLOCK) {
      unlink(path->c_str());
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Hands everything to be written to its sink in order; false when it cannot
// produce the text or the sink refused a piece.
using Producer = std::function<bool(const PieceSink&)>;

// How the text gets into the file: into a new empty file (false with errno
// set), or, for a file that must be rewritten in place, whole into a string
// first (false when it cannot be made).
struct Writing {
  std::function<bool(int fd)> toFile;
  std::function<bool(std::string* whole)> whole;
};

// The text of a producer, written on a second thread as it is made.
Writing InOrder(const Producer& produce) {
  return {[&produce](int fd) {
            BackgroundWriter writer(fd);
            if (produce([&writer](std::string_view piece) { return writer.Append(piece); }))
              return writer.Finish();
            const int writeError = writer.Stop();
            errno = writeError != 0 ? writeError : EINVAL;
            return false;
          },
          [&produce](std::string* whole) {
            return produce([whole](std::string_view piece) {
              whole->append(piece);
              return true;
            });
          }};
}

bool WriteFile(const std::string& path, const Writing& writing) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;  // the system would write a shorter path
    return false;
  }
  std::string target;
  if (!ResolveLinks(path, &target)) return false;
  const std::string name = BaseNameOf(target);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return false;
  }
  struct stat old;
  bool exists = true;
  if (stat(target.c_str(), &old) < 0) {
    if (errno != ENOENT) return false;
    exists = false;
  } else if (S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  } else if (!S_ISREG(old.st_mode)) {
    errno = EINVAL;
    return false;
  } else if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) < 0) {
    // A file we may not write is not replaced behind its back either.
    return false;
  }

  const std::string dir = DirectoryOf(target);
  const std::string prefix = TempPrefix(name);
  RemoveStaleTempFiles(dir, prefix);

  std::string temp = (dir == "/" ? "/" : dir + "/") + prefix + std::string(kTempSuffixLength, 'X');
  FileDescriptor fd(CreateLockedTemp(&temp));
  if (fd.get() < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      // In place the whole length must be known before the first byte.
      std::string whole;
      if (!writing.whole(&whole)) {
        errno = EINVAL;
        return false;
      }
      return RewriteInPlace(target, reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    }
    errno = error;
    return false;
  }
  bool ok = writing.toFile(fd.get());
  if (ok) {
    if (exists) {
      if (fchown(fd.get(), old.st_uid, old.st_gid) < 0) {
        // Not permitted for another's file: it becomes ours, as with any editor.
      }
      ok = fchmod(fd.get(), old.st_mode & 07777) == 0;
    } else {
      ok = fchmod(fd.get(), 0666 & ~CurrentUmask()) == 0;
    }
  }
  ok = ok && FsyncRetrying(fd.get()) == 0;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  fd.reset();
  // The new name is in place; flushing the directory makes it durable. A
  // file system that cannot flush a directory still has the file written.
  FileDescriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) FsyncRetrying(dirFd.get());
  return true;
}

// The save of WriteFile at url's path; false with errno's value in *errorCode
// (EINVAL for what is not a file locator).
bool WriteToResource(QvURLRef url, const Writing& writing, int32_t* errorCode) {
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) {
    SetError(errorCode, EINVAL);
    return false;
  }
  if (!WriteFile(std::string(URLPath(url)), writing)) {
    SetError(errorCode, errno);
    return false;
  }
  return true;
}

}  // namespace

bool QvURLCreateDataAndPropertiesFromResource(QvURLRef url, QvDataRef* data, void*, void*,
                                              int32_t* errorCode) {
  if (data) *data = nullptr;
  if (!data) {
    SetError(errorCode, EINVAL);
    return false;
  }
  FileReader file;
  if (!file.Open(url, errorCode)) return false;
  std::string bytes;
  if (!file.ReadRest(&bytes)) {
    SetError(errorCode, errno);
    return false;
  }
  *data = DataFromBuffer(std::move(bytes));
  return true;
}

bool QvURLWriteDataAndPropertiesToResource(QvURLRef url, QvDataRef data, void*,
                                           int32_t* errorCode) {
  if (!url || !data || QvGetTypeID(url) != QvURLGetTypeID() ||
      QvGetTypeID(data) != QvDataGetTypeID()) {
    SetError(errorCode, EINVAL);
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(QvDataGetBytePtr(data)),
                               static_cast<size_t>(QvDataGetLength(data)));
  const Producer produce = [&](const PieceSink& sink) { return sink(bytes); };
  return WriteToResource(url, InOrder(produce), errorCode);
}

bool plisted::WriteStreamToResource(QvURLRef url, const Producer& produce, int32_t* errorCode) {
  return WriteToResource(url, InOrder(produce), errorCode);
}

bool plisted::WritePartsToResource(QvURLRef url,
                                   const std::function<bool(const PartSink&)>& produce,
                                   int32_t* errorCode) {
  // The first failed write's errno, from any of the threads that put; every
  // later put is refused.
  std::atomic<int> failure{0};
  Writing writing;
  writing.toFile = [&](int fd) {
    const PartSink put = [&](uint64_t offset, std::string_view piece) {
      if (failure.load(std::memory_order_relaxed) != 0) return false;
      if (!WriteAll(fd, piece.data(), piece.size(), static_cast<off_t>(offset))) {
        int expected = 0;
        failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
        return false;
      }
#ifdef SYNC_FILE_RANGE_WRITE
      // Starts putting it on disk now, so the final flush has little to wait for.
      sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(piece.size()),
                      SYNC_FILE_RANGE_WRITE);
#endif
      return true;
    };
    if (produce(put)) return true;
    const int error = failure.load();
    errno = error != 0 ? error : EINVAL;
    return false;
  };
  writing.whole = [&](std::string* whole) {
    std::mutex mutex;  // guards *whole against the threads that put
    const PartSink put = [&](uint64_t offset, std::string_view piece) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (whole->size() < offset + piece.size()) whole->resize(offset + piece.size());
      std::memcpy(whole->data() + offset, piece.data(), piece.size());
      return true;
    };
    return produce(put);
  };
  return WriteToResource(url, writing, errorCode);
}
