/*
 * Checks the two functions that word a read failure for the user. Both put the path first and show
 * "-" as "(standard input)". LocatedReadError works on a reader's message alone, so its test is a
 * table of strings. OpenFailure gets an error number, but for EINVAL its answer also depends on
 * what lies at the path, so its test makes a pipe and a plain file in a directory of its own and
 * removes them at the end.
 */
#include "app/read_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace plisted {
namespace {

TEST(ReadFailureTest, AReadersLineAndColumnBecomeThePlaceAfterThePath) {
  const struct {
    const char* path;
    const char* message;
    const char* shown;
  } cases[] = {
      {"a.plist", "line 3, column 7: expected </dict>, found </array>",
       "a.plist:3:7: expected </dict>, found </array>"},
      {"dir/b.plist", "line 200004, column 12: bad date", "dir/b.plist:200004:12: bad date"},
      {"-", "line 1, column 1: unexpected end of input",
       "(standard input):1:1: unexpected end of input"},
      // Without a line and a column the message follows the path as it is.
      {"a.plist", "at byte 8 while reading the trailer: too short",
       "a.plist: at byte 8 while reading the trailer: too short"},
      {"a.plist", "UTF-32 text, which is not read", "a.plist: UTF-32 text, which is not read"},
      {"a.plist", "line 3: something", "a.plist: line 3: something"},
      {"a.plist", "line 3, column x: something", "a.plist: line 3, column x: something"},
      {"a.plist", "line , column 2: something", "a.plist: line , column 2: something"},
      {"a.plist", "line 3, column 2 something", "a.plist: line 3, column 2 something"},
      {"a.plist", "", "a.plist: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocatedReadError(c.path, c.message), c.shown) << c.message;
  }
}

TEST(ReadFailureTest, WhyAFileDidNotOpenNamesWhatItIs) {
  char dir[] = "/tmp/plisted-read-failure-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/pipe";
  const std::string plain = std::string(dir) + "/plain";
  // Nothing opens this pipe for writing, so a plain blocking open for reading would wait forever.
  // Its kind has to be found without such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);

  EXPECT_EQ(OpenFailure("nothing-here", ENOENT), "nothing-here: No such file or directory");
  EXPECT_EQ(OpenFailure(dir, EISDIR), std::string(dir) + ": Is a directory");
  EXPECT_EQ(OpenFailure(fifo.c_str(), EINVAL), fifo + ": not a regular file");
  EXPECT_EQ(OpenFailure("/dev/null", EINVAL), "/dev/null: not a regular file");
  // A regular file's invalid argument is not turned into something else.
  EXPECT_EQ(OpenFailure(plain.c_str(), EINVAL), plain + ": Invalid argument");
  EXPECT_EQ(OpenFailure("-", EIO), "(standard input): Input/output error");
  // Error number 0 names no failure, so it gets the same wording as EIO and not a text that speaks
  // of success.
  EXPECT_EQ(OpenFailure("x", 0), "x: Input/output error");

  // rmdir removes only an empty directory, so the two files go first.
  unlink(fifo.c_str());
  unlink(plain.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace plisted
