// Replays every input that ever made a fuzz target fail, and the seeds the
// targets start from, with the checks the targets run:
// tests/data/fuzz-regressions/{xml,binary,commands}/ and fuzz/seeds/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz_checks.h"

#include "../support/test_files.h"

namespace plisted {

namespace {

// The kept inputs of one target, then its seeds.
std::vector<std::string> InputsOf(const std::string& kind) {
  const std::string kept = "tests/data/fuzz-regressions/" + kind, seeds = "fuzz/seeds/" + kind;
  return test::FilesIn({kept.c_str(), seeds.c_str()});
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(FuzzRegressionTest, XmlReaderInputs) {
  std::vector<std::string> inputs = InputsOf("xml");
  ASSERT_FALSE(inputs.empty()) << "no inputs found: wrong directory?";
  for (const std::string& file : inputs) {
    std::string bytes = test::ReadFile(file);
    EXPECT_EQ(fuzzcheck::CheckXmlReaderInput(Bytes(bytes), bytes.size()), "") << file;
  }
}

TEST(FuzzRegressionTest, BinaryReaderInputs) {
  std::vector<std::string> inputs = InputsOf("binary");
  ASSERT_FALSE(inputs.empty()) << "no inputs found: wrong directory?";
  for (const std::string& file : inputs) {
    std::string bytes = test::ReadFile(file);
    EXPECT_EQ(fuzzcheck::CheckBinaryReaderInput(Bytes(bytes), bytes.size()), "") << file;
  }
}

TEST(FuzzRegressionTest, CommandInputs) {
  std::vector<std::string> inputs = InputsOf("commands");
  ASSERT_FALSE(inputs.empty()) << "no inputs found: wrong directory?";
  fuzzcheck::CommandHarness harness;
  ASSERT_TRUE(harness.ready());
  for (const std::string& file : inputs) {
    std::string bytes = test::ReadFile(file);
    std::string problem;
    {
      fuzzcheck::OutputSilencer quiet;
      problem = fuzzcheck::RunCommandsInput(harness, Bytes(bytes), bytes.size());
    }
    EXPECT_EQ(problem, "") << file;
  }
}

// The checks themselves must catch what they are there for: a cycle, a lost
// working container, a reader refusal without a message; and the size guard
// must count what the XML text would hold.
TEST(FuzzRegressionTest, ChecksCatchBrokenDocuments) {
  State state;
  InitState(&state);
  state.root = fuzzcheck::MakeStartDocument();
  state.workingContainer = state.root;
  EXPECT_EQ(fuzzcheck::CheckDocument(state), "");

  Holder stray(QvDictionaryCreateMutable(0));
  state.workingContainer = stray.get();
  EXPECT_EQ(fuzzcheck::CheckDocument(state),
            "the working container is not reachable from the root");

  QvTypeRef items = DictionaryGetValueForText(state.root, "Items");
  QvTypeRef inner = QvArrayGetValueAtIndex(items, 2);
  state.workingContainer = inner;
  EXPECT_EQ(fuzzcheck::CheckDocument(state), "");
  QvArrayAppendValue(inner, items);  // items -> inner -> items
  EXPECT_EQ(fuzzcheck::CheckDocument(state), "a container holds itself (a cycle)");
  QvArrayRemoveValueAtIndex(inner, 0);

  // A shared container counts once per place it stands; counting stops past
  // the limit.
  EXPECT_EQ(fuzzcheck::ExpandedSize(state.root, 1000), 15u);  // root, 5 + 5 + 4 below
  QvTypeRef first = QvArrayGetValueAtIndex(items, 0);
  QvArrayAppendValue(inner, first);
  EXPECT_EQ(fuzzcheck::ExpandedSize(state.root, 1000), 18u);  // the dict and its 2 again
  EXPECT_EQ(fuzzcheck::ExpandedSize(state.root, 10), 11u);
  QvArrayRemoveValueAtIndex(inner, 0);

  EXPECT_EQ(fuzzcheck::CheckReaderResult(nullptr, ""),
            "the reader refused the input without an error text");
  CleanupState(&state);
}

}  // namespace

}  // namespace plisted
