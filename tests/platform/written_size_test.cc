/*
 * Checks the estimate of how large a tree will be once written, and the refusal to write that
 * rests on it. MeasureWrittenSize counts values once per place they appear and gives a number of
 * bytes that must not exceed the real text; CompactBody gets that text from the XML writer, and
 * Utf16Length gives its size in the other encoding. Trees made by Doubling have few objects but
 * enormous written sizes, which tests the counting without needing the memory. CheckWritable is
 * then tried against the limit on values and against the free space of a file system.
 */
#include "platform/written_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../support/tree_builders.h"
#include "platform/xml_writer.h"

namespace plisted {

using test::Arr;
using test::Dict;
using test::Doubling;
using test::Int;
using test::Str;

namespace {

// A data value of n equal bytes; the caller owns the reference or hands it on to Arr or Dict.
QvTypeRef Bytes(size_t n) {
  std::vector<uint8_t> b(n, 0x5a);
  return QvDataCreate(b.data(), static_cast<QvIndex>(n));
}

// The document's body as the writer gives it, without the lines around the
// top value and without layout: the shortest text it could have been.
std::string CompactBody(QvTypeRef value) {
  std::string text;
  EXPECT_TRUE(WriteXmlPropertyList(value, &text));
  // The search for the bracket starts at the plist tag, so that those closing earlier tags are
  // passed over.
  const size_t begin = text.find('>', text.find("<plist")) + 1;
  const size_t end = text.rfind("</plist>");
  std::string body;
  // Tabs and line ends are dropped wherever they stand, inside strings too, so the values measured
  // here must contain none.
  for (size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n') body.push_back(text[i]);
  return body;
}

// The bytes of text in UTF-16: two for every character, four for one
// beyond the basic plane (a four-byte UTF-8 sequence).
uint64_t Utf16Length(const std::string& text) {
  uint64_t length = 0;
  for (unsigned char c : text) {
    // Continuation bytes, with top bits 10, add nothing. For E6 9D B1 the first byte adds 2 and
    // the others 0, while a lead byte from F0 up adds 4 for a surrogate pair.
    if ((c & 0xc0) != 0x80) length += c >= 0xf0 ? 4 : 2;
  }
  return length;
}

TEST(MeasureWrittenSize, CountsValuesAndNeverOverstatesTheText) {
  const float half = 0.5f;
  std::string eastern;
  // The 300 characters are 900 bytes in UTF-8 but 600 in UTF-16, so an estimate that counted UTF-8
  // bytes would overstate the UTF-16 text.
  for (int i = 0; i < 300; ++i) eastern += "\xe6\x9d\xb1";  // UTF-16 takes two bytes for three
  const uint64_t biggest = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    QvTypeRef value;
    uint64_t values;
  } cases[] = {
      {"empty string", Str(""), 1},
      {"string", Str("abc"), 1},
      {"escaped string", Str("a&b<c>\"d'"), 1},
      {"three-byte characters", Str("\xe6\x9d\xb1\xe4\xba\xac"), 1},
      {"long three-byte text", Str(eastern.c_str()), 1},
      {"four-byte character", Str("\xf0\x9f\x98\x80"), 1},
      {"empty data", Bytes(0), 1},
      {"one byte", Bytes(1), 1},
      {"two bytes", Bytes(2), 1},
      {"three bytes", Bytes(3), 1},
      {"a hundred bytes", Bytes(100), 1},
      {"integer", Int(0), 1},
      {"negative integer", Int(std::numeric_limits<int64_t>::min()), 1},
      {"unsigned integer", QvNumberCreate(kQvNumberUInt64Type, &biggest), 1},
      {"real", QvNumberCreate(kQvNumberFloat32Type, &half), 1},
      {"date", QvDateCreate(0), 1},
      {"true", QvRetain(kQvBooleanTrue), 1},
      {"false", QvRetain(kQvBooleanFalse), 1},
      {"empty array", Arr({}), 1},
      {"empty dictionary", Dict({}), 1},
      {"nested", Dict({{"k", Arr({Int(1), Dict({{"", Str("x")}}), Arr({})})}, {"key2", Bytes(5)}}),
       7},
  };
  // Keys are not counted as values. The nested case has 7: the outer dictionary, its array, the
  // integer, the inner dictionary with its string, the empty array and the data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrittenSize size = MeasureWrittenSize(c.value);
    EXPECT_EQ(size.values, c.values);
    // The estimate must be a lower bound in both encodings, since a file refused for its size must
    // really be too big. The check against zero below rules out an estimate that says nothing.
    EXPECT_LE(size.bytes, CompactBody(c.value).size());
    EXPECT_LE(size.bytes, Utf16Length(CompactBody(c.value)));
    EXPECT_GT(size.bytes, 0u);
    // The table owns one reference to each value, the booleans included, which is why those were
    // retained.
    QvRelease(c.value);
  }
  EXPECT_EQ(MeasureWrittenSize(nullptr).values, 0u);
}

TEST(MeasureWrittenSize, DictionariesEmptiedByRemovalAreMeasuredAsEmpty) {
  Holder dict(Dict({{"a", Int(1)}, {"b", Str("x")}}));
  for (const char* key : {"a", "b"}) {
    Holder k(Str(key));
    QvDictionaryRemoveValue(dict.get(), k.get());
  }
  // The one value is the dictionary itself; entries left behind by removal must add neither values
  // nor bytes.
  EXPECT_EQ(MeasureWrittenSize(dict.get()).values, 1u);
  EXPECT_LE(MeasureWrittenSize(dict.get()).bytes, CompactBody(dict.get()).size());
}

TEST(MeasureWrittenSize, StaysCloseToTheTextOfAnOrdinaryDocument) {
  Holder tracks(Dict({}));
  for (int i = 0; i < 1000; ++i) {
    Holder track(Dict({{"Track ID", Int(i)},
                       {"Name", Str("some name of a song")},
                       {"Artist", Str("caf\xc3\xa9 & <band>")},
                       {"Loved", QvRetain(kQvBooleanTrue)},
                       {"Artwork", Bytes(static_cast<size_t>(i % 50))}}));
    test::Put(tracks.get(), std::to_string(i).c_str(), track.get());
  }
  const WrittenSize size = MeasureWrittenSize(tracks.get());
  // Each track is a dictionary and its five values, and the outer dictionary adds one: 6001.
  EXPECT_EQ(size.values, 1u + 1000u * 6u);
  const uint64_t compact = CompactBody(tracks.get()).size();
  EXPECT_LE(size.bytes, compact);
  EXPECT_GE(size.bytes, compact * 3 / 4);  // an underestimate, but not a vacuous one
}

TEST(MeasureWrittenSize, SharedContainersCountOncePerPlace) {
  // The same doubling with and without sharing: equal measures.
  Holder shared(Doubling(Str("leaf"), 10));
  std::vector<QvTypeRef> level;
  for (int i = 0; i < 1024; ++i) level.push_back(Str("leaf"));
  while (level.size() > 1) {
    std::vector<QvTypeRef> up;
    // Arr takes over the references it is given, so the nodes of a level need no release once
    // their parents exist, and the root alone goes to a Holder.
    for (size_t i = 0; i < level.size(); i += 2) up.push_back(Arr({level[i], level[i + 1]}));
    level = up;
  }
  Holder unshared(level[0]);
  const WrittenSize a = MeasureWrittenSize(shared.get());
  const WrittenSize b = MeasureWrittenSize(unshared.get());
  // Ten doublings put the leaf in 1024 places under 1023 arrays, making 2047 values from just 11
  // objects.
  EXPECT_EQ(a.values, 2047u);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.bytes, b.bytes);

  // Forty doublings of a small tree: 2^41 - 1 values, measured at once.
  Holder huge(Doubling(Dict({{"a", Str("x")}, {"b", Arr({Int(1)})}}), 40));
  // The small tree is four values: the dictionary, its string, its array and the integer. In 2^40
  // places, under 2^40 - 1 arrays, that makes 2^40 * 5 - 1. Visiting each place would never finish
  // in practice, so the result for a shared container has to be reused.
  EXPECT_EQ(MeasureWrittenSize(huge.get()).values, (uint64_t{1} << 40) * 5 - 1);
}

TEST(MeasureWrittenSize, SmallContainersOfLeavesSharedEverywhere) {
  // A container of a few leaves is measured again for each place rather than
  // remembered, and one of many leaves is remembered: the counts agree.
  for (int leaves : {3, 200}) {
    SCOPED_TRACE(leaves);
    Holder flat(Arr({}));
    for (int i = 0; i < leaves; ++i) QvArrayAppendValue(flat.get(), kQvBooleanTrue);
    Holder many(Arr({}));
    for (int i = 0; i < 1000; ++i) QvArrayAppendValue(many.get(), flat.get());
    // Arr uses up a reference for each entry, so many is retained twice and its Holder keeps its
    // own.
    Holder top(Arr({QvRetain(many.get()), QvRetain(many.get())}));
    // With 3 leaves flat is 4 values, many is 1 + 1000 * 4 = 4001, and top is 1 + 2 * 4001 = 8003.
    EXPECT_EQ(MeasureWrittenSize(top.get()).values,
              1u + 2u * (1u + 1000u * (1u + static_cast<uint64_t>(leaves))));
  }
}

TEST(MeasureWrittenSize, SaturatesInsteadOfOverflowing) {
  Holder tree(Doubling(Bytes(1000), 70));
  const WrittenSize size = MeasureWrittenSize(tree.get());
  // Seventy doublings make 2^71 - 1 values, more than 64 bits hold. A sum that wrapped round could
  // come out small and pass the limit, so both counts stay at the maximum.
  EXPECT_EQ(size.values, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(size.bytes, std::numeric_limits<uint64_t>::max());
}

TEST(MeasureWrittenSize, AMillionLevelsDoNotRecurse) {
  QvTypeRef tree = Str("bottom");
  // Each new array takes over the reference to the tree so far, leaving a single one for the
  // Holder.
  for (int i = 0; i < 1000000; ++i) tree = Arr({tree});
  Holder deep(tree);
  EXPECT_EQ(MeasureWrittenSize(deep.get()).values, 1000001u);
}

TEST(CheckWritable, RefusesMoreThanTheLimitOfValues) {
  // Where the file system cannot be asked, only the values are checked.
  const std::string nowhere = "/nonexistent-directory-of-plisted/doc.plist";
  const QvTypeRef leaf = kQvBooleanTrue;
  // Thirty doublings of one leaf are 2^31 - 1 values, and the array around them makes exactly
  // 2^31, which is still allowed. One more leaf in overLimit crosses the limit.
  Holder atLimit(Arr({Doubling(QvRetain(leaf), 30)}));  // 2^31 values
  Holder overLimit(Arr({Doubling(QvRetain(leaf), 30), QvRetain(leaf)}));
  ASSERT_EQ(MeasureWrittenSize(atLimit.get()).values, kMaxWrittenValues);
  std::string reason = "untouched";
  EXPECT_TRUE(CheckWritable(atLimit.get(), nowhere, &reason));
  // The reason is written on refusal and left alone on success.
  EXPECT_EQ(reason, "untouched");
  EXPECT_FALSE(CheckWritable(overLimit.get(), nowhere, &reason));
  EXPECT_EQ(reason,
            "it would be written as more than 2147483648 values (a container that several "
            "entries share is written out for each)");
  EXPECT_TRUE(CheckWritable(nullptr, nowhere, &reason));
}

TEST(CheckWritable, RefusesMoreBytesThanTheFileSystemHasFree) {
  const std::string dir = testing::TempDir();
  // The temporary directory may or may not end in a slash, so one is added just where it is
  // missing.
  const std::string path = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "doc.plist";
  uint64_t freeBytes = 0;
  ASSERT_TRUE(FreeBytesFor(path, &freeBytes));
  EXPECT_TRUE(FreeBytesFor("doc.plist", &freeBytes));  // the current directory
  EXPECT_FALSE(FreeBytesFor("/nonexistent-directory-of-plisted/doc.plist", &freeBytes));

  std::string reason;
  Holder small(Dict({{"Name", Str("Widget")}}));
  EXPECT_TRUE(CheckWritable(small.get(), path, &reason));
  // A megabyte shared 2^30 times: few values, a petabyte and more of text.
  Holder shared(Doubling(Bytes(size_t{1} << 20), 30));
  const WrittenSize size = MeasureWrittenSize(shared.get());
  ASSERT_LE(size.values, kMaxWrittenValues);
  EXPECT_FALSE(CheckWritable(shared.get(), path, &reason));
  // The free space differs from one machine and moment to the next, so the message is compared up
  // to that number and then at its end.
  const std::string start =
      "it would take at least " + std::to_string(size.bytes) + " bytes, and its file system has ";
  EXPECT_EQ(reason.substr(0, start.size()), start);
  EXPECT_EQ(reason.substr(reason.size() - 5), " free");
}

}  // namespace

}  // namespace plisted
