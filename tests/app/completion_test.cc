// Tab completion: keywords, entry keys (escaped, containers left open), type
// keywords and file names, each where the command takes it.
#include "app/completion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/value.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Arr;
using test::Dict;
using test::Str;

// The fixture owns the tree. state_ only borrows it, with root_ standing both as the document root
// and as the working container, so TearDown releases it once. State is filled by position, so a
// change in the order of its fields changes what SetUp sets.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Name" and "Names" share a prefix, so one word can have two answers. "Our Key" and "a:b"
    // hold characters that must be escaped, and the three elements of "Items" give the indexes 0
    // to 2.
    root_ = Dict({{"Name", Str("Widget")},
                  {"Names", Str("x")},
                  {"Our Key", Str("blank")},
                  {"a:b", Str("colon")},
                  {"Items", Arr({Dict({{"Title", Str("t")}}), Dict({{"Title", Str("t")}}),
                                 Dict({{"Title", Str("t")}})})}});
    state_ = State{0, 1, 0, root_, root_, nullptr};
  }
  void TearDown() override { QvRelease(root_); }

  // Puts each candidate in place of the text from wordStart on, so a test compares whole command
  // lines and a wrong wordStart shows up as well as a wrong candidate.
  std::vector<std::string> Complete(const std::string& line) {
    Completion c = CompleteLine(&state_, line);
    std::vector<std::string> lines;
    for (const std::string& cand : c.candidates)
      lines.push_back(line.substr(0, c.wordStart) + cand);
    return lines;
  }

  QvTypeRef root_ = nullptr;
  State state_{};
};

TEST_F(CompletionTest, KeywordsAtTheStartOfTheLine) {
  EXPECT_EQ(Complete("Pr"), (std::vector<std::string>{"Print "}));
  // Lower-case "re" finds both capitalized keywords, so the match ignores case and gives the
  // keyword's own spelling.
  EXPECT_EQ(Complete("re"), (std::vector<std::string>{"Remove ", "Revert "}));
  EXPECT_EQ(Complete("zz"), (std::vector<std::string>{}));
}

// The parser's whole keyword table but its one-character aliases.
TEST_F(CompletionTest, EveryKeywordButTheOneCharacterAliases) {
  // The list is in byte order, which puts "CD" before "Clear" and the lower-case aliases last.
  EXPECT_EQ(Complete(""),
            (std::vector<std::string>{"Add ", "Bye ", "CD ", "Clear ", "Copy ", "Delete ", "Exit ",
                                      "Help ", "Import ", "Merge ", "Print ", "Quit ", "Remove ",
                                      "Revert ", "Save ", "Set ", "cp ", "ls ", "rm "}));
}

TEST_F(CompletionTest, EntryKeysAreEscapedAndContainersOpen) {
  // A trailing blank marks a finished entry. A trailing colon marks a container, so that the next
  // completion can go on inside it.
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"Print :Na", {"Print :Name ", "Print :Names "}},
      {"Print :It", {"Print :Items:"}},
      {"Print :Items:", {"Print :Items:0:", "Print :Items:1:", "Print :Items:2:"}},
      {"Set :Items:1:T", {"Set :Items:1:Title "}},
      {"Delete :Ou", {"Delete :Our\\ Key "}},
      {"Print :a", {"Print :a\\:b "}},
      {"Copy :Name :It", {"Copy :Name :Items:"}},
      {"Print It", {"Print Items:"}},  // relative to the working container
      {"Print :Missing:", {}},
      {"Set :Name W", {}},  // the value is not an entry
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(c.line), c.want) << c.line;
}

TEST_F(CompletionTest, CompletedTextParsesBackToTheSameKey) {
  EXPECT_EQ(EscapeEntryKey("a:b c\\d\"e"), "a\\:b\\ c\\\\d\\\"e");
}

TEST_F(CompletionTest, TypeKeywordsAfterAddsEntryAndAfterClear) {
  EXPECT_EQ(Complete("Add :New d"),
            (std::vector<std::string>{"Add :New data ", "Add :New date ", "Add :New dict "}));
  EXPECT_EQ(Complete("Clear ar"), (std::vector<std::string>{"Clear array "}));
}

TEST_F(CompletionTest, FileNamesForMergeAndImport) {
  char dir[] = "/tmp/plisted-complete-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // completion looks for it.
  std::ofstream(base + "/other.plist") << "x";
  mkdir((base + "/sub dir").c_str(), 0755);
  EXPECT_EQ(Complete("Merge " + base + "/ot"),
            (std::vector<std::string>{"Merge " + base + "/other.plist "}));
  // The option is passed over and the next word is completed as a file. A directory ends in a
  // slash without a blank, so the path can be continued.
  EXPECT_EQ(Complete("Merge -r " + base + "/s"),
            (std::vector<std::string>{"Merge -r " + base + "/sub\\ dir/"}));
  EXPECT_EQ(Complete("Import :Icon " + base + "/o"),
            (std::vector<std::string>{"Import :Icon " + base + "/other.plist "}));
  unlink((base + "/other.plist").c_str());
  rmdir((base + "/sub dir").c_str());
  rmdir(dir);
}

}  // namespace

}  // namespace plisted
