// The usage line names the program by the last component of argv[0].
#include "app/usage.h"

#include <string>

#include <gtest/gtest.h>

namespace plisted {

namespace {

TEST(PrintUsageTest, NamesTheProgramWithoutItsDirectory) {
  const std::string rest =
      " [-cxh] <file.plist>\n"
      "    -c \"<command>\" execute command, otherwise run in interactive mode\n"
      "    -x output will be in the form of an xml plist where appropriate\n"
      "    -h print the complete help info, with command guide\n\n";
  // The name is what follows the last slash: the whole text when there is none, and nothing when
  // the text ends in one, as "./bin/" does.
  const struct {
    const char* argv0;
    const char* name;
  } cases[] = {{"/usr/local/bin/tool", "tool"}, {"tool", "tool"}, {"./bin/", ""}};
  for (const auto& c : cases) {
    char* argv[] = {const_cast<char*>(c.argv0), nullptr};
    testing::internal::CaptureStdout();
    PrintUsage(argv);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: " + std::string(c.name) + rest)
        << c.argv0;
  }
  // Without an argv[0] the name is empty. As the rest begins with a blank, two blanks then follow
  // "Usage:".
  char* empty[] = {nullptr};
  testing::internal::CaptureStdout();
  PrintUsage(empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: " + rest);
}

}  // namespace

}  // namespace plisted
