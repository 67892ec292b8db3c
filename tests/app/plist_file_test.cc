// Loading and saving the edited file: the missing-file start, read failures
// that leave no document, and saves that must not touch the disk.
#include "app/plist_file.h"

#include <dirent.h>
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
#include "platform/file_locator.h"
#include "platform/property_list.h"

namespace plisted {

namespace {

// Each test gets a directory of its own and a fresh state_. returnCode is a global that a failed
// save sets to 1, so it is put back to 0 on both sides of a test.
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
  // Replaces a file that already has this name, which lets a test change the document behind a
  // loaded state. The temporary stream is closed before the path is returned, so all the bytes can
  // be read by then. Binary mode keeps them as given.
  std::string Write(const char* name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Gives an empty string for a file that cannot be opened, so an empty result does not tell a
  // missing file from an empty one.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Stores a malloc'd copy and does not free a path that is already set. A test that changes the
  // path must free the old one first.
  void UsePath(const std::string& path) { state_.path = strdup(path.c_str()); }
  // Saves root at path as a document of its own (new: no prologue).
  static void Save(QvTypeRef root, const std::string& path) {
    State state;
    InitState(&state);
    // root and path are only borrowed: no reference is taken and no copy made. For that reason
    // this local state is never passed to CleanupState, and the caller still owns both after the
    // call.
    state.root = root;
    state.path = const_cast<char*>(path.c_str());
    state.document.onDisk = FileIdentity::At(path.c_str());  // as a load notes it
    SavePlist(&state);
  }

  std::string dir_;
  State state_;
};

const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>a</key>\n\t<string>one</string>\n</dict>\n</plist>\n";

TEST_F(PlistFileTest, MissingFileStartsAnEmptyDictionary) {
  UsePath(dir_ + "/absent.plist");
  testing::internal::CaptureStdout();
  // A missing file counts as a successful load, unlike one that exists but cannot be read, for
  // which RevertPlist gives 0.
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
  QvTypeRef value = DictionaryGetValueForText(state_.root, "a");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(StringView(value), "one");

  Holder key(QvStringCreateWithCString("b", kQvStringEncodingUTF8));
  Holder two(QvStringCreateWithCString("two", kQvStringEncodingUTF8));
  QvDictionaryAddValue(state_.root, key.get(), two.get());
  testing::internal::CaptureStderr();
  SavePlist(&state_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(returnCode, 0);
  // The file is read into a second, independent tree and compared by value, which covers both the
  // loaded "a" and the added "b".
  Holder reread(ReadPlist(state_.path));
  ASSERT_NE(reread.get(), nullptr);
  EXPECT_TRUE(ValuesEqual(reread.get(), state_.root));
}

// The file's declaration belongs to the document: a load keeps it, a save
// writes it back whatever the root has become, and a Revert replaces it with
// the reloaded file's (a new document's is none: the plain declaration).
TEST_F(PlistFileTest, TheDeclarationBelongsToTheDocumentNotToTheRoot) {
  // Differs from the plain declaration in two ways, the standalone attribute and the DOCTYPE line,
  // so a save that made up its own declaration could not match it.
  const std::string prologue =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<!DOCTYPE plist SYSTEM \"file://localhost/plist.dtd\">\n";
  UsePath(Write("doc.plist", prologue + "<plist version=\"1.0\">\n<string>x</string>\n</plist>\n"));
  ASSERT_EQ(RevertPlist(&state_), 1);
  EXPECT_EQ(state_.document.prologue, prologue);
  // A shared boolean as the new root (nothing can be attached to it), put in
  // place as Clear and Set do.
  QvRelease(state_.root);
  // The state gets a reference of its own to the shared constant, because whatever stands in root
  // is later released like any other value. The working container must be set again too, or it
  // could still point into the tree just released.
  state_.root = QvRetain(kQvBooleanTrue);
  state_.workingContainer = state_.root;
  state_.document.rootReplaced = true;
  SavePlist(&state_);
  EXPECT_EQ(Read(state_.path), prologue + "<plist version=\"1.0\">\n<true/>\n</plist>\n");

  // The new file has a one-line declaration without a DOCTYPE, so anything left over from the
  // first load would show in the prologue.
  Write("doc.plist", kDoc);
  ASSERT_EQ(RevertPlist(&state_), 1);
  EXPECT_EQ(state_.document.prologue, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  // The path came from strdup in UsePath, which would otherwise overwrite the pointer and lose the
  // memory.
  std::free(state_.path);
  state_.path = nullptr;
  UsePath(dir_ + "/new.plist");
  // Catches the message about the missing file, which another test checks.
  testing::internal::CaptureStdout();
  ASSERT_EQ(RevertPlist(&state_), 1);
  testing::internal::GetCapturedStdout();
  // Nothing was loaded, so the prologue is empty and not the one of the file before. The save
  // below then supplies the plain declaration itself.
  EXPECT_EQ(state_.document.prologue, "");
  SavePlist(&state_);
  EXPECT_EQ(
      Read(state_.path),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict/>\n</plist>\n");
  EXPECT_EQ(returnCode, 0);
}

// A Revert whose reload fails leaves no document; Save then writes nothing.
TEST_F(PlistFileTest, NoDocumentIsNeverSaved) {
  UsePath(Write("doc.plist", kDoc));
  ASSERT_EQ(RevertPlist(&state_), 1);
  // The first load succeeded, so there is an old tree that the failing reload has to drop.
  Write("doc.plist", "not a property list");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RevertPlist(&state_), 0);
  testing::internal::GetCapturedStderr();  // the parser's own wording
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading File: " + dir_ + "/doc.plist\n");
  // Both pointers must be null. If only the root were cleared, later commands could still reach
  // the old tree through the working container.
  EXPECT_EQ(state_.root, nullptr);
  EXPECT_EQ(state_.workingContainer, nullptr);
  EXPECT_EQ(returnCode, 0) << "a failed reload does not set the status";

  // The save goes through ExecuteCommand and not straight to SavePlist, since the "Saving..." line
  // and the modified mark are part of what is checked.
  Command* save = CreateCommand();
  save->type = kCommandSave;
  // Starting from 1 shows that Save clears the mark even when nothing could be written.
  state_.modified = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ExecuteCommand(&state_, save);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving...\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error Writing File: " + dir_ + "/doc.plist: no document to save\n");
  DisposeCommand(save);
  // The failed save sets the status, while the failed reload above left it at 0.
  EXPECT_EQ(returnCode, 1);
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(Read(state_.path), "not a property list");
}

TEST_F(PlistFileTest, DirectoryIsAReadFailure) {
  // A directory exists, so it must not be taken for a missing file and start an empty document.
  UsePath(dir_);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RevertPlist(&state_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Reading File: " + dir_ + "\n");
  EXPECT_EQ(state_.root, nullptr);
  EXPECT_EQ(ReadData(dir_.c_str()), nullptr);
}

TEST_F(PlistFileTest, ReadDataKeepsEveryByte) {
  // The length is given because the second byte is 0: without it the string would end after "a"
  // and hold 1 byte instead of 5. The byte 0xff is not valid UTF-8, so reading the file as text
  // would not do either.
  const std::string bytes("a\0b\xff\n", 5);
  const std::string path = Write("blob", bytes);
  Holder data(ReadData(path.c_str()));
  ASSERT_NE(data.get(), nullptr);
  ASSERT_EQ(QvDataGetLength(data.get()), 5);
  EXPECT_EQ(std::memcmp(QvDataGetBytePtr(data.get()), bytes.data(), 5), 0);
  EXPECT_EQ(ReadData((dir_ + "/none").c_str()), nullptr);
  EXPECT_EQ(ReadPlist((dir_ + "/none").c_str()), nullptr);
}

TEST_F(PlistFileTest, FailedWriteIsReportedAndLeavesNoFile) {
  Holder root(QvDictionaryCreateMutable(0));
  // The directory "gone" is never made, so the save has nowhere to put a file. The last check
  // makes sure that the save did not create that directory.
  const std::string path = dir_ + "/gone/doc.plist";
  testing::internal::CaptureStderr();
  Save(root.get(), path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error Writing File: " + path + ": No such file or directory\n");
  EXPECT_EQ(returnCode, 1);
  EXPECT_EQ(access((dir_ + "/gone").c_str(), F_OK), -1);
}

// A save goes to the file in pieces as the writer makes them; a document of
// several pieces must come out exactly as the writer makes it whole.
TEST_F(PlistFileTest, SaveOfManyPiecesIsTheWholeDocument) {
  Holder root(QvDictionaryCreateMutable(0));
  // The text holds characters that XML must escape, so a piece may end close to an escape. With
  // 40000 entries, about 53 bytes for each are enough to pass the 2 MiB (2097152 bytes) demanded
  // below, and the tags and text of an entry take more than that.
  for (int i = 0; i < 40000; ++i) {
    const std::string key = "key " + std::to_string(i);
    const std::string text = "value <" + std::to_string(i * 7) + "> & more text";
    // k and v go out of scope at the end of each pass, so the dictionary has to hold references of
    // its own.
    Holder k(QvStringCreateWithCString(key.c_str(), kQvStringEncodingUTF8));
    Holder v(QvStringCreateWithCString(text.c_str(), kQvStringEncodingUTF8));
    QvDictionaryAddValue(root.get(), k.get(), v.get());
  }
  Holder whole(QvPropertyListCreateXMLData(root.get()));
  ASSERT_NE(whole.get(), nullptr);
  ASSERT_GT(QvDataGetLength(whole.get()), 2 << 20) << "the document must span several pieces";
  const std::string path = Write("doc.plist", kDoc);
  Save(root.get(), path);
  EXPECT_EQ(returnCode, 0);
  // The view takes its length from the data, which need not end in a zero byte. Comparing inside
  // EXPECT_TRUE keeps a failure from printing two documents of several megabytes.
  EXPECT_TRUE(Read(path) ==
              std::string_view(reinterpret_cast<const char*>(QvDataGetBytePtr(whole.get())),
                               static_cast<size_t>(QvDataGetLength(whole.get()))));
}

// A tree the writer refuses part-way (here a file locator, which is no
// property value) leaves the old file and no temporary file behind.
TEST_F(PlistFileTest, UnwritableDocumentLeavesTheOldFile) {
  const std::string path = Write("doc.plist", kDoc);
  Holder root(QvDictionaryCreateMutable(0));
  for (int i = 0; i < 30000; ++i) {
    Holder k(QvStringCreateWithCString(("k" + std::to_string(i)).c_str(), kQvStringEncodingUTF8));
    Holder v(
        QvStringCreateWithCString("a string long enough to fill pieces", kQvStringEncodingUTF8));
    QvDictionaryAddValue(root.get(), k.get(), v.get());
  }
  // "zz" is added last and also sorts after every "k" key, so the entries before it are enough to
  // fill pieces by the time the writer meets the value it refuses.
  Holder key(QvStringCreateWithCString("zz", kQvStringEncodingUTF8));
  Holder url(URLFromPathBytes("/x", 2, false));
  QvDictionaryAddValue(root.get(), key.get(), url.get());
  testing::internal::CaptureStderr();
  Save(root.get(), path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error Writing File: " + path + ": the document cannot be written as XML\n");
  EXPECT_EQ(returnCode, 1);
  EXPECT_EQ(Read(path), kDoc);
  // Counts what is in the directory apart from "." and "..". A temporary file left by the refused
  // save would make it 2, whatever its name.
  DIR* listing = opendir(dir_.c_str());
  ASSERT_NE(listing, nullptr);
  int entries = 0;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
  closedir(listing);
  EXPECT_EQ(entries, 1) << "only doc.plist";
}

}  // namespace

}  // namespace plisted
