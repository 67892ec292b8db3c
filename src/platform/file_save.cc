#include "platform/file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace plisted {

namespace {

constexpr char kTempInfix[] = ".plisted-";
constexpr size_t kTempSuffixLength = 6;  // the XXXXXX of mkostemp
constexpr int kMaxSymlinks = 40;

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

// Removes temporary files of this target that a stopped save left behind: a
// live writer holds a lock on its file, so one that can be locked is stale.
void RemoveStaleTempFiles(const std::string& dir, const std::string& prefix) {
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  const int listFd = dup(dirFd);
  DIR* listing = listFd < 0 ? nullptr : fdopendir(listFd);
  if (listing == nullptr) {
    if (listFd >= 0) close(listFd);
    close(dirFd);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + kTempSuffixLength || name.substr(0, prefix.size()) != prefix)
      continue;
    const int fd =
        openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      // Only the very file locked goes: the name may have been reused since.
      unlinkat(dirFd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(listing);
  close(dirFd);
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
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

bool InGroup(gid_t group) {
  if (group == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

// Whether a new file of this user's could be given the attributes exactly.
bool CanBeGiven(const FileAttributes& attributes) {
  if (geteuid() == 0) return true;
  if (attributes.owner != geteuid() || !InGroup(attributes.group)) return false;
  for (const auto& [name, value] : attributes.extended) {
    if (name.rfind("user.", 0) != 0 && name.rfind("system.posix_acl_", 0) != 0) return false;
  }
  return true;
}

// Whether the directory refuses to let this user rename over the file: it is
// sticky, and neither it nor the file is the user's.
bool StickyAgainst(const std::string& dir, const struct stat& file) {
  struct stat st;
  if (stat(dir.c_str(), &st) < 0) return false;
  const uid_t me = geteuid();
  return (st.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && file.st_uid != me;
}

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a file system that cannot flush a directory still has the file
  FsyncRetrying(fd);
  close(fd);
}

}  // namespace

FileSave::~FileSave() {
  if (!committed_done_ && !temp_.empty()) unlink(temp_.c_str());
  if (!inPlace_ && fd_ >= 0) close(fd_);
  if (targetFd_ >= 0) close(targetFd_);
  // An unsealed journal is removed by its own end; a sealed one that could
  // not be applied stays for the next run, which finishes it.
}

bool FileSave::Begin(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;  // the system would write a shorter path
    return false;
  }
  if (!ResolveLinks(path, &target_)) return false;
  const std::string name = BaseNameOf(target_);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return false;
  }
  struct stat old;
  exists_ = true;
  if (stat(target_.c_str(), &old) < 0) {
    if (errno != ENOENT) return false;
    exists_ = false;
  } else if (S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return false;
  } else if (!S_ISREG(old.st_mode)) {
    errno = EINVAL;
    return false;
  } else if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) < 0) {
    return false;  // a file we may not write is not replaced behind its back either
  }
  const std::string dir = DirectoryOf(target_);
  RemoveStaleTempFiles(dir, TempPrefix(name));

  if (exists_) {
    // What the new file must be given; a file that cannot even be read for
    // it is rewritten in place, which keeps everything it has.
    const int readFd = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const bool known = readFd >= 0 && ReadFileAttributes(readFd, &old_);
    if (readFd >= 0) close(readFd);
    inPlace_ = !known || old.st_nlink > 1 || !CanBeGiven(old_) || StickyAgainst(dir, old);
  }
  if (!inPlace_) {
    temp_ = (dir == "/" ? "/" : dir + "/") + TempPrefix(name) + std::string(kTempSuffixLength, 'X');
    fd_ = CreateLockedTemp(&temp_);
    if (fd_ < 0) {
      const int error = errno;
      temp_.clear();
      if (!exists_ || (error != EACCES && error != EPERM && error != EROFS)) {
        errno = error;
        return false;
      }
      inPlace_ = true;  // the directory takes no new file
    }
  }
  if (inPlace_) {
    // Writing to a file clears its setuid and setgid bits; its owner may set
    // them again, but only a member of its group may set the setgid bit.
    if (geteuid() != 0 && (old.st_mode & (S_ISUID | S_ISGID))) {
      const bool owner = old.st_uid == geteuid();
      if ((old.st_mode & S_ISUID) && !owner) {
        refusal_ =
            "it is setuid and belongs to another user, so a save by this user would clear that";
      } else if ((old.st_mode & S_ISGID) && (!owner || !InGroup(old.st_gid))) {
        refusal_ =
            "it is setgid for a group this user is not in, so a save by this user would clear that";
      }
      if (!refusal_.empty()) {
        errno = EPERM;
        return false;
      }
    }
    targetFd_ = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (targetFd_ < 0) return false;
    struct stat st;
    if (fstat(targetFd_, &st) < 0 || !journal_.Begin(target_, st)) return false;
    fd_ = journal_.fd();
  }
  return true;
}

bool FileSave::Commit(const std::function<bool()>& beforeOverwrite) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (inPlace_) {
    if (!journal_.Seal()) return false;
    if (beforeOverwrite && !beforeOverwrite()) {
      if (errno == 0) errno = ECANCELED;
      return false;
    }
    if (!journal_.Apply(targetFd_)) return false;
    // The writes cleared setuid and setgid bits; the file's owner gives them
    // back (Begin refused what could not be given back).
    struct stat now;
    if (fstat(targetFd_, &now) == 0 && (now.st_mode & 07777) != old_.mode)
      fchmod(targetFd_, old_.mode);
    fstat(targetFd_, &committed_);
    committed_done_ = true;
    return true;
  }
  // The attributes go on after the content: writing to a file clears its
  // setuid and setgid bits.
  if (exists_) {
    if (!ApplyFileAttributes(fd_, old_)) return false;
  } else if (fchmod(fd_, 0666 & ~CurrentUmask()) < 0) {
    return false;
  }
  if (FsyncRetrying(fd_) < 0) return false;
  if (beforeOverwrite && !beforeOverwrite()) {
    if (errno == 0) errno = ECANCELED;
    return false;
  }
  if (rename(temp_.c_str(), target_.c_str()) < 0) return false;
  committed_done_ = true;
  fstat(fd_, &committed_);
  SyncDirectory(DirectoryOf(target_));
  return true;
}

int FileSave::TakeNewFile() {
  if (!committed_done_ || inPlace_ || fd_ < 0) return -1;
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool CleanUpAfterStoppedSaves(const std::string& path, std::string* error) {
  std::string target;
  if (!ResolveLinks(path, &target)) return false;
  const std::string name = BaseNameOf(target);
  if (name.empty() || name == "." || name == "..") return false;
  RemoveStaleTempFiles(DirectoryOf(target), TempPrefix(name));
  return FinishInterruptedSave(target, error);
}

}  // namespace plisted
