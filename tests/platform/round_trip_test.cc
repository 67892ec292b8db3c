// Round trips through the XML reader and writer, on the real-world corpus and
// against an independent implementation of the format (Python's plistlib).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/property_list.h"
#include "platform/value.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

const std::string kCorpus = PLISTED_SOURCE_DIR "/tests/data/corpus";
const std::string kHelper = PLISTED_SOURCE_DIR "/tests/platform/plistlib_helper.py";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The text's root, and its prologue into *document when given.
QvTypeRef Read(const std::string& text, std::string* error, Document* document = nullptr) {
  return ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error,
                             document ? &document->prologue : nullptr);
}

std::string Write(QvTypeRef root, const Document* document = nullptr) {
  std::string out;
  EXPECT_TRUE(WriteXmlPropertyList(root, &out, document));
  return out;
}

// Corpus files in the layout our writer produces: read and written without
// change they must come back byte for byte. The others have spaces for tabs,
// comments, CDATA sections, character references where none is needed,
// reals in long form, base64 in longer lines or no final newline.
const std::set<std::string> kCommonLayout = {
    "json-tmbundle__JSON.tmLanguage",
    "json-tmbundle__Reformat-Document-Selection.tmCommand",
    "markdown-tmbundle__Markdown.tmLanguage",
    "netnewswire__GlobalKeyboardShortcuts.plist",
    "nvalt__zh_CN-ErrorStrings.plist",
    "powershell-editorsyntax__PowerShellSyntax.tmLanguage",
    "ruby-tmbundle__Gemfile.tmLanguage",
    "sublimepackages__Cpp-Symbol-List-Indent-Class-Methods.tmPreferences",
    "tunnelblick__net.tunnelblick.tunnelblick.tunnelblickd.plist",
    "tunnelblick__openvpn-Description.plist",
    "whisky__Info.plist",
};

TEST(RoundTripTest, EveryCorpusFileReadsBackEqualAndCommonLayoutByteForByte) {
  DIR* dir = opendir(kCorpus.c_str());
  ASSERT_NE(dir, nullptr) << kCorpus;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  ASSERT_FALSE(names.empty());
  size_t identical = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string original = ReadFile(kCorpus + "/" + name);
    std::string error;
    Document document;
    Holder first(Read(original, &error, &document));
    ASSERT_NE(first.get(), nullptr) << error;
    const std::string written = Write(first.get(), &document);
    Document again;
    Holder second(Read(written, &error, &again));
    ASSERT_NE(second.get(), nullptr) << error;
    EXPECT_TRUE(ValuesEqual(first.get(), second.get()));
    // Writing what was read back changes nothing more.
    EXPECT_EQ(Write(second.get(), &again), written);
    if (kCommonLayout.count(name)) {
      EXPECT_EQ(written, original);
      ++identical;
    } else {
      EXPECT_NE(written, original) << "in the common layout: list it as such";
    }
  }
  EXPECT_EQ(identical, kCommonLayout.size()) << "a listed file is missing from the corpus";
}

TEST(RoundTripTest, EveryByteOfAStringReadsBack) {
  // Control characters (a binary file may hold any) go out as character
  // references and come back as they were; so do the markup characters.
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\r\n\xc3\xa9\xf0\x9f\x98\x80";
  Holder array(QvArrayCreateMutable(0));
  Holder text(StringFromBytes(all.data(), all.size()));
  ASSERT_NE(text.get(), nullptr);
  QvArrayAppendValue(array.get(), text.get());
  Holder dict(QvDictionaryCreateMutable(0));
  QvDictionaryAddValue(dict.get(), text.get(), array.get());
  std::string error;
  Holder back(Read(Write(dict.get()), &error));
  ASSERT_NE(back.get(), nullptr) << error;
  EXPECT_TRUE(ValuesEqual(back.get(), dict.get()));
}

// Builders: each returns an owned value; containers take over their children.
QvTypeRef S(std::string text) { return StringFromBytes(text.data(), text.size()); }
QvTypeRef I(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef R(double v) { return QvNumberCreate(kQvNumberFloat64Type, &v); }
QvTypeRef F(float v) { return QvNumberCreate(kQvNumberFloat32Type, &v); }
QvTypeRef T(QvAbsoluteTime at) { return QvDateCreate(at); }
using test::Dict;
using test::PatternData;
using test::PyPatternData;
QvTypeRef A(std::initializer_list<QvTypeRef> items) { return test::Arr(items); }

enum Ways { kBoth, kToPlistlibOnly };

struct Case {
  const char* name;
  QvTypeRef (*make)();
  std::string python;
  Ways ways;
  // When plistlib writes the value, our writer gives the very same text.
  bool sameText;
};

const Case kCases[] = {
    {"non-ASCII strings",
     [] {
       return A({S("Gr\xc3\xbc\xc3\x9f"), S("\xe6\x97\xa5\xe6\x9c\xac"), S("\xf0\x9f\x98\x80")});
     },
     "['Gr\\u00fc\\u00df', '\\u65e5\\u672c', '\\U0001F600']", kBoth, true},
    {"markup and white space in strings",
     [] {
       return A({S("a<b>&c ]]> \"q\" 'a'"), S(""), S("  \t "), S("line\nnext")});
     },
     "['a<b>&c ]]> \"q\" \\'a\\'', '', '  \\t ', 'line\\nnext']", kBoth, true},
    {"carriage return kept as a reference", [] { return S("a\r\nb\rc"); }, "'a\\r\\nb\\rc'",
     kToPlistlibOnly, false},
    {"integers to the ends of the range",
     [] {
       return A({I(0), I(-1), I(std::numeric_limits<int64_t>::min()),
                 I(std::numeric_limits<int64_t>::max()), U(uint64_t{1} << 63),
                 U(std::numeric_limits<uint64_t>::max())});
     },
     "[0, -1, -2**63, 2**63 - 1, 2**63, 2**64 - 1]", kBoth, true},
    {"reals",
     [] {
       return A({R(0.1), R(-2.5), R(1e300), R(5e-324), R(1.0 / 3), R(123456789.125),
                 R(std::numeric_limits<double>::infinity()),
                 R(-std::numeric_limits<double>::infinity())});
     },
     "[0.1, -2.5, 1e300, 5e-324, 1/3, 123456789.125, float('inf'), float('-inf')]", kBoth, false},
    {"a 32-bit real reads as its shortest text",
     [] {
       return A({F(0.1f), F(3.4e38f)});
     },
     "[0.1, 3.4e38]", kToPlistlibOnly, false},
    {"dates",
     [] {
       return A({T(730902896.0), T(-63113904000.0), T(252423993599.0), T(-992490140.0)});
     },
     "[datetime.datetime(2024, 2, 29, 12, 34, 56), datetime.datetime(1, 1, 1),"
     " datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(1969, 7, 20, 20, 17, 40)]",
     kBoth, true},
    {"data of several lengths",
     [] {
       return Dict({{"0", PatternData(0)},
                    {"1", PatternData(1)},
                    {"2", PatternData(2)},
                    {"3", PatternData(3)},
                    {"51", PatternData(51)},
                    {"52", PatternData(52)},
                    {"deep", A({A({A({PatternData(1000)})})})}});
     },
     "{'0': b'', '1': " + PyPatternData(1) + ", '2': " + PyPatternData(2) +
         ", '3': " + PyPatternData(3) + ", '51': " + PyPatternData(51) +
         ", '52': " + PyPatternData(52) + ", 'deep': [[[" + PyPatternData(1000) + "]]]}",
     kBoth, true},
    {"nesting, booleans and empty containers",
     [] {
       return Dict({{"z", A({Dict({{"k\xc3\xa9y", QvRetain(kQvBooleanTrue)}}), A({}), Dict({})})},
                    {"a", QvRetain(kQvBooleanFalse)},
                    {"<&>", Dict({{"", S("empty key")}})}});
     },
     "{'z': [{'k\\u00e9y': True}, [], {}], 'a': False, '<&>': {'': 'empty key'}}", kBoth, true},
    {"a leaf as the root", [] { return S("alone"); }, "'alone'", kBoth, true},
    {"an empty dictionary as the root", [] { return Dict({}); }, "{}", kBoth, true},
};

TEST(RoundTripTest, OurOwnSpellingsReadBack) {
  // The values plistlib cannot carry: the ends of the date range, NaN,
  // negative zero and 32-bit reals.
  Holder values(
      A({T(315569520000.0), T(-63177062400.0), T(-0.25), R(-0.0),
         R(std::numeric_limits<double>::infinity()), F(-std::numeric_limits<float>::infinity()),
         F(0.1f), R(4.9406564584124654e-324), R(std::numeric_limits<double>::quiet_NaN())}));
  std::string error;
  Holder back(Read(Write(values.get()), &error));
  ASSERT_NE(back.get(), nullptr) << error;
  ASSERT_EQ(QvArrayGetCount(back.get()), QvArrayGetCount(values.get()));
  const QvIndex last = QvArrayGetCount(values.get()) - 1;
  for (QvIndex i = 0; i < last; ++i) {
    SCOPED_TRACE(i);
    QvTypeRef got = QvArrayGetValueAtIndex(back.get(), i);
    QvTypeRef want = QvArrayGetValueAtIndex(values.get(), i);
    if (QvGetTypeID(want) == QvDateGetTypeID()) {
      // Whole seconds only: the fraction goes toward minus infinity.
      EXPECT_EQ(QvDateGetAbsoluteTime(got), std::floor(QvDateGetAbsoluteTime(want)));
      continue;
    }
    double g = 0, w = 0;
    QvNumberGetValue(got, kQvNumberFloat64Type, &g);
    QvNumberGetValue(want, kQvNumberFloat64Type, &w);
    if (QvNumberGetType(want) == kQvNumberFloat32Type) {
      EXPECT_EQ(static_cast<float>(g), static_cast<float>(w));
    } else {
      EXPECT_EQ(g, w);
      EXPECT_EQ(std::signbit(g), std::signbit(w));
    }
  }
  double nan = 0;
  QvNumberGetValue(QvArrayGetValueAtIndex(back.get(), last), kQvNumberFloat64Type, &nan);
  EXPECT_TRUE(std::isnan(nan));
}

class PlistlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plisted_round_trip_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* f : {"/doc.plist", "/expr.py"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  // Runs the helper; returns its standard output, "failed" when it failed.
  std::string Helper(const std::string& args) {
    const std::string cmd = "python3 '" + kHelper + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : "failed: " + out;
  }
  std::string dir_;
};

TEST_F(PlistlibTest, PlistlibReadsWhatWeWriteEqual) {
  const std::string doc = dir_ + "/doc.plist", expr = dir_ + "/expr.py";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    PutFile(doc, Write(value.get()));
    PutFile(expr, c.python);
    EXPECT_EQ(Helper("check '" + doc + "' '" + expr + "'"), "equal\n");
  }
}

TEST_F(PlistlibTest, WeReadWhatPlistlibWritesEqual) {
  const std::string doc = dir_ + "/doc.plist", expr = dir_ + "/expr.py";
  for (const Case& c : kCases) {
    if (c.ways != kBoth) continue;
    SCOPED_TRACE(c.name);
    PutFile(expr, c.python);
    ASSERT_EQ(Helper("write '" + expr + "' '" + doc + "'"), "");
    const std::string text = ReadFile(doc);
    std::string error;
    Document document;
    Holder got(Read(text, &error, &document));
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(c.make());
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
    // plistlib writes the same layout; only its spelling of reals differs.
    if (c.sameText) {
      EXPECT_EQ(Write(got.get(), &document), text);
    }
  }
}

}  // namespace

}  // namespace plisted
