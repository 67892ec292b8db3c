// Dispatch: which commands mark the document modified (also when they fail),
// which clear the mark, and which leave it alone.
#include "app/dispatch.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/state.h"
#include "command/command_parser.h"

namespace plisted {

namespace {

// kUnchanged means the value the mark had before the command, which may be 0 or 1.
enum class Mark { kSet, kCleared, kUnchanged };

TEST(ExecuteCommandTest, ModifiedRules) {
  char pattern[] = "/tmp/plisted-dispatch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const struct {
    const char* text;
    Mark mark;
  } cases[] = {
      {"Help", Mark::kUnchanged},
      {"Exit", Mark::kUnchanged},
      {"Print", Mark::kUnchanged},
      {"Print :nope", Mark::kUnchanged},
      {"CD :nope", Mark::kUnchanged},
      {"Save", Mark::kCleared},
      {"Revert", Mark::kCleared},
      {"Clear", Mark::kSet},
      {"Add :x string y", Mark::kSet},
      {"Set :nope y", Mark::kSet},  // fails, still marks
      {"Copy :nope :other", Mark::kSet},
      {"Delete :nope", Mark::kSet},
      {"Merge " PLISTED_SOURCE_DIR "/none.plist", Mark::kSet},
      {"Import :i " PLISTED_SOURCE_DIR "/none.bin", Mark::kSet},
  };
  for (const auto& c : cases) {
    // Both starting values are needed. From 1 alone a command that sets the mark looks like one
    // that leaves it, and from 0 alone the same holds for one that clears it.
    for (uint8_t before : {0, 1}) {
      SCOPED_TRACE(std::string(c.text) + " starting from " + std::to_string(before));
      State state;
      InitState(&state);
      state.path = strdup((dir + "/doc.plist").c_str());
      state.root = QvDictionaryCreateMutable(0);
      // The working container is the root itself, and no second reference is taken for it.
      state.workingContainer = state.root;
      state.modified = before;
      Command* command = CreateCommand();
      // The failing commands print messages, which are caught and dropped because only the state
      // matters here.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      ASSERT_TRUE(ParseCmnd(c.text, command));
      ExecuteCommand(&state, command);
      testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      // "Set :nope y" starting from 0 must give 1, "Save" starting from 1 must give 0, and "Print"
      // must give back whichever value it started from.
      const uint8_t want = c.mark == Mark::kSet ? 1 : c.mark == Mark::kCleared ? 0 : before;
      EXPECT_EQ(state.modified, want);
      EXPECT_EQ(state.running, command->type == kCommandExit ? 0 : 1);
      DisposeCommand(command);
      CleanupState(&state);
    }
  }
  // returnCode is global to the process, so a status left by a failing command would otherwise be
  // seen by later tests.
  returnCode = 0;
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ExecuteCommandTest, UnknownTypeDoesNothing) {
  State state;
  InitState(&state);
  Command* command = CreateCommand();
  // 0 is also the type that stays in a command when the parser finds no keyword. The state is
  // shared by the three rounds, so a change made by one of them would still show in the next.
  for (uint32_t type : {0u, 14u, 99u}) {
    command->type = type;
    testing::internal::CaptureStdout();
    ExecuteCommand(&state, command);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(state.modified, 0);
    EXPECT_EQ(state.running, 1);
  }
  DisposeCommand(command);
}

}  // namespace

}  // namespace plisted
