#include "platform/background_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plisted {

namespace {

// A stream of count pieces of the given size, each byte telling where it is.
std::vector<std::string> Pieces(size_t count, size_t size) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    std::string piece;
    for (size_t j = 0; j < size; ++j) piece.push_back(static_cast<char>('a' + (at++ * 7) % 26));
    pieces.push_back(piece);
  }
  return pieces;
}

std::string FileBytes(int fd) {
  std::string bytes;
  char buf[65536];
  ssize_t n;
  for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) bytes.append(buf, n);
  return bytes;
}

class BackgroundWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plisted_background_writer_XXXXXX";
    fd_ = mkstemp(pattern.data());
    ASSERT_GE(fd_, 0);
    unlink(pattern.c_str());
  }
  void TearDown() override { close(fd_); }
  int fd_ = -1;
};

TEST_F(BackgroundWriterTest, WritesEveryStreamWholeAndInOrder) {
  struct Case {
    const char* name;
    size_t pieces, pieceBytes, bufferBytes, buffers;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 64, 2},
      {"shorter than a buffer: no thread", 3, 10, 64, 2},
      {"exactly one buffer", 4, 16, 64, 2},
      {"many small pieces, few buffers", 5000, 7, 64, 2},
      {"pieces larger than a buffer", 9, 1000, 64, 3},
      {"pieces of a buffer each", 50, 64, 64, 4},
      {"empty pieces among others", 200, 0, 64, 2},
      {"a big stream in the default buffers", 12, 1 << 20, size_t{1} << 20, 4},
  };
  // Every other piece is also read straight into the buffers, a little at a
  // time (as a save copies a file's text), among pieces that are appended.
  for (const bool readInto : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (readInto ? ", read into the buffers" : ""));
      ASSERT_EQ(ftruncate(fd_, 0), 0);
      ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
      std::vector<std::string> pieces = Pieces(c.pieces, c.pieceBytes);
      if (c.pieces > 0 && c.pieceBytes == 0) pieces = {"start", "", "", "middle", "", "end"};
      std::string expected;
      BackgroundWriter writer(fd_, c.bufferBytes, c.buffers);
      for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        expected += piece;
        if (!readInto || i % 2 == 0) {
          ASSERT_TRUE(writer.Append(piece));
          continue;
        }
        for (size_t at = 0; at < piece.size();) {
          ssize_t got = 0;
          ASSERT_TRUE(writer.AppendFrom(
              [&](char* into, size_t room) {
                const size_t n = std::min({room, piece.size() - at, size_t{37}});
                std::memcpy(into, piece.data() + at, n);
                return static_cast<ssize_t>(n);
              },
              &got));
          ASSERT_GT(got, 0);
          at += static_cast<size_t>(got);
        }
      }
      // A read that fails or ends adds nothing and is told as it was.
      ssize_t got = 0;
      ASSERT_TRUE(writer.AppendFrom([](char*, size_t) { return ssize_t{-1}; }, &got));
      EXPECT_EQ(got, -1);
      ASSERT_TRUE(writer.Finish());
      EXPECT_EQ(FileBytes(fd_), expected);
    }
  }
}

// A full disk, made by the device that refuses every write: the error of a
// write on the thread (or, for a short stream, on the caller's) is the one
// reported, and the caller is told to stop making more.
TEST_F(BackgroundWriterTest, ReportsTheWriteErrorOfTheThread) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  for (const size_t count : {size_t{1}, size_t{10000}}) {
    SCOPED_TRACE(count);
    BackgroundWriter writer(full, 4096, 3);
    size_t appended = 0;
    for (const std::string& piece : Pieces(count, 1000)) {
      if (!writer.Append(piece)) break;
      ++appended;
    }
    if (count > 1) {
      EXPECT_LT(appended, 20u) << "the producer was not stopped";
    }
    errno = 0;
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(errno, ENOSPC);
  }
  // Giving up on a failed stream gives the same error without waiting for more.
  BackgroundWriter writer(full, 4096, 2);
  for (const std::string& piece : Pieces(100, 1000)) {
    if (!writer.Append(piece)) break;
  }
  EXPECT_EQ(writer.Stop(), ENOSPC);
  close(full);
}

TEST_F(BackgroundWriterTest, StoppingMidStreamEndsTheThreadAndKeepsAPrefix) {
  const std::vector<std::string> pieces = Pieces(100, 1000);
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  {
    BackgroundWriter writer(fd_, 4096, 2);
    for (const std::string& piece : pieces) ASSERT_TRUE(writer.Append(piece));
    EXPECT_EQ(writer.Stop(), 0);
  }
  const std::string written = FileBytes(fd_);
  EXPECT_LT(written.size(), all.size());
  EXPECT_EQ(written, all.substr(0, written.size()));
  // Destroyed without Finish or Stop: the thread ends too (no hang, no leak).
  BackgroundWriter writer(fd_, 4096, 2);
  for (const std::string& piece : pieces) ASSERT_TRUE(writer.Append(piece));
}

}  // namespace

}  // namespace plisted
