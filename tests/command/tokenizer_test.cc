// The tokenizer: atoms with quotes and escapes, the reading point left for
// the next argument, the count's terminator rule, and the type keywords.
#include "command/tokenizer.h"

#include <sys/mman.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace plisted {

namespace {

// Rows with a null atom put 0 and -1 in atomLength and restOffset; the test reads neither of them
// for such rows.
struct AtomCase {
  const char* text;
  bool stopAtBlank;
  const char* atom;    // null: no atom
  size_t atomLength;   // bytes before the terminator (atoms may hold a tab or newline)
  int restOffset;      // where the next argument starts, from the text's start
  const char* output;  // standard output
};

// Gives null a printable form, because building a std::string from a null pointer is undefined.
// ExtractEntryTest also uses it to compare two strings when either may be null.
std::string Show(const char* text) { return text == nullptr ? "(null)" : text; }

// The rules themselves, on views that need not end in a terminator: where
// reading stops, what is delivered, and nothing printed, open quotes included.
TEST(ScanAtomTest, EndCountAndDeliveredText) {
  // The view's length alone sets the limit: "ab cd" cut to 2 bytes ends at 2 although more text
  // follows in memory, and the zero byte inside "a\0b c" is an ordinary character. In the escape
  // row, \: keeps its backslash, \t becomes a tab, and the lone backslash at the end is consumed
  // but not delivered, so 7 bytes read give 5 characters and a terminator.
  const struct {
    std::string_view text;
    bool stopAtBlank;
    size_t end;
    std::string_view delivered;  // the end of the text delivers a terminator
    bool unclosedQuote;
  } cases[] = {
      {"abc def", true, 3, "abc", false},
      {"abc def", false, 7, std::string_view("abc def\0", 8), false},
      {std::string_view("ab cd", 2), true, 2, std::string_view("ab\0", 3), false},
      {"", true, 0, std::string_view("\0", 1), false},
      {"\"\" x", true, 2, "", false},
      {"'a b", true, 4, std::string_view("a b\0", 4), true},
      {"x\"y", false, 3, std::string_view("xy\0", 3), true},
      {"a\\:b\\t\\", true, 7, std::string_view("a\\:b\t\0", 6), false},
      {std::string_view("a\0b c", 5), true, 3, std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    testing::internal::CaptureStdout();
    // With a null output the scan only measures. Its count sizes the buffer for the second call,
    // so the two calls must agree or the write would overrun.
    const AtomScan measured = ScanAtom(c.text, c.stopAtBlank, nullptr);
    // One byte more than the count, because the scan also writes a zero after the bytes it
    // counted. For "abc def" the count is 3 and the buffer ends as abc and a zero; for "ab" cut at
    // the view's end the count is already 3, so two zeros follow. A '#' that survives marks a byte
    // never written.
    std::string output(measured.count + 1, '#');
    const AtomScan written = ScanAtom(c.text, c.stopAtBlank, output.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(measured.end, c.end);
    EXPECT_EQ(measured.unclosedQuote, c.unclosedQuote);
    EXPECT_EQ(written.end, measured.end);
    EXPECT_EQ(written.count, measured.count);
    EXPECT_EQ(output, std::string(c.delivered) + '\0');
  }
}

TEST(ExtractAtomTest, Table) {
  // Null and the empty atom are different results. An empty pair of quotes followed by a blank
  // delivers nothing and gives null without a message, while the same quotes at the end of the
  // text give "". Quotes may open in the middle of an atom: ab"c d"e is one atom, abc de, and
  // reading stops at offset 8. Only lower-case \t and \n become control characters. Leading blanks
  // are skipped in both modes, but trailing ones stay when stopAtBlank is false: 15 bytes read, 13
  // kept.
  const AtomCase cases[] = {
      {"abc def", true, "abc", 3, 3, ""},
      {"def", true, "def", 3, 3, ""},
      {"", true, "", 0, 0, ""},
      {"", false, "", 0, 0, ""},
      {"   ", true, "", 0, 3, ""},
      {"   ", false, "", 0, 3, ""},
      {"\t\tx y", true, "x", 1, 3, ""},
      {"\"\" x", true, nullptr, 0, -1, ""},
      {"''\t x", true, nullptr, 0, -1, ""},
      {"\"\"", true, "", 0, 2, ""},
      {"\"a b\" c", true, "a b", 3, 5, ""},
      {"ab\"c d\"e f", true, "abc de", 6, 8, ""},
      {"'it\"s'", true, nullptr, 0, -1, "Parse Error: Unclosed Quotes\n"},
      {"'it\\\"s'", true, "it\"s", 4, 7, ""},
      {"\"open", false, nullptr, 0, -1, "Parse Error: Unclosed Quotes\n"},
      {"'a b", true, nullptr, 0, -1, "Parse Error: Unclosed Quotes\n"},
      {"a\\:b", true, "a\\:b", 4, 4, ""},
      {"a\\tb", true, "a\tb", 3, 4, ""},
      {"a\\nb", true, "a\nb", 3, 4, ""},
      {"a\\Tb\\N", true, "aTbN", 4, 6, ""},
      {"x\\\\y", true, "x\\y", 3, 4, ""},
      {"\\\"x\\\"", true, "\"x\"", 3, 5, ""},
      {"\\'", true, "'", 1, 2, ""},
      {"a\\ b c", true, "a b", 3, 4, ""},
      {"b\\", true, "b", 1, 2, ""},
      {"\"a\\\" b\" c", true, "a\" b", 4, 7, ""},
      {"  hello world  ", false, "hello world  ", 13, 15, ""},
      {"\"hello world\"", false, "hello world", 11, 13, ""},
      {"a\tb c", false, "a\tb c", 5, 5, ""},
      {"\xc3\xa9t\xc3\xa9 x", true, "\xc3\xa9t\xc3\xa9", 5, 5, ""},
  };
  for (const AtomCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as null so that a failed extraction that still wrote a position would be noticed.
    const char* rest = nullptr;
    testing::internal::CaptureStdout();
    char* atom = ExtractAtom(c.text, &rest, c.stopAtBlank);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    if (c.atom == nullptr) {
      EXPECT_EQ(atom, nullptr) << Show(atom);
      EXPECT_EQ(rest, nullptr) << "rest is left unchanged";
    } else {
      ASSERT_NE(atom, nullptr);
      EXPECT_EQ(std::string(atom, c.atomLength), c.atom);
      // The line above compares only the first atomLength bytes; this one proves that the
      // terminator comes directly after them.
      EXPECT_EQ(strlen(atom), c.atomLength);
      EXPECT_EQ(rest - c.text, c.restOffset);
    }
    // The atom is a heap block owned by the caller. Freeing null is allowed, so the failing rows
    // need no branch.
    std::free(atom);
  }
}

TEST(ExtractAtomTest, ChainsThroughRest) {
  const char* text = "abc def";
  const char* rest = nullptr;
  char* first = ExtractAtom(text, &rest, true);
  ASSERT_STREQ(first, "abc");
  // The reading point stays on the blank itself, and the next call skips it as a leading blank.
  EXPECT_EQ(*rest, ' ');
  // The text pointer is passed by value, so rest can be both the input and the place that receives
  // the new position.
  char* second = ExtractAtom(rest, &rest, true);
  ASSERT_STREQ(second, "def");
  EXPECT_EQ(*rest, '\0');
  char* third = ExtractAtom(rest, &rest, true);
  // Reading at the end gives an empty atom, not null, so a caller cannot detect the end of the
  // arguments by testing for null.
  EXPECT_STREQ(third, "");
  std::free(first);
  std::free(second);
  std::free(third);
}

// The count: an atom ended by a blank counts what was written; one that runs
// to the end of the text also counts the terminator; 0 after unclosed quotes.
TEST(ParseAtomTest, CountAndPosition) {
  // A count of 0 does not always mean an error: empty quotes before a blank also give 0, with the
  // position moved past them to 2. After an unclosed quote the position still advances to the end
  // of the text. The backslash ending "b\" is dropped, giving 2 for b and the terminator, while
  // "a\:" keeps its backslash and gives 4.
  struct Case {
    const char* text;
    bool stopAtBlank;
    int count;
    int position;
  } cases[] = {
      {"abc def", true, 3, 3}, {"abc", true, 4, 3},  {"", true, 1, 0},
      {"\"\" x", true, 0, 2},  {"\"\"", true, 1, 2}, {"a b", false, 4, 3},
      {"\"x", true, 0, 2},     {"b\\", true, 2, 2},  {"a\\:", true, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int position = 0;
    // Whatever is printed here is captured and dropped, since this table checks only the count and
    // the position.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseAtom(c.text, nullptr, &position, c.stopAtBlank), c.count);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(position, c.position);
  }
}

TEST(ParseAtomTest, WritesIntoOutputFromPosition) {
  const char* text = "Set :a 'x y'";
  char output[16];
  // Filled with a visible character so that a missing terminator is not hidden by a zero that was
  // there already.
  std::memset(output, '#', sizeof output);
  // Offset 7 is the opening quote. The atom goes to the start of output, not to offset 7, and the
  // count of 4 is x, blank, y and the terminator. The position ends at 12, past the closing quote.
  int position = 7;
  EXPECT_EQ(ParseAtom(text, output, &position, true), 4);
  EXPECT_STREQ(output, "x y");
  EXPECT_EQ(position, 12);
}

// A text longer than an int can count is refused, not wrapped. Only the last
// pages of the mapping are touched, so this costs no real memory.
TEST(ParseAtomTest, RefusesTextPastIntRange) {
  const size_t page = 4096;
  const size_t size = static_cast<size_t>(INT_MAX) + 4 * page;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  char* text = static_cast<char*>(map);
  // The text starts 16 bytes below INT_MAX and runs for 64, so its terminator lies 48 bytes above
  // INT_MAX, well inside the four extra pages. The starting position itself still fits an int.
  const size_t from = static_cast<size_t>(INT_MAX) - 16;
  std::memset(text + from, 'a', 64);
  text[from + 64] = '\0';
  int position = static_cast<int>(from);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseAtom(text, nullptr, &position, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parse Error: Text Too Long\n");
  // The position stops at the largest int instead of turning negative, so it can still be used as
  // an offset.
  EXPECT_EQ(position, INT_MAX);
  munmap(map, size);
}

TEST(PropertyTypeFromStringTest, Keywords) {
  // Case is ignored but the whole word must match: the shortened "str" and the longer "dictionary"
  // and "boolean" all give kPropertyTypeNone.
  const struct {
    const char* keyword;
    uint32_t type;
  } cases[] = {
      {"string", kPropertyTypeString},   {"array", kPropertyTypeArray},
      {"dict", kPropertyTypeDict},       {"DICT", kPropertyTypeDict},
      {"Dict", kPropertyTypeDict},       {"bool", kPropertyTypeBool},
      {"real", kPropertyTypeReal},       {"INTEGER", kPropertyTypeInteger},
      {"date", kPropertyTypeDate},       {"data", kPropertyTypeData},
      {"dictionary", kPropertyTypeNone}, {"str", kPropertyTypeNone},
      {"", kPropertyTypeNone},           {"boolean", kPropertyTypeNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PropertyTypeFromString(c.keyword), c.type) << c.keyword;
  }
}

TEST(ExtractPropertyTypeTest, MessagesAndRest) {
  // The missing message belongs to a null atom only. Empty text yields an empty atom, which is
  // reported as an unrecognized type instead. An unclosed quote prints the parse error first and
  // then the missing message, and a null message prints nothing. Quotes may split a keyword, as
  // 'da'ta still reads as data.
  const struct {
    const char* text;
    const char* missing;
    uint32_t type;
    const char* output;
  } cases[] = {
      {"", "Missing\n", kPropertyTypeNone, "Unrecognized Type: \n"},
      {"\"\" x", "Missing\n", kPropertyTypeNone, "Missing\n"},
      {"\"\" x", nullptr, kPropertyTypeNone, ""},
      {"integer", "Missing\n", kPropertyTypeInteger, ""},
      {" 'da'ta rest", nullptr, kPropertyTypeData, ""},
      {"foo bar", "Missing\n", kPropertyTypeNone, "Unrecognized Type: foo\n"},
      {"\"x", "Missing\n", kPropertyTypeNone, "Parse Error: Unclosed Quotes\nMissing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExtractPropertyType(c.text, nullptr, c.missing), c.type);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
  const char* text = "array  tail";
  const char* rest = nullptr;
  EXPECT_EQ(ExtractPropertyType(text, &rest, nullptr), kPropertyTypeArray);
  // The rest points at the first of the two blanks, directly after the keyword.
  EXPECT_EQ(rest, text + 5);
}

TEST(ExtractEntryTest, PrintsMessageOnlyWhenAbsent) {
  // Colons do not end an entry, so ":a:b" comes back whole and only the blank stops it.
  const struct {
    const char* text;
    const char* missing;
    const char* entry;  // null: none
    const char* output;
  } cases[] = {
      {":a:b c", "Entry Required\n", ":a:b", ""},
      {"'' c", "Entry Required\n", nullptr, "Entry Required\n"},
      {"'' c", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    char* entry = ExtractEntry(c.text, nullptr, c.missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(Show(entry), Show(c.entry));
    std::free(entry);
  }
}

}  // namespace

}  // namespace plisted
