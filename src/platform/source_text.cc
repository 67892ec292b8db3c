#include "platform/source_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace plisted {

SourceText::SourceText(int fd, const struct stat& loaded)
    : fd_(fd), size_(static_cast<uint64_t>(loaded.st_size)), loaded_(loaded) {}

SourceText::SourceText(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

SourceText::~SourceText() {
  if (fd_ >= 0) close(fd_);
}

ssize_t SourceText::Read(uint64_t offset, char* buffer, size_t capacity) const {
  if (offset >= size_) return 0;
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
  if (fd_ < 0) return true;
  struct stat now;
  if (fstat(fd_, &now) < 0) return false;
  return now.st_size == loaded_.st_size && now.st_mtim.tv_sec == loaded_.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == loaded_.st_mtim.tv_nsec && now.st_ctim.tv_sec == loaded_.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == loaded_.st_ctim.tv_nsec;
}

}  // namespace plisted
