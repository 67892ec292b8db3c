/*
 * Checks the scan that splits one XML container into entries, given as byte offsets for the text
 * before an entry, its key and its value, and checks the lookup of a line's indentation. ReaderOf
 * plays the part of a file by serving a string through a read callback, and Pieces cuts the same
 * string at the offsets found, so a case compares readable strings instead of numbers. A scan may
 * start in the middle of a document, may skip a value whose end the caller knows, and reports
 * errors by byte position.
 */
#include "platform/xml_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace plisted {
namespace {

// The reader keeps a reference to text, so the string must outlive it. A small piece forces short
// reads: with piece 1 each call hands over at most one byte, whatever capacity is asked for.
SourceReader ReaderOf(const std::string& text, size_t piece = SIZE_MAX) {
  return [&text, piece](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    // Zero means the end of the text. Returning early also keeps the unsigned subtraction on the
    // next line from wrapping round.
    if (offset >= text.size()) return 0;
    const size_t n = std::min({capacity, text.size() - static_cast<size_t>(offset), piece});
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<ssize_t>(n);
  };
}

// Each entry as its three texts (introduction, key and separator, value).
std::vector<std::string> Pieces(const std::string& text, const ContainerText& c) {
  std::vector<std::string> out;
  for (const EntryText& e : c.entries) {
    // In an array keyStart equals valueStart, so the middle text is empty and an entry reads
    // "||<string/>".
    out.push_back(text.substr(e.start, e.keyStart - e.start) + "|" +
                  text.substr(e.keyStart, e.valueStart - e.keyStart) + "|" +
                  text.substr(e.valueStart, e.valueEnd - e.valueStart));
  }
  // For a self-closed container closeStart equals end, which leaves just "close:".
  out.push_back("close:" + text.substr(c.closeStart, c.end - c.closeStart));
  return out;
}

struct Case {
  const char* name;
  std::string text;
  bool isDict;
  // The entries in document order, then the closing text as the last element.
  std::vector<std::string> pieces;
};

TEST(XmlEntriesTest, FindsEachEntryWithWhatIntroducesIt) {
  const std::vector<Case> cases = {
      {"tabs",
       "<dict>\n\t<key>a</key>\n\t<string>1</string>\n\t<key>b</key>\n\t<true/>\n</dict>",
       true,
       {"\n\t|<key>a</key>\n\t|<string>1</string>", "\n\t|<key>b</key>\n\t|<true/>",
        "close:\n</dict>"}},
      {"one line",
       "<array><integer>1</integer><string/><false /></array>",
       false,
       {"||<integer>1</integer>", "||<string/>", "||<false />", "close:</array>"}},
      {"comments and instructions between",
       "<dict>\r\n  <!-- a > b -->\r\n  <key>k</key> <?pi x?> <array><string>x</string></array>\r\n</dict >",
       true,
       {"\r\n  <!-- a > b -->\r\n  |<key>k</key> <?pi x?> |<array><string>x</string></array>",
        "close:\r\n</dict >"}},
      {"markup inside texts",
       "<array>\n<string>a<!-- </string> -->b</string>\n<key-less><![CDATA[</data>]]></key-less>\n"
       "<data attr='>' >AA==</data>\n</array>",
       false,
       {"\n||<string>a<!-- </string> -->b</string>", "\n||<key-less><![CDATA[</data>]]></key-less>",
        "\n||<data attr='>' >AA==</data>", "close:\n</array>"}},
      {"nested containers",
       "<dict><key>d</key><dict><key>e</key><array><dict/></array></dict></dict>",
       true,
       {"|<key>d</key>|<dict><key>e</key><array><dict/></array></dict>", "close:</dict>"}},
      {"empty", "<dict>\n</dict>", true, {"close:\n</dict>"}},
      {"self-closed", "<array/>", false, {"close:"}},
      {"white space in CDATA between",
       "<array> <![CDATA[ ]]> <real>1.0</real></array>",
       false,
       {" <![CDATA[ ]]> ||<real>1.0</real>", "close:</array>"}},
  };
  for (const Case& c : cases) {
    // Short reads split marks such as "<!--" or "]]>" between calls; the offsets must come out the
    // same.
    for (size_t piece : {SIZE_MAX, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      ContainerText got;
      std::string error;
      ASSERT_TRUE(ScanContainerText(ReaderOf(c.text, piece), 0, c.isDict, nullptr, &got, &error))
          << error;
      EXPECT_EQ(Pieces(c.text, got), c.pieces);
      EXPECT_EQ(got.end, c.text.size());
    }
  }
}

TEST(XmlEntriesTest, KnownExtentsAreNotReadAgain) {
  // The nested dictionary's text is garbage here: a known extent is skipped.
  const std::string text = "<array>\n\t<dict>#####</dict>\n\t<string>s</string>\n</array>";
  const uint64_t dictStart = text.find("<dict>");
  // Seven is the length of "</dict>", so the extent is 9 to 27, with its end exclusive.
  const uint64_t dictEnd = text.find("</dict>") + 7;
  ContainerText got;
  std::string error;
  // The lookup gets the offset where a value starts and answers with its end, or 0 when it is not
  // known and has to be scanned.
  ASSERT_TRUE(ScanContainerText(
      ReaderOf(text), 0, false,
      [&](uint64_t at) { return at == dictStart ? dictEnd : uint64_t{0}; }, &got, &error))
      << error;
  ASSERT_EQ(got.entries.size(), 2u);
  EXPECT_EQ(got.entries[0].valueEnd, dictEnd);
  EXPECT_EQ(text.substr(got.entries[1].valueStart, 18), "<string>s</string>");
}

TEST(XmlEntriesTest, StartsAnywhereInTheDocument) {
  const std::string text =
      "<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<integer>0x10</integer>\n</dict>\n</plist>\n";
  ContainerText got;
  std::string error;
  // The scan begins at byte 22, yet its offsets count from the start of the document, which is why
  // Pieces can cut the whole text. The "</plist>" after the container is left alone.
  ASSERT_TRUE(ScanContainerText(ReaderOf(text), text.find("<dict>"), true, nullptr, &got, &error));
  EXPECT_EQ(Pieces(text, got),
            (std::vector<std::string>{"\n\t|<key>a</key>\n\t|<integer>0x10</integer>",
                                      "close:\n</dict>"}));
}

TEST(XmlEntriesTest, RefusesWhatTheReaderWouldNot) {
  // Positions count bytes from zero: "<dict>" is six bytes long, so what follows it is at byte 6.
  // The unclosed comment is reported at byte 20 of a 22-byte text, near where the text ran out and
  // not at byte 7, where the comment opens.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<dict><string>x</string></dict>", "at byte 6: expected a key"},
      {"<dict><key>a</key></dict>", "at byte 18: expected a value"},
      {"<array>text</array>", "at byte 7: unexpected text"},
      {"<array><string>x</string>", "at byte 25: unexpected end of the text"},
      {"<array><!-- x </array>", "at byte 20: unclosed comment"},
      {"<dict/>", "at byte 7: not the container expected"},
  };
  for (const auto& [text, message] : cases) {
    ContainerText got;
    std::string error;
    // The "<dict/>" text is asked for as an array on purpose, to provoke the mismatch.
    const bool isDict = text != "<dict/>" && text.rfind("<dict", 0) == 0;
    EXPECT_FALSE(ScanContainerText(ReaderOf(text), 0, isDict, nullptr, &got, &error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

TEST(XmlEntriesTest, LineIndentBefore) {
  const std::string text = "<dict>\n\t\t<key>a</key><dict/>\n    <array/>";
  EXPECT_EQ(LineIndentBefore(ReaderOf(text), text.find("<key>")), "\t\t");
  // The element follows a key on the same line, so the result is the white space that begins the
  // line, not what stands directly before the offset.
  EXPECT_EQ(LineIndentBefore(ReaderOf(text), text.find("<dict/>")), "\t\t");
  EXPECT_EQ(LineIndentBefore(ReaderOf(text), text.find("<array/>")), "    ");
  EXPECT_EQ(LineIndentBefore(ReaderOf(text), 0), "");
}

}  // namespace
}  // namespace plisted
