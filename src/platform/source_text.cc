/*
 * Serves a document's original bytes by offset, from an open descriptor or from memory; a negative
 * fd_ selects memory throughout. Size and status are fixed at construction, and Unchanged compares
 * the file against them. SetAsideFrom has to run before the target is written: it swaps fd_ for a
 * private copy, which Unchanged then accepts without looking.
 */
#include "platform/source_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace plisted {

SourceText::SourceText(int fd, const struct stat& loaded)
    : fd_(fd), size_(static_cast<uint64_t>(loaded.st_size)), loaded_(loaded) {}

SourceText::SourceText(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

SourceText::~SourceText() {
  if (fd_ >= 0) close(fd_);
}

ssize_t SourceText::Read(uint64_t offset, char* buffer, size_t capacity) const {
  if (offset >= size_) return 0;
  // Clamped to the loaded size, so bytes appended later stay out: size 10, offset 8, capacity 4
  // asks for 2.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - offset));
  if (fd_ < 0) {
    std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    const ssize_t got = pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool SourceText::Unchanged() const {
  if (fd_ < 0 || setAside_) return true;
  struct stat now;
  if (fstat(fd_, &now) < 0) return false;
  if (now.st_size != loaded_.st_size || now.st_mtim.tv_sec != loaded_.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != loaded_.st_mtim.tv_nsec)
    return false;
  // A file replaced by a rename since (another program's, or this run's own
  // save) has lost its last link, which moves its change time; its bytes
  // are as they were.
  const bool unlinked = now.st_nlink == 0 && loaded_.st_nlink > 0;
  // The change time catches a rewrite whose modification time was set back afterwards.
  return unlinked || (now.st_ctim.tv_sec == loaded_.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == loaded_.st_ctim.tv_nsec);
}

bool SourceText::SetAsideFrom(int targetFd) {
  struct stat mine, target;
  if (fd_ < 0 || setAside_) return true;
  if (fstat(fd_, &mine) < 0 || fstat(targetFd, &target) < 0) return false;
  if (mine.st_dev != target.st_dev || mine.st_ino != target.st_ino) return true;
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  int copy = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Not every file system supports O_TMPFILE; unlinking a named file at once gives the same
  // result.
  if (copy < 0) {
    std::string name = std::string(dir) + "/.plisted-text-XXXXXX";
    copy = mkostemp(name.data(), O_CLOEXEC);
    if (copy < 0) return false;
    unlink(name.c_str());
  }
  std::vector<char> piece(size_t{1} << 20);
  for (uint64_t at = 0; at < size_;) {
    const ssize_t got = Read(at, piece.data(), piece.size());
    if (got <= 0) {
      // Nothing read before size_ means the file shrank; pread sets no errno for that.
      if (got == 0) errno = EIO;
      close(copy);
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = pwrite(copy, piece.data() + done, static_cast<size_t>(got - done),
                               static_cast<off_t>(at) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(copy);
        return false;
      }
      done += n;
    }
    at += static_cast<uint64_t>(got);
  }
  // Swapped only once the copy is complete, so after a failure fd_ still reads the original.
  close(fd_);
  fd_ = copy;
  setAside_ = true;
  return true;
}

}  // namespace plisted
