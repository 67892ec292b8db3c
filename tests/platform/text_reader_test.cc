/*
 * Feeds texts to ReadTextPropertyList and checks the value or the exact error that comes back. Two
 * tables carry most of the cases: kValidCases pairs a text with a function that builds the
 * expected tree, and kErrorCases pairs it with a message that names line, column and cause. Read
 * passes the text on with its length, and ExpectSame compares two trees. Further tests cover NaN,
 * UTF-16 input, a document cut after each byte, repeated keys and very deep nesting. On failure
 * the reader gives null and fills the error string.
 */
#include "platform/text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"
#include "platform/xml_writer.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

// ---- building expected trees (each helper returns an owned value) ----
QvTypeRef S(const std::string& text) { return StringFromBytes(text.data(), text.size()); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef B(bool v) { return v ? kQvBooleanTrue : kQvBooleanFalse; }
// Goes by the string's size, so a caller whose data holds a NUL must build the string with an
// explicit length; a plain literal would end at the NUL.
QvTypeRef Bytes(const std::string& bytes) {
  return QvDataCreate(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<QvIndex>(bytes.size()));
}
using test::Dict;
QvTypeRef I(int64_t v) { return test::Int(v); }
QvTypeRef R(double v) { return test::Double(v); }
QvTypeRef D(double at) { return QvDateCreate(at); }
QvTypeRef A(std::initializer_list<QvTypeRef> items) { return test::Arr(items); }

// The text goes by pointer and length, so NULs and invalid UTF-8 reach the reader as they stand.
QvTypeRef Read(const std::string& text, std::string* error) {
  return ReadTextPropertyList(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

// Equal values in the same order: ValuesEqual, and the same XML text (the
// XML writer keeps dictionaries' order).
void ExpectSame(QvTypeRef got, QvTypeRef expected) {
  EXPECT_TRUE(ValuesEqual(got, expected));
  std::string a, b;
  // A failed ASSERT leaves only this function; the test that called it goes on.
  ASSERT_TRUE(WriteXmlPropertyList(got, &a));
  ASSERT_TRUE(WriteXmlPropertyList(expected, &b));
  EXPECT_EQ(a, b);
}

// A text in UTF-16 with a byte-order mark.
std::string UTF16(const std::u16string& text, bool bigEndian) {
  std::string out;
  // The mark goes through the same split as the text, so it comes out as FE FF in big-endian order
  // and FF FE in little-endian. A character above U+FFFF is already two units in the u16string,
  // and each unit is split on its own.
  for (char16_t unit : u"\uFEFF" + text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  }
  return out;
}

// The expected value is a function and not a ready tree, so nothing is built until the case runs,
// and the caller owns what it gets. Lambdas without captures convert to this plain function
// pointer.
struct ValidCase {
  const char* name;
  std::string text;
  QvTypeRef (*expected)();
};

const double kInf = std::numeric_limits<double>::infinity();

// The name goes to SCOPED_TRACE and tells which case failed. Where a text or its value holds a
// NUL, the std::string is given a length, which has to be changed together with the literal.
const ValidCase kValidCases[] = {
    {"the usual layout",
     "{\n    Name = Widget;\n    \"Display Name\" = \"My Widget\";\n    Items = (\n        one,\n"
     "        two\n    );\n    Icon = <0fbd77ab>;\n}\n",
     [] {
       return Dict({{"Name", S("Widget")},
                    {"Display Name", S("My Widget")},
                    {"Items", A({S("one"), S("two")})},
                    {"Icon", Bytes("\x0f\xbd\x77\xab")}});
     }},
    {"no white space at all", "{a=(b,{c=d;},());e={};}",
     [] {
       // The characters = , ; and the brackets end an unquoted string by themselves, so
       // (b,{c=d;},()) has three elements without a single space.
       return Dict({{"a", A({S("b"), Dict({{"c", S("d")}}), A({})})}, {"e", Dict({})}});
     }},
    {"a comma after the last element", "( a, ( b, ), )",
     [] {
       // One comma may follow the last element and adds nothing; kErrorCases shows that ( a,, )
       // and (,) are refused.
       return A({S("a"), A({S("b")})});
     }},
    {"every unquoted character, // inside a string", "( azAZ09_$+/:.-, http://x/y, a//b, /x, / )",
     [] {
       return A({S("azAZ09_$+/:.-"), S("http://x/y"), S("a//b"), S("/x"), S("/")});
     }},
    {"in the plain format every scalar is a string", "{ Count = 12; Ratio = 1.5; On = YES; }",
     [] {
       // 12, 1.5 and YES look typed but stay text; numbers and booleans need the form that opens
       // with <* instead.
       return Dict({{"Count", S("12")}, {"Ratio", S("1.5")}, {"On", S("YES")}});
     }},
    {"data in either case with white space anywhere", "( <>, < 0F bD\n\t7 7 >, <00ff\r\nFF00> )",
     [] {
       // White space may even split a pair of digits: 7 7 gives the byte 77. The last element is
       // built with length 4 because it starts and ends with a NUL.
       return A({Bytes(""), Bytes("\x0f\xbd\x77"), Bytes(std::string("\x00\xff\xff\x00", 4))});
     }},
    {"quoted strings keep everything between the quotes",
     "( \"\", \" a ; b = c, ( ) { } < > // /* */ \", \"line\r\nnext\", \"caf\xC3\xA9 \xF0\x9F\x98\x80\" )",
     [] {
       // The CR LF inside the quotes is kept as two characters and not turned into one line feed,
       // and comment marks there are plain text.
       return A({S(""), S(" a ; b = c, ( ) { } < > // /* */ "), S("line\r\nnext"),
                 S("caf\xC3\xA9 \xF0\x9F\x98\x80")});
     }},
    {"a NUL and other control characters as they stand", std::string("\"a\0b\x01\x7F\"", 7),
     [] { return S(std::string("a\0b\x01\x7F", 5)); }},
    {"single-character escapes", "\"\\\"\\\\\\n\\t\\r\\a\\b\\f\\v\"",
     [] { return S("\"\\\n\t\r\a\b\f\v"); }},
    {"octal escapes are Latin-1 characters", "\"\\101\\0\\12x\\351\\377\\1234\"",
     [] {
       // An escape takes up to three octal digits: \12x stops at the x and gives a line feed,
       // while \1234 gives \123, which is S, and then a plain 4. \351 is character E9, which takes
       // two bytes in UTF-8, as does \377, so the 8 characters fill 10 bytes.
       return S(
           std::string("A\0\nx\xC3\xA9\xC3\xBF"
                       "S4",
                       10));
     }},
    {"\\U escapes with four hex digits, pairs combined",
     "\"\\U00e9\\u20AC\\UD83D\\UDE00\\U0000!\\U00411\"",
     [] { return S(std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0!A1", 13)); }},
    {"comments in odd places",
     "// before\n/* block */{/**/a /*x*/=// y\n b /* ; */;// end\r c = ( /* * ** */ d // e\n, f ) ;"
     "/* last */}// after",
     [] {
       // Comments may stand before the root, between tokens and after the root. The line comment
       // after the first semicolon is closed by a lone CR; if only a line feed ended it, the key c
       // would be swallowed.
       return Dict({{"a", S("b")}, {"c", A({S("d"), S("f")})}});
     }},
    {"a block comment right after an unquoted string, a line comment after white space",
     "{ a/*b*/=c/**/; d = e//f\n; g = h // i\n; }",
     [] {
       return Dict({{"a", S("c")}, {"d", S("e//f")}, {"g", S("h")}});
     }},
    {"a comment closed by its first */", "( a /* x /* y */, b )",
     [] {
       return A({S("a"), S("b")});
     }},
    {"a string table", "\"a\" = \"b\";\n\"key two\" = \"value two\";\n",
     [] {
       // Pairs at the top level without braces give the same dictionary as they would inside
       // braces. The last pair needs its semicolon too, as kErrorCases shows.
       return Dict({{"a", S("b")}, {"key two", S("value two")}});
     }},
    {"a string table with comments, unquoted keys and any values",
     "/* Title */\nTitle = \"Hello\"; // greeting\nList = ( x );\nNested = { y = z; };\n",
     [] {
       return Dict(
           {{"Title", S("Hello")}, {"List", A({S("x")})}, {"Nested", Dict({{"y", S("z")}})}});
     }},
    {"an empty input is an empty dictionary", "", [] { return Dict({}); }},
    {"white space and comments only", " \n// nothing\n/* at all */\t\r\n", [] { return Dict({}); }},
    {"a quoted string alone", " \"alone\" // the root\n", [] { return S("alone"); }},
    {"an unquoted string alone", "alone", [] { return S("alone"); }},
    {"data alone", "<0f>", [] { return Bytes("\x0f"); }},
    {"an empty array alone", "()", [] { return A({}); }},
    {"a repeated key keeps its place and takes the last value", "{ a = 1; b = 2; a = ( 3 ); }",
     [] {
       // The second a replaces the value at the first one's place, so a stays ahead of b. The new
       // value may be of another kind, here an array in place of a string.
       return Dict({{"a", A({S("3")})}, {"b", S("2")}});
     }},
    {"a repeated key in a string table", "a = 1; b = 2; a = 3;",
     [] {
       return Dict({{"a", S("3")}, {"b", S("2")}});
     }},
    {"typed integers",
     "( <*I0>, <*I12>, <*I-7>, <*I+7>, <*I007>, <*I9223372036854775807>, "
     "<*I-9223372036854775808>, <*I9223372036854775808>, <*I18446744073709551615> )",
     [] {
       // Leading zeros do not mean octal: 007 is 7. Values up to INT64_MAX are expected as signed
       // numbers, those from 2^63 to 2^64 - 1 as unsigned ones; 2^64 is out of range, as
       // kErrorCases checks.
       return A({I(0), I(12), I(-7), I(7), I(7), I(INT64_MAX), I(INT64_MIN), U(uint64_t{1} << 63),
                 U(UINT64_MAX)});
     }},
    {"typed reals",
     "( <*R1.5>, <*R-2e3>, <*R.25>, <*R+3>, <*R5.>, <*R1e999>, <*R-1e999>, <*R1e-999>, <*Rinf>, "
     "<*R-Infinity>, <*R+INF> )",
     [] {
       // Digits may be missing on one side of the point. 1e999 is too large for a double and
       // becomes infinity, 1e-999 is too small and becomes 0, and neither is an error. Infinity
       // may be written short or long, in mixed case and with a sign.
       return A({R(1.5), R(-2000), R(0.25), R(3), R(5), R(kInf), R(-kInf), R(0), R(kInf), R(-kInf),
                 R(kInf)});
     }},
    {"typed booleans", "{ on = <*BY>; off = <*BN>; }",
     [] {
       return Dict({{"on", B(true)}, {"off", B(false)}});
     }},
    {"typed dates",
     "( <*D2001-01-01 00:00:00 +0000>, <*D2001-01-01 01:30:00 +0130>, "
     "<*D2000-12-31 16:00:00 -0800>, <*D2001-01-01 00:00:01.25 +0000>, "
     "<*D1970-01-01 00:00:00 +0000>, <*D-0001-12-31 23:59:59 +0000>, "
     "<*D10000-01-01 00:00:00 +0000>, <*D2000-12-31 23:59:59.5 +0000> )",
     [] {
       // Dates count seconds from 2001-01-01 00:00:00 UTC, and the zone offset is subtracted:
       // 01:30 at +0130 and 16:00 the day before at -0800 are both 0. 978307200 is the distance in
       // seconds from 1970 to 2001. Year 0 exists here, so -0001-12-31 23:59:59 lies one second
       // before it, at -62167219201 counted from 1970.
       return A({D(0), D(0), D(0), D(1.25), D(-978307200), D(-62167219201.0 - 978307200),
                 D(253402300800.0 - 978307200), D(-0.5)});
     }},
    {"typed values as keys' values in a string table",
     "n = <*I1>; when = <*D2001-01-01 00:00:00 +0000>;",
     [] {
       return Dict({{"n", I(1)}, {"when", D(0)}});
     }},
    {"a UTF-8 byte-order mark", "\xEF\xBB\xBF{ a = b; }",
     [] {
       // The mark is skipped and does not become part of the first token, which would otherwise
       // not be the brace.
       return Dict({{"a", S("b")}});
     }},
};

TEST(TextReaderTest, ValidInputsGiveTheirValues) {
  for (const ValidCase& c : kValidCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    Holder got(Read(c.text, &error));
    // Stops the test at the first text that fails to read and prints the reader's message, so that
    // a null tree does not reach ExpectSame.
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(c.expected());
    ExpectSame(got.get(), expected.get());
  }
}

// NaN is not equal to itself, so the numbers are fetched as doubles and tested with isnan. Upper
// and lower case may be mixed, but a sign is refused, as the +nan case in kErrorCases shows.
TEST(TextReaderTest, NaNReadsAsNaN) {
  std::string error;
  Holder got(Read("( <*Rnan>, <*RNaN> )", &error));
  ASSERT_NE(got.get(), nullptr) << error;
  for (QvIndex i = 0; i < 2; ++i) {
    double v = 0;
    QvNumberGetValue(QvArrayGetValueAtIndex(got.get(), i), kQvNumberFloat64Type, &v);
    EXPECT_TRUE(std::isnan(v)) << i;
  }
}

TEST(TextReaderTest, ReadsUTF16StringTablesWithAByteOrderMark) {
  // The text has a comment, characters beyond ASCII and one above U+FFFF, which takes a surrogate
  // pair in UTF-16 and four bytes in UTF-8.
  const std::u16string table = u"/* Greeting */\n\"hello\" = \"gr\u00FC\u00DF dich \U0001F600\";\n";
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    std::string error;
    Holder got(Read(UTF16(table, bigEndian), &error));
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(Dict({{"hello", S("gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80")}}));
    ExpectSame(got.get(), expected.get());
    // Errors are placed in the text as read.
    QvTypeRef bad = Read(UTF16(u"\"\u00E9\" = x;\n\"k\" = y z;", bigEndian), &error);
    EXPECT_EQ(bad, nullptr);
    // The column counts characters and not bytes: z is the ninth character of its line, although
    // each character there takes two bytes of UTF-16.
    EXPECT_EQ(error, "line 2, column 9: expected ';', found 'z'");
  }
}

// text is a std::string so that it can hold NULs, which the UTF-16 cases need. error is the whole
// message, compared letter for letter.
struct ErrorCase {
  std::string text;
  const char* error;
};

// Lines and columns start at 1, a tab is one column and a byte-order mark none. An unexpected
// character is reported where it stands, while unclosed items and bad typed values are reported
// where they open: <*I1.5> gives column 1. In { a = b// c the string is b//, so the stray token is
// c at column 11. An octal escape above \377 is placed at its backslash, but a wrong digit in a \U
// escape at that digit.
const ErrorCase kErrorCases[] = {
    // What comes where.
    {"@", "line 1, column 1: expected a value, found '@'"},
    {"{ a = @; }", "line 1, column 7: expected a value, found '@'"},
    {"{ a = \xC3\xA9; }", "line 1, column 7: expected a value, found U+00E9"},
    {"{ a = b }", "line 1, column 9: expected ';', found '}'"},
    {"{ a = b, }", "line 1, column 8: expected ';', found ','"},
    {"{ a b; }", "line 1, column 5: expected '=', found 'b'"},
    {"{ a = b// c\n; }", "line 1, column 11: expected ';', found 'c'"},
    {"{ a; }", "line 1, column 4: expected '=', found ';'"},
    {"{ a = b; ) }", "line 1, column 10: expected a key or '}', found ')'"},
    {"{ (a) = b; }", "line 1, column 3: expected a key or '}', found '('"},
    {"{ <0f> = b; }", "line 1, column 3: expected a key or '}', found '<'"},
    {"{ a = b;; }", "line 1, column 9: expected a key or '}', found ';'"},
    {"( a b )", "line 1, column 5: expected ',' or ')', found 'b'"},
    {"( a; )", "line 1, column 4: expected ',' or ')', found ';'"},
    {"(,)", "line 1, column 2: expected a value or ')', found ','"},
    {"( a,, )", "line 1, column 5: expected a value or ')', found ','"},
    {"( a }", "line 1, column 5: expected ',' or ')', found '}'"},
    {"\"a\" = \"b\";\n}", "line 2, column 1: expected a key, found '}'"},
    {"\"a\" = \"b\"", "line 1, column 10: expected ';', found the end of input"},
    {"\"a\" = \"b\"\n\"c\" = \"d\";", "line 2, column 1: expected ';', found '\"'"},
    {"\"a\" \"b\";", "line 1, column 5: expected '=' or the end of input, found '\"'"},
    {"alone again", "line 1, column 7: expected '=' or the end of input, found 'a'"},
    {"{} x", "line 1, column 4: expected the end of input, found 'x'"},
    {"()\n()", "line 2, column 1: expected the end of input, found '('"},
    {"<*I1> = 2;", "line 1, column 7: expected the end of input, found '='"},
    {"{ a = b; }\x01", "line 1, column 11: expected the end of input, found U+0001"},
    // Lines end with LF, CR LF or a lone CR.
    {"{\r\n a = b\r c; }", "line 3, column 2: expected ';', found 'c'"},
    {"{\n\n\ta = b\n\tc", "line 4, column 2: expected ';', found 'c'"},
    // Strings, comments and data left open are reported where they open.
    {"{\n\ta = \"b;\n}", "line 2, column 6: unclosed quoted string"},
    {"\"a\\", "line 1, column 1: unclosed quoted string"},
    {"\"\\U12", "line 1, column 1: unclosed quoted string"},
    {"/* open", "line 1, column 1: unclosed comment"},
    {"{ a = b; /* x */ /* y *", "line 1, column 18: unclosed comment"},
    {"( <0f", "line 1, column 3: unclosed data"},
    {"{ a = <0f b; }", "line 1, column 12: expected a hex digit or '>' in data, found ';'"},
    {"<0g>", "line 1, column 3: expected a hex digit or '>' in data, found 'g'"},
    {"( <0fb> )", "line 1, column 3: odd number of hex digits in data"},
    {"<0 f b>", "line 1, column 1: odd number of hex digits in data"},
    // Escapes.
    {"\"ab\\q\"", "line 1, column 5: expected an escape after '\\', found 'q'"},
    {"\"\\8\"", "line 1, column 3: expected an escape after '\\', found '8'"},
    {"\"\\\n\"", "line 1, column 3: expected an escape after '\\', found U+000A"},
    {"\"\\400\"", "line 1, column 2: octal escape above \\377"},
    {"\"\\U12G4\"", "line 1, column 6: expected four hex digits after '\\U', found 'G'"},
    {"\"\\u12\"", "line 1, column 6: expected four hex digits after '\\u', found '\"'"},
    {"\"\\UD83D\"", "line 1, column 2: unpaired surrogate '\\UD83D'"},
    {"\"\\UD83Dx\"", "line 1, column 2: unpaired surrogate '\\UD83D'"},
    {"\"\\UD83D\\U0041\"", "line 1, column 2: unpaired surrogate '\\UD83D'"},
    {"\"x\\uDE00\"", "line 1, column 3: unpaired surrogate '\\uDE00'"},
    // Typed values.
    {"<*", "line 1, column 1: unclosed typed value"},
    {"( <*I12", "line 1, column 3: unclosed typed value"},
    {"<*X1>", "line 1, column 3: expected I, R, B or D after '<*', found 'X'"},
    {"<*>", "line 1, column 3: expected I, R, B or D after '<*', found '>'"},
    {"<*i1>", "line 1, column 3: expected I, R, B or D after '<*', found 'i'"},
    {"<*I>", "line 1, column 1: bad integer in typed value"},
    {"<*I1.5>", "line 1, column 1: bad integer in typed value"},
    {"<*I 1>", "line 1, column 1: bad integer in typed value"},
    {"<*I0x10>", "line 1, column 1: bad integer in typed value"},
    {"<*I-->", "line 1, column 1: bad integer in typed value"},
    {"<*I18446744073709551616>", "line 1, column 1: integer out of range in typed value"},
    {"<*I-9223372036854775809>", "line 1, column 1: integer out of range in typed value"},
    {"<*R>", "line 1, column 1: bad real in typed value"},
    {"<*Rx>", "line 1, column 1: bad real in typed value"},
    {"<*R1.5.2>", "line 1, column 1: bad real in typed value"},
    {"<*R+nan>", "line 1, column 1: bad real in typed value"},
    {"<*B>", "line 1, column 1: bad boolean in typed value"},
    {"<*By>", "line 1, column 1: bad boolean in typed value"},
    {"<*BYES>", "line 1, column 1: bad boolean in typed value"},
    {"<*D2001-01-01>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01T00:00:00 +0000>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00 0000>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00 +000>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00 +2400>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00 +0060>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00. +0000>", "line 1, column 1: bad date in typed value"},
    {"<*D01-01-01 00:00:00 +0000>", "line 1, column 1: bad date in typed value"},
    {"<*D2001-01-01 00:00:00 +0000 >", "line 1, column 1: bad date in typed value"},
    {"<*D2001-02-29 00:00:00 +0000>", "line 1, column 1: impossible date in typed value"},
    {"<*D2001-01-01 24:00:00 +0000>", "line 1, column 1: impossible date in typed value"},
    {"<*D4000000-01-01 00:00:00 +0000>", "line 1, column 1: impossible date in typed value"},
    // Text that is not UTF-8 is refused where it stops being UTF-8, unless
    // an error comes before it.
    {"{ a = \"\xFF\"; }", "line 1, column 8: invalid UTF-8"},
    {"{ a = \"\xED\xA0\x80\"; }", "line 1, column 8: invalid UTF-8"},
    {"{ a = \"\xC0\xAF\"; }", "line 1, column 8: invalid UTF-8"},
    {"{ a = \xC3; }", "line 1, column 7: invalid UTF-8"},
    {"// \xFF\n{}", "line 1, column 4: invalid UTF-8"},
    {"/* \xFF */", "line 1, column 4: invalid UTF-8"},
    {"\"ab\xE2\x82", "line 1, column 1: unclosed quoted string"},
    {"{ a b \xFF }", "line 1, column 5: expected '=', found 'b'"},
    {std::string("{\0a\0=\0b\0;\0}\0", 12), "line 1, column 1: UTF-16 without a byte-order mark"},
    {std::string("\0{\0}", 4), "line 1, column 1: UTF-16 without a byte-order mark"},
    {std::string("\xFF\xFE{\0}", 5),
     "line 1, column 2: UTF-16 text ends in the middle of a character"},
    {std::string("\xFF\xFE(\0\x3D\xD8", 6),
     "line 1, column 2: UTF-16 text ends in the middle of a character"},
    {std::string("\xFF\xFE(\0\x00\xDC)\0", 8), "line 1, column 2: invalid UTF-16"},
    {std::string("\xFE\xFF\0(\xD8\x3D\0)", 8), "line 1, column 2: invalid UTF-16"},
};

// A failed read must give null and the exact message, so a change of wording or position in the
// reader means changing this table too. The trace prints the text itself, as these cases have no
// names.
TEST(TextReaderTest, MalformedInputsGiveTheirErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    QvTypeRef got = Read(c.text, &error);
    EXPECT_EQ(got, nullptr);
    QvRelease(got);
    EXPECT_EQ(error, c.error);
  }
}

// A small document cut after every byte: each cut gives its own error, the
// whole document reads.
TEST(TextReaderTest, TruncationAtEveryPointGivesItsError) {
  // Holds an array, a quoted string with an escape, data, a typed value and a block comment, so
  // the cuts fall inside tokens as well as between them.
  const std::string doc = "{ k = ( a, \"b\\n\", <0f>, <*BY> ); /**/ }";
  // errors[n] belongs to the first n bytes; the remarks on the right show how the cut text ends,
  // with _ for a space. Between tokens the error stands one past the end: after the 3 bytes of { k
  // it is column 4. Inside a token it points to the opening: the quoted string gives column 12 for
  // each of its four cuts. A cut can also change the kind: < counts as data until a * follows, and
  // / is a key until a * makes it a comment.
  const char* const errors[] = {
      nullptr,  // the empty input is an empty dictionary
      "line 1, column 2: expected a key or '}', found the end of input",     // {
      "line 1, column 3: expected a key or '}', found the end of input",     // {_
      "line 1, column 4: expected '=', found the end of input",              // { k
      "line 1, column 5: expected '=', found the end of input",              // { k_
      "line 1, column 6: expected a value, found the end of input",          // { k =
      "line 1, column 7: expected a value, found the end of input",          // { k =_
      "line 1, column 8: expected a value or ')', found the end of input",   // (
      "line 1, column 9: expected a value or ')', found the end of input",   // (_
      "line 1, column 10: expected ',' or ')', found the end of input",      // a
      "line 1, column 11: expected a value or ')', found the end of input",  // ,
      "line 1, column 12: expected a value or ')', found the end of input",  // ,_
      "line 1, column 12: unclosed quoted string",                           // "
      "line 1, column 12: unclosed quoted string",                           // "b
      "line 1, column 12: unclosed quoted string",                           // "b\ .
      "line 1, column 12: unclosed quoted string",                           // "b\n
      "line 1, column 17: expected ',' or ')', found the end of input",      // "b\n"
      "line 1, column 18: expected a value or ')', found the end of input",  // ,
      "line 1, column 19: expected a value or ')', found the end of input",  // ,_
      "line 1, column 19: unclosed data",                                    // <
      "line 1, column 19: unclosed data",                                    // <0
      "line 1, column 19: unclosed data",                                    // <0f
      "line 1, column 23: expected ',' or ')', found the end of input",      // <0f>
      "line 1, column 24: expected a value or ')', found the end of input",  // ,
      "line 1, column 25: expected a value or ')', found the end of input",  // ,_
      "line 1, column 25: unclosed data",                                    // <
      "line 1, column 25: unclosed typed value",                             // <*
      "line 1, column 25: unclosed typed value",                             // <*B
      "line 1, column 25: unclosed typed value",                             // <*BY
      "line 1, column 30: expected ',' or ')', found the end of input",      // <*BY>
      "line 1, column 31: expected ',' or ')', found the end of input",      // _
      "line 1, column 32: expected ';', found the end of input",             // )
      "line 1, column 33: expected a key or '}', found the end of input",    // ;
      "line 1, column 34: expected a key or '}', found the end of input",    // _
      "line 1, column 35: expected '=', found the end of input",             // a key "/"
      "line 1, column 34: unclosed comment",                                 // /*
      "line 1, column 34: unclosed comment",                                 // /**
      "line 1, column 38: expected a key or '}', found the end of input",    // /**/
      "line 1, column 39: expected a key or '}', found the end of input",    // _
  };
  // The cuts run from 0 to one byte less than the whole document, which is read after the loop. A
  // shorter table would be indexed past its end, and a longer one would hold entries that no cut
  // checks.
  ASSERT_EQ(std::size(errors), doc.size());
  for (size_t cut = 0; cut < doc.size(); ++cut) {
    SCOPED_TRACE(doc.substr(0, cut));
    std::string error;
    Holder got(Read(doc.substr(0, cut), &error));
    // A null entry marks a cut that must read; only the empty text does.
    if (errors[cut] == nullptr) {
      EXPECT_NE(got.get(), nullptr) << error;
      continue;
    }
    EXPECT_EQ(got.get(), nullptr);
    EXPECT_EQ(error, errors[cut]);
  }
  std::string error;
  Holder whole(Read(doc, &error));
  ASSERT_NE(whole.get(), nullptr) << error;
  Holder expected(Dict({{"k", A({S("a"), S("b\n"), Bytes("\x0f"), B(true)})}}));
  ExpectSame(whole.get(), expected.get());
}

TEST(TextReaderTest, RepeatedKeysAmongManyKeepTheirPlaces) {
  // With three or more pairs, k1 and the last key are different keys, so each has its own later
  // value to show.
  for (int pairs : {3, 40, 100}) {
    SCOPED_TRACE(pairs);
    std::string text = "{";
    for (int i = 0; i < pairs; ++i)
      text += " k" + std::to_string(i) + " = " + std::to_string(i) + ";";
    // With 3 pairs the text ends in k1 = again; k2 = last; and the dictionary must still have 3
    // entries.
    text += " k1 = again; k" + std::to_string(pairs - 1) + " = last; }";
    std::string error;
    Holder got(Read(text, &error));
    ASSERT_NE(got.get(), nullptr) << error;
    // Repeats must add no entry. This check also has to come before the arrays below are filled,
    // since they have room for exactly that many entries.
    ASSERT_EQ(QvDictionaryGetCount(got.get()), pairs);
    std::vector<QvTypeRef> keys(pairs), values(pairs);
    QvDictionaryGetKeysAndValues(got.get(), keys.data(), values.data());
    // k0 is not repeated and keeps its value; k1 and the last key must show the later value at the
    // index where they first appeared.
    EXPECT_EQ(StringView(keys[0]), "k0");
    EXPECT_EQ(StringView(values[0]), "0");
    EXPECT_EQ(StringView(keys[1]), "k1");
    EXPECT_EQ(StringView(values[1]), "again");
    EXPECT_EQ(StringView(keys[pairs - 1]), "k" + std::to_string(pairs - 1));
    EXPECT_EQ(StringView(values[pairs - 1]), "last");
  }
}

// A reader that called itself for every level would need a stack a million frames deep. The walk
// down the tree below is a loop for the same reason.
TEST(TextReaderTest, AMillionNestedContainers) {
  const size_t depth = 1000000;
  std::string text;
  text.reserve(depth * 8 + 16);
  // Even levels are arrays and odd ones dictionaries. With four levels the finished text would be
  // ({a=({a=deep;});}).
  for (size_t i = 0; i < depth; ++i) text += i % 2 ? "{a=" : "(";
  text += "deep";
  // The closers run from the innermost level outwards, so that each matches its opener. i-- > 0
  // compares before it subtracts, so the body sees depth - 1 down to 0 although i is unsigned.
  for (size_t i = depth; i-- > 0;) text += i % 2 ? ";}" : ")";
  std::string error;
  Holder got(Read(text, &error));
  ASSERT_NE(got.get(), nullptr) << error;
  // node points into the tree that got holds, so it is not released on its own and is valid only
  // as long as got is.
  QvTypeRef node = got.get();
  for (size_t i = 0; i < depth; ++i) {
    if (i % 2) {
      ASSERT_EQ(QvDictionaryGetCount(node), 1);
      node = DictionaryGetValueForText(node, "a");
    } else {
      ASSERT_EQ(QvArrayGetCount(node), 1);
      node = QvArrayGetValueAtIndex(node, 0);
    }
  }
  EXPECT_EQ(StringView(node), "deep");

  // An error deep down releases everything made so far.
  text.back() = '}';
  // Level 0 is an array, so the last character was its closing parenthesis. With } in that place
  // the reader has been through all the inner levels when it meets the error, and as the text is a
  // single line, the column equals its length.
  QvTypeRef bad = Read(text, &error);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(error,
            "line 1, column " + std::to_string(text.size()) + ": expected ',' or ')', found '}'");
}

}  // namespace

}  // namespace plisted
