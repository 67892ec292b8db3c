// What a save keeps of the file it replaces: its owner and group, its mode
// bits (setuid, setgid and sticky included), its access-control list and its
// other extended attributes. A new file is given them before it is renamed
// into place; where that cannot be done exactly (another user's file, a group
// the saver is not in, an attribute the saver may not set) the save rewrites
// the old file in place instead, which keeps them all as they are.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace plisted {

struct FileAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // the permission bits with setuid, setgid and sticky
  // Name and value of every extended attribute that could be read, the
  // access-control list ("system.posix_acl_access") among them.
  std::vector<std::pair<std::string, std::string>> extended;
};

// The attributes of the open file fd; false with errno set when even its
// owner and mode cannot be read. Attributes the file system does not support
// are simply absent.
bool ReadFileAttributes(int fd, FileAttributes* out);

// Gives the file fd (a new file of the caller's) exactly these attributes:
// owner and group first, then the mode, then the extended attributes, so
// that the access-control list is set last and its mask and the group bits
// stay as they were. False, with errno set, when any one could not be given
// exactly; the file then has some of them.
bool ApplyFileAttributes(int fd, const FileAttributes& attributes);

}  // namespace plisted
