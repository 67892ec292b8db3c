// Round trips through the JSON reader and writer, against an independent
// implementation (Python's json module) and on the real-world corpus.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/json_writer.h"
#include "platform/value.h"
#include "platform/xml_reader.h"

#include "../support/plistlib_helper.h"
#include "../support/test_files.h"
#include "../support/tree_builders.h"
#include "json_test_support.h"

namespace plisted {

namespace {

using test::Arr;
using test::Bool;
using test::Dict;
using test::Double;
using test::Int;
using test::PutFile;
using test::ReadFile;
using test::ReadJson;
using test::Text;
using test::UInt;
using test::WriteJson;

// One tree told twice: make builds it through the C++ builders, and python is an expression the
// helper evaluates to the same value. Both round-trip tests use the pair, so a change to one side
// has to be made to the other.
struct Case {
  const char* name;
  QvTypeRef (*make)();
  const char* python;
};

const Case kCases[] = {
    {"non-ASCII strings",
     [] {
       // The UTF-8 sequences here are two, three and four bytes long. The last string holds U+2028
       // and U+0085, which the Python side spells as escapes.
       return Arr({Text("Gr\xc3\xbc\xc3\x9f"), Text("\xe6\x97\xa5\xe6\x9c\xac"),
                   Text("\xf0\x9f\x98\x80"), Text("\xe2\x80\xa8\xc2\x85")});
     },
     "['Gr\\u00fc\\u00df', '\\u65e5\\u672c', '\\U0001F600', '\\u2028\\x85']"},
    {"every ASCII character",
     [] {
       std::string all;
       // Starts at 0, so the string holds a NUL byte; it survives because Text passes the size
       // along instead of looking for a terminator.
       for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
       return Dict({{"k\"\\\n", Text(all)}});
     },
     "{'k\"\\\\\\n': ''.join(map(chr, range(128)))}"},
    {"integers to the ends of 64 bits",
     [] {
       // Int takes a signed value, so 2**63, the first number past its range, and 2**64 - 1 have
       // to come from UInt.
       return Arr({Int(0), Int(-1), Int(std::numeric_limits<int64_t>::min()),
                   Int(std::numeric_limits<int64_t>::max()), UInt(uint64_t{1} << 63),
                   UInt(std::numeric_limits<uint64_t>::max())});
     },
     "[0, -1, -2**63, 2**63 - 1, 2**63, 2**64 - 1]"},
    {"reals",
     [] {
       // Several of these sit on either side of the points where Python changes notation: 1e15 and
       // 0.0001 are written out in full, 1e16 and 1e-05 with an exponent. Whole values such as 1
       // and 100 must keep their ".0", or they would read back as integers.
       return Arr({Double(0.1), Double(-2.5), Double(1e300), Double(5e-324), Double(1.0 / 3),
                   Double(123456789.125), Double(1e16), Double(1e15), Double(1e-5), Double(0.0001),
                   Double(-0.0), Double(9007199254740992.0),
                   Double(std::numeric_limits<double>::max()), Double(1), Double(100),
                   Double(-1.5e-7)});
     },
     "[0.1, -2.5, 1e300, 5e-324, 1/3, 123456789.125, 1e16, 1e15, 1e-05, 0.0001, -0.0, 2.0**53,"
     " 1.7976931348623157e308, 1.0, 100.0, -1.5e-07]"},
    {"nesting, booleans and empty containers",
     [] {
       return Dict({{"z", Arr({Dict({{"k\xc3\xa9y", Bool(true)}}), Arr({}), Dict({})})},
                    {"a", Bool(false)},
                    {"<&>", Dict({{"", Text("empty key")}})}});
     },
     "{'z': [{'k\\u00e9y': True}, [], {}], 'a': False, '<&>': {'': 'empty key'}}"},
    {"dictionary order as it stands",
     [] {
       // The keys are deliberately out of alphabetical order, so sorted output would fail the byte
       // comparison.
       return Dict({{"z", Int(1)}, {"a", Int(2)}, {"m", Int(3)}});
     },
     "{'z': 1, 'a': 2, 'm': 3}"},
    {"forty levels",
     [] {
       QvTypeRef node = Dict({{"k", Int(1)}});
       // Each pass wraps the tree so far in a new array beside the pass number: first [{"k": 1},
       // 0], at the end [..., 39]. The reduce call in the Python expression nests in the same
       // order.
       for (int i = 0; i < 40; ++i) node = Arr({node, Int(i)});
       return node;
     },
     "__import__('functools').reduce(lambda v, i: [v, i], range(40), {'k': 1})"},
    {"a string root", [] { return Text("alone"); }, "'alone'"},
    {"an integer root", [] { return Int(42); }, "42"},
    {"a real root", [] { return Double(2.5); }, "2.5"},
    {"a boolean root", [] { return Bool(true); }, "True"},
    {"an empty dictionary root", [] { return Dict({}); }, "{}"},
    {"an empty array root", [] { return Arr({}); }, "[]"},
};

// Gives the tests two fixed paths for trading files with the Python helper. Each case overwrites
// what the one before left there.
class JsonPythonTest : public test::PlistlibHelperTest {
 protected:
  std::string Doc() const { return File("doc.json"); }
  std::string Expr() const { return File("expr.py"); }
};

// Python writes, we read the tree it means and write Python's text again,
// byte for byte (order, spacing and the spelling of every number included).
TEST_F(JsonPythonTest, WeReadWhatPythonWritesAndWriteItTheSame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PutFile(Expr(), c.python);
    // Success prints nothing. The assertion has to stop the test here, or the read below could
    // pick up the document of an earlier case.
    ASSERT_EQ(Helper("json-write '" + Expr() + "' '" + Doc() + "'"), "");
    const std::string text = ReadFile(Doc());
    std::string error;
    Holder got(ReadJson(text, &error));
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(c.make());
    // Compared with a tree built without the reader, because a reader and a writer that err in
    // matching ways would still reproduce the text.
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
    EXPECT_EQ(WriteJson(got.get()), text);
  }
}

// We write, Python reads the same values, types included (an int stays an
// int, a float a float).
TEST_F(JsonPythonTest, PythonReadsWhatWeWriteEqual) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    PutFile(Doc(), WriteJson(value.get()));
    PutFile(Expr(), c.python);
    EXPECT_EQ(Helper("json-check '" + Doc() + "' '" + Expr() + "'"), "equal\n");
  }
}

// Takes the dates and data out of a tree read from XML, at every depth.
void RemoveDatesAndData(QvTypeRef root) {
  // Tests children, which can be taken out of their parent. A root that is itself a date or data
  // has no parent here and is left as it is.
  const auto unwritable = [](QvTypeRef v) {
    return QvGetTypeID(v) == QvDateGetTypeID() || QvGetTypeID(v) == QvDataGetTypeID();
  };
  // A list of nodes still to visit takes the place of recursion. Its pointers are borrowed from
  // the tree, and they stay valid because a value that gets removed is never put on the list.
  std::vector<QvTypeRef> todo{root};
  while (!todo.empty()) {
    QvTypeRef node = todo.back();
    todo.pop_back();
    if (QvGetTypeID(node) == QvArrayGetTypeID()) {
      // Runs from the end so that a removal shifts only elements already seen. Going forward over
      // [date, data, 1], removing index 0 would move the data to index 0 and the loop would step
      // past it.
      for (QvIndex i = QvArrayGetCount(node); i-- > 0;) {
        QvTypeRef child = QvArrayGetValueAtIndex(node, i);
        if (unwritable(child)) {
          QvArrayRemoveValueAtIndex(node, i);
        } else {
          todo.push_back(child);
        }
      }
    } else if (QvGetTypeID(node) == QvDictionaryGetTypeID()) {
      std::vector<QvTypeRef> keys(static_cast<size_t>(QvDictionaryGetCount(node)));
      std::vector<QvTypeRef> values(keys.size());
      // Keys and values are copied out first, so removing entries below does not disturb the walk
      // over them.
      QvDictionaryGetKeysAndValues(node, keys.data(), values.data());
      for (size_t i = 0; i < keys.size(); ++i) {
        if (unwritable(values[i])) {
          QvDictionaryRemoveValue(node, keys[i]);
        } else {
          todo.push_back(values[i]);
        }
      }
    }
  }
}

// Every corpus tree, its dates and data taken out (the writer refuses them,
// naming where they are), is written as Python writes it and reads back
// equal.
TEST_F(JsonPythonTest, EveryCorpusTreeWithoutDatesAndDataRoundTrips) {
  const std::vector<std::string> paths = test::CorpusPaths();
  // Without this, a corpus that could not be found would let the test pass with no file looked at.
  ASSERT_FALSE(paths.empty());
  size_t refused = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string xml = ReadFile(path);
    std::string error;
    Holder tree(
        ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error));
    ASSERT_NE(tree.get(), nullptr) << error;
    if (!CheckJsonWritable(tree.get(), &error)) {
      ++refused;
      // A prefix test: rfind from position 0 can match only at the start. A refusal for another
      // reason, such as an infinite real, fails here.
      EXPECT_TRUE(error.rfind("the date at :", 0) == 0 || error.rfind("the data at :", 0) == 0)
          << error;
      // Changes the tree in place, so the comparisons below are against the reduced tree.
      // WriteJson fails the test if anything unwritable is left.
      RemoveDatesAndData(tree.get());
    }
    const std::string json = WriteJson(tree.get());
    Holder back(ReadJson(json, &error));
    ASSERT_NE(back.get(), nullptr) << error;
    EXPECT_TRUE(ValuesEqual(back.get(), tree.get()));
    EXPECT_EQ(WriteJson(back.get()), json);
    // The helper starts from the original file, not from our reduced tree, so it has to leave out
    // the same values for the texts to match.
    ASSERT_EQ(Helper("json-from-plist '" + path + "' '" + Doc() + "'"), "");
    EXPECT_EQ(json, ReadFile(Doc()));
  }
  // Keeps the removal path exercised: if no tree were refused, the checks inside the branch above
  // would never have run.
  EXPECT_GT(refused, 0u) << "no corpus file holds a date or data any more";
}

}  // namespace

}  // namespace plisted
