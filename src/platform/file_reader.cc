#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_locator.h"

namespace plisted {

namespace {

// Has the kernel map all the pages under a big buffer in one call, rather
// than taking one page fault per 4 KiB as the buffer is first written. Only
// advice: where it is not supported the pages fault in as usual.
void PrefaultPages(char* buffer, size_t length) {
#ifdef MADV_POPULATE_WRITE
  if (length < (size_t{1} << 20)) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + length) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)buffer;
  (void)length;
#endif
}

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::Open(QvURLRef url, int32_t* errorCode) {
  auto fail = [errorCode](int error) {
    if (errorCode) *errorCode = error;
    return false;
  };
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) return fail(EINVAL);
  const std::string path(URLPath(url));
  // A path with a zero byte would name a shorter path to the system.
  if (path.find('\0') != std::string::npos) return fail(EINVAL);
  // Non-blocking, so a FIFO opens at once and is then refused.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  return Opened(errorCode);
}

bool FileReader::OpenDescriptor(int fd, int32_t* errorCode) {
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (!Opened(errorCode)) return false;
  if (lseek(fd_, 0, SEEK_SET) == 0) return true;
  if (errorCode) *errorCode = errno;
  return false;
}

bool FileReader::Opened(int32_t* errorCode) {
  auto fail = [errorCode](int error) {
    if (errorCode) *errorCode = error;
    return false;
  };
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) < 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  sizeHint_ = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return true;
}

ssize_t FileReader::Read(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = read(fd_, buffer, capacity);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t FileReader::ReadAt(uint64_t offset, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = pread(fd_, buffer, capacity, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool FileReader::ReadRest(std::string* out) {
  size_t have = out->size();
  // Room for the whole file at once, as far as its size tells.
  const size_t room = std::max(have + sizeHint_ + 1, have + 4096);
  out->reserve(room);
  PrefaultPages(out->data() + have, room - have);
  out->resize(room);
  for (;;) {
    if (have == out->size()) out->resize(out->size() * 2);
    const ssize_t n = Read(out->data() + have, out->size() - have);
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out->resize(have);
  return true;
}

}  // namespace plisted
