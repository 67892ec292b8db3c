#include "platform/xml_writer_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/value.h"
#include "platform/xml_writer.h"

#include "../support/writer_trees.h"

namespace plisted {

namespace {

using test::Arr;
using test::Int;
using test::Library;
using test::Str;

QvTypeRef Key(int i) {
  const std::string text = std::to_string(i);
  return StringFromBytes(text.data(), text.size());
}

std::string Write(QvTypeRef root, const Document* document = nullptr) {
  std::string out;
  EXPECT_TRUE(WriteXmlPropertyList(root, &out, document));
  return out;
}

// Writes root in parts on threads threads into one text, as a file would
// take them; false as the writer gives it.
bool WriteInParts(QvTypeRef root, unsigned threads, std::string* out,
                  const Document* document = nullptr) {
  std::mutex mutex;
  out->clear();
  const PartSink put = [&](uint64_t offset, std::string_view piece) {
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(piece.empty());
    if (out->size() < offset + piece.size()) out->resize(offset + piece.size(), '\0');
    // No byte is put twice.
    const size_t used = out->find_first_not_of('\0', offset);
    EXPECT_TRUE(used == std::string::npos || used >= offset + piece.size());
    out->replace(offset, piece.size(), piece);
    return true;
  };
  return WriteXmlPropertyListInParts(root, threads, put, document);
}

TEST(XmlWriterPartsTest, GivesTheSameTextOnAnyNumberOfThreads) {
  Holder library(Library(9000));
  Holder big(test::BigTree());
  // Removed pairs leave empty slots where the parts are cut.
  Holder holes(Library(5000));
  QvTypeRef tracks = DictionaryGetValueForText(holes.get(), "Tracks");
  for (int i = 0; i < 5000; i += 3) {
    Holder key(Key(i * 3));
    QvDictionaryRemoveValue(tracks, key.get());
  }
  // The big container in two places at the same depth.
  Holder twice(Arr({Arr({}), Arr({})}));
  {
    Holder items(QvArrayCreateMutable(0));
    for (int i = 0; i < 6000; ++i) {
      Holder n(Int(i));
      QvArrayAppendValue(items.get(), n.get());
    }
    ArraySetValueAtIndex(twice.get(), 0, items.get());
    ArraySetValueAtIndex(twice.get(), 1, items.get());
  }
  Holder small(test::Dict({{"a", Int(1)}}));
  for (QvTypeRef root : {library.get(), big.get(), holes.get(), twice.get(), small.get()}) {
    const std::string whole = Write(root);
    for (unsigned threads : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      std::string out;
      ASSERT_TRUE(WriteInParts(root, threads, &out));
      EXPECT_EQ(out, whole);
    }
  }
}

// The document's own prologue opens the text however many writers make it,
// and the parts after it move with its length.
TEST(XmlWriterPartsTest, WritesTheDocumentsPrologue) {
  Holder library(Library(9000));
  Document document;
  document.prologue = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"x.dtd\">\n";
  const std::string whole = Write(library.get(), &document);
  ASSERT_EQ(whole.rfind(document.prologue + "<plist version=\"1.0\">\n", 0), 0u);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string out;
    ASSERT_TRUE(WriteInParts(library.get(), threads, &out, &document));
    EXPECT_EQ(out, whole);
  }
}

TEST(XmlWriterPartsTest, StopsOnAValueThatCannotBeWrittenOrAFailedPut) {
  // The bad value early (in the first part), in a later part, or after the
  // shared container.
  for (int at : {10, 8000, -1}) {
    SCOPED_TRACE(at);
    Holder root(Library(9000));
    QvTypeRef tracks = DictionaryGetValueForText(root.get(), "Tracks");
    Holder bad(QvDateCreate(std::nan("")));
    if (at < 0) {
      QvArrayAppendValue(DictionaryGetValueForText(root.get(), "Lists"), bad.get());
    } else {
      Holder key(Key(at * 3)), tracksKey(Str("Tracks"));
      DictionarySetValue(QvDictionaryGetValue(tracks, key.get()), tracksKey.get(), bad.get());
    }
    std::string out;
    EXPECT_FALSE(WriteInParts(root.get(), 4, &out));
  }
  Holder root(Library(9000));
  std::atomic<int> puts{0};
  EXPECT_FALSE(WriteXmlPropertyListInParts(root.get(), 4, [&](uint64_t, std::string_view) {
    ++puts;
    return false;
  }));
  // Every writer stops at its first refused piece.
  EXPECT_LE(puts.load(), 4);
}

}  // namespace

}  // namespace plisted
