#include "platform/save_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plisted {

namespace {

constexpr char kMagic[16] = {'p', 'l', 'i', 's', 't', 'e', 'd', ' ',
                             'j', 'o', 'u', 'r', 'n', 'a', 'l', '\n'};
constexpr size_t kHeader = 64;  // magic, device, inode, length, checksum, spare
constexpr char kBesideSuffix[] = ".plisted-journal";

struct Header {
  char magic[16];
  uint64_t device, inode, length, checksum;
  char spare[16];
};
static_assert(sizeof(Header) == kHeader);
static_assert(SaveJournal::kContentOffset == kHeader);

// Enough to tell a journal cut short or torn from a whole one: the same
// value however the content is cut into pieces.
class Checksum {
 public:
  void Add(std::string_view bytes) {
    while (!bytes.empty() && pending_ > 0 && pending_ < 8) {
      word_[pending_++] = bytes[0];
      bytes.remove_prefix(1);
      if (pending_ == 8) Word(word_);
    }
    if (pending_ == 8) pending_ = 0;
    for (; bytes.size() >= 8; bytes.remove_prefix(8)) Word(bytes.data());
    if (!bytes.empty()) {
      std::memcpy(word_, bytes.data(), bytes.size());
      pending_ = bytes.size();
    }
  }
  uint64_t value() const {
    uint64_t h = h_;
    for (size_t i = 0; i < pending_; ++i)
      h = (h ^ static_cast<unsigned char>(word_[i])) * 0x100000001B3ULL;
    return h ^ total_;
  }

 private:
  void Word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ULL;
    h_ ^= h_ >> 31;
    total_ += 8;
  }
  uint64_t h_ = 0, total_ = 0;
  char word_[8] = {};
  size_t pending_ = 0;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BesidePath(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + name.substr(0, 200) + kBesideSuffix;
}

// The directories, in order, that may keep the journals of files whose own
// directory takes no new file: the user's state directory, and the user's
// own directory under /var/tmp (which outlives a restart) for a user whose
// home cannot take it.
std::vector<std::string> StateDirectories() {
  std::vector<std::string> dirs;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    dirs.push_back(std::string(state) + "/plisted");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    dirs.push_back(std::string(home) + "/.local/state/plisted");
  }
  dirs.push_back("/var/tmp/plisted-" + std::to_string(geteuid()));
  return dirs;
}

// Whether dir is, or has been made, a directory of this user's alone.
bool MakePrivateDirectory(const std::string& dir) {
  for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, dir.find('/', at + 1));
    if (mkdir(part.c_str(), 0700) < 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

std::string StatePath(const std::string& dir, uint64_t device, uint64_t inode) {
  return dir + "/journal-" + std::to_string(device) + "-" + std::to_string(inode);
}

int FsyncRetrying(int fd) {
  int r;
  do r = fsync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

void SyncDirectoryOf(const std::string& path) {
  const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  FsyncRetrying(dir);
  close(dir);
}

bool WriteAllAt(int fd, const char* bytes, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, bytes, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Copies length bytes of the journal's content over target from its start
// (target -1: reads them only), and gives their checksum.
bool CopyContent(int journal, int target, uint64_t length, uint64_t* checksum) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  Checksum sum;
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
    const ssize_t got = pread(journal, piece.get(), want, static_cast<off_t>(kHeader + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    sum.Add(std::string_view(piece.get(), static_cast<size_t>(got)));
    if (target >= 0 &&
        !WriteAllAt(target, piece.get(), static_cast<size_t>(got), static_cast<off_t>(done)))
      return false;
    done += static_cast<uint64_t>(got);
  }
  if (checksum != nullptr) *checksum = sum.value();
  return true;
}

bool Overwrite(int journal, int target, uint64_t length) {
  if (!CopyContent(journal, target, length, nullptr)) return false;
  int r;
  do r = ftruncate(target, static_cast<off_t>(length));
  while (r < 0 && errno == EINTR);
  return r == 0 && FsyncRetrying(target) == 0;
}

}  // namespace

bool SaveJournal::Begin(const std::string& target, const struct stat& st) {
  Discard();
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  length_ = 0;
  sealed_ = false;
  path_ = BesidePath(target);
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    const int besideError = errno;
    for (const std::string& dir : StateDirectories()) {
      if (!MakePrivateDirectory(dir)) continue;
      path_ = StatePath(dir, device_, inode_);
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) break;
    }
    if (fd_ < 0) {
      errno = besideError;
      return false;
    }
  }
  // The header stays zero, so incomplete, until Seal; the content follows.
  const char zeros[kHeader] = {};
  return WriteAllAt(fd_, zeros, kHeader, 0) &&
         lseek(fd_, static_cast<off_t>(kHeader), SEEK_SET) >= 0;
}

bool SaveJournal::Append(std::string_view piece) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) < 0) return false;
  return WriteAllAt(fd_, piece.data(), piece.size(), st.st_size);
}

bool SaveJournal::Seal() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) < 0) return false;
  length_ = static_cast<uint64_t>(st.st_size) - kHeader;
  // The checksum is of the bytes as the journal holds them, read back.
  uint64_t checksum;
  if (!CopyContent(fd_, -1, length_, &checksum) || FsyncRetrying(fd_) < 0) return false;
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.device = device_;
  header.inode = inode_;
  header.length = length_;
  header.checksum = checksum;
  if (!WriteAllAt(fd_, reinterpret_cast<const char*>(&header), sizeof header, 0) ||
      FsyncRetrying(fd_) < 0)
    return false;
  SyncDirectoryOf(path_);
  sealed_ = true;
  return true;
}

bool SaveJournal::Apply(int targetFd) {
  if (fd_ < 0 || !sealed_) {
    errno = EINVAL;
    return false;
  }
  if (!Overwrite(fd_, targetFd, length_)) return false;
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
  SyncDirectoryOf(path_);
  return true;
}

void SaveJournal::Discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // A sealed journal that was not applied stays: the file may be half
  // rewritten, and the next run finishes it.
  if (!sealed_) unlink(path_.c_str());
}

bool FinishInterruptedSave(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return false;
  std::vector<std::string> candidates = {BesidePath(path)};
  for (const std::string& dir : StateDirectories()) {
    struct stat ds;
    // Only a directory of this user's alone is trusted.
    if (lstat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) && ds.st_uid == geteuid() &&
        !(ds.st_mode & 077))
      candidates.push_back(
          StatePath(dir, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)));
  }
  bool finished = false;
  for (const std::string& journalPath : candidates) {
    const int journal = open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (journal < 0) continue;
    Header header{};
    struct stat js;
    // A journal is this user's own, made by a run of theirs: one that anyone
    // else could have written is never applied (nor removed).
    if (fstat(journal, &js) < 0 || !S_ISREG(js.st_mode) || js.st_uid != geteuid() ||
        (js.st_mode & 077)) {
      close(journal);
      continue;
    }
    const bool whole =
        pread(journal, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 &&
        static_cast<uint64_t>(js.st_size) == kHeader + header.length;
    const bool mine = whole && header.device == static_cast<uint64_t>(st.st_dev) &&
                      header.inode == static_cast<uint64_t>(st.st_ino);
    uint64_t checksum = 0;
    if (!mine || !CopyContent(journal, -1, header.length, &checksum) ||
        checksum != header.checksum) {
      // Cut short before it was sealed, torn, or of a file that is gone:
      // the file was never touched from it.
      close(journal);
      unlink(journalPath.c_str());
      continue;
    }
    const int target = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (target < 0 || !Overwrite(journal, target, header.length)) {
      if (error != nullptr) *error = std::strerror(errno);
      if (target >= 0) close(target);
      close(journal);
      return false;
    }
    close(target);
    close(journal);
    unlink(journalPath.c_str());
    SyncDirectoryOf(journalPath);
    finished = true;
  }
  return finished;
}

}  // namespace plisted
