// A file opened by path (or descriptor) for reading from start to end.
// Opening refuses what is not a regular file (a directory with EISDIR, a FIFO
// or device with EINVAL) and never blocks on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/value.h"

namespace plisted {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // False with errno's value in *errorCode (when given).
  bool Open(QvURLRef url, int32_t* errorCode);
  // Reads the regular file open at fd, from its start (fd stays the caller's;
  // a duplicate sharing its offset is read). False as Open.
  bool OpenDescriptor(int fd, int32_t* errorCode);
  // The open file's descriptor (borrowed), or -1.
  int fd() const { return fd_; }
  // The next bytes, up to capacity: how many (0 at the end), or -1 with errno
  // set. Interruptions are retried.
  ssize_t Read(char* buffer, size_t capacity);
  // Up to capacity bytes from offset, wherever the next Read is: how many (0
  // past the end), or -1 with errno set.
  ssize_t ReadAt(uint64_t offset, char* buffer, size_t capacity);
  // Appends the rest of the file to *out; false with errno set.
  bool ReadRest(std::string* out);
  // The size when the file was opened: a hint only, the file may change.
  size_t sizeHint() const { return sizeHint_; }

 private:
  // Checks what fd_ (just opened, or -1 with errno set) is.
  bool Opened(int32_t* errorCode);

  int fd_ = -1;
  size_t sizeHint_ = 0;
};

}  // namespace plisted
