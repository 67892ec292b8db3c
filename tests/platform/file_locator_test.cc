#include "platform/file_locator.h"

#include <gtest/gtest.h>

#include <string>

namespace plisted {

namespace {

// A locator keeps every byte of its path, those that are not UTF-8 and a
// zero byte included (refused later, by what opens the file).
TEST(FileLocatorTest, KeepsThePathsBytes) {
  const std::string paths[] = {"/tmp/Gr\xc3\xbc\xc3\x9f.plist", "bad\xff\xfe",
                               std::string("a\0b", 3), ""};
  for (const std::string& path : paths) {
    Holder url(URLFromPathBytes(path.data(), path.size(), false));
    ASSERT_NE(url.get(), nullptr);
    EXPECT_EQ(QvGetTypeID(url.get()), QvURLGetTypeID());
    EXPECT_EQ(URLPath(url.get()), path);
  }
  Holder text(QvStringCreateWithCString("doc.plist", kQvStringEncodingUTF8));
  Holder url(QvURLCreateWithFileSystemPath(text.get(), kQvURLPOSIXPathStyle, false));
  EXPECT_EQ(URLPath(url.get()), "doc.plist");
}

TEST(FileLocatorTest, WhatIsNoLocatorHasNoPath) {
  EXPECT_EQ(URLFromPathBytes(nullptr, 0, false), nullptr);
  EXPECT_EQ(QvURLCreateWithFileSystemPath(nullptr, kQvURLPOSIXPathStyle, false), nullptr);
  Holder text(QvStringCreateWithCString("/tmp/x", kQvStringEncodingUTF8));
  EXPECT_EQ(URLPath(text.get()), "");
  EXPECT_EQ(URLPath(nullptr), "");
}

}  // namespace

}  // namespace plisted
