// Loading and saving the edited file: the missing-file start, read failures
// that leave no document, and saves that must not touch the disk.
#include "app/plist_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/state.h"
#include "command/command.h"

namespace {

class PlistFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plisted-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    InitState(&state_);
    returnCode = 0;
  }
  void TearDown() override {
    CleanupState(&state_);
    returnCode = 0;
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Write(const char* name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void UsePath(const std::string& path) { state_.path = strdup(path.c_str()); }

  std::string dir_;
  State state_;
};

const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>a</key>\n\t<string>one</string>\n</dict>\n</plist>\n";

TEST_F(PlistFileTest, MissingFileStartsAnEmptyDictionary) {
  UsePath(dir_ + "/absent.plist");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RevertPlist(&state_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File Doesn't Exist, Will Create: " + dir_ + "/absent.plist\n");
  ASSERT_NE(state_.root, nullptr);
  EXPECT_EQ(QvGetTypeID(state_.root), QvDictionaryGetTypeID());
  EXPECT_EQ(QvDictionaryGetCount(state_.root), 0);
  EXPECT_EQ(state_.workingContainer, state_.root);
  EXPECT_EQ(access(state_.path, F_OK), -1) << "only a save creates the file";
}

TEST_F(PlistFileTest, LoadsAndSavesTheDocument) {
  UsePath(Write("doc.plist", kDoc));
  ASSERT_EQ(RevertPlist(&state_), 1);
  ASSERT_NE(state_.root, nullptr);
  EXPECT_EQ(state_.workingContainer, state_.root);
  QvTypeRef value = QvDictionaryGetValueForKeyText(state_.root, "a");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(QvStringView(value), "one");

  QvHolder key(QvStringCreateWithCString("b", kQvStringEncodingUTF8));
  QvHolder two(QvStringCreateWithCString("two", kQvStringEncodingUTF8));
  QvDictionaryAddValue(state_.root, key.get(), two.get());
  testing::internal::CaptureStderr();
  SavePlist(state_.root, state_.path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(returnCode, 0);
  QvHolder reread(ReadPlist(state_.path));
  ASSERT_NE(reread.get(), nullptr);
  EXPECT_TRUE(QvEqual(reread.get(), state_.root));
}

// A Revert whose reload fails leaves no document; Save then writes nothing.
TEST_F(PlistFileTest, NoDocumentIsNeverSaved) {
  UsePath(Write("doc.plist", kDoc));
  ASSERT_EQ(RevertPlist(&state_), 1);
  Write("doc.plist", "not a property list");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RevertPlist(&state_), 0);
  testing::internal::GetCapturedStderr();  // the parser's own wording
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading File: " + dir_ + "/doc.plist\n");
  EXPECT_EQ(state_.root, nullptr);
  EXPECT_EQ(state_.workingContainer, nullptr);
  EXPECT_EQ(returnCode, 0) << "a failed reload does not set the status";

  Command* save = CreateCommand();
  save->type = kCommandSave;
  state_.modified = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ExecuteCommand(&state_, save);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving...\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error Writing File: " + dir_ + "/doc.plist: no document to save\n");
  DisposeCommand(save);
  EXPECT_EQ(returnCode, 1);
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(Read(state_.path), "not a property list");
}

TEST_F(PlistFileTest, DirectoryIsAReadFailure) {
  UsePath(dir_);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RevertPlist(&state_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading File: " + dir_ + "\n");
  EXPECT_EQ(state_.root, nullptr);
  EXPECT_EQ(ReadData(dir_.c_str()), nullptr);
}

TEST_F(PlistFileTest, ReadDataKeepsEveryByte) {
  const std::string bytes("a\0b\xff\n", 5);
  const std::string path = Write("blob", bytes);
  QvHolder data(ReadData(path.c_str()));
  ASSERT_NE(data.get(), nullptr);
  ASSERT_EQ(QvDataGetLength(data.get()), 5);
  EXPECT_EQ(std::memcmp(QvDataGetBytePtr(data.get()), bytes.data(), 5), 0);
  EXPECT_EQ(ReadData((dir_ + "/none").c_str()), nullptr);
  EXPECT_EQ(ReadPlist((dir_ + "/none").c_str()), nullptr);
}

TEST_F(PlistFileTest, FailedWriteIsReportedAndLeavesNoFile) {
  QvHolder root(QvDictionaryCreateMutable(0));
  const std::string path = dir_ + "/gone/doc.plist";
  testing::internal::CaptureStderr();
  SavePlist(root.get(), path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error Writing File: " + path + ": No such file or directory\n");
  EXPECT_EQ(returnCode, 1);
  EXPECT_EQ(access((dir_ + "/gone").c_str(), F_OK), -1);
}

}  // namespace
