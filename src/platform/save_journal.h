// Rewriting a file in place (it has other names, another owner, or its
// directory takes no new file), made safe against interruption: the whole
// new content goes to a journal and is made durable first, then it is copied
// over the file, then the journal goes. A run stopped in the middle of the
// copy leaves a complete journal, which the next run on the file finishes
// before it reads the file; a run stopped earlier leaves an incomplete one,
// which is thrown away, the file never having been touched.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plisted {

class SaveJournal {
 public:
  SaveJournal() = default;
  ~SaveJournal() { Discard(); }
  SaveJournal(const SaveJournal&) = delete;
  SaveJournal& operator=(const SaveJournal&) = delete;

  // Starts the journal of the file target (whose status is st): beside it
  // when its directory takes new files, else in the user's state directory.
  // False with errno set.
  bool Begin(const std::string& target, const struct stat& st);
  // Where the content goes: written in order from the file position Begin
  // leaves (kContentOffset), or at kContentOffset plus its own offset.
  int fd() const { return fd_; }
  static constexpr off_t kContentOffset = 64;
  // Adds content at the end; false with errno set.
  bool Append(std::string_view piece);
  // The content is all there (as long as the file is): the journal is made
  // durable and marked whole.
  bool Seal();
  // Copies the content over the file open as targetFd (from its start,
  // cutting what is left after it), makes it durable, and removes the
  // journal. False with errno set; the journal then stays for the next run.
  bool Apply(int targetFd);
  // Removes an unfinished journal; nothing after Apply.
  void Discard();

  uint64_t length() const { return length_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t device_ = 0, inode_ = 0;
  uint64_t length_ = 0;
  bool sealed_ = false;
};

// Finishes a save of the file at path (symbolic links resolved, as the save
// had them) that a stopped run left in its journal,
// or throws an incomplete journal away. True when the file was rewritten
// from a journal (the caller may say so); false when there was nothing to
// finish. *error is set when a journal could not be applied (it then stays).
bool FinishInterruptedSave(const std::string& path, std::string* error);

}  // namespace plisted
