/*
 * Loads and saves real files in a fresh directory per test and checks contents, permissions and
 * what is left in the directory. Save, Load, SaveStream and SaveParts reduce the calls under test
 * to 0 or an error number. Cases that need an ordinary user, a size limit or another working
 * directory run through InChild in a forked process. Assertions made there would not reach the
 * parent, so Expect turns failures into text, which comes back through a pipe and must be empty.
 * Listing includes hidden names, which is how a forgotten temporary file shows up.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_locator.h"
#include "platform/value.h"

namespace plisted {

namespace {

constexpr uid_t kNobody = 65534;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void PutFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // Needed as well as the mode given to open, which is cut by the umask and ignored when the file
  // already exists.
  chmod(path.c_str(), mode);
}

// Sorted because readdir promises no order. A directory that cannot be opened gives an empty list.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The length is passed along, so a path with a NUL byte inside arrives whole.
QvURLRef Url(const std::string& path) { return URLFromPathBytes(path.data(), path.size(), false); }

// Saves bytes to path; returns 0 on success, else the reported errno.
int Save(const std::string& path, const std::string& bytes) {
  Holder url(Url(path));
  Holder data(QvDataCreate(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<QvIndex>(bytes.size())));
  // Starts at -1, which is no errno value, so a failure that sets no error cannot be taken for
  // success or for an expected code.
  int32_t error = -1;
  if (QvURLWriteDataAndPropertiesToResource(url.get(), data.get(), nullptr, &error)) return 0;
  return error;
}

// Loads path; returns 0 and the bytes on success, else the reported errno.
int Load(const std::string& path, std::string* bytes) {
  Holder url(Url(path));
  QvDataRef data = nullptr;
  int32_t error = -1;
  if (!QvURLCreateDataAndPropertiesFromResource(url.get(), &data, nullptr, nullptr, &error))
    return error;
  // The bytes are copied out before the data is released. On failure this is not reached and the
  // caller's string keeps its earlier contents.
  bytes->assign(reinterpret_cast<const char*>(QvDataGetBytePtr(data)),
                static_cast<size_t>(QvDataGetLength(data)));
  QvRelease(data);
  return 0;
}

// Runs body in a forked child (as uid/gid 65534 when the tests run as root,
// so that permissions apply) and returns what it reported: empty for success.
std::string InChild(bool unprivileged, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) < 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    // Groups go first and the user last: once setuid has given up root, the process may no longer
    // change its groups. A failure becomes the report, and body is not run.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) < 0 || setgid(kNobody) < 0 || setuid(kNobody) < 0))
      result = std::string("cannot drop privileges: ") + std::strerror(errno);
    if (result.empty()) result = body();
    // _exit leaves out the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (write(fds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent must close its copy of the writing end, or the read loop below would never see the
  // end of the pipe.
  close(fds[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained; a child with a report larger than the pipe holds would
  // otherwise block in write while the parent waits for it.
  waitpid(pid, &status, 0);
  // A child that crashes may have written nothing, so the note keeps its empty report from passing
  // as success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child failed)";
  return result;
}

// Returns text instead of stopping, so the callers can add up results and later checks still run.
std::string Expect(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plisted_file_io_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Children that drop to an ordinary user must be able to work here.
    if (geteuid() == 0) {
      // Owning the directory also lets the child change its mode, which several tests do.
      ASSERT_EQ(chown(dir_.c_str(), kNobody, kNobody), 0);
    }
    path_ = dir_ + "/doc.plist";
  }
  void TearDown() override {
    // A test that stops early may leave the directory at 0555, and an ordinary user could then not
    // delete what is in it.
    chmod(dir_.c_str(), 0700);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
  std::string path_;
};

TEST_F(FileIoTest, LocatorKeepsThePathBytes) {
  Holder s(QvStringCreateWithCString("/tmp/Gr\xc3\xbc\xc3\x9f.plist", kQvStringEncodingUTF8));
  Holder url(QvURLCreateWithFileSystemPath(s.get(), kQvURLPOSIXPathStyle, false));
  ASSERT_NE(url.get(), nullptr);
  EXPECT_EQ(QvGetTypeID(url.get()), QvURLGetTypeID());
  EXPECT_EQ(URLPath(url.get()), "/tmp/Gr\xc3\xbc\xc3\x9f.plist");
  // A name that is not UTF-8 still names its file.
  const std::string odd = dir_ + "/bad\xff\xfe";
  // The bytes ff and fe never occur in UTF-8, so this name cannot make the trip through a decoded
  // string unharmed.
  PutFile(odd, "odd");
  std::string got;
  EXPECT_EQ(Load(odd, &got), 0);
  EXPECT_EQ(got, "odd");
  EXPECT_EQ(Save(odd, "new"), 0);
  EXPECT_EQ(ReadFile(odd), "new");
}

TEST_F(FileIoTest, ReadsWholeFilesAndRefusesOthersWithoutBlocking) {
  std::string bytes;
  // Multiplying by 7 runs through all 256 byte values, NUL included, before it repeats.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  PutFile(path_, bytes);
  std::string got;
  ASSERT_EQ(Load(path_, &got), 0);
  EXPECT_EQ(got, bytes);
  PutFile(dir_ + "/empty", "");
  // got still holds the large file here, so the empty result below shows that Load really replaced
  // it.
  ASSERT_EQ(Load(dir_ + "/empty", &got), 0);
  EXPECT_EQ(got, "");
  // /proc files report size 0 yet have content.
  ASSERT_EQ(Load("/proc/self/status", &got), 0);
  EXPECT_NE(got.find("Name:"), std::string::npos);

  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Bad {
    std::string path;
    int error;
  };
  const Bad bad[] = {
      {dir_, EISDIR},
      {dir_ + "/fifo", EINVAL},  // no writer: a blocking open would hang here
      {"/dev/null", EINVAL},
      {dir_ + "/missing", ENOENT},
      {dir_ + std::string("/doc.plist\0x", 12), EINVAL},
  };
  // The last case has doc.plist, a NUL and one more letter, 12 bytes with the slash. The file
  // doc.plist exists, so a path cut at the NUL would load it and return 0 instead of EINVAL.
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Load(c.path, &got), c.error);
  }
}

TEST_F(FileIoTest, ReplacesKeepingPermissionsAndLeavesNoTemporaryFile) {
  // The old text is longer than the new, so a tail left behind would show in the comparison.
  PutFile(path_, "old contents that are longer", 0640);
  ASSERT_EQ(Save(path_, "new"), 0);
  EXPECT_EQ(ReadFile(path_), "new");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"doc.plist"});

  // A new file gets the usual permissions under the umask.
  const mode_t old = umask(027);
  const int error = Save(dir_ + "/fresh.plist", "x");
  // Restored before the assertion, which may leave the test and would pass the changed umask on to
  // the tests after it.
  umask(old);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(stat((dir_ + "/fresh.plist").c_str(), &st), 0);
  // The usual 0666 without the bits of 027 is 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir_ + "/fresh.plist"), "x");
}

TEST_F(FileIoTest, KeepsOwnerWherePermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  PutFile(path_, "old", 0600);
  // Root does the saving, so a replacement file would belong to root unless the old owner is put
  // on it.
  ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(Save(path_, "new"), 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileIoTest, SymbolicLinksStayAndTheirTargetIsReplaced) {
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
  PutFile(dir_ + "/real/target.plist", "old", 0600);
  // doc.plist -> hop (relative) -> real/target.plist (absolute)
  ASSERT_EQ(symlink((dir_ + "/real/target.plist").c_str(), (dir_ + "/hop").c_str()), 0);
  // A relative link counts from the directory that holds it, not from the working directory.
  ASSERT_EQ(symlink("hop", path_.c_str()), 0);
  ASSERT_EQ(Save(path_, "new"), 0);
  struct stat st;
  // lstat looks at the link itself. Renaming a new file over path_ would have turned it into a
  // regular file, and stat could not tell the difference.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((dir_ + "/hop").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir_ + "/real/target.plist"), "new");
  ASSERT_EQ(stat((dir_ + "/real/target.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The temporary file must be gone from the target's directory too, not only from the one holding
  // the link.
  EXPECT_EQ(Listing(dir_ + "/real"), std::vector<std::string>{"target.plist"});

  // A dangling link gets its target created; a loop of links is refused.
  ASSERT_EQ(symlink("real/made.plist", (dir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(Save(dir_ + "/dangling", "made"), 0);
  EXPECT_EQ(ReadFile(dir_ + "/real/made.plist"), "made");
  ASSERT_EQ(symlink("loop2", (dir_ + "/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir_ + "/loop2").c_str()), 0);
  // loop1 and loop2 point at each other, so following them has to end with an error and not run
  // on.
  EXPECT_EQ(Save(dir_ + "/loop1", "x"), ELOOP);
}

TEST_F(FileIoTest, FailedWritesLeaveTheOldFileAndReportWhy) {
  PutFile(path_, "old");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  struct Bad {
    const char* name;
    std::string path;
    int error;
  };
  const Bad bad[] = {
      {"directory gone", dir_ + "/gone/doc.plist", ENOENT},
      {"a directory in the way", dir_ + "/sub", EISDIR},
      {"path ends in a slash", dir_ + "/sub/", EISDIR},
      {"empty path", "", ENOENT},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Save(c.path, "new"), c.error);
  }
  EXPECT_EQ(ReadFile(path_), "old");
  // Shows both that no temporary file stayed and that the absent directory "gone" was not created.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"doc.plist", "sub"}));
}

TEST_F(FileIoTest, FileSizeLimitLeavesTheOldFile) {
  const std::string old(1000, 'o');
  PutFile(path_, old);
  if (geteuid() == 0) {
    // The child runs as this user and has to be able to write the file, or the in-place part would
    // fail for lack of permission and not for the size.
    ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  }
  const std::string big(100000, 'n');
  const std::string path = path_;
  const std::string dir = dir_;
  const std::string report = InChild(true, [&] {
    // By default this signal kills the process. Ignored, it lets the write fail with EFBIG, which
    // is the code to be reported.
    signal(SIGXFSZ, SIG_IGN);
    // The limit of 4096 bytes lies between the old file's 1000 and the new 100000. It holds for
    // the whole process and an ordinary user cannot raise it again, hence the child.
    const rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) < 0) return std::string("setrlimit failed");
    std::string r;
    const int error = Save(path, big);
    r += Expect(error == EFBIG, "error " + std::to_string(error) + " instead of EFBIG");
    r += Expect(ReadFile(path) == old, "old file changed");
    r += Expect(Listing(dir) == std::vector<std::string>{"doc.plist"}, "temporary file left");
    // Longer than one buffer, the file is written on a second thread: its
    // failure is reported all the same.
    const int threaded = Save(path, std::string(3 << 20, 'n'));
    r += Expect(threaded == EFBIG, "threaded: error " + std::to_string(threaded));
    r += Expect(ReadFile(path) == old, "threaded: old file changed");
    r += Expect(Listing(dir) == std::vector<std::string>{"doc.plist"}, "threaded: temporary left");
    // In place too: the space is taken before any byte is overwritten.
    chmod(dir.c_str(), 0555);
    // At 0555 the directory takes no new files, which rules out a temporary file and leaves only
    // the old file itself to write to.
    const int inPlace = Save(path, big);
    chmod(dir.c_str(), 0755);
    r += Expect(inPlace == EFBIG, "in place: error " + std::to_string(inPlace));
    r += Expect(ReadFile(path) == old, "old file changed in place");
    return r;
  });
  EXPECT_EQ(report, "");
}

TEST_F(FileIoTest, ReadOnlyDirectoryRewritesInPlaceOrFailsCleanly) {
  PutFile(path_, "old contents, longer than the new ones", 0644);
  // As root this gives the file to the child's user; otherwise it names the present owner and
  // changes nothing. A group of -1 means leave it alone.
  ASSERT_EQ(chown(path_.c_str(), geteuid() == 0 ? kNobody : geteuid(), static_cast<gid_t>(-1)), 0);
  const std::string path = path_;
  const std::string dir = dir_;
  const std::string report = InChild(true, [&] {
    std::string r;
    if (chmod(dir.c_str(), 0555) < 0) return std::string("chmod failed");
    // The file is writable: rewritten in place, shorter, permissions kept.
    const int error = Save(path, "new");
    r += Expect(error == 0, "in place: error " + std::to_string(error));
    r += Expect(ReadFile(path) == "new", "in place: contents " + ReadFile(path));
    const std::string longer(10000, 'L');
    r += Expect(Save(path, longer) == 0 && ReadFile(path) == longer, "in place: longer");
    struct stat st;
    r += Expect(stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644, "mode changed");
    // Neither the directory nor the file is writable: refused, nothing changed.
    chmod(path.c_str(), 0444);
    // Mode 0444 stops even the owner from opening the file for writing, though not root, which is
    // why privileges are dropped for this test.
    const int refused = Save(path, "newer");
    r += Expect(refused == EACCES, "read-only file: error " + std::to_string(refused));
    r += Expect(ReadFile(path) == longer, "read-only file changed");
    r += Expect(Save(dir + "/new.plist", "x") == EACCES, "created in a read-only directory");
    r += Expect(Listing(dir) == std::vector<std::string>{"doc.plist"}, "stray files");
    // Nor is a read-only file replaced when the directory is writable.
    chmod(dir.c_str(), 0755);
    // Renaming over a file needs write permission on the directory only, so the file's own mode
    // has to be checked separately for this to be refused.
    const int replaced = Save(path, "newer");
    r += Expect(replaced == EACCES, "read-only file replaced: " + std::to_string(replaced));
    r += Expect(ReadFile(path) == longer, "read-only file changed");
    return r;
  });
  EXPECT_EQ(report, "");
}

TEST_F(FileIoTest, RemovesStaleTemporaryFilesButNotLiveOnes) {
  PutFile(path_, "old");
  // Of the files made here only this one should go: it has the name of the saved file, six
  // characters at the end and no lock. The others differ in one point each: a lock, another file's
  // name, or seven characters instead of six.
  PutFile(dir_ + "/.doc.plist.plisted-AbC123", "stale one");
  PutFile(dir_ + "/.doc.plist.plisted-zzzzzz", "live one");
  PutFile(dir_ + "/.other.plist.plisted-AbC123", "another file's");
  PutFile(dir_ + "/.doc.plist.plisted-toolong", "not ours");
  // A save in progress holds a lock on its temporary file.
  const int live = open((dir_ + "/.doc.plist.plisted-zzzzzz").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // A flock lock belongs to the open file, not to the process, so a save in this same process
  // still finds it taken.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  ASSERT_EQ(Save(path_, "new"), 0);
  // Must come after the save, since closing the descriptor drops the lock.
  close(live);
  EXPECT_EQ(ReadFile(path_), "new");
  EXPECT_EQ(Listing(dir_),
            (std::vector<std::string>{".doc.plist.plisted-toolong", ".doc.plist.plisted-zzzzzz",
                                      ".other.plist.plisted-AbC123", "doc.plist"}));
}

// Saves the pieces; with failAfter >= 0 the producer gives up after that many.
int SaveStream(const std::string& path, const std::vector<std::string>& pieces, int failAfter) {
  Holder url(Url(path));
  int32_t error = -1;
  const bool ok = WriteStreamToResource(
      url.get(),
      [&](const PieceSink& sink) {
        // With failAfter at 2 the first two pieces are handed over and the third call gives up; -1
        // matches no index. A false from sink ends the loop at once.
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (static_cast<int>(i) == failAfter) return false;
          if (!sink(pieces[i])) return false;
        }
        return true;
      },
      &error);
  return ok ? 0 : error;
}

// Saves the pieces as parts put last first, each at its place; with
// failAfter >= 0 the producer gives up after that many.
int SaveParts(const std::string& path, const std::vector<std::string>& pieces, int failAfter) {
  Holder url(Url(path));
  int32_t error = -1;
  const bool ok = WritePartsToResource(
      url.get(),
      [&](const PartSink& put) {
        std::vector<uint64_t> offsets{0};
        // Each offset is the sum of the sizes before it: for "x" and "yz" the list is 0, 1, 3, the
        // last being the total. The loop below then puts "yz" at 1 and "x" at 0.
        for (const std::string& piece : pieces) offsets.push_back(offsets.back() + piece.size());
        for (size_t i = pieces.size(); i-- > 0;) {
          // pieces.size() - 1 - i is the number of pieces already passed: with four pieces, i of 3
          // gives 0 and i of 1 gives 2. Empty pieces are not put but do count.
          if (static_cast<int>(pieces.size() - 1 - i) == failAfter) return false;
          if (!pieces[i].empty() && !put(offsets[i], pieces[i])) return false;
        }
        return true;
      },
      &error);
  return ok ? 0 : error;
}

// Text made in order and text made in parts (put here last first) are saved
// alike: whole, with the old file's permissions, or not at all when the
// producer gives up, also in place where no temporary file can be made.
TEST_F(FileIoTest, StreamsAndPartsFailCleanlyWhenTheProducerGivesUp) {
  const struct {
    const char* name;
    int (*save)(const std::string& path, const std::vector<std::string>& pieces, int failAfter);
  } kinds[] = {{"in order", SaveStream}, {"in parts", SaveParts}};
  // The large piece is 3 MiB, so both ways of saving also handle text that does not come as one
  // small write. The empty piece adds nothing and is left out of joined.
  const std::vector<std::string> pieces = {"first ", std::string(3 << 20, 'm'), "", " last"};
  const std::string joined = pieces[0] + pieces[1] + pieces[3];
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    PutFile(path_, "old", 0640);
    // Giving up at 2 means different things: in order, the first piece and the large one have been
    // handed over; in parts, only the last piece has, as the empty one is skipped. Both must
    // report EINVAL.
    EXPECT_EQ(kind.save(path_, pieces, 2), EINVAL);
    EXPECT_EQ(ReadFile(path_), "old");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"doc.plist"});
    ASSERT_EQ(kind.save(path_, pieces, -1), 0);
    EXPECT_EQ(ReadFile(path_), joined);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
    }
    const std::string path = path_;
    const std::string dir = dir_;
    const std::string report = InChild(true, [&] {
      std::string r;
      if (chmod(dir.c_str(), 0555) < 0) return std::string("chmod failed");
      // One piece has been produced when the producer gives up, yet the file must be unchanged, so
      // nothing may be overwritten in place before production has finished.
      r += Expect(kind.save(path, {"x", "y"}, 1) == EINVAL, "in place: failure not reported");
      r += Expect(ReadFile(path) == joined, "in place: file changed");
      r += Expect(kind.save(path, {"x", "yz"}, -1) == 0 && ReadFile(path) == "xyz",
                  "in place: not saved");
      // Without this, an ordinary user's second round would start in a directory that takes no
      // temporary files.
      chmod(dir.c_str(), 0755);
      return r;
    });
    EXPECT_EQ(report, "");
  }
}

TEST_F(FileIoTest, RelativePathsSaveBesideTheFile) {
  PutFile(path_, "old");
  const std::string dir = dir_;
  // The working directory belongs to the whole process, so it is changed in a child. No privileges
  // need to be dropped for this.
  const std::string report = InChild(false, [&] {
    if (chdir(dir.c_str()) < 0) return std::string("chdir failed");
    std::string r;
    // A bare name has no directory part, so the place for the temporary file must come from the
    // working directory; the second save spells it out as "./".
    r += Expect(Save("doc.plist", "new") == 0 && ReadFile("doc.plist") == "new", "doc.plist");
    r += Expect(Save("./doc.plist", "newer") == 0 && ReadFile("doc.plist") == "newer", "./");
    return r;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"doc.plist"});
}

TEST_F(FileIoTest, LongNamesStillGetATemporaryFile) {
  // The name already has the greatest length allowed. The usual temporary name adds a dot in front
  // and 15 characters behind, 271 in place of 255 on Linux, and would be refused as too long, so a
  // shorter one has to be found.
  const std::string name(NAME_MAX, 'n');
  const std::string path = dir_ + "/" + name;
  PutFile(path, "old", 0600);
  ASSERT_EQ(Save(path, "new"), 0);
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{name});
}

}  // namespace

}  // namespace plisted
