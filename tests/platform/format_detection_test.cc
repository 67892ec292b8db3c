// Telling a document's format from its first bytes: every rule and every
// ambiguity between JSON and the text format, whole messages for what is in
// none, and heads too short to tell.
#include "platform/format_detection.h"

#include <gtest/gtest.h>

#include <string>

namespace plisted {

namespace {

using namespace std::string_literals;

constexpr PlistFormat kXml = PlistFormat::kXml;
constexpr PlistFormat kBinary = PlistFormat::kBinary;
constexpr PlistFormat kJson = PlistFormat::kJson;
constexpr PlistFormat kText = PlistFormat::kText;

// UTF-16 with a byte-order mark, little- or big-endian, of ASCII text.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    if (bigEndian) out.push_back('\0');
    out.push_back(c);
    if (!bigEndian) out.push_back('\0');
  }
  return out;
}

// Every start of head that is not all of it either asks for more or decides
// as all of head does: a big file, told by its first bytes only, is read in
// the format the whole of it would give.
void ExpectPrefixesAgree(const std::string& head) {
  PlistFormat whole = kXml;
  std::string wholeError;
  const FormatGuess guess = GuessPropertyListFormat(head, true, &whole, &wholeError);
  for (size_t length = 0; length < head.size(); ++length) {
    SCOPED_TRACE(length);
    PlistFormat format = whole;
    std::string error;
    const FormatGuess part =
        GuessPropertyListFormat(head.substr(0, length), false, &format, &error);
    if (part == FormatGuess::kNeedsMore) continue;
    EXPECT_EQ(part, guess);
    EXPECT_EQ(format, whole);
    EXPECT_EQ(error, wholeError);
  }
}

TEST(FormatDetectionTest, WholeDocumentsGoToTheirReader) {
  const struct {
    std::string head;
    PlistFormat format;
  } cases[] = {
      // Binary, by its header alone.
      {"bplist00\xd0\x08", kBinary},
      // XML: what starts with markup, and what today's XML reader reports on.
      {"", kXml},
      {" \n\t", kXml},
      {"<?xml version=\"1.0\"?>", kXml},
      {"<plist version=\"1.0\"><true/></plist>", kXml},
      {"<!DOCTYPE plist>", kXml},
      {"<!-- a comment --><plist/>", kXml},
      {"\xEF\xBB\xBF<?xml", kXml},
      {"\n  <plist>", kXml},
      {"<abc>", kXml},  // a letter after "<", hex or not
      {"< plist>", kXml},
      {"<", kXml},
      {"\0<\0?\0x\0m\0l"s, kXml},  // UTF-16 without a byte-order mark
      {"<\0?\0x\0m\0l\0"s, kXml},
      {Utf16("<?xml version=\"1.0\"?>", false), kXml},
      {Utf16("  <plist>", true), kXml},
      // The text format: data, typed values, parentheses, comments, strings.
      {"<0fbd 77>", kText},
      {"<*I12>", kText},
      {"<>", kText},
      {"< 0f >", kText},
      {"(1, 2)", kText},
      {"// a comment\n{}", kText},
      {"/* a comment */ x", kText},
      {"abc", kText},
      {"$x", kText},
      {Utf16("\"k\" = \"v\";", false), kText},
      {Utf16("{ a = b; }", true), kText},
      // JSON and the text format both open with "{": the first key decides.
      {"{}", kJson},
      {"{ \n }", kJson},
      {"{\"a\": 1}", kJson},
      {"{\n  \"a\" : 1}", kJson},
      {"{\"a\\\"b\\u00e9\": 1}", kJson},
      {"{\"a\"", kJson},  // ends inside: the JSON reader says so
      {"{1: 2}", kText},  // an unquoted key
      {"{\"a\" = 1;}", kText},
      {"{a = 1;}", kText},
      {"{ /* c */ \"a\": 1}", kText},
      {"{\"a\" /* c */ = 1;}", kText},
      {"{\"a\\U00e9\" = 1;}", kText},  // an escape JSON does not know
      {"{\"a\nb\" = 1;}", kText},      // a line break inside the key
      {"{,}", kJson},
      // A quoted string alone is JSON; a string table is text.
      {"\"just a string\"", kJson},
      {"  \"s\"  \n", kJson},
      {"\"k\" = \"v\";", kText},
      {"\"k\";", kText},
      {"\"k\" // c", kText},
      {"\"a\\012b\"", kText},
      {"\"a\" \"b\"", kJson},
      // Numbers and words: JSON when alone, unquoted text strings otherwise.
      {"[1, 2]", kJson},
      {"123", kJson},
      {" -1.5e3 \n", kJson},
      {"0", kJson},
      {"true", kJson},
      {"false\n", kJson},
      {"null", kJson},
      {"1.0.2", kText},
      {"2024-05-01", kText},
      {"01", kText},
      {"1.", kText},
      {"trueish", kText},
      {"true false", kText},
      {"-", kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    PlistFormat format = PlistFormat::kText;
    if (c.format == kText) format = kXml;
    std::string error = "untouched";
    EXPECT_EQ(GuessPropertyListFormat(c.head, true, &format, &error), FormatGuess::kKnown);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(error, "untouched");
    ExpectPrefixesAgree(c.head);
  }
}

TEST(FormatDetectionTest, NoneOfTheFormatsIsOneMessageWithWhere) {
  const struct {
    std::string head;
    const char* error;
  } cases[] = {
      {"#include",
       "line 1, column 1: not a property list in XML, binary, JSON or text form: "
       "it starts with \"#\""},
      {"\n\n  @x",
       "line 3, column 3: not a property list in XML, binary, JSON or text form: "
       "it starts with \"@\""},
      {"\xEF\xBB\xBF;",
       "line 1, column 1: not a property list in XML, binary, JSON or text "
       "form: it starts with \";\""},
      {"\xC3\xA9t\xC3\xA9",
       "line 1, column 1: not a property list in XML, binary, JSON or "
       "text form: it starts with byte 0xC3"},
      {"\x01",
       "line 1, column 1: not a property list in XML, binary, JSON or text form: "
       "it starts with byte 0x01"},
      {Utf16("\n#", false),
       "line 2, column 1: not a property list in XML, binary, JSON or "
       "text form: it starts with \"#\""},
      {"\xFF\xFE\xE9\x00"s,
       "line 1, column 1: not a property list in XML, binary, JSON or "
       "text form: it starts with a character beyond ASCII"},
      {Utf16(" {\"a\": 1}", true),
       "line 1, column 2: JSON in UTF-16, which is not read "
       "(JSON is UTF-8)"},
      {"bplist15\0\0"s,
       "a binary property list of version \"15\", which is not read (only \"00\")"},
      // UTF-32 by its byte-order mark in either order, or by its first character.
      {"\0\0\xFE\xFF\0\0\0<"s, "UTF-32 text, which is not read (only UTF-8 and UTF-16)"},
      {"\xFF\xFE\0\0<\0\0\0"s, "UTF-32 text, which is not read (only UTF-8 and UTF-16)"},
      {"\0\0\0<\0\0\0?"s, "UTF-32 text, which is not read (only UTF-8 and UTF-16)"},
      {"<\0\0\0?\0\0\0"s, "UTF-32 text, which is not read (only UTF-8 and UTF-16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    PlistFormat format = kText;
    std::string error;
    EXPECT_EQ(GuessPropertyListFormat(c.head, true, &format, &error), FormatGuess::kUnknown);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(format, kText);
    ExpectPrefixesAgree(c.head);
  }
}

TEST(FormatDetectionTest, AHeadThatEndsBeforeItTellsAsksForMore) {
  const struct {
    std::string head;
    FormatGuess guess;
  } cases[] = {
      {"bplis", FormatGuess::kNeedsMore},  // shorter than a binary header
      {"        ", FormatGuess::kNeedsMore},
      {"{\"a very long key", FormatGuess::kNeedsMore},
      {"{\"key\"   ", FormatGuess::kNeedsMore},
      {"\"a string\"  ", FormatGuess::kNeedsMore},
      {"12345678", FormatGuess::kNeedsMore},
      {"true    ", FormatGuess::kNeedsMore},
      {"       <", FormatGuess::kNeedsMore},
      // What has been seen already decides.
      {"{\"key\": ", FormatGuess::kKnown},
      {"12345678 x", FormatGuess::kKnown},
      {"<plist version", FormatGuess::kKnown},
      {"bplist00", FormatGuess::kKnown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    PlistFormat format = kXml;
    std::string error;
    EXPECT_EQ(GuessPropertyListFormat(c.head, false, &format, &error), c.guess);
    EXPECT_EQ(error, "");
  }
}

}  // namespace

}  // namespace plisted
