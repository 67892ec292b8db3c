// Documents in every format through the one read and the writer chosen for a
// save: each format read back equal with its format kept, a refusal that
// writes nothing to a file or a descriptor, and a failed write told apart
// from a refusal.
#include "platform/property_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file_locator.h"
#include "platform/value.h"

#include "../support/test_files.h"
#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Arr;
using test::Dict;
using test::Double;
using test::Int;
using test::Str;

constexpr PlistFormat kAll[] = {PlistFormat::kXml, PlistFormat::kBinary, PlistFormat::kJson,
                                PlistFormat::kText};

// A tree JSON can hold: no dates, no data.
QvTypeRef JsonTree() {
  return Dict({{"Name", Str("Widget")},
               {"Items", Arr({Int(1), Dict({{"A", QvRetain(kQvBooleanTrue)}})})},
               {"Ratio", Double(2.5)}});
}

// A file in a temporary directory of its own, removed afterwards.
class PropertyListTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plisted-property-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // An unnamed file open for reading and writing.
  int Scratch() {
    const int fd = open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
    EXPECT_GE(fd, 0);
    return fd;
  }

  std::string dir_;
};

std::string Contents(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST_F(PropertyListTest, EveryFormatWrittenToADescriptorReadsBackEqualInItsFormat) {
  Holder tree(JsonTree());
  for (const PlistFormat format : kAll) {
    SCOPED_TRACE(static_cast<int>(format));
    const int fd = Scratch();
    std::string message;
    int32_t errorCode = 0;
    ASSERT_EQ(PropertyListToDescriptor(fd, tree.get(), Document(), format, &message, &errorCode),
              SaveResult::kSaved);
    lseek(fd, 17, SEEK_SET);  // the read starts at the start wherever the offset is
    Document read;
    read.format = format == PlistFormat::kXml ? PlistFormat::kJson : PlistFormat::kXml;
    QvStringRef error = nullptr;
    Holder back(PropertyListFromDescriptor(fd, &read, &error, &errorCode));
    ASSERT_NE(back.get(), nullptr) << StringView(error);
    EXPECT_TRUE(ValuesEqual(back.get(), tree.get()));
    EXPECT_EQ(read.format, format);
    const std::string bytes = Contents(fd);
    Holder again(PropertyListFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       nullptr));
    EXPECT_TRUE(ValuesEqual(again.get(), tree.get()));
    close(fd);
  }
}

TEST_F(PropertyListTest, ARefusalWritesNothingAndNamesTheValue) {
  const QvAbsoluteTime at = 0;
  Holder tree(Dict({{"Items", Arr({Dict({{"When", QvDateCreate(at)}})})}}));
  const int fd = Scratch();
  std::string message;
  int32_t errorCode = 0;
  EXPECT_EQ(PropertyListToDescriptor(fd, tree.get(), Document(), PlistFormat::kJson, &message,
                                     &errorCode),
            SaveResult::kNotWritable);
  EXPECT_EQ(message, "the date at :Items:0:When has no JSON form");
  EXPECT_EQ(Contents(fd), "");
  close(fd);

  // In place: the file keeps its old bytes.
  const std::string path = Path("doc.json");
  test::PutFile(path, "{}\n");
  Holder url(URLFromPathBytes(path.data(), path.size(), false));
  message.clear();
  EXPECT_EQ(PropertyListToResourceInFormat(url.get(), tree.get(), Document(), PlistFormat::kJson,
                                           &message, &errorCode),
            SaveResult::kNotWritable);
  EXPECT_EQ(message, "the date at :Items:0:When has no JSON form");
  EXPECT_EQ(test::ReadFile(path), "{}\n");
}

TEST_F(PropertyListTest, AFailedWriteIsAFileErrorNotARefusal) {
  Holder tree(JsonTree());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const int readEnd = pipeEnds[0];
  for (const PlistFormat format : kAll) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string message;
    int32_t errorCode = 0;
    EXPECT_EQ(
        PropertyListToDescriptor(readEnd, tree.get(), Document(), format, &message, &errorCode),
        SaveResult::kFileError);
    EXPECT_EQ(errorCode, EBADF);
    EXPECT_EQ(message, "");
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);

  // A file in a directory that does not exist.
  const std::string path = Path("no/such/doc.plist");
  Holder url(URLFromPathBytes(path.data(), path.size(), false));
  for (const PlistFormat format : kAll) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string message;
    int32_t errorCode = 0;
    EXPECT_EQ(PropertyListToResourceInFormat(url.get(), tree.get(), Document(), format, &message,
                                             &errorCode),
              SaveResult::kFileError);
    EXPECT_EQ(errorCode, ENOENT);
    EXPECT_EQ(message, "");
  }
}

TEST_F(PropertyListTest, AFileInNoFormatIsRefusedWithOneMessage) {
  const std::string path = Path("doc.plist");
  test::PutFile(path, "#!/bin/sh\necho\n");
  Holder url(URLFromPathBytes(path.data(), path.size(), false));
  Document document;
  document.prologue = "kept";
  QvStringRef error = nullptr;
  int32_t errorCode = 0;
  EXPECT_EQ(PropertyListFromResource(url.get(), &document, &error, &errorCode), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(StringView(error),
            "line 1, column 1: not a property list in XML, binary, JSON or text form: it starts "
            "with \"#\"");
  QvRelease(error);
  EXPECT_EQ(document.prologue, "kept");
}

TEST_F(PropertyListTest, AHeadThatDoesNotTellIsReadOnUntilItDoes) {
  // More white space than the first read takes, then a text string table.
  const std::string path = Path("doc.strings");
  test::PutFile(path, std::string(size_t{100} << 10, ' ') + "\"k\" = \"v\";\n");
  Holder url(URLFromPathBytes(path.data(), path.size(), false));
  Document document;
  int32_t errorCode = 0;
  Holder root(PropertyListFromResource(url.get(), &document, nullptr, &errorCode));
  ASSERT_NE(root.get(), nullptr);
  EXPECT_EQ(document.format, PlistFormat::kText);
  EXPECT_EQ(StringView(test::Get(root.get(), "k")), "v");
}

}  // namespace

}  // namespace plisted
