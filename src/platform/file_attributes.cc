#include "platform/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace plisted {

namespace {

// The names of fd's extended attributes, or none where the file system has
// none (an error other than "not supported" still gives none: there is
// nothing the caller could keep).
std::vector<std::string> AttributeNames(int fd) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return names;
    std::string list(static_cast<size_t>(size), '\0');
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0) return names;
    list.resize(static_cast<size_t>(got));
    for (size_t at = 0; at < list.size();) {
      const size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  return names;
}

}  // namespace

bool ReadFileAttributes(int fd, FileAttributes* out) {
  struct stat st;
  if (fstat(fd, &st) < 0) return false;
  out->owner = st.st_uid;
  out->group = st.st_gid;
  out->mode = st.st_mode & 07777;
  out->extended.clear();
  for (const std::string& name : AttributeNames(fd)) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) break;
      std::string value(static_cast<size_t>(size), '\0');
      const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) break;
      value.resize(static_cast<size_t>(got));
      out->extended.emplace_back(name, std::move(value));
      break;
    }
  }
  return true;
}

bool ApplyFileAttributes(int fd, const FileAttributes& attributes) {
  struct stat st;
  if (fstat(fd, &st) < 0) return false;
  if ((st.st_uid != attributes.owner || st.st_gid != attributes.group) &&
      fchown(fd, attributes.owner, attributes.group) < 0)
    return false;
  // After the owner: a change of owner clears the setuid and setgid bits.
  if (fchmod(fd, attributes.mode) < 0) return false;
  for (const auto& [name, value] : attributes.extended) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) < 0) return false;
  }
  // The system may have dropped a bit it would not let this user set (the
  // setgid bit of a group the user is not in): only an exact copy will do.
  if (fstat(fd, &st) < 0) return false;
  if (st.st_uid != attributes.owner || st.st_gid != attributes.group ||
      (st.st_mode & 07777) != attributes.mode) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace plisted
