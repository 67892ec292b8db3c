/*
 * Checks the JSON reader by running ReadJson over documents and comparing either the tree it
 * returns or the exact text of its error. Tables of cases cover valid trees, number types and
 * failures, while separate tests cover repeated keys, input cut short at successive bytes, and
 * nesting a million deep. Expected trees come from the test builders and are compared with
 * ValuesEqual, with direct checks added where number type, key order or the sign of zero matters.
 * A failed read shows as a null result with a message that starts with line and column.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/value.h"

#include "../support/tree_builders.h"
#include "json_test_support.h"

namespace plisted {

namespace {

using test::Arr;
using test::Bool;
using test::Dict;
using test::Double;
using test::Int;
using test::Keys;
using test::ReadJson;
using test::Text;
using test::UInt;

struct ValidCase {
  const char* name;
  std::string json;
  // A function rather than a ready tree, so the static table builds no values when it is
  // initialised; the test makes each tree when it reaches the case. Lambdas for this field must
  // capture nothing, or they would not convert to a plain function pointer.
  QvTypeRef (*expected)();
};

const ValidCase kValidCases[] = {
    {"a bare string", "\"hi\"", [] { return Text("hi"); }},
    {"a bare integer", "42", [] { return Int(42); }},
    {"a bare real with white space around", " \t\r\n-2.5\n\n", [] { return Double(-2.5); }},
    {"true", "true", [] { return Bool(true); }},
    {"false", "false", [] { return Bool(false); }},
    {"empty containers", "[{}, [], {\"\": []}]",
     [] {
       // An empty string is a key like any other.
       return Arr({Dict({}), Arr({}), Dict({{"", Arr({})}})});
     }},
    {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}",
     [] {
       // The byte-order mark leaves no trace in the tree.
       return Dict({{"a", Int(1)}});
     }},
    {"nesting", "{\"list\": [{\"x\": true}, [], [[\"deep\"]]], \"name\": \"caf\xC3\xA9\"}",
     [] {
       return Dict({{"list", Arr({Dict({{"x", Bool(true)}}), Arr({}), Arr({Arr({Text("deep")})})})},
                    {"name", Text("caf\xC3\xA9")}});
     }},
    {"white space wherever it may stand", "\n[ 1 ,\t{ \"a\" : 2 } ,\r\n[ ] ]\n",
     [] {
       return Arr({Int(1), Dict({{"a", Int(2)}}), Arr({})});
     }},
    {"every short escape", R"(["\"\\\/\b\f\n\r\t"])",
     [] { return Arr({Text("\"\\/\b\f\n\r\t")}); }},
    {"\\u escapes, a surrogate pair and NUL", R"(["\u0041\u00e9\u65E5\ud83d\ude00\u0000x"])",
     [] { return Arr({Text(std::string("A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\0x", 12))}); }},
    {"escapes in keys", R"({"a\u003ab": 1, "\n": 2})",
     [] {
       return Dict({{"a:b", Int(1)}, {"\n", Int(2)}});
     }},
    {"UTF-8 of every length and the characters JSON lets stand",
     "\"\xC2\xA0\xE2\x80\xA8\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F\"",
     [] { return Text("\xC2\xA0\xE2\x80\xA8\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F"); }},
    {"integers to the ends of 64 bits",
     "[0, -0, 7, -9223372036854775808, 9223372036854775807, 9223372036854775808,"
     " 18446744073709551615]",
     [] {
       // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it is
       // expected as unsigned. The shift starts from uint64_t because a plain int has no bit 63.
       return Arr({Int(0), Int(0), Int(7), Int(std::numeric_limits<int64_t>::min()),
                   Int(std::numeric_limits<int64_t>::max()), UInt(uint64_t{1} << 63),
                   UInt(std::numeric_limits<uint64_t>::max())});
     }},
    {"reals in every spelling",
     "[1.0, -0.5, 1e2, 1E+2, 2.5e-3, -0.0, 0e0, 1.7976931348623157e308, 5e-324,"
     " 18446744073709551616.0, 1e-400]",
     [] {
       // The two ends of the range differ: 1e-400 is too small for a double and quietly becomes 0,
       // while 1e309 in the error table is refused. 18446744073709551616.0 is 2^64, which is
       // accepted only because its ".0" makes it a real; as an integer it is out of range.
       return Arr({Double(1), Double(-0.5), Double(100), Double(100), Double(0.0025), Double(-0.0),
                   Double(0), Double(std::numeric_limits<double>::max()),
                   Double(std::numeric_limits<double>::denorm_min()),
                   Double(18446744073709551616.0), Double(0)});
     }},
};

TEST(JsonReaderTest, ValidDocumentsGiveTheirTrees) {
  for (const ValidCase& c : kValidCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    Holder got(ReadJson(c.json, &error));
    // The assertion ends the whole test at the first document that fails to read, because the
    // comparison below needs a tree. The reader's own message is printed with it.
    ASSERT_NE(got.get(), nullptr) << error;
    Holder expected(c.expected());
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
  }
}

// ValuesEqual takes an integer and a real of the same value for different,
// but 32 and 64-bit reals, or the two integer kinds, for the same.
TEST(JsonReaderTest, NumbersKeepTheirKinds) {
  struct Kind {
    const char* json;
    QvNumberType type;
  };
  // The spelling picks the type, not the value: a fraction or an exponent makes a real, so 1e0 is
  // a real though it equals 1. Without either, the number is a signed integer up to
  // 9223372036854775807 and unsigned from the next one on.
  const Kind kinds[] = {
      {"-0", kQvNumberLongLongType},
      {"9223372036854775807", kQvNumberLongLongType},
      {"9223372036854775808", kQvNumberUInt64Type},
      {"1.0", kQvNumberFloat64Type},
      {"1e0", kQvNumberFloat64Type},
      {"-0.0", kQvNumberFloat64Type},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.json);
    std::string error;
    Holder got(ReadJson(k.json, &error));
    ASSERT_NE(got.get(), nullptr) << error;
    EXPECT_EQ(QvNumberGetType(got.get()), k.type);
  }
  std::string error;
  Holder negativeZero(ReadJson("-0.0", &error));
  // Starts as positive zero, so a read that left it alone would fail the sign check.
  double d = 0;
  QvNumberGetValue(negativeZero.get(), kQvNumberFloat64Type, &d);
  // The sign bit is tested directly because -0.0 == 0.0 is true and a comparison could not tell
  // them apart.
  EXPECT_TRUE(std::signbit(d));
}

TEST(JsonReaderTest, ObjectsKeepTheirOrderAndTheLastOfARepeatedKey) {
  std::string error;
  // A repeated key keeps the place where it first stood and takes the value that came last: "b"
  // stays in front but ends as 4, and "a" stays second but becomes the inner object, where "x"
  // ends as 2 by the same rule.
  Holder got(ReadJson(R"({"b": 1, "a": 2, "c": 3, "a": {"x": 1, "x": 2}, "b": 4})", &error));
  ASSERT_NE(got.get(), nullptr) << error;
  EXPECT_EQ(Keys(got.get()), (std::vector<std::string>{"b", "a", "c"}));
  Holder expected(Dict({{"b", Int(4)}, {"a", Dict({{"x", Int(2)}})}, {"c", Int(3)}}));
  EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));

  // Past the keys shared between objects (the first 64 of each) the same.
  std::string big = "{";
  // Taking i modulo 100 writes each key twice, a hundred members apart: k99 comes with 99 and
  // again with 199. The object must therefore end with 100 keys, each holding its second value.
  for (int i = 0; i < 200; ++i)
    big += "\"k" + std::to_string(i % 100) + "\": " + std::to_string(i) + ",";
  // The loop leaves a comma after the last member, which the reader would refuse as trailing, so
  // the closing brace overwrites it.
  big.back() = '}';
  Holder many(ReadJson(big, &error));
  ASSERT_NE(many.get(), nullptr) << error;
  ASSERT_EQ(QvDictionaryGetCount(many.get()), 100);
  EXPECT_EQ(Keys(many.get()).front(), "k0");
  int64_t last = 0;
  QvNumberGetValue(test::Get(many.get(), "k99"), kQvNumberLongLongType, &last);
  EXPECT_EQ(last, 199);
}

struct ErrorCase {
  // A std::string, since one case holds a zero byte, which would end a C string early.
  std::string json;
  const char* error;
};

// The position names the start of what is wrong. A bad escape is reported at its backslash, a
// number out of range at its first character, a trailing comma at the comma itself, and a missing
// digit at the place where it should stand. Input that ends too soon is reported one past its last
// byte, so "1." gives column 3. A leading byte-order mark takes up no column.
const ErrorCase kErrorCases[] = {
    // nothing, or not a value
    {"", "line 1, column 1: unexpected end of input"},
    {" \n\t ", "line 2, column 3: unexpected end of input"},
    {"\xEF\xBB\xBF", "line 1, column 1: unexpected end of input"},
    {"]", "line 1, column 1: expected a value, found ']'"},
    {"[1,,2]", "line 1, column 4: expected a value, found ','"},
    {"+1", "line 1, column 1: expected a value, found '+'"},
    {".5", "line 1, column 1: expected a value, found '.'"},
    {"'a'", "line 1, column 1: expected a value, found '''"},
    {"\f1", "line 1, column 1: expected a value, found U+000C"},
    {"\xC2\xA0"
     "1",
     "line 1, column 1: expected a value, found U+00A0"},
    {"\xEF\xBB\xBF\xEF\xBB\xBF"
     "1",
     "line 1, column 1: expected a value, found U+FEFF"},
    // words
    {"null", "line 1, column 1: null has no property-list value"},
    {"{\n  \"a\": 1,\n  \"b\": null\n}", "line 3, column 8: null has no property-list value"},
    {"[True]", "line 1, column 2: unknown literal \"True\""},
    {"NaN", "line 1, column 1: unknown literal \"NaN\""},
    {"-Infinity", "line 1, column 2: expected a digit after '-'"},
    {"truex", "line 1, column 1: unknown literal \"truex\""},
    {"[tru]", "line 1, column 2: unknown literal \"tru\""},
    {"[" + std::string(41, 'x') + "]", "line 1, column 2: unknown literal"},
    // structure
    {"[1 2]", "line 1, column 4: expected ',' or ']', found '2'"},
    {"{\"a\": 1 \"b\": 2}", "line 1, column 9: expected ',' or '}', found '\"'"},
    {"{\"a\" 1}", "line 1, column 6: expected ':' after the key, found '1'"},
    {"{1: 2}", "line 1, column 2: expected a string key, found '1'"},
    {"{\"a\": 1,,}", "line 1, column 9: expected a string key, found ','"},
    {"[1}", "line 1, column 3: expected ',' or ']', found '}'"},
    {"{\"a\": 1]", "line 1, column 8: expected ',' or '}', found ']'"},
    {"[1,]", "line 1, column 3: trailing comma before ']'"},
    {"{\"a\": 1 ,\n}", "line 1, column 9: trailing comma before '}'"},
    {"[] []", "line 1, column 4: expected the end of the input, found '['"},
    {"1 2", "line 1, column 3: expected the end of the input, found '2'"},
    {"\"a\"\x01", "line 1, column 4: expected the end of the input, found U+0001"},
    // comments
    {"// note\n1", "line 1, column 1: comments are not part of JSON"},
    {"[1, /* two */ 2]", "line 1, column 5: comments are not part of JSON"},
    {"{\"a\": 1} // done", "line 1, column 10: comments are not part of JSON"},
    {"[1 /2]", "line 1, column 4: expected ',' or ']', found '/'"},
    // numbers
    {"01", "line 1, column 1: leading zero in a number"},
    {"[-012]", "line 1, column 2: leading zero in a number"},
    {"-", "line 1, column 2: unexpected end of input"},
    {"-a", "line 1, column 2: expected a digit after '-'"},
    {"1.", "line 1, column 3: unexpected end of input"},
    {"1.e5", "line 1, column 3: expected a digit after '.'"},
    {"[1.]", "line 1, column 4: expected a digit after '.'"},
    {"1e", "line 1, column 3: unexpected end of input"},
    {"1e+", "line 1, column 4: unexpected end of input"},
    {"[1ex]", "line 1, column 4: expected a digit in the exponent"},
    {"0x10", "line 1, column 2: expected the end of the input, found 'x'"},
    {"[18446744073709551616]", "line 1, column 2: integer out of range"},
    {"\n  -9223372036854775809", "line 2, column 3: integer out of range"},
    {"99999999999999999999999999", "line 1, column 1: integer out of range"},
    {"[1e309]", "line 1, column 2: real out of range"},
    {"-1.8e308", "line 1, column 1: real out of range"},
    {"1e99999999999999999999", "line 1, column 1: real out of range"},
    // strings
    {"\"abc", "line 1, column 5: unexpected end of input"},
    {"\"a\nb\"", "line 1, column 3: unescaped control character U+000A in a string"},
    {"[\"\t\"]", "line 1, column 3: unescaped control character U+0009 in a string"},
    {std::string("\"\0\"", 3), "line 1, column 2: unescaped control character U+0000 in a string"},
    {"\"\\x\"", "line 1, column 2: unknown escape \"\\x\""},
    {"\"ab\\'\"", "line 1, column 4: unknown escape \"\\'\""},
    {"\"\\\x01\"", "line 1, column 2: unknown escape"},
    {"\"\\u12\"", "line 1, column 2: \"\\u\" needs four hex digits"},
    {"\"\\u12g4\"", "line 1, column 2: \"\\u\" needs four hex digits"},
    {"\"\\uD800\"", "line 1, column 2: lone surrogate \"\\uD800\""},
    {"\"\\uD800x\"", "line 1, column 2: lone surrogate \"\\uD800\""},
    {"\"\\uD800\\n\"", "line 1, column 2: lone surrogate \"\\uD800\""},
    {"\"\\uD800\\u0041\"", "line 1, column 2: lone surrogate \"\\uD800\""},
    {"\"\\uD800\\uD800\"", "line 1, column 2: lone surrogate \"\\uD800\""},
    {"\"x\\udc00\"", "line 1, column 3: lone surrogate \"\\udc00\""},
    {"\"\\uD83D\\uDE0\"", "line 1, column 8: \"\\u\" needs four hex digits"},
    {"{\"\\q\": 1}", "line 1, column 3: unknown escape \"\\q\""},
    // invalid UTF-8, in strings and out of them
    {"\"a\xFF\"", "line 1, column 3: invalid UTF-8"},
    {"\"\x80\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xC3(\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xC0\xAF\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xE0\x80\xAF\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xED\xA0\x80\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xF0\x8F\xBF\xBF\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xF4\x90\x80\x80\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xF5\x80\x80\x80\"", "line 1, column 2: invalid UTF-8"},
    {"\"\xE2\x82\"", "line 1, column 2: invalid UTF-8"},
    {"{\"k\xE9y\": 1}", "line 1, column 4: invalid UTF-8"},
    {"[1, \xFF]", "line 1, column 5: invalid UTF-8"},
    {"1 \xE2\x82", "line 1, column 3: invalid UTF-8"},
    // line ends: LF, CR LF and a lone CR each end a line
    {"[\r\n1,\r2,\n\r\n3 x]", "line 5, column 3: expected ',' or ']', found 'x'"},
    {"[1,\r\n\r\n\r\n\r\n  ]", "line 1, column 3: trailing comma before ']'"},
};

TEST(JsonReaderTest, MalformedInputsGiveTheirErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.json);
    // Declared inside the loop so that a message from an earlier case cannot pass for this one's.
    std::string error;
    Holder got(ReadJson(c.json, &error));
    EXPECT_EQ(got.get(), nullptr);
    // The whole message is compared, so a change to the reader's wording or to how it counts
    // columns has to be made in the table too.
    EXPECT_EQ(error, c.error);
  }
}

// With a null error pointer the reader must still fail by returning null, and must not try to
// store a message.
TEST(JsonReaderTest, AnErrorNeedsNoErrorText) { EXPECT_EQ(ReadJson("[1,", nullptr), nullptr); }

// "line L, column C" of the end of text, counted as the reader counts (the
// texts here break lines with LF only).
std::string EndPosition(const std::string& text) {
  const size_t lastBreak = text.rfind('\n');
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  const size_t column = lastBreak == std::string::npos ? text.size() : text.size() - lastBreak - 1;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column + 1);
}

TEST(JsonReaderTest, EveryTruncationEndsAtTheEndOfInput) {
  // The document mixes escapes, a surrogate pair, raw multi-byte characters, words and numbers, so
  // that the cuts fall inside each kind of token.
  const std::string doc =
      "{\n  \"a\\\"b\": [1, -2.5e+3, true, false, \"x\\u00e9\\ud83d\\ude00\xE6\x97\xA5\xF0\x9F\x98\x80\"],\n"
      "  \"n\": {\"\": [[]], \"m\": -0, \"u\": 18446744073709551615}\n}";
  // The last byte is the closing brace of the outer object. Cutting at or before it always leaves
  // that object open, so no prefix can be a valid document; the cut at 0 gives the empty input.
  const size_t end = doc.rfind('}');
  for (size_t cut = 0; cut <= end; ++cut) {
    const std::string part = doc.substr(0, cut);
    std::string error;
    Holder got(ReadJson(part, &error));
    EXPECT_EQ(got.get(), nullptr) << cut;
    EXPECT_EQ(error, EndPosition(part) + ": unexpected end of input") << cut;
  }
  std::string error;
  // Shows that the uncut document is valid, so the failures above come from the cuts alone.
  Holder whole(ReadJson(doc + "\n", &error));
  EXPECT_NE(whole.get(), nullptr) << error;
}

TEST(JsonReaderTest, MillionNestedContainersReadWithoutRecursion) {
  // Deep enough that a reader calling itself once per level would be expected to run out of stack.
  const size_t depth = 1000000;
  std::string doc(depth, '[');
  doc += "\"deep\"";
  doc.append(depth, ']');
  std::string error;
  Holder got(ReadJson(doc, &error));
  ASSERT_NE(got.get(), nullptr) << error;
  QvTypeRef node = got.get();
  // The walk down is a loop for the same reason. After one step per bracket the node must be the
  // string in the middle, and asserting the count stops at the first wrong level instead of
  // reporting a million of them.
  for (size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(QvArrayGetCount(node), 1);
    node = QvArrayGetValueAtIndex(node, 0);
  }
  EXPECT_EQ(StringView(node), "deep");

  std::string objects;
  for (size_t i = 0; i < depth; ++i) objects += "{\"k\":";
  // The innermost object needs a value, or its closing brace would come where one is expected.
  objects += "1";
  objects.append(depth, '}');
  Holder nested(ReadJson(objects, &error));
  EXPECT_NE(nested.get(), nullptr) << error;

  // Left open, the same depth is refused where the input ends.
  Holder open(ReadJson(std::string(depth, '['), &error));
  EXPECT_EQ(open.get(), nullptr);
  EXPECT_EQ(error, "line 1, column 1000001: unexpected end of input");
  // Only the last closing brace is dropped, so a single object is still open. The full text has 5
  // bytes for each opening, 1 for the value and 1 for each closing, 6000001 in all; the cut text
  // has 6000000, and its end is therefore column 6000001, the size of the full text.
  Holder openObjects(ReadJson(objects.substr(0, objects.size() - 1), &error));
  EXPECT_EQ(openObjects.get(), nullptr);
  EXPECT_EQ(error,
            "line 1, column " + std::to_string(objects.size()) + ": unexpected end of input");
}

}  // namespace

}  // namespace plisted
