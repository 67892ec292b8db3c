/*
 * Checks the text that WriteTextPropertyList makes from a tree, and that ReadTextPropertyList
 * reads it back to an equal tree. Most tests go through ExpectRoundTrip, which writes, reads,
 * compares and writes again. kCases fixes the layout and the form of each kind of value; other
 * tests take refused values, output handed to a sink in pieces, deep nesting, the XML files of the
 * corpus and random values.
 */
#include "platform/text_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_reader.h"
#include "platform/value.h"
#include "platform/xml_reader.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

// Builders: each returns an owned value; containers take over their children.
QvTypeRef S(const std::string& text) { return StringFromBytes(text.data(), text.size()); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef T(QvAbsoluteTime at) { return QvDateCreate(at); }
QvTypeRef Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return QvDataCreate(b.data(), static_cast<QvIndex>(n));
}
QvTypeRef DataOf(const std::string& bytes) {
  return QvDataCreate(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<QvIndex>(bytes.size()));
}
using test::Dict;
QvTypeRef I(int64_t v) { return test::Int(v); }
QvTypeRef R(double v) { return test::Double(v); }
QvTypeRef F(float v) { return test::Real(v); }
QvTypeRef A(std::initializer_list<QvTypeRef> items) { return test::Arr(items); }

// Uses EXPECT and not ASSERT, because a failed ASSERT returns without a value and so cannot stand
// in a function that returns a string.
std::string Write(QvTypeRef root) {
  std::string out, error;
  EXPECT_TRUE(WriteTextPropertyList(root, &out, &error)) << error;
  return out;
}

QvTypeRef ReadText(const std::string& text, std::string* error) {
  return ReadTextPropertyList(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

// Writes value, reads the text back and expects an equal value that writes
// the same text again; returns the text.
std::string ExpectRoundTrip(QvTypeRef value) {
  const std::string text = Write(value);
  std::string error;
  Holder back(ReadText(text, &error));
  EXPECT_NE(back.get(), nullptr) << error << "\n" << text;
  // The failed expectation above does not end the function, so the null value has to be kept from
  // the calls below.
  if (back.get() == nullptr) return text;
  EXPECT_TRUE(ValuesEqual(back.get(), value)) << text;
  // Comparing the texts also covers the order of dictionary entries, which shows in the output.
  EXPECT_EQ(Write(back.get()), text);
  return text;
}

const double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* name;
  QvTypeRef (*make)();
  const char* text;
};

const Case kCases[] = {
    {"the usual layout",
     [] {
       // Created is 736257600 seconds, or 8521.5 days, after 2001-01-01: noon on 2024-05-01. A
       // dictionary ends each pair with a semicolon, while an array has commas only between its
       // elements.
       return Dict({{"Name", S("Widget")},
                    {"Display Name", S("My Widget")},
                    {"Items", A({S("one"), S("two")})},
                    {"Icon", DataOf("\x0f\xbd\x77\xab")},
                    {"Count", I(12)},
                    {"Ratio", R(1.5)},
                    {"Enabled", QvRetain(kQvBooleanTrue)},
                    {"Created", T(736257600)}});
     },
     "{\n"
     "    Name = Widget;\n"
     "    \"Display Name\" = \"My Widget\";\n"
     "    Items = (\n"
     "        one,\n"
     "        two\n"
     "    );\n"
     "    Icon = <0fbd77ab>;\n"
     "    Count = <*I12>;\n"
     "    Ratio = <*R1.5>;\n"
     "    Enabled = <*BY>;\n"
     "    Created = <*D2024-05-01 12:00:00 +0000>;\n"
     "}\n"},
    {"an empty dictionary", [] { return Dict({}); }, "{}\n"},
    {"an empty array", [] { return A({}); }, "()\n"},
    {"a string alone", [] { return S("Widget"); }, "Widget\n"},
    {"containers in containers",
     [] {
       // Empty containers stay on one line as {} and (); the others put each child on a line of
       // its own, one level further in.
       return A({Dict({{"a", S("b")}}), A({S("c")}), Dict({}), A({}),
                 Dict({{"d", A({Dict({{"e", QvRetain(kQvBooleanFalse)}})})}})});
     },
     "(\n"
     "    {\n"
     "        a = b;\n"
     "    },\n"
     "    (\n"
     "        c\n"
     "    ),\n"
     "    {},\n"
     "    (),\n"
     "    {\n"
     "        d = (\n"
     "            {\n"
     "                e = <*BN>;\n"
     "            }\n"
     "        );\n"
     "    }\n"
     ")\n"},
    {"strings unquoted only when they can be",
     [] {
       // a//b is quoted although the reader would take it bare, while a single slash passes
       // unquoted. The empty string needs quotes to be seen at all. Characters beyond ASCII are
       // quoted but written as they are, not escaped.
       return A({S("azAZ09_$+/:.-"), S("http:"), S("/"), S(""), S("a b"), S("a;b"), S("a//b"),
                 S("caf\xC3\xA9"), S("\xF0\x9F\x98\x80")});
     },
     "(\n    azAZ09_$+/:.-,\n    http:,\n    /,\n    \"\",\n    \"a b\",\n    \"a;b\",\n"
     "    \"a//b\",\n    \"caf\xC3\xA9\",\n    \"\xF0\x9F\x98\x80\"\n)\n"},
    {"escapes in quoted strings",
     [] {
       // CR gets an octal escape like the other control characters, although the reader also knows
       // \r. Octal escapes have three digits because the reader takes up to three: a NUL before a
       // 7, written as \07, would read back as one character.
       return A({S("say \"hi\" \\ there"), S("line\nnext\ttab"),
                 S(std::string("\x01\r\x1F\x7F\0end", 8))});
     },
     "(\n    \"say \\\"hi\\\" \\\\ there\",\n    \"line\\nnext\\ttab\",\n"
     "    \"\\001\\015\\037\\177\\000end\"\n)\n"},
    {"the data of the usual layout", [] { return DataOf("\x0f\xbd\x77\xab"); }, "<0fbd77ab>\n"},
    {"keys quoted like strings",
     [] {
       return Dict({{"", S("x")}, {"a key", S("y")}, {"k=v", S("z")}});
     },
     "{\n    \"\" = x;\n    \"a key\" = y;\n    \"k=v\" = z;\n}\n"},
    {"data in groups of four bytes",
     [] {
       // The space stands between groups and does not trail: 4 bytes give none, 5 give one and 9
       // give two.
       return A({Bytes(0), Bytes(1), Bytes(4), Bytes(5), Bytes(9)});
     },
     "(\n    <>,\n    <00>,\n    <00010203>,\n    <00010203 04>,\n"
     "    <00010203 04050607 08>\n)\n"},
    {"integers",
     [] {
       // The last value exceeds INT64_MAX and can only be built as unsigned. The text has no mark
       // for the difference, so on reading the size decides.
       return A({I(0), I(-7), I(std::numeric_limits<int64_t>::min()),
                 I(std::numeric_limits<int64_t>::max()), U(std::numeric_limits<uint64_t>::max())});
     },
     "(\n    <*I0>,\n    <*I-7>,\n    <*I-9223372036854775808>,\n    <*I9223372036854775807>,\n"
     "    <*I18446744073709551615>\n)\n"},
    {"reals in their shortest form",
     [] {
       // 0.1f is written as 0.1 and not with the longer digits it has as a double. 16777217 is
       // 2^24 + 1, which a float cannot hold, so the value is already 16777216 before it is
       // written.
       return A({R(0.1), R(-2.5), R(3), R(-0.0), R(1e300), R(5e-324), R(1.0 / 3), R(kInf), R(-kInf),
                 R(std::nan("")), F(0.1f), F(16777217.0f)});
     },
     "(\n    <*R0.1>,\n    <*R-2.5>,\n    <*R3>,\n    <*R-0>,\n    <*R1e+300>,\n    <*R5e-324>,\n"
     "    <*R0.3333333333333333>,\n    <*R+infinity>,\n    <*R-infinity>,\n    <*Rnan>,\n"
     "    <*R0.1>,\n    <*R16777216>\n)\n"},
    {"dates, with the fraction of a second that reads back",
     [] {
       // The whole seconds are rounded down and the fraction counts up from there: -0.5 is
       // 23:59:59.5 of the day before, and -0.1 ends in 59.9.
       return A({T(0), T(1.25), T(0.1), T(-0.5), T(736257600.123), T(-978307200),
                 T(-62167219201.0 - 978307200), T(253402300800.0 - 978307200), T(-0.1)});
     },
     "(\n    <*D2001-01-01 00:00:00 +0000>,\n    <*D2001-01-01 00:00:01.25 +0000>,\n"
     "    <*D2001-01-01 00:00:00.1 +0000>,\n    <*D2000-12-31 23:59:59.5 +0000>,\n"
     "    <*D2024-05-01 12:00:00.123 +0000>,\n    <*D1970-01-01 00:00:00 +0000>,\n"
     "    <*D-0001-12-31 23:59:59 +0000>,\n    <*D10000-01-01 00:00:00 +0000>,\n"
     "    <*D2000-12-31 23:59:59.9 +0000>\n)\n"},
};

TEST(TextWriterTest, WritesEachKindInTheUsualLayout) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    EXPECT_EQ(ExpectRoundTrip(value.get()), c.text);
  }
}

TEST(TextWriterTest, RefusesWhatCannotBeWrittenNamingItsEntry) {
  struct Bad {
    QvTypeRef (*make)();
    const char* error;
  };
  const Bad bad[] = {
      {[] {
         // The path gives keys and zero-based indexes from the root down, so the third element of
         // Items is 2. The root itself is a lone colon, as in the next case.
         return Dict({{"Items", A({S("a"), S("b"), Dict({{"When", T(std::nan(""))}})})}});
       },
       "the date at :Items:2:When cannot be written: it is not a finite number"},
      {[] { return T(1e15); },
       "the date at : cannot be written: it is more than 1e14 seconds from 2001-01-01"},
      {[] {
         // A colon inside a key is written as \: in the path, because a plain one separates the
         // steps.
         return Dict({{"a:b", A({T(-1e300)})}});
       },
       "the date at :a\\:b:0 cannot be written: it is more than 1e14 seconds from 2001-01-01"},
      {[] {
         return A({I(1), OpaqueCreate(QvURLGetTypeID(), nullptr, nullptr)});
       },
       "the value at :1 cannot be written: it is of an unknown kind"},
      {[] { return static_cast<QvTypeRef>(nullptr); },
       "the value at : cannot be written: it is missing"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.error);
    Holder value(c.make());
    std::string out, error;
    EXPECT_FALSE(WriteTextPropertyList(value.get(), &out, &error));
    EXPECT_EQ(error, c.error);
    // The string is emptied so that the overload with a sink, which here accepts every piece, has
    // to produce the message itself.
    error.clear();
    EXPECT_FALSE(WriteTextPropertyList(
        value.get(), [](std::string_view) { return true; }, &error));
    EXPECT_EQ(error, c.error);
  }
}

// A big tree with a long data value, so that the pieces are cut between
// lines and after a line longer than a piece.
QvTypeRef BigTree() {
  // 3 << 20 is 3 MiB, which makes 6291456 hex digits on a single line even before the spaces
  // between groups are counted.
  QvTypeRef root = A({Bytes(3 << 20)});
  for (int i = 0; i < 60000; ++i) {
    Holder d(Dict({{"name", S("some text & more")}, {"n", I(i)}, {"r", R(i / 7.0)}}));
    QvArrayAppendValue(root, d.get());
  }
  return root;
}

TEST(TextWriterTest, InPiecesGivesTheSameText) {
  Holder root(BigTree());
  const std::string whole = Write(root.get());
  std::string joined, error;
  int pieces = 0;
  ASSERT_TRUE(WriteTextPropertyList(
      root.get(),
      [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        ++pieces;
        // The piece is copied at once, since a string_view does not own its characters.
        joined.append(piece);
        return true;
      },
      &error))
      << error;
  // Several pieces must come, or the comparison below would say nothing about the places where the
  // text is cut.
  EXPECT_GT(pieces, 3);
  EXPECT_EQ(joined, whole);
}

TEST(TextWriterTest, InPiecesStopsWhenTheSinkRefuses) {
  Holder root(BigTree());
  int calls = 0;
  // The string starts filled so that the last check shows it was cleared. A refusal by the sink
  // returns false with an empty message, which tells it apart from a value that cannot be written.
  std::string error = "left over";
  EXPECT_FALSE(WriteTextPropertyList(
      root.get(),
      [&](std::string_view) {
        ++calls;
        return false;
      },
      &error));
  // The sink must not be called again after its first refusal, although this tree has more pieces
  // to give.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, "");
}

TEST(TextWriterTest, WritesAHundredThousandLevelsWithCappedIndentation) {
  constexpr size_t kDepth = 100000;
  QvTypeRef inner = A({});
  for (size_t i = 1; i < kDepth; ++i) inner = A({inner});
  Holder root(inner);
  const std::string out = ExpectRoundTrip(root.get());
  // Every level but the innermost opens and closes on lines of its own.
  auto indent = [](size_t depth) { return 4 * std::min(depth, kTextMaxIndent); };
  // The innermost array is () on one line; each other level takes two indents and the four
  // characters of its bracket lines. Without the cap the indentation alone would come to about 8 *
  // 100000 * 100000 / 2, or 40 billion spaces.
  size_t expected = indent(kDepth - 1) + std::string("()\n").size();
  for (size_t d = 0; d + 1 < kDepth; ++d) expected += 2 * indent(d) + std::string("(\n)\n").size();
  EXPECT_EQ(out.size(), expected);
  const std::string spaces(4 * kTextMaxIndent, ' ');
  EXPECT_NE(out.find("\n" + spaces + "()\n" + spaces + ")\n"), std::string::npos);
  // The tree holds no strings, so spaces come only from indentation, and a run longer than the cap
  // would be found here.
  EXPECT_EQ(out.find(spaces + " "), std::string::npos);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(TextWriterTest, EveryCorpusTreeReadsBackEqual) {
  const std::filesystem::path dir = std::filesystem::path(PLISTED_SOURCE_DIR) / "tests/data/corpus";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string xml = ReadFile(entry.path());
    std::string error;
    Holder tree(
        ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error));
    ASSERT_NE(tree.get(), nullptr) << error;
    ExpectRoundTrip(tree.get());
    ++files;
  }
  // With an empty directory the loop would not run at all, and the test would pass without
  // checking anything.
  EXPECT_GT(files, 0u);
}

// Values drawn at random (from a fixed seed): strings of any characters,
// reals of any bit pattern, data, and dates with any fraction of a second
// anywhere in the range that can be written.
TEST(TextWriterTest, RandomValuesReadBackEqual) {
  // The standard fixes the sequence of mt19937_64. The draws below use % and not the library's
  // distributions, whose results may differ between implementations.
  std::mt19937_64 random(20240501);
  const std::string pieces[] = {"a",
                                "Z",
                                "9",
                                "_",
                                "/",
                                "//",
                                ":",
                                " ",
                                "\"",
                                "\\",
                                "\n",
                                "\t",
                                "\r",
                                "\x01",
                                "\x7F",
                                std::string(1, '\0'),
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "*",
                                "=",
                                ";",
                                "<",
                                "{",
                                "("};
  Holder all(A({}));
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Zero to seven pieces are joined, so neighbours can form // or put a digit right after a
    // control character, where the length of the octal escape matters.
    for (uint64_t n = random() % 8; n > 0; --n) text += pieces[random() % std::size(pieces)];
    uint64_t bits = random();
    double real;
    // Copying the bits can also give infinities, NaNs and subnormal numbers, which arithmetic on
    // random integers would hardly reach.
    std::memcpy(&real, &bits, sizeof real);
    const double scale = std::pow(10.0, static_cast<double>(random() % 15));
    // The first factor runs from -1 to 1 in steps of a millionth and scale from 1 to 1e14, so the
    // date stays within the 1e14 seconds that the writer accepts.
    const double when = (static_cast<double>(random() % 2000001) / 1000000.0 - 1.0) * scale;
    // Near the reference date, down to the smallest reals, on both sides.
    const double near = std::ldexp(static_cast<double>(random() % 1000001) - 500000.0,
                                   -static_cast<int>(random() % 1080));
    std::string bytes(random() % 12, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    Holder key(S(text));
    Holder entry(Dict({}));
    Holder s(S(text)), r(R(real)), d(T(when)), b(DataOf(bytes));
    // Each key gets a dictionary of its own. Texts repeat, the empty one often, and in a shared
    // dictionary a repeated key could not have an entry for each of its values.
    DictionarySetValue(entry.get(), key.get(), d.get());
    QvArrayAppendValue(all.get(), s.get());
    QvArrayAppendValue(all.get(), r.get());
    QvArrayAppendValue(all.get(), d.get());
    Holder n(T(near));
    QvArrayAppendValue(all.get(), n.get());
    QvArrayAppendValue(all.get(), b.get());
    QvArrayAppendValue(all.get(), entry.get());
  }
  ExpectRoundTrip(all.get());
}

}  // namespace

}  // namespace plisted
