/*
 * Copies the attributes of one open file to another and checks that both read back alike.
 * ReadFileAttributes takes a snapshot of the old file, ApplyFileAttributes puts it on a new one,
 * and a second snapshot is compared with the first. Each test works in its own temporary
 * directory, removed afterwards.
 */
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace plisted {
namespace {

class FileAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_attributes_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  int Make(const char* name, mode_t mode) {
    const int fd = open((dir_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0);
    return fd;
  }
  std::string dir_;
};

TEST_F(FileAttributesTest, ANewFileTakesModeAclAndAttributesExactly) {
  const int old = Make("old", 0640);
  // Set with fchmod because the mode given to open is cut by the umask. The new file starts at
  // 0600, so equal modes later must come from the copy.
  ASSERT_EQ(fchmod(old, 02754), 0);
  // Not every file system takes these attributes, so a refusal is only remembered and the checks
  // that depend on it are skipped.
  const bool extended = fsetxattr(old, "user.note", "hello", 5, 0) == 0;
  // An access-control list: u::rwx, u:nobody:rw-, g::r-x, m::rwx, o::r--.
  const std::string acl = std::string("\x02\x00\x00\x00", 4) +
                          std::string("\x01\x00\x07\x00\xff\xff\xff\xff", 8) +
                          std::string("\x02\x00\x06\x00", 4) + std::string("\xfe\xff\x00\x00", 4) +
                          std::string("\x04\x00\x05\x00\xff\xff\xff\xff", 8) +
                          std::string("\x10\x00\x07\x00\xff\xff\xff\xff", 8) +
                          std::string("\x20\x00\x04\x00\xff\xff\xff\xff", 8);
  const bool withAcl = fsetxattr(old, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  FileAttributes before;
  ASSERT_TRUE(ReadFileAttributes(old, &before));

  const int fresh = Make("new", 0600);
  ASSERT_TRUE(ApplyFileAttributes(fresh, before));
  FileAttributes after;
  ASSERT_TRUE(ReadFileAttributes(fresh, &after));
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.group, before.group);
  EXPECT_EQ(after.mode, before.mode);
  // The order in which attributes are listed carries no meaning, so both lists are sorted first.
  auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(after.extended), sorted(before.extended));
  if (extended) {
    EXPECT_NE(std::find(after.extended.begin(), after.extended.end(),
                        std::make_pair(std::string("user.note"), std::string("hello"))),
              after.extended.end());
  }
  // The list is set after the mode, so the group bits are its mask.
  if (withAcl) {
    // With a list present the group bits show its mask, rwx or 0070, and not the group entry r-x,
    // which would be 0050.
    EXPECT_EQ(after.mode & 0070, 0070u);
  }
  close(old);
  close(fresh);
}

}  // namespace
}  // namespace plisted
