/*
 * Copies a descriptor to its end into an unlinked temporary file, writing each chunk out in full
 * before the next read; one failure path closes the copy and reports errno.
 */
#include "platform/input_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace plisted {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;

// A new file, readable and writable by its owner only, already unlinked.
int MakeUnnamedFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  pattern += "/plisted-stdin-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Once unlinked, the file lives only through this descriptor, so no later path has a name to
  // remove.
  if (unlink(pattern.c_str()) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Loops because write may take fewer bytes than asked.
bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int CopyToUnnamedFile(int fd, int32_t* errorCode) {
  const int copy = MakeUnnamedFile();
  const auto fail = [&]() {
    // Saved first, since close may change errno.
    const int error = errno;
    if (copy >= 0) close(copy);
    if (errorCode) *errorCode = error;
    return -1;
  };
  if (copy < 0) return fail();
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    // The copy's offset stands after its last byte here, so reading it back needs a seek or pread.
    if (n == 0) return copy;
    if (!WriteAll(copy, buffer.data(), static_cast<size_t>(n))) return fail();
  }
}

}  // namespace plisted
