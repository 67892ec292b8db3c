/*
 * Checks the XML property list writer by comparing its output, byte for byte, with expected text.
 * Small builders make owned values, a Holder owns the root of each tree, and the tree goes through
 * the writer either into one string or piece by piece into a sink. The one-string output then
 * serves as the reference for the piecewise form and for documents with some children left out.
 * Other tests cover values that must be refused, sinks that stop the writer, and very deep
 * nesting.
 */
#include "platform/xml_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"

#include "../support/writer_trees.h"

namespace plisted {

namespace {

// Builders: each returns an owned value; containers take over their children.
QvTypeRef S(const char* text) { return StringFromBytes(text, std::strlen(text)); }
// Takes the length from the string, so a NUL byte can be part of the value; S ends at the first
// NUL.
QvTypeRef SB(std::string bytes) { return StringFromBytes(bytes.data(), bytes.size()); }
QvTypeRef I(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef R(double v) { return QvNumberCreate(kQvNumberFloat64Type, &v); }
// Stays a float32 so the writer can pick the shortest digits for that type: 0.1f is expected as
// 0.1, where the same value widened to double would need 0.10000000149011612.
QvTypeRef F(float v) { return QvNumberCreate(kQvNumberFloat32Type, &v); }
QvTypeRef T(QvAbsoluteTime at) { return QvDateCreate(at); }
// The bytes count up from 0, so four of them are 00 01 02 03, which is AAECAw== in base64.
QvTypeRef Bytes(size_t n) { return test::CountingBytes(n); }
using test::BigTree;
using test::Dict;
QvTypeRef A(std::initializer_list<QvTypeRef> items) { return test::Arr(items); }

// The body must bring its own final newline, because the closing plist tag is appended directly to
// it.
std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "</plist>\n";
}

// A failed write is recorded by EXPECT_TRUE but does not end the test, so the caller still gets
// whatever text was made. Tests that expect a refusal call the writer directly instead.
std::string Write(QvTypeRef root, const Document* document = nullptr) {
  std::string out;
  EXPECT_TRUE(WriteXmlPropertyList(root, &out, document));
  return out;
}

// The pieces a writer hands to its sink, joined; false as the writer gives it.
bool WriteInPieces(QvTypeRef root, std::string* out, const Document* document = nullptr,
                   int* pieces = nullptr) {
  return WriteXmlPropertyListInPieces(
      root,
      [&](std::string_view piece) {
        // The writer must never hand over an empty piece; this holds for each test that goes
        // through this helper.
        EXPECT_FALSE(piece.empty());
        if (pieces) ++*pieces;
        out->append(piece);
        return true;
      },
      document);
}

// make is a plain function pointer, so its lambda can capture nothing, and the value is built only
// when the case runs, not when the table is initialised.
struct Case {
  const char* name;
  QvTypeRef (*make)();
  const char* body;
};

// Dates round down to the second, so -0.5 falls in 23:59:59 of the day before the reference. Years
// count through zero: year -1 starts 63158400 seconds before year 1, which is 731 days, 365 for
// year -1 and 366 for year 0. The shared booleans are retained because the Holder that receives
// them gives up one reference.
const Case kCases[] = {
    {"true", [] { return QvRetain(kQvBooleanTrue); }, "<true/>\n"},
    {"false", [] { return QvRetain(kQvBooleanFalse); }, "<false/>\n"},
    {"empty string", [] { return S(""); }, "<string></string>\n"},
    {"markup escaped", [] { return S("a&b<c>d\"e'f"); },
     "<string>a&amp;b&lt;c&gt;d\"e'f</string>\n"},
    {"controls as references, tab and newline kept",
     [] { return SB(std::string("\t\n\r\x01\x1f", 5) + std::string(1, '\0') + "\x7f"); },
     "<string>\t\n&#13;&#1;&#31;&#0;\x7f</string>\n"},
    {"non-ASCII as is", [] { return S("Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xf0\x9f\x98\x80"); },
     "<string>Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xf0\x9f\x98\x80</string>\n"},
    {"int zero", [] { return I(0); }, "<integer>0</integer>\n"},
    {"int min", [] { return I(std::numeric_limits<int64_t>::min()); },
     "<integer>-9223372036854775808</integer>\n"},
    {"uint64 max", [] { return U(std::numeric_limits<uint64_t>::max()); },
     "<integer>18446744073709551615</integer>\n"},
    {"real shortest", [] { return R(0.1); }, "<real>0.1</real>\n"},
    {"real whole", [] { return R(1.0); }, "<real>1</real>\n"},
    {"real tiny", [] { return R(5e-324); }, "<real>5e-324</real>\n"},
    {"real big", [] { return R(1e300); }, "<real>1e+300</real>\n"},
    {"real negative zero", [] { return R(-0.0); }, "<real>-0</real>\n"},
    {"real long", [] { return R(0.59999999999999998); }, "<real>0.6</real>\n"},
    {"float32 as float32", [] { return F(0.1f); }, "<real>0.1</real>\n"},
    {"float32 third", [] { return F(1.0f / 3.0f); }, "<real>0.33333334</real>\n"},
    {"+inf", [] { return R(std::numeric_limits<double>::infinity()); }, "<real>+infinity</real>\n"},
    {"-inf", [] { return F(-std::numeric_limits<float>::infinity()); }, "<real>-infinity</real>\n"},
    {"nan", [] { return R(std::nan("")); }, "<real>nan</real>\n"},
    {"date reference", [] { return T(0); }, "<date>2001-01-01T00:00:00Z</date>\n"},
    {"date fraction dropped down", [] { return T(-0.5); }, "<date>2000-12-31T23:59:59Z</date>\n"},
    {"date modern", [] { return T(757382400.75); }, "<date>2025-01-01T00:00:00Z</date>\n"},
    {"date year 1", [] { return T(-63113904000.0); }, "<date>0001-01-01T00:00:00Z</date>\n"},
    {"date year 12001", [] { return T(315569520000.0); }, "<date>12001-01-01T00:00:00Z</date>\n"},
    {"date year -1", [] { return T(-63177062400.0); }, "<date>-0001-01-01T00:00:00Z</date>\n"},
    {"empty data", [] { return Bytes(0); }, "<data>\n</data>\n"},
    {"data one line with padding", [] { return Bytes(4); }, "<data>\nAAECAw==\n</data>\n"},
    {"data two lines at the root, 76 wide", [] { return Bytes(60); },
     "<data>\n"
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
     "OTo7\n"
     "</data>\n"},
    {"data at depth 1, 68 wide",
     [] {
       // One level of indentation takes 8 from the root's 76 characters, leaving 68, which hold 51
       // bytes. The 100 bytes split into 51 and 49, and the 49 pad out to 68 characters again. At
       // depth 9 the same subtraction would leave 4, but the next case expects 16, or 12 bytes a
       // line.
       return Dict({{"k", Bytes(100)}});
     },
     "<dict>\n\t<key>k</key>\n\t<data>\n"
     "\tAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
     "\tMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==\n"
     "\t</data>\n</dict>\n"},
    {"data at depth 9, 16 wide",
     [] { return A({A({A({A({A({A({A({A({A({Bytes(20)})})})})})})})})}); },
     "<array>\n\t<array>\n\t\t<array>\n\t\t\t<array>\n\t\t\t\t<array>\n\t\t\t\t\t<array>\n"
     "\t\t\t\t\t\t<array>\n\t\t\t\t\t\t\t<array>\n\t\t\t\t\t\t\t\t<array>\n"
     "\t\t\t\t\t\t\t\t\t<data>\n\t\t\t\t\t\t\t\t\tAAECAwQFBgcICQoL\n"
     "\t\t\t\t\t\t\t\t\tDA0ODxAREhM=\n\t\t\t\t\t\t\t\t\t</data>\n"
     "\t\t\t\t\t\t\t\t</array>\n\t\t\t\t\t\t\t</array>\n\t\t\t\t\t\t</array>\n"
     "\t\t\t\t\t</array>\n\t\t\t\t</array>\n\t\t\t</array>\n\t\t</array>\n\t</array>\n"
     "</array>\n"},
    {"empty containers",
     [] {
       // Empty containers collapse to a single tag, unlike the empty string and empty data, which
       // keep an opening and a closing tag.
       return A({A({}), Dict({})});
     },
     "<array>\n\t<array/>\n\t<dict/>\n</array>\n"},
    {"nesting, keys escaped, order kept",
     [] {
       // The keys are given as z, a, m so that a writer that sorted them would fail here.
       return Dict({{"z<&>", I(1)}, {"a", A({S("x"), QvRetain(kQvBooleanTrue)})}, {"m", Dict({})}});
     },
     "<dict>\n\t<key>z&lt;&amp;&gt;</key>\n\t<integer>1</integer>\n\t<key>a</key>\n\t<array>\n"
     "\t\t<string>x</string>\n\t\t<true/>\n\t</array>\n\t<key>m</key>\n\t<dict/>\n</dict>\n"},
};

TEST(XmlWriterTest, WritesEachKindInTheCommonLayout) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder v(c.make());
    // Ends the test on a value that could not be built, before a null reaches the writer.
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(Write(v.get()), Doc(c.body));
  }
}

TEST(XmlWriterTest, RemovedKeysLeaveNoTraceAndNewKeysGoLast) {
  Holder d(Dict({{"a", I(1)}, {"b", I(2)}, {"c", I(3)}}));
  Holder b(S("b"));
  QvDictionaryRemoveValue(d.get(), b.get());
  // Key and value stay owned by these Holders, unlike the children given to Dict, which the
  // container takes over.
  Holder n(S("n"));
  Holder zero(I(0));
  QvDictionaryAddValue(d.get(), n.get(), zero.get());
  EXPECT_EQ(Write(d.get()),
            Doc("<dict>\n\t<key>a</key>\n\t<integer>1</integer>\n\t<key>c</key>\n"
                "\t<integer>3</integer>\n\t<key>n</key>\n\t<integer>0</integer>\n</dict>\n"));
}

// The document's prologue stands in for the plain declaration; a document
// without one (a new one) gets the plain declaration.
TEST(XmlWriterTest, WritesTheDocumentsPrologue) {
  Document document;
  document.prologue =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist SYSTEM \"x.dtd\">\n";
  // The prologue covers everything before the plist tag, so the expected body starts at that tag
  // and Doc cannot be used.
  const std::string body = "<plist version=\"1.0\">\n<true/>\n</plist>\n";
  EXPECT_EQ(Write(kQvBooleanTrue, &document), document.prologue + body);
  std::string pieces;
  ASSERT_TRUE(WriteInPieces(kQvBooleanTrue, &pieces, &document));
  EXPECT_EQ(pieces, document.prologue + body);
  EXPECT_EQ(Write(kQvBooleanTrue, nullptr), Doc("<true/>\n"));
  const Document fresh;
  EXPECT_EQ(Write(kQvBooleanTrue, &fresh), Doc("<true/>\n"));
}

TEST(XmlWriterTest, RefusesWhatCannotBeWritten) {
  struct Bad {
    const char* name;
    QvTypeRef (*make)();
  };
  const Bad bad[] = {
      {"date NaN", [] { return T(std::nan("")); }},
      {"date beyond the calendar",
       [] {
         // The bad date sits two containers down, so the failure has to travel up through both to
         // the return value.
         return Dict({{"k", A({T(1e300)})}});
       }},
      {"a file locator in the tree",
       [] {
         return A({I(1), OpaqueCreate(QvURLGetTypeID(), nullptr, nullptr)});
       }},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    Holder v(c.make());
    std::string out;
    // Only the result is checked; what a refused write leaves in out is not fixed by this test.
    EXPECT_FALSE(WriteXmlPropertyList(v.get(), &out));
  }
  std::string out;
  EXPECT_FALSE(WriteXmlPropertyList(nullptr, &out));
}

TEST(XmlWriterTest, InPiecesGivesTheSameText) {
  Holder root(BigTree());
  const std::string whole = Write(root.get());
  std::string joined;
  int pieces = 0;
  ASSERT_TRUE(WriteInPieces(root.get(), &joined, nullptr, &pieces));
  // Makes sure the tree is large enough to be split, as a single piece would make the comparison
  // below prove little.
  EXPECT_GT(pieces, 3);
  EXPECT_EQ(joined, whole);
}

TEST(XmlWriterTest, InPiecesStopsWhenTheSinkRefuses) {
  Holder root(BigTree());
  int calls = 0;
  EXPECT_FALSE(WriteXmlPropertyListInPieces(root.get(), [&](std::string_view) {
    ++calls;
    return false;
  }));
  // One refusal is final: the sink must not be called again, not even to flush the remaining text.
  EXPECT_EQ(calls, 1);
  // A value that cannot be written fails this form too.
  Holder bad(A({T(std::nan(""))}));
  std::string out;
  EXPECT_FALSE(WriteInPieces(bad.get(), &out));
}

// Children left out of a document are exactly the lines the children's
// writer makes for them, wherever the cut falls: the document's text before
// them, then theirs, then the rest is the whole.
TEST(XmlWriterTest, ChildrenLeftOutAreWhatTheChildrensWriterMakes) {
  Holder tracks(Dict({{"a", I(1)}, {"b", Dict({{"x", S("y")}})}, {"c", A({I(2)})}, {"d", I(3)}}));
  // The array takes over one reference, so tracks is retained to keep its own Holder valid; the
  // same object is later named as the container to cut.
  Holder root(A({S("before"), QvRetain(tracks.get()), S("after")}));
  const std::string whole = Write(root.get());
  const QvIndex slots = DictionarySlotCount(tracks.get());
  // Runs up to and including slots. At 0 all children are left out; at slots none are, the
  // children's text is empty, and reached must still be called.
  for (QvIndex from = 0; from <= slots; ++from) {
    SCOPED_TRACE(from);
    std::string text;
    size_t cut = std::string::npos;
    XmlLeftOut leftOut;
    leftOut.container = tracks.get();
    // tracks lies directly in the root array, so its depth is 1 and its keys stand behind two
    // tabs. The children's writer below gets the same depth, or its indentation would not match.
    leftOut.depth = 1;
    leftOut.from = from;
    leftOut.reached = [&] {
      EXPECT_EQ(cut, std::string::npos) << "reached once";
      // The cut is right only if the writer has already passed all earlier text to the sink by the
      // time it calls reached. The value npos marks that this has not happened yet.
      cut = text.size();
      return true;
    };
    const PieceSink sink = [&](std::string_view piece) {
      text.append(piece);
      return true;
    };
    // A piece size of 16 bytes makes piece boundaries fall in many places around the cut.
    ASSERT_TRUE(WriteXmlPropertyListInPieces(root.get(), sink, nullptr, 16, &leftOut));
    ASSERT_NE(cut, std::string::npos);
    std::string children;
    ASSERT_TRUE(WriteXmlChildrenInPieces(
        tracks.get(), from, slots, 1,
        [&](std::string_view piece) {
          children.append(piece);
          return true;
        },
        16));
    EXPECT_EQ(text.substr(0, cut) + children + text.substr(cut), whole);
  }
  // A writer told to stop there stops.
  XmlLeftOut stop;
  stop.container = tracks.get();
  stop.depth = 1;
  stop.reached = [] { return false; };
  std::string out;
  EXPECT_FALSE(WriteXmlPropertyListInPieces(
      root.get(),
      [&](std::string_view piece) {
        out.append(piece);
        return true;
      },
      nullptr, kXmlPieceBytes, &stop));
  // Text before the cut is still delivered, but nothing follows it, not even closing tags.
  EXPECT_EQ(out, whole.substr(0, whole.find("		<key>a</key>")));
}

// How a character is written does not depend on where it stands in the text:
// every ASCII byte and a multi-byte character at every position of texts up to
// a few words long, alone and after a tab or a newline at the start (bytes
// that are kept as they are, though they sit among those that are not).
TEST(XmlWriterTest, EscapesEachCharacterWhereverItStands) {
  // States the escaping rule apart from the writer: a carriage return becomes &#13;, while tab,
  // newline, 0x7f and multi-byte characters stay as they are.
  const auto written = [](const std::string& c) -> std::string {
    if (c.size() > 1) return c;
    const unsigned char b = static_cast<unsigned char>(c[0]);
    if (b == '&') return "&amp;";
    if (b == '<') return "&lt;";
    if (b == '>') return "&gt;";
    if (b < 0x20 && b != '\t' && b != '\n') return "&#" + std::to_string(b) + ";";
    return c;
  };
  std::vector<std::string> characters = {"\xc3\xa9", "\xe6\x9d\xb1"};
  for (int b = 0; b < 0x80; ++b) characters.push_back(std::string(1, static_cast<char>(b)));
  int failures = 0;
  for (const char* lead : {"", "\t", "\n"}) {
    for (size_t length = 1; length <= 19; ++length) {
      // The limit is checked once per position, so a position under way still tries all 130
      // characters and may report more than five failures.
      for (size_t at = 0; at < length && failures < 5; ++at) {
        for (const std::string& c : characters) {
          std::string before(at, 'x');
          // Overwrites the first x rather than inserting, which keeps the length: at 3 with a tab
          // gives a tab and two x. At position 0 there is no room for a lead, and an empty lead
          // changes nothing.
          if (at > 0) before.replace(0, std::strlen(lead), lead);
          const std::string after(length - at - 1, 'y');
          Holder text(SB(before + c + after));
          const std::string want = Doc("<string>" + before + written(c) + after + "</string>\n");
          if (Write(text.get()) == want) continue;
          ADD_FAILURE() << "character " << static_cast<int>(static_cast<unsigned char>(c[0]))
                        << " at " << at << " of " << length << " after '" << lead << "'";
          ++failures;
        }
      }
    }
  }
}

TEST(XmlWriterTest, WritesAMillionLevelsWithCappedIndentation) {
  constexpr size_t kDepth = 1000000;
  QvTypeRef inner = QvArrayCreateMutable(0);
  // Each pass wraps the previous array, which the new one takes over, so starting at 1 gives
  // exactly kDepth arrays with the empty one innermost.
  for (size_t i = 1; i < kDepth; ++i) inner = A({inner});
  Holder root(inner);
  std::string out;
  ASSERT_TRUE(WriteXmlPropertyList(root.get(), &out));
  // Every level but the innermost opens and closes on lines of its own.
  size_t expected = Doc("").size() + kXmlMaxIndent + std::string("<array/>\n").size();
  // Covers depths 0 to kDepth - 2; the innermost array is already counted above as one
  // self-closing line. Each level pays its indentation twice: at depth 2 that is 4 tabs plus 17
  // characters, 21 in all.
  for (size_t d = 0; d + 1 < kDepth; ++d) {
    const size_t indent = d < kXmlMaxIndent ? d : kXmlMaxIndent;
    expected += 2 * indent + std::string("<array>\n</array>\n").size();
  }
  EXPECT_EQ(out.size(), expected);
  const std::string tabs(kXmlMaxIndent, '\t');
  // Past the cap, parent and child share the same indentation, so the innermost array and its
  // parent's closing tag line up. The next check rules out any longer run of tabs.
  EXPECT_NE(out.find("\n" + tabs + "<array/>\n" + tabs + "</array>\n"), std::string::npos);
  EXPECT_EQ(out.find(tabs + "\t"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 18), "</array>\n</plist>\n");
}

}  // namespace

}  // namespace plisted
