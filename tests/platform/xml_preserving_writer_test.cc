/*
 * Checks that saving a changed property list keeps the original XML text wherever the values were
 * left alone. Loaded reads a document together with its text, the record of changes and the extent
 * of the root; a test then changes the tree through the value functions, and Save writes it out.
 * Whole outputs are compared, so a stray byte of indentation or a reformatted neighbour fails a
 * test.
 */
#include "platform/xml_preserving_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support/string_save_output.h"
#include "../support/tree_builders.h"
#include "platform/xml_reader.h"

namespace plisted {
namespace {

// A document read from xml as the program loads one, its text kept.
struct Loaded {
  explicit Loaded(const std::string& xml) {
    // The text has to exist before the read, because spans.changes points into it and is handed to
    // the reader. The root's extent can be copied over only afterwards, when the reader has found
    // it.
    document.text = std::make_shared<SourceText>(xml);
    XmlTextSpans spans;
    spans.changes = &document.text->changes;
    std::string error;
    root.reset(ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error,
                                   &document.prologue, &spans));
    EXPECT_NE(root.get(), nullptr) << error;
    EXPECT_TRUE(spans.kept);
    document.text->rootStart = spans.rootStart;
    document.text->rootEnd = spans.rootEnd;
  }
  std::string Save() {
    test::StringSaveOutput out;
    EXPECT_EQ(WriteXmlKeepingText(root.get(), document, &out), KeptSaveResult::kWritten);
    return out.text;
  }
  // Gives the container inside the tree itself, so a change made through it shows up in Save. The
  // tests do not release it.
  QvTypeRef At(const char* key) { return DictionaryGetValueForText(root.get(), key); }
  Document document;
  // Members are destroyed in reverse order, so the tree goes before the document whose text holds
  // its change record.
  Holder root;
};

// Opens <plist> and ends with a line break, so a case that uses it has to supply the closing tag
// itself.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

TEST(XmlPreservingWriterTest, UnchangedIsByteForByte) {
  // Holds spellings that writing anew would lose: a byte-order mark, CR LF line ends, a
  // hexadecimal integer, a space in "<true />" and a CDATA section.
  const std::string xml =
      std::string("\xEF\xBB\xBF") + kHead +
      "<!-- c --><dict>\r\n  <key>a</key> <integer>0x10</integer>\r\n"
      "  <key>b</key>\r\n  <array><true /><string><![CDATA[<x>]]></string></array>\r\n"
      "</dict>\r\n</plist>\r\n\r\n";
  Loaded doc(xml);
  EXPECT_EQ(doc.Save(), xml);
}

TEST(XmlPreservingWriterTest, SetReplacesOnlyTheValue) {
  const std::string xml =
      std::string(kHead) +
      "<dict>\n  <key>a</key>\n  <real>0.0</real>\n  <key>b</key>\n  <true />\n</dict>\n</plist>\n";
  Loaded doc(xml);
  Holder key(test::Str("a")), value(test::Int(5));
  // The element changes from real to integer while the white space around it stays. That "<true
  // />" keeps its space shows that the neighbour was copied and not written again.
  DictionaryReplaceValue(doc.root.get(), key.get(), value.get());
  EXPECT_EQ(
      doc.Save(),
      std::string(kHead) +
          "<dict>\n  <key>a</key>\n  <integer>5</integer>\n  <key>b</key>\n  <true />\n</dict>\n</plist>\n");
}

TEST(XmlPreservingWriterTest, AddLooksLikeItsSiblingsAndDeleteTakesItsIntroduction) {
  const std::string xml =
      std::string(kHead) +
      "<dict>\n    <key>a</key>\n    <string>1</string>\n    <!-- about b -->\n"
      "    <key>b</key>\n    <string>2</string>\n    <key>d</key>\n    <dict>\n"
      "        <key>x</key>\n        <string>y</string>\n    </dict>\n</dict>\n</plist>\n";
  Loaded doc(xml);
  Holder b(test::Str("b")), c(test::Str("c")), v(test::Str("new"));
  // The comment above b belongs to what introduces b, so it goes with the entry.
  QvDictionaryRemoveValue(doc.root.get(), b.get());
  QvDictionaryAddValue(doc.root.get(), c.get(), v.get());
  QvTypeRef inner = doc.At("d");
  Holder z(test::Str("z"));
  // The same v is added at two depths. It must come out with four spaces in the root and eight in
  // the inner dictionary, so the indentation has to come from the place and not from the value.
  QvDictionaryAddValue(inner, z.get(), v.get());
  EXPECT_EQ(
      doc.Save(),
      std::string(kHead) +
          "<dict>\n    <key>a</key>\n    <string>1</string>\n    <key>d</key>\n    <dict>\n"
          "        <key>x</key>\n        <string>y</string>\n        <key>z</key>\n"
          "        <string>new</string>\n    </dict>\n    <key>c</key>\n    <string>new</string>\n"
          "</dict>\n</plist>\n");
}

TEST(XmlPreservingWriterTest, AnEmptyContainerTakesTheFileStep) {
  const std::string xml =
      std::string(kHead) +
      "<dict>\n  <key>e</key>\n  <array/>\n  <key>f</key>\n  <dict></dict>\n</dict>\n</plist>\n";
  Loaded doc(xml);
  Holder one(test::Str("one")), k(test::Str("k"));
  // An empty container has no sibling to copy. Its line is indented by two spaces and the file's
  // step is two, so the child gets four and the end tag, which now needs its own line, gets two.
  QvArrayAppendValue(doc.At("e"), one.get());
  QvDictionaryAddValue(doc.At("f"), k.get(), one.get());
  EXPECT_EQ(doc.Save(),
            std::string(kHead) +
                "<dict>\n  <key>e</key>\n  <array>\n    <string>one</string>\n  </array>\n"
                "  <key>f</key>\n  <dict>\n    <key>k</key>\n    <string>one</string>\n  </dict>\n"
                "</dict>\n</plist>\n");
}

// Without indentation the step is nothing; a root whose first line after its
// start tag is its end tag tells nothing, and the step is a tab.
TEST(XmlPreservingWriterTest, AFileWithoutIndentationHasAStepOfNothing) {
  Loaded flat(std::string(kHead) + "<dict>\n<key>e</key>\n<array/>\n</dict>\n</plist>\n");
  Holder one(test::Str("one"));
  QvArrayAppendValue(flat.At("e"), one.get());
  EXPECT_EQ(
      flat.Save(),
      std::string(kHead) +
          "<dict>\n<key>e</key>\n<array>\n<string>one</string>\n</array>\n</dict>\n</plist>\n");
  Loaded empty(std::string(kHead) + "<array>\n</array>\n</plist>\n");
  QvArrayAppendValue(empty.root.get(), one.get());
  EXPECT_EQ(empty.Save(),
            std::string(kHead) + "<array>\n\t<string>one</string>\n</array>\n</plist>\n");
}

TEST(XmlPreservingWriterTest, NewTextIsAsciiUnderAnAsciiDeclaration) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<array>\n\t<string>a</string>\n</array>\n";
  Loaded doc(xml);
  // The bytes C3 A9 are U+00E9 and come out as "&#xE9;". The four-byte character becomes the
  // single reference "&#x1F600;", not a pair of surrogates.
  Holder s(test::Str("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  QvArrayAppendValue(doc.root.get(), s.get());
  EXPECT_EQ(doc.Save(),
            "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<array>\n\t<string>a</string>\n"
            "\t<string>caf&#xE9; &#x1F600;</string>\n</array>\n");
}

// A dictionary whose text repeats a key has fewer children than entries: a
// change to it writes it anew, never its text's entries matched one for one
// with its children (which would drop the child after the repeat). Both ways
// the reader takes keys: shared while a dictionary is small, its own past that.
TEST(XmlPreservingWriterTest, ADictionaryThatRepeatsAKeyIsWrittenAnewWhenChanged) {
  for (const int extra : {0, 70}) {
    // One goes into the input, the other into the expected output. They are equal because the
    // input already has the layout that a dictionary written anew gets.
    std::string entries, fresh;
    for (int i = 0; i < extra; ++i) {
      const std::string key = "<key>k" + std::to_string(i) + "</key>\n  ";
      entries += "  " + key + "<string>v</string>\n";
      fresh += "  " + key + "<string>v</string>\n";
    }
    const std::string xml =
        std::string(kHead) + "<dict>\n" + entries +
        "  <key>b</key>\n  <integer>1</integer>\n  <key>b</key>\n  <integer>0x2</integer>\n"
        "  <key>i</key>\n  <integer>3</integer>\n</dict>\n</plist>\n";
    Loaded doc(xml);
    EXPECT_EQ(doc.Save(), xml) << "left alone, it keeps its text";
    Holder key(test::Str("i")), value(test::Int(5));
    DictionaryReplaceValue(doc.root.get(), key.get(), value.get());
    // The repeated b is now there once, with the later value, and 0x2 has become 2: the signs that
    // the dictionary was written from its values and not from its text.
    EXPECT_EQ(doc.Save(),
              std::string(kHead) + "<dict>\n" + fresh +
                  "  <key>b</key>\n  <integer>2</integer>\n  <key>i</key>\n  <integer>5</integer>\n"
                  "</dict>\n</plist>\n")
        << extra << " keys before the repeat";
  }
}

}  // namespace
}  // namespace plisted
