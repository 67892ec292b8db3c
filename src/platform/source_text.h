// The text of the file a document was read from, kept open while the
// document lives, so that a save can copy from it whatever no command
// changed. It is the text as it was loaded: the file it was read from stays
// open (a save that replaces the file by rename leaves it readable), and a
// save checks first that nothing else has rewritten it since.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/source_record.h"

namespace plisted {

class SourceText {
 public:
  // The text of the open file fd (taken over: closed with this), whose status
  // at the end of loading was loaded.
  SourceText(int fd, const struct stat& loaded);
  // A text held in memory (a document read from bytes, and tests).
  explicit SourceText(std::string bytes);
  ~SourceText();
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

  // Up to capacity bytes from offset: how many (0 past the end), or -1 with
  // errno set.
  ssize_t Read(uint64_t offset, char* buffer, size_t capacity) const;
  // The file it reads, or -1 for a text in memory.
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

  // Whether the file still holds the text as it was loaded: the same file,
  // not written since (its size, modification and change times; the change
  // time may have moved when the file has since lost its last link, replaced
  // by a rename). Always true for a text in memory and one set aside.
  bool Unchanged() const;

  // Before the file at targetFd is rewritten in place: when this text is
  // read from that very file, copies it to a file of its own (an unlinked
  // temporary file) and reads it there from now on. False with errno set.
  bool SetAsideFrom(int targetFd);

  // Where the root element lies in the text.
  uint64_t rootStart = 0;
  uint64_t rootEnd = 0;
  // The containers of the text whose children commands changed.
  ChangedContainers changes;

 private:
  int fd_ = -1;
  std::string bytes_;
  uint64_t size_ = 0;
  struct stat loaded_ {};
  bool setAside_ = false;
};

}  // namespace plisted
