/*
 * Checks the JSON writer's text, its refusals and its delivery in pieces, from single values to an
 * array nested 200,000 deep. The tables pair a function that builds a tree with the exact text or
 * error expected, and a Holder releases each tree after its case. Refusals go through both
 * CheckJsonWritable and the writer, which must agree on the message and on the path to the entry.
 * Two tests use the form that passes text to a callback, where a refusal must come before the
 * first piece and a false return must end the write.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/json_reader.h"
#include "platform/value.h"

#include "../support/tree_builders.h"
#include "json_test_support.h"

namespace plisted {

namespace {

using test::Arr;
using test::Dict;
using test::Double;
using test::Int;
using test::Real;  // 32-bit
using test::Text;
using test::UInt;
using test::WriteJson;

// Two bytes of data, which JSON has no form for.
QvTypeRef Blob() {
  const uint8_t bytes[] = {1, 2};
  return QvDataCreate(bytes, sizeof bytes);
}

// The test releases what make returns, which is why the shared boolean constants go through
// QvRetain first. The json text is the whole output, final newline included.
struct Case {
  const char* name;
  QvTypeRef (*make)();
  const char* json;
};

const Case kCases[] = {
    {"a string root", [] { return Text("hi"); }, "\"hi\"\n"},
    {"true", [] { return QvRetain(kQvBooleanTrue); }, "true\n"},
    {"false", [] { return QvRetain(kQvBooleanFalse); }, "false\n"},
    {"empty containers",
     [] {
       // Empty containers stay on one line as {} or [], while the array around them gives each
       // entry a line of its own.
       return Arr({Dict({}), Arr({})});
     },
     "[\n  {},\n  []\n]\n"},
    {"an empty dictionary root", [] { return Dict({}); }, "{}\n"},
    {"nesting",
     [] {
       return Dict({{"list", Arr({Dict({{"x", QvRetain(kQvBooleanTrue)}}), Arr({}), Int(-3)})},
                    {"name", Text("caf\xC3\xA9")}});
     },
     "{\n"
     "  \"list\": [\n"
     "    {\n"
     "      \"x\": true\n"
     "    },\n"
     "    [],\n"
     "    -3\n"
     "  ],\n"
     "  \"name\": \"caf\xC3\xA9\"\n"
     "}\n"},
    {"keys escaped like strings",
     [] {
       return Dict({{"a\"b\n", Int(1)}, {"", Int(2)}});
     },
     "{\n  \"a\\\"b\\n\": 1,\n  \"\": 2\n}\n"},
    {"escapes, and the characters that stand as they are",
     [] {
       return Text(std::string("\"\\/\b\f\n\r\t\0\x01\x1f\x7f\xE2\x80\xA8\xF0\x9F\x98\x80", 19));
     },
     "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f\xE2\x80\xA8\xF0\x9F\x98\x80\"\n"},
    {"integers to the ends of 64 bits",
     [] {
       return Arr({Int(0), Int(std::numeric_limits<int64_t>::min()),
                   Int(std::numeric_limits<int64_t>::max()),
                   UInt(std::numeric_limits<uint64_t>::max())});
     },
     "[\n  0,\n  -9223372036854775808,\n  9223372036854775807,\n  18446744073709551615\n]\n"},
};

TEST(JsonWriterTest, WritesEachKindInTheCommonLayout) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    EXPECT_EQ(WriteJson(value.get()), c.json);
  }
}

// The shortest digits that read back as the same value of the number's own
// kind, with a fraction or an exponent so that they read back as a real.
TEST(JsonWriterTest, RealsInTheirShortestFormAlwaysReadBackAsReals) {
  struct RealCase {
    double value;
    const char* text;
  };
  // Plain notation runs from 0.0001 up to 1e15, and the neighbours 0.00001 and 1e16 switch to an
  // exponent of at least two digits. The literal 9007199254740993.0 is 2^53 + 1, which a double
  // cannot hold; it rounds to 2^53, hence the text ending in 992.
  const RealCase reals[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {123456789.125, "123456789.125"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const RealCase& r : reals) {
    SCOPED_TRACE(r.text);
    Holder value(Double(r.value));
    EXPECT_EQ(WriteJson(value.get()), std::string(r.text) + "\n");
  }
  // A 32-bit real is written by its own shortest digits.
  Holder single(Arr({Real(0.1f), Real(3.4e38f), Real(16777216.0f)}));
  // Widened to a double, 0.1f would need digits like 0.10000000149011612, so the writer has to
  // find the shortest form at 32-bit precision.
  EXPECT_EQ(WriteJson(single.get()), "[\n  0.1,\n  3.4e+38,\n  16777216.0\n]\n");
}

TEST(JsonWriterTest, RemovedKeysLeaveNoTrace) {
  Holder dict(Dict({{"a", Int(1)}, {"b", Int(2)}, {"c", Int(3)}}));
  // Takes out the first and the last entry, where a separator written for a missing neighbour
  // would show. Once "b" goes too, the dictionary must look like one that was empty from the
  // start.
  for (const char* gone : {"a", "c"}) {
    Holder key(test::Str(gone));
    QvDictionaryRemoveValue(dict.get(), key.get());
  }
  EXPECT_EQ(WriteJson(dict.get()), "{\n  \"b\": 2\n}\n");
  Holder key(test::Str("b"));
  QvDictionaryRemoveValue(dict.get(), key.get());
  EXPECT_EQ(WriteJson(dict.get()), "{}\n");
}

TEST(JsonWriterTest, RefusesWhatHasNoJsonFormNamingTheEntry) {
  struct Refusal {
    const char* name;
    QvTypeRef (*make)();
    const char* error;
  };
  // A path is built from one colon and a key or index per step, and the root alone is a single
  // colon. Colons inside a key get a backslash: key "a:b:" and then index 0 give :a\:b\::0.
  const Refusal refusals[] = {
      {"a date root", [] { return QvDateCreate(0); }, "the date at : has no JSON form"},
      {"a date deep down",
       [] {
         return Dict({{"Name", Text("x")},
                      {"Items", Arr({Int(0), Int(1),
                                     Dict({{"Size", Int(3)}, {"When", QvDateCreate(1)}})})}});
       },
       "the date at :Items:2:When has no JSON form"},
      {"data under a key with colons",
       [] {
         return Dict({{"a:b:", Arr({Blob()})}});
       },
       "the data at :a\\:b\\::0 has no JSON form"},
      {"NaN", [] { return Arr({Double(std::nan(""))}); },
       "the real at :0 is not a number, which JSON cannot hold"},
      {"an infinity",
       [] {
         return Dict({{"x", Double(-std::numeric_limits<double>::infinity())}});
       },
       "the real at :x is infinite, which JSON cannot hold"},
      {"a 32-bit infinity", [] { return Real(std::numeric_limits<float>::infinity()); },
       "the real at : is infinite, which JSON cannot hold"},
      {"the first of several",
       [] {
         // Both index 1 and index 2 are unwritable; the error must name the earlier one.
         return Arr({Arr({}), Blob(), QvDateCreate(0)});
       },
       "the data at :1 has no JSON form"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Holder value(r.make());
    std::string error;
    EXPECT_FALSE(CheckJsonWritable(value.get(), &error));
    EXPECT_EQ(error, r.error);
    // Starts with content so that the check below can tell an untouched string from one that was
    // cleared or partly written.
    std::string out = "kept", writeError;
    EXPECT_FALSE(WriteJsonPropertyList(value.get(), &out, &writeError));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(writeError, r.error);
  }
}

// Some megabytes of text: many entries, each a string of a kilobyte.
QvTypeRef BigTree(size_t entries) {
  QvTypeRef array = QvArrayCreateMutable(0);
  const std::string text(1000, 'x');
  for (size_t i = 0; i < entries; ++i) {
    // The array keeps its own reference to the item, so the Holder can let go of this one at the
    // end of each pass.
    Holder item(Dict({{"i", Int(static_cast<int64_t>(i))}, {"text", Text(text)}}));
    QvArrayAppendValue(array, item.get());
  }
  return array;
}

TEST(JsonWriterTest, HandsTheSameTextOutInPieces) {
  Holder tree(BigTree(4000));
  const std::string whole = WriteJson(tree.get());
  std::vector<size_t> sizes;
  std::string joined, error;
  ASSERT_TRUE(WriteJsonPropertyList(
      tree.get(),
      [&](std::string_view piece) {
        sizes.push_back(piece.size());
        joined += piece;
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(joined, whole);
  // The 4000 entries come to about 4.15 million bytes, more than three pieces of the size allowed
  // below can carry. The 2000 bytes over 1 MiB leave room for a piece to run on by one entry with
  // its kilobyte string.
  EXPECT_GE(sizes.size(), 4u);
  for (size_t size : sizes) EXPECT_LE(size, (size_t{1} << 20) + 2000);
}

TEST(JsonWriterTest, ARefusalHandsNothingAndAStoppingSinkEndsTheWrite) {
  // The date comes after megabytes of text that could have been handed out.
  Holder tree(BigTree(4000));
  Holder when(QvDateCreate(0));
  QvArrayAppendValue(tree.get(), when.get());
  size_t calls = 0;
  std::string error;
  EXPECT_FALSE(WriteJsonPropertyList(
      tree.get(), [&](std::string_view) { return ++calls, true; }, &error));
  // No calls at all means the whole tree was checked before any text went out, even though the
  // date is the last entry.
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(error, "the date at :4000 has no JSON form");

  // With the date gone the tree is writable again, so the next failure can come only from the
  // sink.
  QvArrayRemoveValueAtIndex(tree.get(), 4000);
  calls = 0;
  // Accepts the first piece and turns down the second. A count that stays at 2 shows the writer
  // did not call again after being told to stop.
  EXPECT_FALSE(WriteJsonPropertyList(
      tree.get(), [&](std::string_view) { return ++calls < 2; }, &error));
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(error, "the output stopped taking the text");
}

// Deep enough for recursion to run out of stack; the text of a million
// levels would be a quarter of a gigabyte.
TEST(JsonWriterTest, WritesDeepTreesWithCappedIndentation) {
  const size_t depth = 200000;
  Holder root(QvArrayCreateMutable(0));
  QvTypeRef node = root.get();
  // Starts at 1 because the root is already the first level. The node pointer outlives its Holder,
  // since the parent array holds a reference to the child.
  for (size_t i = 1; i < depth; ++i) {
    Holder child(QvArrayCreateMutable(0));
    QvArrayAppendValue(node, child.get());
    node = child.get();
  }
  Holder leaf(QvDateCreate(0));
  QvArrayAppendValue(node, leaf.get());
  std::string error;
  // The check walks as deep, and names the whole path.
  EXPECT_FALSE(CheckJsonWritable(root.get(), &error));
  // Each of the 200,000 arrays adds ":0" to the path, two characters a level. The literal has two
  // spaces in a row where the path would stand.
  EXPECT_EQ(error.size(), std::string("the date at  has no JSON form").size() + 2 * depth);
  QvArrayRemoveValueAtIndex(node, 0);
  Holder text(Text("deep"));
  QvArrayAppendValue(node, text.get());

  const std::string json = WriteJson(root.get());
  // Each level opens one line and closes one; past 64 levels the
  // indentation stays at 128 spaces.
  const std::string capped(2 * kJsonMaxIndent, ' ');
  // The string and the bracket that closes its array are one level apart, yet both stand at the
  // same indentation, which happens only once the cap is reached. The next check rules out a
  // longer run of spaces anywhere.
  EXPECT_NE(json.find("\n" + capped + "\"deep\"\n" + capped + "]\n"), std::string::npos);
  EXPECT_EQ(json.find(capped + " "), std::string::npos);
  Holder back(test::ReadJson(json, &error));
  ASSERT_NE(back.get(), nullptr) << error;
  EXPECT_TRUE(ValuesEqual(back.get(), root.get()));
}

}  // namespace

}  // namespace plisted
