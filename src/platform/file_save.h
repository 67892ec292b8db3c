// Replacing a file's content so that it is never harmed: whole or not at all,
// with the same owner, group, mode, access-control list, extended attributes
// and hard links. Mostly a new file is written beside it and renamed over
// it; where that could not keep the file as it is (other hard links, another
// owner, a group or an attribute the saver cannot give a new file, a sticky
// directory, a directory that takes no new file) the file is rewritten in
// place through a journal instead (save_journal.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/file_attributes.h"
#include "platform/save_journal.h"

namespace plisted {

class FileSave {
 public:
  FileSave() = default;
  // A save that was not committed is undone: its new file or unsealed journal
  // removed, the file as it was.
  ~FileSave();
  FileSave(const FileSave&) = delete;
  FileSave& operator=(const FileSave&) = delete;

  // Prepares to replace (or create) the file at path, symbolic links
  // followed to the file they name. False with errno set when it cannot be
  // saved (not a regular file, not writable, no room for a new file), and
  // refusal() set when the reason is one the system has no word for.
  bool Begin(const std::string& path);
  const std::string& refusal() const { return refusal_; }

  // Where the content goes: written in order from the descriptor's file
  // position, which Begin leaves at contentOffset(), or at contentOffset()
  // plus the content's own offset (for text made out of order).
  int fd() const { return fd_; }
  off_t contentOffset() const { return inPlace_ ? SaveJournal::kContentOffset : 0; }
  // The file will be rewritten in place (so its present bytes will be gone),
  // open for writing as targetFd (borrowed).
  bool inPlace() const { return inPlace_; }
  int targetFd() const { return targetFd_; }

  // Makes the content the file's, durably. beforeOverwrite (when given) runs
  // once the new content is safe and before a file rewritten in place is
  // touched; false from it stops the save. False with errno set otherwise.
  bool Commit(const std::function<bool()>& beforeOverwrite = nullptr);

  // After Commit: the file's status (to tell a later change by others).
  const struct stat& committed() const { return committed_; }
  // After Commit by rename: the new file, open and locked like the old one
  // was, for the caller to keep (it then closes it); -1 otherwise.
  int TakeNewFile();

 private:
  std::string target_;  // the file, links followed
  std::string temp_;    // the new file beside it, until renamed
  std::string refusal_;
  int fd_ = -1;  // the new file's, or the journal's (owned by it)
  bool exists_ = false;
  bool inPlace_ = false;
  bool committed_done_ = false;
  FileAttributes old_;
  SaveJournal journal_;
  int targetFd_ = -1;  // in place: the file, open for writing
  struct stat committed_ {};
};

// Removes what saves of the file at path that were stopped left beside it:
// temporary files no run is writing, and a journal, which is finished first
// (then true: the caller may say so; *error when it could not be).
bool CleanUpAfterStoppedSaves(const std::string& path, std::string* error);

}  // namespace plisted
