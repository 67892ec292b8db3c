#include "platform/value_arena.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/property_list.h"
#include "platform/value.h"
#include "platform/xml_writer.h"

namespace plisted {

namespace {

// A document of a few megabytes: many small dictionaries of short values.
std::string Library(int tracks) {
  std::string xml = "<plist version=\"1.0\"><dict><key>Tracks</key><array>";
  for (int i = 0; i < tracks; ++i) {
    xml += "<dict><key>Name</key><string>track " + std::to_string(i) +
           "</string><key>Size</key><integer>" + std::to_string(i * 7) +
           "</integer><key>Added</key><date>2020-01-01T00:00:00Z</date><key>Gain</key><real>0." +
           std::to_string(i) + "</real></dict>";
  }
  return xml + "</array></dict></plist>";
}

QvTypeRef Read(const std::string& xml) {
  QvStringRef error = nullptr;
  QvTypeRef root =
      PropertyListFromBytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error);
  EXPECT_EQ(error, nullptr);
  QvRelease(error);
  return root;
}

bool ArenaInUse() {
  const ValueArenaScope scope;
  void* probe = ValueArenaAllocate(8);
  if (probe == nullptr) return false;
  EXPECT_TRUE(ValueArenaFree(probe));
  return true;
}

TEST(ValueArenaTest, OnlyScopesAllocateAndForeignMemoryIsNotTaken) {
  if (!ArenaInUse()) GTEST_SKIP() << "this build gives every value a block of its own";
  EXPECT_EQ(ValueArenaAllocate(8), nullptr);  // no scope open
  int onStack = 0;
  EXPECT_FALSE(ValueArenaFree(&onStack));
  const ValueArenaScope scope;
  EXPECT_EQ(ValueArenaAllocate(size_t{1} << 20), nullptr);  // big requests go elsewhere
}

// Every block is given back once the values carved from it are gone: after
// the whole document, after a part kept longer than the rest, and after the
// containers grew and shrank under editing.
TEST(ValueArenaTest, ReleasedDocumentsGiveEveryBlockBack) {
  if (!ArenaInUse()) GTEST_SKIP() << "this build gives every value a block of its own";
  const size_t before = ValueArenaBlocksInUse();
  const std::string xml = Library(40000);
  Holder root(Read(xml));
  ASSERT_NE(root.get(), nullptr);
  const size_t used = ValueArenaBlocksInUse() - before;
  EXPECT_GE(used, 2u);

  Holder tracksKey(QvStringCreateWithCString("Tracks", kQvStringEncodingUTF8));
  QvTypeRef tracks = QvDictionaryGetValue(root.get(), tracksKey.get());
  Holder kept(QvRetain(QvArrayGetValueAtIndex(tracks, 123)));
  for (int i = 0; i < 1000; ++i) QvArrayAppendValue(tracks, kept.get());  // storage moves out
  QvArrayRemoveValueAtIndex(tracks, 0);
  Holder extra(QvStringCreateWithCString("extra", kQvStringEncodingUTF8));
  DictionarySetValue(kept.get(), extra.get(), extra.get());

  // The edited document still reads back as what it holds.
  std::string text;
  ASSERT_TRUE(WriteXmlPropertyList(root.get(), &text));
  Holder again(Read(text));
  EXPECT_TRUE(ValuesEqual(again.get(), root.get()));
  again.reset();

  root.reset();
  EXPECT_GE(ValueArenaBlocksInUse() - before, 1u);  // the kept track holds its block
  kept.reset();
  EXPECT_EQ(ValueArenaBlocksInUse(), before);

  // Given-back blocks serve the next document.
  root.reset(Read(xml));
  EXPECT_EQ(ValueArenaBlocksInUse() - before, used);
  root.reset();
  EXPECT_EQ(ValueArenaBlocksInUse(), before);
}

}  // namespace

}  // namespace plisted
