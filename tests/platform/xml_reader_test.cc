/*
 * Checks the XML property list reader in its two forms, over a whole buffer and in pieces through
 * a window, with or without other threads. Tables of valid and malformed documents drive the
 * whole-buffer read, whose values, prologue and error texts are spelled out. ExpectSameInPieces
 * then takes that read as the model and demands the same outcome from reading in pieces, for both
 * tables, cut-off documents and the corpus. Further tests cover shared keys, UTF-16, very deep
 * nesting, documents from Python's plistlib and a failing source.
 */
#include "platform/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"
#include "platform/xml_writer.h"

namespace plisted {

namespace {

// ---- building expected trees (each helper returns an owned value) ----
QvTypeRef S(const std::string& text) { return StringFromBytes(text.data(), text.size()); }
QvTypeRef I(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef R(double v) { return QvNumberCreate(kQvNumberFloat64Type, &v); }
// Gives the shared constants themselves and not new objects; the read of "<true/>" further down is
// checked against the same pointer.
QvTypeRef B(bool v) { return v ? kQvBooleanTrue : kQvBooleanFalse; }
QvTypeRef D(double at) { return QvDateCreate(at); }
// The length comes from the string, so zero bytes inside it are kept.
QvTypeRef Bytes(const std::string& bytes) {
  return QvDataCreate(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<QvIndex>(bytes.size()));
}
// Takes over the items: each is released once the array holds it, so a caller passes freshly made
// values and does not touch them afterwards. That is what lets the expected trees be written as
// nested calls.
QvTypeRef A(std::initializer_list<QvTypeRef> items) {
  QvTypeRef array = QvArrayCreateMutable(0);
  for (QvTypeRef item : items) {
    QvArrayAppendValue(array, item);
    QvRelease(item);
  }
  return array;
}
// Takes over the values as A does. The keys are plain C strings, made into string values here and
// let go by Holder after each step.
QvTypeRef Dict(std::initializer_list<std::pair<const char*, QvTypeRef>> pairs) {
  QvTypeRef dict = QvDictionaryCreateMutable(0);
  for (const auto& [key, value] : pairs) {
    Holder k(S(key));
    DictionarySetValue(dict, k.get(), value);
    QvRelease(value);
  }
  return dict;
}

// The caller owns the result. On failure it is null and error holds the message with its line and
// column.
QvTypeRef Read(const std::string& text, std::string* error, std::string* prologue = nullptr) {
  return ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error,
                             prologue);
}

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

// Binary mode keeps CR LF pairs as they are, which matters when prologues are compared byte for
// byte.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// UTF-8 to UTF-16 with a byte-order mark.
std::string ToUTF16(const std::string& utf8, bool bigEndian) {
  // Decodes to code points first and encodes them afterwards. The input has to be well-formed
  // UTF-8, since nothing here checks it.
  std::u32string points;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    // The number of bytes that follow the lead byte: C3 gives 1, E6 gives 2 and F0 gives 3.
    const int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 A9 that leaves 3, and the loop makes (3 << 6) | 0x29, which is 0xE9.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    points.push_back(cp);
    i += n + 1;
  }
  std::string out;
  auto unit = [&](uint16_t u) {
    out.push_back(static_cast<char>(bigEndian ? u >> 8 : u & 0xFF));
    out.push_back(static_cast<char>(bigEndian ? u & 0xFF : u >> 8));
  };
  // The byte-order mark goes through the same lambda as the text, so it comes out as FF FE or FE
  // FF to match.
  unit(0xFEFF);
  for (char32_t cp : points) {
    // Code points beyond 16 bits need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
    // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      unit(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

struct ValidCase {
  const char* name;
  std::string xml;
  // A function and not a value, so the tree is built when the test asks for it. Each call gives a
  // new tree that the caller owns.
  QvTypeRef (*expected)();
};

// Lives at namespace scope so that the lambdas below can use it without a capture, which they may
// not have if they are to become plain function pointers.
const double kInf = std::numeric_limits<double>::infinity();

// Strings with zero bytes carry an explicit length: "AB", two zeros, "C" and a four-byte character
// make 9. In the internal subset case "]>" stands inside a quoted value and "]" inside a comment
// and an instruction, so only the last "]>" may end the declaration. The piecewise test runs over
// this table too, so a new case is also tried with small windows and on several threads.
const ValidCase kValidCases[] = {
    {"bare string root", "<string>hi</string>", [] { return S("hi"); }},
    {"plist wrapper with attributes", Plist("<string>hi</string>"), [] { return S("hi"); }},
    {"single-quoted attributes and spaces in tags",
     "<plist version='1.0' >\n<string >x</string >\n</plist >", [] { return S("x"); }},
    {"doctype, comments and processing instructions everywhere",
     "<?xml version=\"1.0\"?>\n<!-- a -- comment -->\n<!DOCTYPE plist PUBLIC \"-//X//Y\" \"http://x/y.dtd\">\n"
     "<?pi stuff?><plist><!--c--><array><!-- c --><?pi?><integer>1</integer><!----></array><!--c--></plist>"
     "\n<!-- after -->\n<?after?>\n",
     [] { return A({I(1)}); }},
    {"internal subset skipped",
     "<!DOCTYPE plist [\n<!ENTITY x \"]>\"> <!-- ] > --> <?p ]?> ]>\n<string>ok</string>",
     [] { return S("ok"); }},
    {"predefined entities and character references",
     "<string>&lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#x1F600; &#233;</string>",
     [] { return S("<>&\"' AB\xF0\x9F\x98\x80 \xC3\xA9"); }},
    {"character references with leading zeros, as many as may be",
     "<string>&#000000065;&#x0000042;&#0;&#x00;&#" + std::string(300, '0') + "67;&#x" +
         std::string(300, '0') + "1F600;</string>",
     [] { return S(std::string("AB\0\0C\xF0\x9F\x98\x80", 9)); }},
    {"control characters by reference and raw", "<string>&#0;&#1;&#13;&#31;\x01\x1F\t</string>",
     [] { return S(std::string("\0\x01\r\x1F\x01\x1F\t", 7)); }},
    {"line ends normalised in text", "<string>a\r\nb\rc\n\r</string>",
     [] { return S("a\nb\nc\n\n"); }},
    {"CDATA and comments inside a string", "<string>a<![CDATA[<b>&amp;\r\n]]><!-- x -->c</string>",
     [] { return S("a<b>&amp;\nc"); }},
    {"white space kept in strings and keys",
     "<dict><key> k </key><string>\n  v  \n</string></dict>",
     [] {
       return Dict({{" k ", S("\n  v  \n")}});
     }},
    {"empty elements",
     "<array><string/><string></string><dict/><array/><data/><data></data><true/><false></false>"
     "<dict><key/><string/></dict></array>",
     [] {
       // The self-closed form and the empty pair give the same value, and a key may be empty too.
       return A({S(""), S(""), Dict({}), A({}), Bytes(""), Bytes(""), B(true), B(false),
                 Dict({{"", S("")}})});
     }},
    {"integers",
     "<array><integer>0</integer><integer> -5 </integer><integer>+7</integer><integer>0x1F</integer>"
     "<integer>0XfF</integer><integer>-0x10</integer><integer>007</integer></array>",
     [] {
       // Leading zeros do not mean octal, so 007 is 7. A sign may stand before the hexadecimal
       // prefix: -0x10 is -16.
       return A({I(0), I(-5), I(7), I(31), I(255), I(-16), I(7)});
     }},
    {"integer limits",
     "<array><integer>9223372036854775807</integer><integer>-9223372036854775808</integer>"
     "<integer>18446744073709551615</integer><integer>0xFFFFFFFFFFFFFFFF</integer></array>",
     [] {
       // Numbers above INT64_MAX are held as unsigned. Sixteen F digits are therefore the largest
       // unsigned value and not -1.
       return A({I(INT64_MAX), I(INT64_MIN), U(UINT64_MAX), U(UINT64_MAX)});
     }},
    {"reals",
     "<array><real>1.5</real><real>-2e3</real><real> .25 </real><real>+3</real><real>1E-2</real>"
     "<real>5.</real><real>1e999</real><real>-1e999</real></array>",
     [] {
       // A real too large for a double becomes an infinity, whereas an integer out of range is an
       // error.
       return A({R(1.5), R(-2000), R(0.25), R(3), R(0.01), R(5), R(kInf), R(-kInf)});
     }},
    {"infinities and NaN in other writers' spellings",
     "<array><real>inf</real><real>+Inf</real><real>-INF</real><real>Infinity</real>"
     "<real>+infinity</real><real>-Infinity</real><real>nan</real><real>NaN</real></array>",
     [] {
       const double nan = std::numeric_limits<double>::quiet_NaN();
       // NaN does not equal itself in C++, so this case relies on ValuesEqual treating two NaNs as
       // equal. A signed "+nan" is refused and stands among the error cases.
       return A({R(kInf), R(kInf), R(-kInf), R(kInf), R(kInf), R(-kInf), R(nan), R(nan)});
     }},
    {"dates",
     "<array><date>2001-01-01T00:00:00Z</date><date> 1970-01-01T00:00:00Z\n</date>"
     "<date>2001-01-01T00:00:01.5Z</date><date>2000-02-29T23:59:59Z</date>"
     "<date>10000-01-01T00:00:00Z</date><date>-0001-12-31T23:59:59Z</date></array>",
     [] {
       // Dates count seconds from the start of 2001, which is 978307200 seconds after 1970.
       // February 29, 2000 is day 11016 from 1970 (10957 days to the start of 2000, then 59), and
       // 23:59:59 adds 86399. The last date is one second before the year 0000, so year -0001
       // comes directly before it.
       return A({D(0), D(-978307200), D(1.5), D(-978307200 + 11016 * 86400.0 + 86399),
                 D(253402300800.0 - 978307200), D(-62167219201.0 - 978307200)});
     }},
    {"base64 data",
     "<array><data>SGVsbG8=</data><data>\n\tSGVs\n\tbG8h\n</data><data>SGk</data><data>SGVsbG8</data>"
     "<data>S G k =</data><data>AP8=</data></array>",
     [] {
       // White space may stand anywhere in the data and the padding may be left out: the three
       // characters of "SGk" carry 18 bits, enough for the two bytes of "Hi". A single character
       // left over holds just 6 bits and is an error in the other table.
       return A({Bytes("Hello"),
                 Bytes("Hell"
                       "o!"),
                 Bytes("Hi"), Bytes("Hello"), Bytes("Hi"), Bytes(std::string("\0\xFF", 2))});
     }},
    {"dictionary order kept",
     "<dict><key>b</key><integer>1</integer><key>a</key><integer>2</integer></dict>",
     [] {
       return Dict({{"b", I(1)}, {"a", I(2)}});
     }},
    {"a repeated key keeps the later value at the first position",
     "<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer><key>a</key>"
     "<dict/></dict>",
     [] {
       // The later value may be of another kind: here a dictionary takes the place of an integer.
       return Dict({{"a", Dict({})}, {"b", I(2)}});
     }},
    {"a key repeated after a nested dictionary used it too",
     "<dict><key>a</key><integer>1</integer><key>n</key><dict><key>a</key><integer>2</integer>"
     "<key>a</key><integer>3</integer></dict><key>l</key><array><dict><key>a</key><false/></dict>"
     "</array><key>a</key><integer>4</integer></dict>",
     [] {
       // The nested dictionaries use "a" while the outer one is still open. What the reader
       // remembers of the outer "a" must survive that, or the 4 would be added as a new entry or
       // land in the wrong dictionary.
       return Dict({{"a", I(4)}, {"n", Dict({{"a", I(3)}})}, {"l", A({Dict({{"a", B(false)}})})}});
     }},
    {"sibling dictionaries with the same keys",
     "<array><dict><key>x</key><integer>1</integer></dict><dict><key>x</key><integer>2</integer>"
     "<key>y</key><dict><key>x</key><integer>3</integer></dict></dict></array>",
     [] {
       // The opposite danger: an "x" seen in one dictionary must not count as a repeat in its
       // sibling or in a dictionary nested in it.
       return A({Dict({{"x", I(1)}}), Dict({{"x", I(2)}, {"y", Dict({{"x", I(3)}})}})});
     }},
    {"nesting",
     Plist(
         "<dict>\n\t<key>list</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>x</key>\n\t\t\t<true/>\n\t\t</dict>"
         "\n\t\t<array/>\n\t</array>\n\t<key>name</key>\n\t<string>caf\xC3\xA9</string>\n</dict>"),
     [] {
       return Dict({{"list", A({Dict({{"x", B(true)}}), A({})})}, {"name", S("caf\xC3\xA9")}});
     }},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF<string>x</string>", [] { return S("x"); }},
    {"ASCII declared", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><string>x</string>",
     [] { return S("x"); }},
    {"Latin-1 declared and converted",
     "<?xml version='1.0' encoding='ISO-8859-1'?><dict><key>\xE9</key><string>caf\xE9</string></dict>",
     [] {
       // The Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9, in keys as well as in strings.
       return Dict({{"\xC3\xA9", S("caf\xC3\xA9")}});
     }},
};

TEST(XmlReaderTest, ValidInputsGiveTheirValues) {
  for (const ValidCase& c : kValidCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    Holder got(Read(c.xml, &error));
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(c.expected());
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
  }
}

TEST(XmlReaderTest, NumbersKeepTheirStoredKinds) {
  std::string error;
  // The second number is 2^63, one more than the first, and so the smallest that no longer fits
  // the signed kind. The real 2 stays a double although it is whole.
  Holder got(
      Read("<array><integer>9223372036854775807</integer><integer>9223372036854775808</integer>"
           "<integer>-1</integer><real>2</real></array>",
           &error));
  ASSERT_NE(got.get(), nullptr) << error;
  EXPECT_EQ(QvNumberGetType(QvArrayGetValueAtIndex(got.get(), 0)), kQvNumberLongLongType);
  EXPECT_EQ(QvNumberGetType(QvArrayGetValueAtIndex(got.get(), 1)), kQvNumberUInt64Type);
  EXPECT_EQ(QvNumberGetType(QvArrayGetValueAtIndex(got.get(), 2)), kQvNumberLongLongType);
  EXPECT_EQ(QvNumberGetType(QvArrayGetValueAtIndex(got.get(), 3)), kQvNumberFloat64Type);
  uint64_t big = 0;
  QvNumberGetValue(QvArrayGetValueAtIndex(got.get(), 1), kQvNumberUInt64Type, &big);
  EXPECT_EQ(big, uint64_t{1} << 63);
  // Booleans are the shared values.
  Holder t(Read("<true/>", &error));
  // Compares pointers, so an equal but separate boolean object would fail.
  EXPECT_EQ(t.get(), kQvBooleanTrue);
}

TEST(XmlReaderTest, EqualKeysShareOneString) {
  std::string error;
  Holder got(
      Read("<array><dict><key>Name</key><string>a</string></dict>"
           "<dict><key>Name</key><string>b</string></dict></array>",
           &error));
  ASSERT_NE(got.get(), nullptr) << error;
  QvTypeRef first = nullptr, second = nullptr;
  // Room for one key is enough because each dictionary has one entry; the values are not asked
  // for.
  QvDictionaryGetKeysAndValues(QvArrayGetValueAtIndex(got.get(), 0), &first, nullptr);
  QvDictionaryGetKeysAndValues(QvArrayGetValueAtIndex(got.get(), 1), &second, nullptr);
  // Again a comparison of pointers: the two dictionaries must hold the same string object, not
  // just equal text.
  EXPECT_EQ(first, second);
  EXPECT_EQ(StringView(first), "Name");
}

// The end of a text is found many bytes at a time; a reference, a carriage
// return or markup at any place in a long text must still be seen there.
TEST(XmlReaderTest, SpecialBytesAreFoundAtEveryPlaceInALongText) {
  const struct {
    const char* written;
    const char* read;
  } kSpecials[] = {{"&amp;", "&"}, {"\r\n", "\n"}, {"\r", "\n"}, {"<![CDATA[<]]>", "<"}};
  for (const auto& special : kSpecials) {
    // The filler is 40 bytes in all, and the special text moves through it one byte at a time. At
    // 0 it follows the start tag directly and at 40 it stands right before the end tag, so it
    // meets each position within the steps of a search that takes 8, 16 or 32 bytes at once.
    for (size_t at = 0; at <= 40; ++at) {
      const std::string before(at, 'a'), after(40 - at, 'b');
      std::string error;
      Holder got(Read("<string>" + before + special.written + after + "</string>", &error));
      ASSERT_NE(got.get(), nullptr) << error;
      EXPECT_EQ(StringView(got.get()), before + special.read + after)
          << special.written << " at " << at;
    }
  }
}

// A key given twice keeps its first place and takes the last value, in a
// small dictionary (keys shared, found by identity), one past the index
// threshold and one past the limit on shared keys (found by text).
TEST(XmlReaderTest, RepeatedKeyKeepsItsPlaceAndTakesTheLastValue) {
  for (int pairs : {3, 40, 100}) {
    std::string xml = "<dict>";
    for (int i = 0; i < pairs; ++i)
      xml += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    // One repeat is of an early key and the other of the last key, whose place is the end of the
    // dictionary. The count must stay at pairs.
    xml += "<key>k1</key><string>again</string><key>k" + std::to_string(pairs - 1) +
           "</key><string>last</string></dict>";
    std::string error;
    Holder got(Read(xml, &error));
    ASSERT_NE(got.get(), nullptr) << error;
    // Has to stop the test on a mismatch, since the two vectors filled below have room for exactly
    // this many entries.
    ASSERT_EQ(QvDictionaryGetCount(got.get()), pairs) << pairs;
    std::vector<QvTypeRef> keys(pairs), values(pairs);
    QvDictionaryGetKeysAndValues(got.get(), keys.data(), values.data());
    EXPECT_EQ(StringView(keys[1]), "k1") << pairs;
    EXPECT_EQ(StringView(values[1]), "again") << pairs;
    EXPECT_EQ(StringView(keys[pairs - 1]), "k" + std::to_string(pairs - 1)) << pairs;
    EXPECT_EQ(StringView(values[pairs - 1]), "last") << pairs;
    // Starts at -1 so that the expected 0 can come only from the read value. Entry k0 is not
    // repeated and has to keep it.
    int64_t zero = -1;
    ASSERT_TRUE(QvNumberGetValue(values[0], kQvNumberLongLongType, &zero));
    EXPECT_EQ(zero, 0) << pairs;
  }
}

struct ErrorCase {
  // A string and not a C string, since the UTF-16 cases contain zero bytes and need their length
  // given.
  std::string xml;
  const char* error;
};

// Lines and columns count from 1, and a tab is one column. Columns count characters after
// conversion: the UTF-16 text cut short after six characters ends at column 7, with its byte-order
// mark not counted. Bad numbers and dates are reported at the start of their text, a bad reference
// at its '&', and bad base64 at the character itself. The number 1114112 is one more than the
// highest code point, 0x10FFFF, and 00 DC is a low surrogate with no partner.
const ErrorCase kErrorCases[] = {
    {"", "line 1, column 1: unexpected end of input"},
    {"<?xml version=\"1.0\"?>\n", "line 2, column 1: unexpected end of input"},
    {"<plist>\n<dict>\n<key>a</key>\n<string>abc", "line 4, column 12: unexpected end of input"},
    {"<plist><dict><key>a</key><string>x</string>", "line 1, column 44: unexpected end of input"},
    {"<plist><!-- open", "line 1, column 17: unexpected end of input"},
    {"<plist><array><integer>1</integer></array", "line 1, column 42: unexpected end of input"},
    {"<string>a</string", "line 1, column 18: unexpected end of input"},
    {"<str", "line 1, column 5: unexpected end of input"},
    {"<plist>\n<dict>\n\t<key>a</key>\n\t<array>\n\t</dict>\n</plist>",
     "line 5, column 2: expected </array>, found </dict>"},
    {"<string>x</data>", "line 1, column 10: expected </string>, found </data>"},
    {"<plist><foo/></plist>", "line 1, column 8: unknown element <foo>"},
    {"<plist>\n<string>a &nbsp; b</string></plist>", "line 2, column 11: unknown entity &nbsp;"},
    {"<string>a & b</string>", "line 1, column 11: bare '&' in text"},
    {"<string>&#xD800;</string>", "line 1, column 9: character reference to an invalid code point"},
    {"<string>&#x110000;</string>",
     "line 1, column 9: character reference to an invalid code point"},
    {"<string>&#12a;</string>", "line 1, column 9: bad character reference"},
    {"<string>&#;</string>", "line 1, column 9: bad character reference"},
    {"<string>&#X41;</string>", "line 1, column 9: bad character reference"},
    {"<string>&#000x41;</string>", "line 1, column 9: bad character reference"},
    {"<string>&#0001 ;</string>", "line 1, column 9: bare '&' in text"},
    {"<string>&#12a b;</string>", "line 1, column 9: bare '&' in text"},
    {"<string>&#000000001114112;</string>",
     "line 1, column 9: character reference to an invalid code point"},
    {"<string>&#x00000000D800;</string>",
     "line 1, column 9: character reference to an invalid code point"},
    {"<string>&#0123456789;</string>",
     "line 1, column 9: character reference to an invalid code point"},
    {"<string>&#00000065", "line 1, column 19: unexpected end of input"},
    {"<string>ab\xC3(</string>", "line 1, column 11: invalid UTF-8 in <string>"},
    {"<dict><key>\xED\xA0\x80</key><true/></dict>", "line 1, column 12: invalid UTF-8 in <key>"},
    {"<string>\xC0\xAF</string>", "line 1, column 9: invalid UTF-8 in <string>"},
    {"<!-- \xFF -->\n<string/>", "line 1, column 6: invalid UTF-8"},
    {"<plist><string>a<b/></string></plist>", "line 1, column 17: unexpected markup in <string>"},
    {"<plist>\n<dict>\n  oops\n</dict></plist>", "line 3, column 3: unexpected text in <dict>"},
    {"<array>x<true/></array>", "line 1, column 8: unexpected text in <array>"},
    {"<array><![CDATA[x]]></array>", "line 1, column 8: unexpected text in <array>"},
    {"<plist>1<true/></plist>", "line 1, column 8: unexpected text in <plist>"},
    {"<true>yes</true>", "line 1, column 7: unexpected text in <true>"},
    {"hello<true/>", "line 1, column 1: text before the root element"},
    {"<true/>\nhello", "line 2, column 1: text after the root element"},
    {"<plist><true/></plist>\n<plist/>", "line 2, column 1: element after the root element"},
    {"<true/><false/>", "line 1, column 8: element after the root element"},
    {"<plist><true/><false/></plist>", "line 1, column 15: more than one value in <plist>"},
    {"<plist></plist>", "line 1, column 8: no value in <plist>"},
    {"<plist/>", "line 1, column 8: no value in <plist>"},
    {"<array><plist/></array>", "line 1, column 8: unexpected <plist>"},
    {"<dict><string>a</string></dict>", "line 1, column 7: expected <key>, found <string>"},
    {"<dict><key>a</key><key>b</key></dict>",
     "line 1, column 19: expected a value after <key>, found <key>"},
    {"<dict><key>a</key></dict>", "line 1, column 19: expected a value after <key>, found </dict>"},
    {"<dict><array/></dict>", "line 1, column 7: expected <key>, found <array>"},
    {"<array><key>a</key></array>", "line 1, column 8: <key> outside a <dict>"},
    {"</plist>", "line 1, column 1: unexpected end tag </plist>"},
    {"<integer>12x</integer>", "line 1, column 10: bad integer"},
    {"<integer></integer>", "line 1, column 10: bad integer"},
    {"<integer/>", "line 1, column 11: bad integer"},
    {"<integer>0x</integer>", "line 1, column 10: bad integer"},
    {"<integer>--1</integer>", "line 1, column 10: bad integer"},
    {"<integer>1 2</integer>", "line 1, column 10: bad integer"},
    {"<integer>18446744073709551616</integer>", "line 1, column 10: integer out of range"},
    {"<integer>-9223372036854775809</integer>", "line 1, column 10: integer out of range"},
    {"<real>1.5.2</real>", "line 1, column 7: bad real"},
    {"<real>abc</real>", "line 1, column 7: bad real"},
    {"<real></real>", "line 1, column 7: bad real"},
    {"<real>+nan</real>", "line 1, column 7: bad real"},
    {"<date>2021-02-30T00:00:00Z</date>", "line 1, column 7: impossible date"},
    {"<date>2021-01-01T24:00:00Z</date>", "line 1, column 7: impossible date"},
    {"<date>2021-01-01 00:00:00Z</date>", "line 1, column 7: bad date"},
    {"<date>2021-01-01T00:00:00</date>", "line 1, column 7: bad date"},
    {"<date>21-01-01T00:00:00Z</date>", "line 1, column 7: bad date"},
    {"<date>2021-1-01T00:00:00Z</date>", "line 1, column 7: bad date"},
    {"<date>2021-01-01T00:00:00.Z</date>", "line 1, column 7: bad date"},
    {"<data>SGV*bG8=</data>", "line 1, column 10: bad base64 character"},
    {"<data>S===</data>", "line 1, column 8: misplaced base64 padding"},
    {"<data>SGk=SGk=</data>", "line 1, column 11: misplaced base64 padding"},
    {"<data>SG===</data>", "line 1, column 11: misplaced base64 padding"},
    {"<data>SGVsb</data>", "line 1, column 12: incomplete base64 group"},
    {"<plist><dict></plist>", "line 1, column 14: expected </dict>, found </plist>"},
    {"<plist version=1.0><true/></plist>", "line 1, column 16: malformed attribute"},
    {"<plist version><true/></plist>", "line 1, column 15: malformed attribute"},
    {"< plist/>", "line 1, column 1: malformed start tag"},
    {"<plist><true/></ plist>", "line 1, column 15: malformed end tag"},
    {"<!DOCTYPE plist>\n<!DOCTYPE plist>\n<true/>",
     "line 2, column 1: misplaced document type declaration"},
    {"<plist><!ELEMENT x></plist>", "line 1, column 8: malformed markup"},
    {"<!DOCTYPE plist [\n<!ENTITY foo \"bar\">\n]>\n<plist><string>&foo;</string></plist>",
     "line 4, column 16: unknown entity &foo;"},
    {"<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><true/>",
     "line 1, column 31: unsupported encoding \"EBCDIC-US\""},
    {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><true/>",
     "line 1, column 31: UTF-16 declared without a byte-order mark"},
    {std::string("<\0t\0r\0u\0e\0/\0>\0", 14),
     "line 1, column 1: UTF-16 without a byte-order mark"},
    {std::string("\xFF\xFE<\0t\0r\0u\0e\0/\0>", 15), "line 1, column 7: unexpected end of input"},
    {std::string("\xFF\xFE<\0\x00\xDC>\0", 8), "line 1, column 2: invalid UTF-16"},
};

TEST(XmlReaderTest, MalformedInputsGiveTheirErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.xml);
    std::string error;
    // Held as a plain pointer and released after the check, so a document that is read against
    // expectation does not leak.
    QvTypeRef got = Read(c.xml, &error);
    EXPECT_EQ(got, nullptr);
    QvRelease(got);
    EXPECT_EQ(error, c.error);
  }
}

TEST(XmlReaderTest, TruncatedDocumentsReportTheEndOfInput) {
  const std::string doc = Plist(
      "<dict>\n\t<key>a</key>\n\t<array>\n\t\t<integer>1</integer>\n\t\t<data>AAEC</data>\n\t</array>\n"
      "\t<key>b&amp;c</key>\n\t<string><![CDATA[x]]>&#x41;</string>\n</dict>");
  // Every cut before the end of </plist> fails; only the position is allowed to
  // vary, and an unfinished tag or text may be caught by its own check first.
  const size_t end = doc.rfind("</plist>") + 8;
  for (size_t cut = 0; cut < end; ++cut) {
    std::string error;
    QvTypeRef got = Read(doc.substr(0, cut), &error);
    EXPECT_EQ(got, nullptr) << cut;
    QvRelease(got);
    // The leading colon anchors the message behind its position. The line and column are left
    // open, but a cut inside a tag, a reference or base64 data has to give this message too.
    EXPECT_NE(error.find(": unexpected end of input"), std::string::npos) << cut << ": " << error;
  }
  // Reading the uncut document shows that the failures above come from the cuts alone.
  std::string error;
  Holder whole(Read(doc, &error));
  EXPECT_NE(whole.get(), nullptr) << error;
}

TEST(XmlReaderTest, PrologueIsGivenForUTF8Documents) {
  // The prologue is the text before the root's start tag, with its last line break. A byte-order
  // mark is not part of it, as the second case shows.
  const std::string declarations =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//X//DTD\" \"x.dtd\">\n";
  const std::string subset = "<!DOCTYPE plist [ <!ENTITY foo \"bar\"> ]>\n";
  const struct {
    std::string xml;
    std::string prologue;
  } cases[] = {
      {declarations + "<plist version=\"1.0\">\n<array/>\n</plist>\n", declarations},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<dict/>", "<?xml version=\"1.0\"?>\n"},
      {subset + "<string>&amp;</string>", subset},
      {"<dict/>", ""},
      // Converted documents would no longer match their declaration.
      {"<?xml version=\"1.0\" encoding=\"latin1\"?>\n<dict/>", ""},
      {ToUTF16("<?xml version=\"1.0\"?>\n<dict/>", false), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // Filled beforehand, so that a reader that leaves the string untouched is noticed where an
    // empty prologue is expected.
    std::string error, prologue = "left over";
    Holder got(Read(c.xml, &error, &prologue));
    ASSERT_NE(got.get(), nullptr) << error;
    EXPECT_EQ(prologue, c.prologue);
  }
  // A document that fails gives none.
  std::string error, prologue = "left over";
  EXPECT_EQ(Read(declarations + "<dict>", &error, &prologue), nullptr);
  EXPECT_EQ(prologue, "");
}

TEST(XmlReaderTest, ReadsUTF16WithByteOrderMark) {
  const std::string doc = Plist(
      "<dict>\n\t<key>caf\xC3\xA9</key>\n\t<string>\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80</string>\n"
      "\t<key>n</key>\n\t<integer>-3</integer>\n</dict>");
  // Declaring UTF-16 is accepted when a byte-order mark is there; without one the same declaration
  // is an error.
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<dict/>";
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    std::string error;
    // The text from Plist still declares UTF-8 although its bytes are UTF-16, so the byte-order
    // mark has to win over the declaration. The emoji also takes the reader through a surrogate
    // pair.
    Holder got(Read(ToUTF16(doc, bigEndian), &error));
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(
        Dict({{"caf\xC3\xA9", S("\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80")}, {"n", I(-3)}}));
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
    Holder empty(Read(ToUTF16(declared, bigEndian), &error));
    ASSERT_NE(empty.get(), nullptr) << error;
    EXPECT_EQ(QvGetTypeID(empty.get()), QvDictionaryGetTypeID());
  }
}

TEST(XmlReaderTest, MillionNestedArrays) {
  // Deep enough that a reader calling itself once per level would be likely to run out of stack.
  // Releasing the tree when the test ends goes just as deep.
  const size_t depth = 1000000;
  std::string doc;
  // A level takes 15 bytes, 7 for "<array>" and 8 for "</array>"; the 32 more leave room for the
  // 21-byte string in the middle.
  doc.reserve(depth * 15 + 32);
  for (size_t i = 0; i < depth; ++i) doc += "<array>";
  doc += "<string>deep</string>";
  for (size_t i = 0; i < depth; ++i) doc += "</array>";
  std::string error;
  Holder got(Read(doc, &error));
  ASSERT_NE(got.get(), nullptr) << error;
  QvTypeRef node = got.get();
  for (size_t i = 0; i < depth; ++i) {
    // Stops the test before the next line takes an element that may not be there.
    ASSERT_EQ(QvArrayGetCount(node), 1);
    node = QvArrayGetValueAtIndex(node, 0);
  }
  EXPECT_EQ(StringView(node), "deep");

  // An error deep down releases everything made so far.
  doc.resize(doc.size() - 8);
  // Puts a wrong end tag in place of the last "</array>", the outermost one. By then all the inner
  // arrays are finished, so the failed read has a tree almost a million levels deep to let go.
  doc += "</dict>";
  QvTypeRef bad = Read(doc, &error);
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(error.find("expected </array>, found </dict>"), std::string::npos) << error;
}

TEST(XmlReaderTest, EveryCorpusFileReads) {
  const std::filesystem::path dir = std::filesystem::path(PLISTED_SOURCE_DIR) / "tests/data/corpus";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const std::string text = ReadFile(entry.path());
    std::string error, prologue;
    Holder got(Read(text, &error, &prologue));
    EXPECT_NE(got.get(), nullptr) << error;
    if (got.get()) {
      // Sets a rule for the corpus: a file has to be UTF-8 without a byte-order mark and have a
      // <plist> element, or its prologue would not equal the text before that tag.
      EXPECT_EQ(prologue, text.substr(0, text.find("<plist")));
    }
    ++files;
  }
  // Without this an empty directory would pass unnoticed.
  EXPECT_GT(files, 0u);
}

// Documents written by Python's standard plistlib read to the values written.
TEST(XmlReaderTest, ReadsWhatPlistlibWrites) {
  // The doubled backslashes leave the escapes for Python to read, so the script itself is plain
  // ASCII. Keys are written unsorted, in the order given here.
  const char* script =
      "import plistlib, sys, datetime\n"
      "v = {'s': 'caf\\u00e9 <&> \\U0001F600 \\t\\n', 'empty': '', 'i': -42,\n"
      "     'big': 2**64 - 1, 'min': -2**63, 'r': 0.1, 'e': 1e300, 'inf': float('inf'),\n"
      "     'ninf': float('-inf'), 'nan': float('nan'), 't': True, 'f': False,\n"
      "     'd': datetime.datetime(2020, 2, 29, 12, 34, 56),\n"
      "     'old': datetime.datetime(1901, 1, 1, 0, 0, 0),\n"
      "     'bytes': bytes(range(256)) * 3, 'nobytes': b'',\n"
      "     'a': [1, [2, [3, []]], {}], 'nested': {'k': {'k': 'v'}}}\n"
      "sys.stdout.buffer.write(plistlib.dumps(v, sort_keys=False))\n";
  const std::string path =
      (std::filesystem::temp_directory_path() / "xml_reader_plistlib.py").string();
  {
    // The inner block closes the stream, and so writes out the script, before Python is started.
    std::ofstream out(path);
    out << script;
  }
  // Succeeds even where Python is missing, since it starts a shell; the failure shows later in the
  // exit status. Only standard output is captured.
  FILE* pipe = popen(("python3 " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string doc;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) doc.append(buffer, n);
  // Waits for the child to finish, so the script can be removed afterwards, whether the test goes
  // on or is skipped.
  const int status = pclose(pipe);
  std::filesystem::remove(path);
  if (status != 0) GTEST_SKIP() << "python3 with plistlib is not available";

  // The same bytes as bytes(range(256)) * 3 in the script, long enough for its base64 text to run
  // over several lines.
  std::string all;
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string error, prologue;
  Holder got(Read(doc, &error, &prologue));
  ASSERT_NE(got.get(), nullptr) << error;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The dates are worked out from 2001: 1901 is 36525 days earlier, which is -3155760000 seconds,
  // and February 29, 2020 is 6998 days later, to which 12:34:56 adds 45296 seconds.
  Holder expected(Dict({
      {"s", S("caf\xC3\xA9 <&> \xF0\x9F\x98\x80 \t\n")},
      {"empty", S("")},
      {"i", I(-42)},
      {"big", U(UINT64_MAX)},
      {"min", I(INT64_MIN)},
      {"r", R(0.1)},
      {"e", R(1e300)},
      {"inf", R(kInf)},
      {"ninf", R(-kInf)},
      {"nan", R(nan)},
      {"t", B(true)},
      {"f", B(false)},
      {"d", D(604672496)},
      {"old", D(-3155760000.0)},
      {"bytes", Bytes(all)},
      {"nobytes", Bytes("")},
      {"a", A({I(1), A({I(2), A({I(3), A({})})}), Dict({})})},
      {"nested", Dict({{"k", Dict({{"k", S("v")}})}})},
  }));
  EXPECT_TRUE(ValuesEqual(got.get(), expected.get())) << doc;
  // plistlib's own prologue is given as written.
  EXPECT_EQ(prologue, doc.substr(0, doc.find("<plist")));
}

// ---- reading in pieces ----

// Reads text in pieces through a window of windowBytes, the source handing
// over a few bytes at a time, after a head of headBytes. The rereader, called
// from other threads too when sharing, hands over a few bytes as well.
QvTypeRef ReadInPieces(const std::string& text, size_t headBytes, size_t windowBytes,
                       std::string* error, const XmlSharing& sharing = {},
                       std::string* prologue = nullptr) {
  const std::string head = text.substr(0, headBytes);
  // The source goes on where the head stops, so at starts behind it. The reader is given the head
  // separately and must not get those bytes twice.
  size_t at = head.size(), turn = 0;
  const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
    // Gives 1 to 13 bytes, one more with each call and then from 1 again, so that the ends of
    // reads drift against the ends of the window. Once the text is used up n is 0, which says so
    // to the reader.
    const size_t n = std::min({capacity, text.size() - at, size_t{1} + turn++ % 13});
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  // Finds its bytes by offset from the start of the document, head included. It changes nothing it
  // captures, because several threads may call it at once; even the varying size of a read is
  // worked out from the offset and not from a counter as in source.
  const XmlByteRereader reread = [&](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    if (offset >= text.size()) return 0;
    const size_t n = std::min({capacity, text.size() - offset, size_t{1} + offset % 13});
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<ssize_t>(n);
  };
  return ReadXmlPropertyListInPieces(head, source, reread, error, prologue, windowBytes, sharing);
}

// Parts of text read ahead on up to three more threads, each of at least
// least bytes.
XmlSharing Shared(const std::string& text, uint64_t least, size_t* taken = nullptr) {
  XmlSharing sharing;
  sharing.documentBytes = text.size();
  // Counts the calling thread as well as the three others.
  sharing.threads = 4;
  sharing.leastPerThread = least;
  // Stays null when the caller does not want to know how many parts were taken over.
  sharing.partsTaken = taken;
  return sharing;
}

// The document as written back: compares dictionaries' order too.
std::string Written(QvTypeRef root) {
  std::string text;
  // A failure to write is recorded as a test failure and whatever text there is comes back, so the
  // comparison goes on.
  EXPECT_TRUE(WriteXmlPropertyList(root, &text));
  return text;
}

// Whatever a document is, reading it in pieces gives what reading it whole
// gives: the same values, prologue and error, line and column included.
void ExpectSameInPieces(const std::string& text) {
  std::string wholeError, wholePrologue;
  // The whole-buffer read is the model here. Its own results are checked against the tables in
  // other tests.
  Holder whole(Read(text, &wholeError, &wholePrologue));
  // A short head leaves most of the work to the source, while a head of the full text leaves it
  // nothing to give.
  for (size_t headBytes : {size_t{40}, text.size()}) {
    // The reader itself says from the head whether a document can be read in pieces. For one it
    // turns down there is nothing to compare.
    if (!XmlReadableInPieces(std::string_view(text).substr(0, headBytes))) continue;
    // A window of 16 bytes is smaller than many tags and texts, so these have to be carried across
    // refills.
    for (size_t window : {16, 64, 4096}) {
      SCOPED_TRACE("head " + std::to_string(headBytes) + ", window " + std::to_string(window));
      std::string error, prologue;
      Holder got(ReadInPieces(text, headBytes, window, &error, {}, &prologue));
      // On success the error must be empty, which also shows that nothing from an abandoned
      // attempt is left in it.
      EXPECT_EQ(error, whole.get() ? "" : wholeError);
      // Ends only this helper when it fails, so the caller goes on to its next document.
      ASSERT_EQ(got.get() != nullptr, whole.get() != nullptr);
      if (!whole.get()) continue;
      EXPECT_TRUE(ValuesEqual(got.get(), whole.get()));
      EXPECT_EQ(prologue, wholePrologue);
    }
    // Shared out among threads, in parts of a few dozen bytes or more.
    for (uint64_t least : {24, 100, 700}) {
      SCOPED_TRACE("head " + std::to_string(headBytes) + ", parts of " + std::to_string(least));
      std::string error, prologue;
      // Uses the 64-byte window throughout and varies the least size of a part instead. Documents
      // shorter than that size go through the same call.
      Holder got(ReadInPieces(text, headBytes, 64, &error, Shared(text, least), &prologue));
      EXPECT_EQ(error, whole.get() ? "" : wholeError);
      ASSERT_EQ(got.get() != nullptr, whole.get() != nullptr);
      if (!whole.get()) continue;
      // Compares written text and not just values: parts joined in the wrong order could hold
      // equal values and still differ here.
      EXPECT_EQ(Written(got.get()), Written(whole.get()));
      EXPECT_EQ(prologue, wholePrologue);
    }
  }
}

TEST(XmlReaderTest, ReadingInPiecesGivesWhatReadingWholeGives) {
  for (const ValidCase& c : kValidCases) {
    SCOPED_TRACE(c.name);
    ExpectSameInPieces(c.xml);
  }
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.xml);
    ExpectSameInPieces(c.xml);
  }
  // Line ends of every kind across window boundaries, then an error.
  std::string lines = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE plist [ <!-- a long subset " +
                      std::string(300, 'x') + " --> ]>\r<plist>\n<array>";
  // Mixes the three kinds of line end: two CR LF out of three, and for the third a bare CR or LF
  // in turn. With windows this small, some pairs fall across a boundary.
  for (int i = 0; i < 200; ++i)
    lines += i % 3 ? "\r\n\t<true/>" : i % 2 ? "\r<false/>" : "\n<true/>";
  ExpectSameInPieces(lines + "</array></plist>");
  // The error carries its line and column, so a CR LF pair split between two windows must count
  // just as it does in the whole text.
  ExpectSameInPieces(lines + "\r\n  <foo/></array></plist>");
  // Ends on a bare CR, where the reader must look for a following LF and finds the end of the
  // input.
  ExpectSameInPieces(lines + "\r");
  // Texts, comments and CDATA far longer than the window.
  ExpectSameInPieces(Plist("<array><string>" + std::string(5000, 'a') + "&amp;</string><!-- " +
                           std::string(3000, '-') + " --><data>" + std::string(4000, 'A') +
                           "</data><key>x</key></array>"));
  const std::string doc = Plist(
      "<dict>\n\t<key>a</key>\n\t<array>\n\t\t<integer>1</integer>\n\t\t<data>AAEC</data>\n\t</array>\n"
      "\t<key>b&amp;c</key>\n\t<string><![CDATA[x]]>&#x41;</string>\n</dict>");
  // Steps by three to keep the run short, as each cut is read with several windows and thread
  // settings.
  for (size_t cut = 0; cut <= doc.size(); cut += 3) ExpectSameInPieces(doc.substr(0, cut));
  const std::filesystem::path dir = std::filesystem::path(PLISTED_SOURCE_DIR) / "tests/data/corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    ExpectSameInPieces(ReadFile(entry.path()));
  }
}

// An indented document of many small dictionaries, as big libraries are:
// its parts are taken over, and give what one thread gives, with repeated
// keys on both sides of a part's start and errors anywhere.
TEST(XmlReaderTest, SharedReadingTakesPartsOverAndGivesWhatOneThreadGives) {
  std::string tracks;
  for (int i = 0; i < 400; ++i) {
    const std::string id = std::to_string(i);
    // The outer keys run from 0 to 149 and start again, so 0 to 99 occur three times, far apart
    // and thus likely in different parts. Each seventh dictionary also repeats its own "Name",
    // with a boolean in place of the string.
    tracks += "\t\t<key>" + std::to_string(i % 150) +
              "</key>\n\t\t<dict>\n\t\t\t<key>Name</key>\n"
              "\t\t\t<string>track " +
              id + "</string>\n\t\t\t<key>Size</key>\n\t\t\t<integer>" + id + "</integer>\n" +
              (i % 7 ? "" : "\t\t\t<key>Name</key>\n\t\t\t<true/>\n") +
              "\t\t\t<key>Items</key>\n\t\t\t<array>\n\t\t\t\t<integer>1</integer>\n"
              "\t\t\t\t<dict/>\n\t\t\t</array>\n\t\t</dict>\n";
  }
  // "Major" stands before and after the large dictionary, so the later value has to find its way
  // back to the first entry even when other threads read what lies between.
  const std::string doc = Plist(
      "<dict>\n\t<key>Major</key>\n\t<integer>1</integer>\n"
      "\t<key>Tracks</key>\n\t<dict>\n" +
      tracks +
      "\t</dict>\n"
      "\t<key>Lists</key>\n\t<array>\n\t\t<string>x</string>\n\t</array>\n"
      "\t<key>Major</key>\n\t<integer>2</integer>\n</dict>");
  std::string error;
  Holder whole(Read(doc, &error));
  ASSERT_NE(whole.get(), nullptr) << error;
  // A smaller least size allows more and smaller parts; the result must not depend on it.
  for (uint64_t least : {2000, 20000}) {
    size_t taken = 0;
    Holder got(ReadInPieces(doc, 200, 4096, &error, Shared(doc, least, &taken)));
    ASSERT_NE(got.get(), nullptr) << error;
    // Without this the test would pass even if one thread had done all the work.
    EXPECT_GE(taken, 1u) << least;
    EXPECT_EQ(Written(got.get()), Written(whole.get())) << least;
  }
  // The same without line breaks or indentation.
  std::string flatDoc;
  // Can drop these characters freely because no text in the document contains them; the space in
  // "track 1" stays.
  for (char c : doc)
    if (c != '\n' && c != '\t') flatDoc += c;
  {
    size_t taken = 0;
    Holder got(ReadInPieces(flatDoc, 200, 4096, &error, Shared(flatDoc, 2000, &taken)));
    ASSERT_NE(got.get(), nullptr) << error;
    EXPECT_GE(taken, 1u);
    Holder flatWhole(Read(flatDoc, &error));
    EXPECT_TRUE(Written(got.get()) == Written(flatWhole.get()));
  }
  // A small dictionary whose keys repeat on both sides of every part's start.
  std::string flat;
  // Ten keys used six times over: the entries k0 to k9 stay in their first places and end with the
  // values 50 to 59.
  for (int i = 0; i < 60; ++i)
    flat += "\t<key>k" + std::to_string(i % 10) + "</key>\n\t<integer>" + std::to_string(i) +
            "</integer>\n";
  const std::string small = Plist("<dict>\n" + flat + "</dict>");
  size_t taken = 0;
  Holder got(ReadInPieces(small, 200, 4096, &error, Shared(small, 300, &taken)));
  ASSERT_NE(got.get(), nullptr) << error;
  EXPECT_GE(taken, 1u);
  EXPECT_EQ(QvDictionaryGetCount(got.get()), 10);
  Holder smallWhole(Read(small, &error));
  // Checks the order and the last values, which the count alone would not show.
  EXPECT_EQ(Written(got.get()), Written(smallWhole.get()));
  // The same with CR LF line ends, and with errors in every part.
  std::string crlf;
  // Lengthens the document by one byte per line, which also moves the places where parts may
  // begin.
  for (char c : doc) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ExpectSameInPieces(crlf);
  // In turn: an unknown element, a wrong end tag, a key where a value belongs, a container left
  // open and an unknown entity. The open container is noticed only at a following tag, so the
  // error can lie behind the place that was changed.
  for (const auto& [good, bad] : std::initializer_list<std::pair<std::string, std::string>>{
           {"<integer>", "<integr>"},
           {"</dict>", "</array>"},
           {"<key>Size</key>", "<key>Size</key><key>"},
           {"<dict/>", "<dict>"},
           {"<string>track", "<string>&bad;"}}) {
    for (double at : {0.3, 0.55, 0.8}) {
      std::string broken = doc;
      // Searches from a fraction of the document onward. The wanted texts recur all through the
      // tracks, so one is found from each of the three places and the error falls into different
      // parts.
      broken.replace(broken.find(good, static_cast<size_t>(at * doc.size())), good.size(), bad);
      SCOPED_TRACE(bad + " at " + std::to_string(at));
      std::string wholeError;
      ASSERT_EQ(Read(broken, &wholeError), nullptr);
      std::string sharedError;
      Holder shared(ReadInPieces(broken, 200, 4096, &sharedError, Shared(broken, 2000)));
      EXPECT_EQ(shared.get(), nullptr);
      // Several threads may have read past the error or started behind it. The message must still
      // be the one a single thread gives, with its line counted from the start of the document.
      EXPECT_EQ(sharedError, wholeError);
    }
  }
}

TEST(XmlReaderTest, ReadErrorInPiecesFailsTheRead) {
  // The thousand spaces make the document longer than the 60-byte head and the first read of up to
  // 200 bytes together, so the reader has to ask a second time.
  const std::string text = Plist("<array>" + std::string(1000, ' ') + "<true/></array>");
  size_t calls = 0;
  const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
    if (++calls > 1) {
      // The callback reports failure as read() does, with -1 and the reason in errno.
      errno = EIO;
      return -1;
    }
    const size_t n = std::min<size_t>(capacity, 200);
    // Copying from the fixed position 60, right behind the head, is enough because only the first
    // call gets this far.
    std::memcpy(buffer, text.data() + 60, n);
    return static_cast<ssize_t>(n);
  };
  std::string error;
  // No sharing is passed in this call, so the rereader just answers that there is nothing to read.
  const XmlByteRereader never = [](uint64_t, char*, size_t) -> ssize_t { return 0; };
  QvTypeRef got =
      ReadXmlPropertyListInPieces(text.substr(0, 60), source, never, &error, nullptr, 64);
  EXPECT_EQ(got, nullptr);
  QvRelease(got);
  // The message names the system's reason and no line or column. It must be built from errno
  // before another call changes it.
  EXPECT_EQ(error, "reading the file: " + std::string(std::strerror(EIO)));
}

}  // namespace

}  // namespace plisted
