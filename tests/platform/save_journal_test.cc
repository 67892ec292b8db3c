#include "platform/save_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plisted {
namespace {

class SaveJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/save_journal_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/doc.plist";
    journal_ = dir_ + "/.doc.plist.plisted-journal";
    Write(path_, "the old content, longer than the new one");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  struct stat Stat() {
    struct stat st;
    EXPECT_EQ(stat(path_.c_str(), &st), 0);
    return st;
  }
  // A journal sealed and left behind, as by a run stopped while it copied.
  void LeaveSealedJournal(const std::string& content) {
    SaveJournal journal;
    ASSERT_TRUE(journal.Begin(path_, Stat()));
    ASSERT_TRUE(journal.Append(content.substr(0, 3)));
    ASSERT_TRUE(journal.Append(content.substr(3)));
    ASSERT_TRUE(journal.Seal());
  }
  std::string dir_, path_, journal_;
};

TEST_F(SaveJournalTest, ContentGoesOverTheFileAndTheJournalGoes) {
  SaveJournal journal;
  ASSERT_TRUE(journal.Begin(path_, Stat()));
  EXPECT_EQ(journal.path(), journal_);
  ASSERT_TRUE(journal.Append("new "));
  ASSERT_TRUE(journal.Append("content"));
  ASSERT_TRUE(journal.Seal());
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_TRUE(journal.Apply(fd));
  close(fd);
  EXPECT_EQ(Read(path_), "new content");
  EXPECT_NE(access(journal_.c_str(), F_OK), 0);
}

TEST_F(SaveJournalTest, ASealedJournalIsFinishedByTheNextRun) {
  const ino_t inode = Stat().st_ino;
  LeaveSealedJournal("new content");
  EXPECT_EQ(access(journal_.c_str(), F_OK), 0);
  std::string error;
  EXPECT_TRUE(FinishInterruptedSave(path_, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(Read(path_), "new content");
  EXPECT_EQ(Stat().st_ino, inode);  // rewritten in place: its other names see it
  EXPECT_NE(access(journal_.c_str(), F_OK), 0);
  EXPECT_FALSE(FinishInterruptedSave(path_, &error));
}

TEST_F(SaveJournalTest, AnUnfinishedJournalNeverTouchesTheFile) {
  {
    SaveJournal journal;
    ASSERT_TRUE(journal.Begin(path_, Stat()));
    ASSERT_TRUE(journal.Append("half"));
  }  // given up: removed
  EXPECT_NE(access(journal_.c_str(), F_OK), 0);
  // A run killed before it sealed leaves a journal whose header is empty.
  Write(journal_, std::string(64, '\0') + "half of the new");
  ASSERT_EQ(chmod(journal_.c_str(), 0600), 0);
  EXPECT_FALSE(FinishInterruptedSave(path_, nullptr));
  EXPECT_EQ(Read(path_), "the old content, longer than the new one");
  EXPECT_NE(access(journal_.c_str(), F_OK), 0);
}

TEST_F(SaveJournalTest, AJournalOfAnotherFileOrTornIsThrownAway) {
  LeaveSealedJournal("new content");
  // The file was replaced since (by a save that renamed a new file over it).
  const std::string other = dir_ + "/other";
  Write(other, "replaced");
  ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
  EXPECT_FALSE(FinishInterruptedSave(path_, nullptr));
  EXPECT_EQ(Read(path_), "replaced");
  EXPECT_NE(access(journal_.c_str(), F_OK), 0);

  LeaveSealedJournal("new content");
  std::string torn = Read(journal_);
  torn[70] ^= 1;
  Write(journal_, torn);
  EXPECT_FALSE(FinishInterruptedSave(path_, nullptr));
  EXPECT_EQ(Read(path_), "replaced");
}

TEST_F(SaveJournalTest, AJournalOthersCouldHaveWrittenIsNeverApplied) {
  LeaveSealedJournal("planted");
  ASSERT_EQ(chmod(journal_.c_str(), 0666), 0);
  EXPECT_FALSE(FinishInterruptedSave(path_, nullptr));
  EXPECT_EQ(Read(path_), "the old content, longer than the new one");
  EXPECT_EQ(access(journal_.c_str(), F_OK), 0);  // not this run's to remove either
}

TEST_F(SaveJournalTest, ADirectoryTakingNoFileKeepsItsJournalInTheStateDirectory) {
  const std::string state = dir_ + "/state";
  ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
  // A journal beside the file cannot be made where a directory of that
  // name stands; the user's state directory takes it then.
  ASSERT_EQ(mkdir(journal_.c_str(), 0700), 0);
  SaveJournal journal;
  ASSERT_TRUE(journal.Begin(path_, Stat()));
  EXPECT_EQ(journal.path().rfind(state + "/plisted/journal-", 0), 0u) << journal.path();
  ASSERT_TRUE(journal.Append("new content"));
  ASSERT_TRUE(journal.Seal());
  journal.Discard();  // stopped before the copy: the next run finishes it
  EXPECT_TRUE(FinishInterruptedSave(path_, nullptr));
  EXPECT_EQ(Read(path_), "new content");
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace plisted
