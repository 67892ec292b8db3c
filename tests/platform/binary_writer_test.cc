// The binary writer: the exact bytes of small trees of every kind (checked
// against the layout of the format, widths at their boundaries included),
// equal leaves written once, the same bytes for equal trees, deep nesting,
// writing in pieces, and the values it refuses. Then round trips, on the
// real-world corpus and on trees of every kind, with the program's own binary
// reader and both ways with an independent reader and writer of the format
// (Python's plistlib).
#include "platform/binary_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/binary_reader.h"
#include "platform/value.h"
#include "platform/xml_reader.h"

#include "../fuzz/binary_writer_checks.h"
#include "../support/plistlib_runner.h"
#include "../support/tree_builders.h"

namespace plisted {

namespace {

// Builders: each returns an owned value; containers take over their children.
QvTypeRef S(std::string text) { return StringFromBytes(text.data(), text.size()); }
QvTypeRef I(int64_t v) { return QvNumberCreate(kQvNumberLongLongType, &v); }
QvTypeRef U(uint64_t v) { return QvNumberCreate(kQvNumberUInt64Type, &v); }
QvTypeRef R(double v) { return QvNumberCreate(kQvNumberFloat64Type, &v); }
QvTypeRef F(float v) { return QvNumberCreate(kQvNumberFloat32Type, &v); }
QvTypeRef T(QvAbsoluteTime at) { return QvDateCreate(at); }
QvTypeRef D(std::string bytes) { return DataFromBuffer(std::move(bytes)); }
QvTypeRef Yes() { return QvRetain(kQvBooleanTrue); }
QvTypeRef No() { return QvRetain(kQvBooleanFalse); }
using test::Dict;
QvTypeRef A(std::initializer_list<QvTypeRef> items) { return test::Arr(items); }

// An array of the integers 0 to n - 1.
QvTypeRef Integers(int64_t n) {
  QvTypeRef array = QvArrayCreateMutable(0);
  for (int64_t i = 0; i < n; ++i) {
    Holder number(I(i));
    QvArrayAppendValue(array, number.get());
  }
  return array;
}

// Bytes from hexadecimal pairs, spaces between them ignored.
std::string Hex(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

std::string BigEndian(uint64_t value, unsigned size) {
  std::string out(size, '\0');
  for (unsigned i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>(value >> (8 * i));
  return out;
}

// The file the format asks for: the header, the objects in the order given
// (objects 1, 2... and the root, object 0, last), the offset table in object
// order and the trailer.
std::string File(const std::vector<std::string>& written, unsigned offsetWidth = 1,
                 unsigned refWidth = 1) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    offsets[(i + 1) % written.size()] = out.size();
    out += written[i];
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) out += BigEndian(offset, offsetWidth);
  out += std::string(6, '\0');
  out += static_cast<char>(offsetWidth);
  out += static_cast<char>(refWidth);
  out += BigEndian(written.size(), 8);
  out += BigEndian(0, 8);
  out += BigEndian(table, 8);
  return out;
}

std::string Write(QvTypeRef root) {
  std::string out, error;
  EXPECT_TRUE(WriteBinaryPropertyList(root, &out, &error)) << error;
  return out;
}

QvTypeRef ReadBack(const std::string& file) {
  std::string error;
  QvTypeRef back =
      ReadBinaryPropertyList(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &error);
  EXPECT_NE(back, nullptr) << error;
  return back;
}

struct Case {
  const char* name;
  QvTypeRef (*make)();
  std::vector<const char*> objects;  // as written, root last
};

const Case kCases[] = {
    {"true", Yes, {"09"}},
    {"false", No, {"08"}},
    {"integer 0", [] { return I(0); }, {"10 00"}},
    {"integer 255 in one byte", [] { return I(255); }, {"10 ff"}},
    {"integer 256 in two", [] { return I(256); }, {"11 01 00"}},
    {"integer 65535 in two", [] { return I(65535); }, {"11 ff ff"}},
    {"integer 65536 in four", [] { return I(65536); }, {"12 00 01 00 00"}},
    {"integer 2^32-1 in four", [] { return I(0xFFFFFFFF); }, {"12 ff ff ff ff"}},
    {"integer 2^32 in eight", [] { return I(int64_t{1} << 32); }, {"13 00 00 00 01 00 00 00 00"}},
    {"integer INT64_MAX in eight", [] { return I(INT64_MAX); }, {"13 7f ff ff ff ff ff ff ff"}},
    {"integer -1 in eight", [] { return I(-1); }, {"13 ff ff ff ff ff ff ff ff"}},
    {"integer INT64_MIN", [] { return I(INT64_MIN); }, {"13 80 00 00 00 00 00 00 00"}},
    {"integer INT64_MAX+1 in sixteen",
     [] { return U(uint64_t{1} << 63); },
     {"14 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00"}},
    {"integer UINT64_MAX in sixteen",
     [] { return U(UINT64_MAX); },
     {"14 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"}},
    {"64-bit real", [] { return R(0.5); }, {"23 3f e0 00 00 00 00 00 00"}},
    {"negative zero keeps its sign", [] { return R(-0.0); }, {"23 80 00 00 00 00 00 00 00"}},
    {"32-bit real in four bytes", [] { return F(-2.5f); }, {"22 c0 20 00 00"}},
    {"date", [] { return T(-1.5); }, {"33 bf f8 00 00 00 00 00 00"}},
    {"empty data", [] { return D(""); }, {"40"}},
    {"data", [] { return D(Hex("00 ff 10")); }, {"43 00 ff 10"}},
    {"data of 15 bytes with a following length",
     [] { return D(std::string(15, 'x')); },
     {"4f 10 0f 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78"}},
    {"empty string", [] { return S(""); }, {"50"}},
    {"14 ASCII characters in the marker",
     [] { return S("abcdefghijklmn"); },
     {"5e 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e"}},
    {"15 ASCII characters with a following length",
     [] { return S("abcdefghijklmno"); },
     {"5f 10 0f 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f"}},
    {"NUL is ASCII", [] { return S(std::string("a\0b", 3)); }, {"53 61 00 62"}},
    {"non-ASCII as UTF-16", [] { return S("a\xc3\xa9\xe2\x82\xac"); }, {"63 00 61 00 e9 20 ac"}},
    {"beyond the basic plane as a surrogate pair",
     [] { return S("\xf0\x9f\x98\x80!"); },
     {"63 d8 3d de 00 00 21"}},
    {"15 UTF-16 units with a following length",
     [] { return S("\xc3\xa9" + std::string(14, 'e')); },
     {"6f 10 0f 00 e9 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 65 00 "
      "65 00 65"}},
    {"empty array", [] { return A({}); }, {"a0"}},
    {"empty dictionary", [] { return Dict({}); }, {"d0"}},
    {"array: children first, then the root",
     [] {
       return A({I(1), S("a"), Yes()});
     },
     {"10 01", "51 61", "09", "a3 01 02 03"}},
    {"dictionary: its keys, then its values, in its order",
     [] {
       return Dict({{"z", I(1)}, {"a", S("v")}});
     },
     {"51 7a", "10 01", "51 61", "51 76", "d2 01 03 02 04"}},
    {"nested containers after their children",
     [] {
       return Dict({{"list", A({Dict({}), A({No()})})}});
     },
     {"54 6c 69 73 74", "d0", "08", "a1 03", "a2 02 04", "d1 01 05"}},
    {"array of 15 with a following count",
     [] {
       return A({No(), No(), No(), No(), No(), No(), No(), No(), No(), No(), No(), No(), No(), No(),
                 No()});
     },
     {"08", "af 10 0f 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01"}},
    {"equal strings, keys and values alike, once",
     [] {
       return A({S("x"), S("x"), Dict({{"x", S("x")}})});
     },
     {"51 78", "d1 01 01", "a3 01 01 02"}},
    {"each boolean once",
     [] {
       return A({Yes(), No(), Yes(), No()});
     },
     {"09", "08", "a4 01 02 01 02"}},
    {"equal numbers and dates once, each kind apart",
     [] {
       return A({I(0), R(0), F(0), T(0), I(0), R(0), F(0), T(0), R(-0.0)});
     },
     {"10 00", "23 00 00 00 00 00 00 00 00", "22 00 00 00 00", "33 00 00 00 00 00 00 00 00",
      "23 80 00 00 00 00 00 00 00", "a9 01 02 03 04 01 02 03 04 05"}},
    {"equal data once, apart from an equal string",
     [] {
       return A({D("ab"), S("ab"), D("ab")});
     },
     {"42 61 62", "52 61 62", "a3 01 02 01"}},
    {"a removed pair is not written",
     [] {
       QvTypeRef d = Dict({{"a", I(1)}, {"b", I(2)}, {"c", I(3)}});
       Holder b(S("b"));
       QvDictionaryRemoveValue(d, b.get());
       return d;
     },
     {"51 61", "10 01", "51 63", "10 03", "d2 01 03 02 04"}},
};

TEST(BinaryWriterTest, SmallTreesGiveTheirExactBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    std::vector<std::string> objects;
    for (const char* object : c.objects) objects.push_back(Hex(object));
    const std::string file = Write(value.get());
    EXPECT_EQ(file, File(objects));
    Holder back(ReadBack(file));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(value.get(), back.get()));
  }
}

// 255 integers and their array are 256 objects, numbered 0 to 255: one byte
// a reference. One more integer makes the references two bytes wide.
TEST(BinaryWriterTest, ReferencesWidenPast256Objects) {
  for (const int n : {255, 256}) {
    SCOPED_TRACE(n);
    Holder array(QvArrayCreateMutable(0));
    std::vector<std::string> objects;
    std::string root = Hex(n == 255 ? "af 10 ff" : "af 11 01 00");
    const unsigned refWidth = n == 255 ? 1 : 2;
    for (int i = 0; i < n; ++i) {
      Holder number(I(i));
      QvArrayAppendValue(array.get(), number.get());
      objects.push_back(Hex("10") + static_cast<char>(i));
      root += BigEndian(i + 1, refWidth);
    }
    objects.push_back(root);
    // The root starts past byte 255: two-byte offsets either way.
    EXPECT_EQ(Write(array.get()), File(objects, 2, refWidth));
  }
}

// The trailer's widths and object count, read back from a file.
struct Trailer {
  unsigned offsetWidth;
  unsigned refWidth;
  uint64_t objects;
};

Trailer TrailerOf(const std::string& file) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(file[file.size() - 32 + at]); };
  uint64_t objects = 0;
  for (size_t i = 8; i < 16; ++i) objects = objects << 8 | byte(i);
  return {byte(6), byte(7), objects};
}

// 65535 integers and their array are 65536 objects: two bytes a reference;
// one more makes them four. Many equal leaves are few objects, however many
// values the tree holds.
TEST(BinaryWriterTest, ReferencesWidenPast65536Objects) {
  const struct {
    QvTypeRef (*make)();
    unsigned refWidth;
    uint64_t objects;
  } cases[] = {
      {[] { return Integers(65535); }, 2, 65536},
      {[] { return Integers(65536); }, 4, 65537},
      {[] {
         QvTypeRef array = QvArrayCreateMutable(0);
         for (int i = 0; i < 70000; ++i) {
           Holder number(I(i % 10));
           QvArrayAppendValue(array, number.get());
         }
         return array;
       },
       1, 11},
      {[] {
         QvTypeRef array = Integers(65000);
         Holder many(Integers(70000));
         QvArrayAppendValue(array, many.get());
         return array;
       },
       4, 70002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objects);
    Holder value(c.make());
    const std::string file = Write(value.get());
    const Trailer trailer = TrailerOf(file);
    EXPECT_EQ(trailer.refWidth, c.refWidth);
    EXPECT_EQ(trailer.objects, c.objects);
    Holder back(ReadBack(file));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(value.get(), back.get()));
  }
}

TEST(BinaryWriterTest, OffsetsWidenPastByte255) {
  Holder small(A({D(std::string(200, 'd'))}));
  EXPECT_EQ(Write(small.get()), File({Hex("4f 10 c8") + std::string(200, 'd'), Hex("a1 01")}, 1));
  Holder big(A({D(std::string(300, 'd'))}));
  EXPECT_EQ(Write(big.get()), File({Hex("4f 11 01 2c") + std::string(300, 'd'), Hex("a1 01")}, 2));
}

// Equal trees give the same bytes, whether their equal leaves are one value
// or several, and so does writing again.
TEST(BinaryWriterTest, EqualTreesGiveTheSameBytes) {
  const auto make = [](bool shareLeaves) {
    QvTypeRef root = QvDictionaryCreateMutable(0);
    Holder shared(S("shared text"));
    for (int i = 0; i < 300; ++i) {
      Holder key(S("key " + std::to_string(i % 250)));
      Holder text(shareLeaves ? QvRetain(shared.get()) : S("shared text"));
      Holder item(A({QvRetain(text.get()), I(i % 7), T(i % 3), D(std::string(i % 5, 'z'))}));
      DictionarySetValue(root, key.get(), item.get());
    }
    return root;
  };
  Holder one(make(true)), other(make(false));
  const std::string file = Write(one.get());
  EXPECT_EQ(Write(one.get()), file);
  EXPECT_EQ(Write(other.get()), file);
  Holder back(ReadBack(file));
  EXPECT_TRUE(fuzzcheck::IdenticalTrees(one.get(), back.get()));
  EXPECT_EQ(Write(back.get()), file);
}

// 300 equal strings are one object: with their array two objects, and so
// one-byte references, though the tree holds 301 values.
TEST(BinaryWriterTest, ManyEqualLeavesKeepReferencesNarrow) {
  Holder array(QvArrayCreateMutable(0));
  for (int i = 0; i < 300; ++i) {
    Holder text(S("same"));
    QvArrayAppendValue(array.get(), text.get());
  }
  EXPECT_EQ(Write(array.get()),
            File({Hex("54 73 61 6d 65"), Hex("af 11 01 2c") + std::string(300, '\x01')}));
}

TEST(BinaryWriterTest, DeepNestingIsWrittenAndReadBack) {
  constexpr int kDepth = 100000;
  Holder root(S("bottom"));
  for (int i = 0; i < kDepth; ++i) {
    QvTypeRef inner = root.release();
    root.reset(i % 2 == 0 ? A({inner}) : Dict({{"k", inner}}));
  }
  const std::string file = Write(root.get());
  Holder back(ReadBack(file));
  EXPECT_TRUE(fuzzcheck::IdenticalTrees(root.get(), back.get()));
}

// Pieces of about a megabyte; a long data value is a piece of its own; the
// pieces make the file the string form makes.
TEST(BinaryWriterTest, PiecesMakeTheWholeFile) {
  const std::string blob(3 << 20, 'b');
  Holder root(QvArrayCreateMutable(0));
  for (int i = 0; i < 60000; ++i) {
    Holder text(S("text number " + std::to_string(i)));
    QvArrayAppendValue(root.get(), text.get());
  }
  Holder data(D(blob));
  QvArrayAppendValue(root.get(), data.get());
  std::vector<std::string> pieces;
  std::string error;
  ASSERT_TRUE(WriteBinaryPropertyList(
      root.get(),
      [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
      },
      &error))
      << error;
  std::string joined;
  bool blobAlone = false;
  for (const std::string& piece : pieces) {
    joined += piece;
    blobAlone = blobAlone || piece == blob;
    if (piece != blob) {
      EXPECT_LE(piece.size(), size_t{5} << 18);
    }
  }
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_TRUE(blobAlone);
  EXPECT_EQ(joined, Write(root.get()));
}

TEST(BinaryWriterTest, ARefusingSinkStopsWritingAtOnce) {
  Holder root(QvArrayCreateMutable(0));
  for (int i = 0; i < 200000; ++i) {
    Holder number(I(i));
    QvArrayAppendValue(root.get(), number.get());
  }
  for (int refuseAt : {1, 2}) {
    SCOPED_TRACE(refuseAt);
    int calls = 0;
    std::string error;
    EXPECT_FALSE(WriteBinaryPropertyList(
        root.get(), [&](std::string_view) { return ++calls < refuseAt; }, &error));
    EXPECT_EQ(calls, refuseAt);
    EXPECT_EQ(error, "the output refused more bytes");
  }
}

// Opaque payloads for the kinds that are not property values.
QvTypeRef Opaque(QvTypeID type) { return OpaqueCreate(type, nullptr, nullptr); }

struct Refusal {
  const char* name;
  QvTypeRef (*make)();
  const char* error;
};

const Refusal kRefusals[] = {
    {"a file locator in an array",
     [] {
       return A({I(1), Opaque(QvURLGetTypeID())});
     },
     "at :1: a file locator is not a property-list value"},
    {"a time zone as the root", [] { return Opaque(QvTimeZoneGetTypeID()); },
     "at the root: a time zone is not a property-list value"},
    {"an unknown kind under a key with a colon",
     [] {
       return Dict({{"x", A({Dict({{"a:b", Opaque(999)}})})}});
     },
     "at :x:0:a\\:b: a value of an unknown kind is not a property-list value"},
    {"a null root", [] { return QvTypeRef{nullptr}; },
     "at the root: a missing value (null) is not a property-list value"},
    {"a date too far ahead",
     [] {
       return Dict({{"When", T(std::nextafter(1e14, 2e14))}});
     },
     "at :When: the date 100000000000000.02 is more than 1e14 seconds from 2001-01-01"},
    {"a date too far back, after the values before it",
     [] {
       return A({S("fine"), T(0), T(-1e15)});
     },
     "at :2: the date -1000000000000000 is more than 1e14 seconds from 2001-01-01"},
    {"a date that is not a number", [] { return A({T(std::numeric_limits<double>::quiet_NaN())}); },
     "at :0: the date is not a finite number"},
    {"an infinite date", [] { return T(-std::numeric_limits<double>::infinity()); },
     "at the root: the date is not a finite number"},
};

TEST(BinaryWriterTest, WhatCannotBeWrittenIsRefusedWithNoOutput) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    Holder value(r.make());
    std::string out = "kept", error;
    EXPECT_FALSE(WriteBinaryPropertyList(value.get(), &out, &error));
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(out, "kept");
    int pieces = 0;
    std::string streamError;
    EXPECT_FALSE(WriteBinaryPropertyList(
        value.get(),
        [&](std::string_view) {
          ++pieces;
          return true;
        },
        &streamError));
    EXPECT_EQ(streamError, r.error);
    EXPECT_EQ(pieces, 0);
  }
}

// The dates at the ends of what readers take are written.
TEST(BinaryWriterTest, DatesAtTheLimitAreWritten) {
  Holder dates(A({T(1e14), T(-1e14)}));
  Holder back(ReadBack(Write(dates.get())));
  EXPECT_TRUE(fuzzcheck::IdenticalTrees(dates.get(), back.get()));
}

// ---- on several threads ----
// Each tree below has a container of 2048 slots or more near the root, which
// is what gets a tree shared out among threads in runs of its slots.

// Text of n bytes, from a number.
std::string Text(size_t n, int seed) {
  std::string text = "text " + std::to_string(seed) + " ";
  while (text.size() < n) text += static_cast<char>('a' + (seed + text.size()) % 26);
  text.resize(n);
  return text;
}

// A library of tracks, whose leaves stand equal within a run, across runs,
// and in the frame before the tracks and after them: text and data short
// (inline), long (copied) and very long, integers, reals of both sizes and
// both zeros, dates and booleans, a dictionary with removed pairs, one track
// standing twice and first met in the frame, and values first met after the
// tracks.
QvTypeRef Library() {
  static const std::string kNames[] = {"",
                                       "Rock",
                                       "MPEG audio file",
                                       "sixteen chars..!",
                                       "seventeen chars..",
                                       Text(300, 1),
                                       Text(5000, 2),
                                       "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac"};
  const auto name = [](int i) { return S(kNames[static_cast<size_t>(i) % std::size(kNames)]); };
  Holder tracks(QvDictionaryCreateMutable(0));
  Holder shared(Dict({{"Name", S("shared track")}, {"Size", I(77)}}));
  for (int i = 0; i < 6000; ++i) {
    Holder key(S(std::to_string(i)));
    Holder track(Dict({{"Track ID", I(i)},
                       {"Name", name(i)},
                       {"Artist", name(i / 7)},
                       {"Size", I(i * 7 % 500)},
                       {"Ratio", R(i % 3 == 0   ? -0.0
                                   : i % 3 == 1 ? 0.0
                                                : 0.25)},
                       {"Gain", F(static_cast<float>(i % 4))},
                       {"Added", T(i % 50)},
                       {"Art", D(i % 5 == 0 ? Text(40, i % 3) : std::string(i % 4, 'd'))},
                       {"Unique", S("track " + std::to_string(i) + " of the library")},
                       {"Flag", i % 2 == 0 ? Yes() : No()}}));
    if (i % 100 == 0)
      DictionarySetValue(track.get(), Holder(S("Nested")).get(),
                         Holder(A({I(i), A({name(i)})})).get());
    DictionarySetValue(tracks.get(), key.get(), i == 4000 ? shared.get() : track.get());
  }
  for (int i = 5; i < 6000; i += 10)
    QvDictionaryRemoveValue(tracks.get(), Holder(S(std::to_string(i))).get());
  Holder playlists(QvArrayCreateMutable(0));
  for (int i = 0; i < 300; ++i) {
    Holder item(
        Dict({{"Track ID", I(i * 19 % 6500)}, {"Name", S("playlist " + std::to_string(i % 40))}}));
    QvArrayAppendValue(playlists.get(), item.get());
  }
  QvTypeRef root = Dict({{"Major Version", I(1)},
                         {"Name", S("MPEG audio file")},
                         {"Date", T(7)},
                         {"Long", S(Text(300, 1))},
                         {"First", QvRetain(shared.get())}});
  DictionarySetValue(root, Holder(S("Tracks")).get(), tracks.get());
  DictionarySetValue(root, Holder(S("Playlists")).get(), playlists.get());
  DictionarySetValue(root, Holder(S("Last")).get(),
                     Holder(A({S("first met last"), S(Text(20, 9)), I(6499)})).get());
  return root;
}

struct SharedCase {
  const char* name;
  QvTypeRef (*make)();
};

const SharedCase kSharedCases[] = {
    {"a library of tracks", Library},
    {"an array as the root, all its slots shared out",
     [] {
       QvTypeRef array = QvArrayCreateMutable(0);
       for (int i = 0; i < 5000; ++i) {
         Holder item(i % 3 == 0   ? I(i % 700)
                     : i % 3 == 1 ? S(Text(5 + i % 30, i % 90))
                                  : D(Text(i % 20, i % 7)));
         QvArrayAppendValue(array, item.get());
       }
       return array;
     }},
    {"the biggest container two levels down, between others",
     [] {
       Holder items(Integers(3000));
       Holder inner(Dict({{"before", A({I(2999), S("x")})}}));
       DictionarySetValue(inner.get(), Holder(S("items")).get(), items.get());
       DictionarySetValue(inner.get(), Holder(S("after")).get(),
                          Holder(A({I(0), S("x"), I(3000)})).get());
       return Dict({{"head", I(5)}, {"inner", QvRetain(inner.get())}, {"tail", S("x")}});
     }},
    {"the biggest container standing twice",
     [] {
       Holder big(QvArrayCreateMutable(0));
       for (int i = 0; i < 2500; ++i) {
         Holder item(A({I(i % 10), S(Text(18, i % 4))}));
         QvArrayAppendValue(big.get(), item.get());
       }
       return A({QvRetain(big.get()), I(3), QvRetain(big.get())});
     }},
    {"four-byte references and a long value in a run",
     [] {
       QvTypeRef array = Integers(70000);
       Holder blob(D(std::string(3 << 20, 'b')));
       ArraySetValueAtIndex(array, 40000, blob.get());
       return array;
     }},
    {"deep nesting in a run",
     [] {
       QvTypeRef array = Integers(4000);
       Holder deep(S("bottom"));
       for (int i = 0; i < 20000; ++i) deep.reset(A({deep.release(), I(i % 3)}));
       ArraySetValueAtIndex(array, 3000, deep.get());
       return array;
     }},
};

// The file put in parts: every byte put once, in pieces of about a
// megabyte (longer only for a long value); empty when a byte is put twice or
// the file has a gap, or when writing fails.
std::string PutInParts(QvTypeRef root, unsigned threads, std::string* error) {
  std::mutex mutex;
  std::string file;
  std::vector<uint8_t> times;  // each byte was put so many times; guarded by mutex
  const BinaryPut put = [&](uint64_t offset, std::string_view piece) {
    EXPECT_TRUE(piece.size() <= (size_t{5} << 18) || piece.size() >= (size_t{1} << 20));
    const std::lock_guard<std::mutex> lock(mutex);
    if (offset + piece.size() > file.size()) {
      file.resize(offset + piece.size());
      times.resize(file.size());
    }
    file.replace(offset, piece.size(), piece);
    for (size_t i = 0; i < piece.size(); ++i) ++times[offset + i];
    return true;
  };
  if (!WriteBinaryPropertyListInParts(root, threads, put, error)) return "";
  const bool once = std::all_of(times.begin(), times.end(), [](uint8_t n) { return n == 1; });
  EXPECT_TRUE(once);
  return once ? file : "";
}

// On any number of threads, in one string, in pieces or in parts, the bytes
// are those written on one.
TEST(BinaryWriterSharedTest, AnyThreadsGiveTheBytesOfOne) {
  for (const SharedCase& c : kSharedCases) {
    SCOPED_TRACE(c.name);
    Holder tree(c.make());
    const std::string file = Write(tree.get());
    Holder back(ReadBack(file));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(tree.get(), back.get()));
    for (const unsigned threads : {2u, 3u, 4u, 6u, 13u}) {
      SCOPED_TRACE(threads);
      std::string out = "kept", error;
      EXPECT_TRUE(WriteBinaryPropertyList(tree.get(), &out, &error, threads)) << error;
      EXPECT_EQ(out, "kept" + file);
      std::string joined;
      size_t longest = 0;
      EXPECT_TRUE(WriteBinaryPropertyList(
          tree.get(),
          [&](std::string_view piece) {
            joined += piece;
            longest = std::max(longest, piece.size());
            return true;
          },
          &error, threads))
          << error;
      EXPECT_EQ(joined, file);
      EXPECT_LE(longest, size_t{3} << 20);
      EXPECT_EQ(PutInParts(tree.get(), threads, &error), file) << error;
    }
    std::string error;
    EXPECT_EQ(PutInParts(tree.get(), 1, &error), file) << error;
  }
}

// The runs' bytes go to a sink in pieces of a megabyte at most; the
// frame's as on one thread.
TEST(BinaryWriterSharedTest, PiecesStayNearAMegabyte) {
  Holder tree(QvArrayCreateMutable(0));
  for (int i = 0; i < 100000; ++i) {
    Holder text(S("text number " + std::to_string(i)));
    QvArrayAppendValue(tree.get(), text.get());
  }
  std::vector<size_t> sizes;
  std::string joined, error;
  ASSERT_TRUE(WriteBinaryPropertyList(
      tree.get(),
      [&](std::string_view piece) {
        sizes.push_back(piece.size());
        joined += piece;
        return true;
      },
      &error, 4))
      << error;
  EXPECT_EQ(joined, Write(tree.get()));
  EXPECT_GT(sizes.size(), 2u);
  for (const size_t size : sizes) EXPECT_LE(size, size_t{5} << 18);
}

TEST(BinaryWriterSharedTest, ARefusingSinkStopsWritingAtOnce) {
  Holder tree(QvArrayCreateMutable(0));
  for (int i = 0; i < 200000; ++i) {
    Holder text(S("text number " + std::to_string(i)));
    QvArrayAppendValue(tree.get(), text.get());
  }
  for (int refuseAt : {1, 2, 3}) {
    SCOPED_TRACE(refuseAt);
    int calls = 0;
    std::string error;
    EXPECT_FALSE(WriteBinaryPropertyList(
        tree.get(), [&](std::string_view) { return ++calls < refuseAt; }, &error, 4));
    EXPECT_EQ(calls, refuseAt);
    EXPECT_EQ(error, "the output refused more bytes");
  }
}

// Put refusing a piece stops every thread soon: each puts at most the piece
// it was making.
TEST(BinaryWriterSharedTest, ARefusingPutStopsEveryThreadSoon) {
  Holder tree(QvArrayCreateMutable(0));
  for (int i = 0; i < 400000; ++i) {
    Holder text(S("text number " + std::to_string(i)));
    QvArrayAppendValue(tree.get(), text.get());
  }
  for (const unsigned threads : {1u, 4u}) {
    for (int refuseAt : {1, 3}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(refuseAt);
      std::atomic<int> calls{0};
      std::string error;
      EXPECT_FALSE(WriteBinaryPropertyListInParts(
          tree.get(), threads, [&](uint64_t, std::string_view) { return ++calls < refuseAt; },
          &error));
      EXPECT_GE(calls.load(), refuseAt);
      EXPECT_LE(calls.load(), refuseAt + static_cast<int>(threads));
      EXPECT_EQ(error, "the output refused more bytes");
    }
  }
}

// Values that cannot be written in several shares: the first of them in
// walk order is told, as on one thread, with its whole path, and nothing is
// written.
// 3000 tracks between a head and a tail: the tracks named have a date too
// far back, and the head and the tail a value that cannot be written when
// asked.
QvTypeRef BadTracks(std::initializer_list<const char*> tracks, bool head, bool tail) {
  QvTypeRef root = Dict({{"Head", head ? T(2e14) : I(1)}});
  Holder all(QvDictionaryCreateMutable(0));
  for (int i = 0; i < 3000; ++i) {
    Holder key(S("t" + std::to_string(i)));
    Holder track(Dict({{"ID", I(i)}, {"When", T(i)}}));
    DictionarySetValue(all.get(), key.get(), track.get());
  }
  for (const char* bad : tracks) {
    QvTypeRef track = DictionaryGetValueForText(all.get(), bad);
    DictionarySetValue(track, Holder(S("When")).get(), Holder(T(-3e14)).get());
  }
  DictionarySetValue(root, Holder(S("Tracks")).get(), all.get());
  DictionarySetValue(root, Holder(S("Tail")).get(),
                     Holder(A({S("x"), tail ? Opaque(999) : I(2)})).get());
  return root;
}

TEST(BinaryWriterSharedTest, TheFirstValueThatCannotBeWrittenIsTold) {
  const struct {
    const char* name;
    QvTypeRef (*make)();
    const char* error;
  } cases[] = {
      {"two runs",
       [] {
         return BadTracks({"t2900", "t100"}, false, false);
       },
       "at :Tracks:t100:When: the date -300000000000000 is more than 1e14 seconds from 2001-01-01"},
      {"the frame before the runs, and a run", [] { return BadTracks({"t5"}, true, false); },
       "at :Head: the date 200000000000000 is more than 1e14 seconds from 2001-01-01"},
      {"the frame after the runs, and a run", [] { return BadTracks({"t2999"}, false, true); },
       "at :Tracks:t2999:When: the date -300000000000000 is more than 1e14 seconds from 2001-01-01"},
      {"the frame after the runs alone", [] { return BadTracks({}, false, true); },
       "at :Tail:1: a value of an unknown kind is not a property-list value"},
      {"a run of the root's slots",
       [] {
         QvTypeRef array = Integers(3000);
         ArraySetValueAtIndex(array, 2500, Holder(Opaque(QvURLGetTypeID())).get());
         return array;
       },
       "at :2500: a file locator is not a property-list value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder tree(c.make());
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      std::string out = "kept", error;
      EXPECT_FALSE(WriteBinaryPropertyList(tree.get(), &out, &error, threads));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(out, "kept");
      int pieces = 0;
      EXPECT_FALSE(WriteBinaryPropertyList(
          tree.get(),
          [&](std::string_view) {
            ++pieces;
            return true;
          },
          &error, threads));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(pieces, 0);
      EXPECT_FALSE(WriteBinaryPropertyListInParts(
          tree.get(), threads,
          [&](uint64_t, std::string_view) {
            ++pieces;
            return true;
          },
          &error));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(pieces, 0);
    }
  }
}

// ---- round trips ----

const std::string kCorpus = PLISTED_SOURCE_DIR "/tests/data/corpus";

using test::ReadWholeFile;
using test::WriteWholeFile;

QvTypeRef ReadXml(const std::string& bytes) {
  std::string error;
  QvTypeRef root =
      ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
  EXPECT_NE(root, nullptr) << error;
  return root;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kCorpus.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each corpus file, read from its XML: written, read back identical and
// written again to the same bytes; plistlib reads what we write as it reads
// the XML; what plistlib writes in the binary format reads as the same tree
// and writes to the very bytes we wrote.
TEST(BinaryRoundTripTest, EveryCorpusFileBothWays) {
  const std::vector<std::string> names = CorpusFiles();
  ASSERT_FALSE(names.empty()) << kCorpus;
  test::PlistlibRunner plistlib;
  ASSERT_TRUE(plistlib.ready());
  const std::string ours = plistlib.Path("ours.bplist"), theirs = plistlib.Path("theirs.bplist");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string original = kCorpus + "/" + name;
    Holder tree(ReadXml(ReadWholeFile(original)));
    ASSERT_NE(tree.get(), nullptr);
    const std::string file = Write(tree.get());
    Holder back(ReadBack(file));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(tree.get(), back.get()));
    EXPECT_EQ(Write(back.get()), file);

    WriteWholeFile(ours, file);
    EXPECT_EQ(plistlib.Run({"same", original, ours}), "equal\n");

    ASSERT_EQ(plistlib.Run({"to-binary", original, theirs}), "");
    Holder fromTheirs(ReadBack(ReadWholeFile(theirs)));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(tree.get(), fromTheirs.get()));
    WriteWholeFile(ours, Write(fromTheirs.get()));
    EXPECT_EQ(ReadWholeFile(ours), file);
    EXPECT_EQ(plistlib.Run({"same", theirs, ours}), "equal\n");
  }
}

using test::PatternData;
using test::PyPatternData;

enum Ways { kBoth, kToPlistlibOnly };

struct RoundTrip {
  const char* name;
  QvTypeRef (*make)();
  std::string python;
  Ways ways;
};

const RoundTrip kRoundTrips[] = {
    {"strings",
     [] {
       return A({S(""), S("ASCII"), S("fifteen chars.."), S(std::string("nul\0in", 6)),
                 S("Gr\xc3\xbc\xc3\x9f"), S("\xe6\x97\xa5\xe6\x9c\xac"), S("\xf0\x9f\x98\x80 x"),
                 S("\xc3\xa9" + std::string(20, 'e'))});
     },
     "['', 'ASCII', 'fifteen chars..', 'nul\\x00in', 'Gr\\u00fc\\u00df', '\\u65e5\\u672c',"
     " '\\U0001F600 x', '\\u00e9' + 'e' * 20]",
     kBoth},
    {"integers at every width's ends",
     [] {
       return A({I(0), I(255), I(256), I(65535), I(65536), I(0xFFFFFFFF), I(int64_t{1} << 32),
                 I(INT64_MAX), I(-1), I(INT64_MIN), U(uint64_t{1} << 63), U(UINT64_MAX)});
     },
     "[0, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -2**63, 2**63, 2**64 - 1]",
     kBoth},
    {"reals",
     [] {
       return A({R(0.1), R(-2.5), R(1e300), R(5e-324), R(std::numeric_limits<double>::infinity()),
                 R(-std::numeric_limits<double>::infinity())});
     },
     "[0.1, -2.5, 1e300, 5e-324, float('inf'), float('-inf')]", kBoth},
    {"32-bit reals",
     [] {
       return A({F(0.5f), F(-2.5f), F(1e30f)});
     },
     "[0.5, -2.5, 1.0000000150474662e+30]", kToPlistlibOnly},
    {"dates",
     [] {
       return A({T(730902896.5), T(-63113904000.0), T(252423993599.0), T(-992490140.0)});
     },
     "[datetime.datetime(2024, 2, 29, 12, 34, 56, 500000), datetime.datetime(1, 1, 1),"
     " datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(1969, 7, 20, 20, 17, 40)]",
     kBoth},
    {"data of several lengths",
     [] {
       return Dict({{"0", PatternData(0)},
                    {"1", PatternData(1)},
                    {"15", PatternData(15)},
                    {"300", PatternData(300)}});
     },
     "{'0': b'', '1': " + PyPatternData(1) + ", '15': " + PyPatternData(15) +
         ", '300': " + PyPatternData(300) + "}",
     kBoth},
    {"nesting, booleans, empty containers and order",
     [] {
       return Dict({{"z", A({Dict({{"k\xc3\xa9y", QvRetain(kQvBooleanTrue)}}), A({}), Dict({})})},
                    {"a", QvRetain(kQvBooleanFalse)},
                    {"k\xc3\xa9y", S("k\xc3\xa9y")}});
     },
     "{'z': [{'k\\u00e9y': True}, [], {}], 'a': False, 'k\\u00e9y': 'k\\u00e9y'}", kBoth},
    {"equal leaves in many places",
     [] {
       return A({S("x"), I(7), S("x"), R(7), T(7), I(7), PatternData(3), PatternData(3), S("x"),
                 QvRetain(kQvBooleanTrue), QvRetain(kQvBooleanTrue)});
     },
     "['x', 7, 'x', 7.0, datetime.datetime(2001, 1, 1, 0, 0, 7), 7, " + PyPatternData(3) + ", " +
         PyPatternData(3) + ", 'x', True, True]",
     kBoth},
    {"two-byte references", [] { return Integers(300); }, "list(range(300))", kBoth},
    {"four-byte references and offsets", [] { return Integers(70000); }, "list(range(70000))",
     kBoth},
    {"a leaf as the root", [] { return S("alone"); }, "'alone'", kBoth},
    {"an empty dictionary as the root", [] { return Dict({}); }, "{}", kBoth},
};

TEST(BinaryRoundTripTest, TreesOfEveryKindReadBackIdentical) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    const std::string file = Write(value.get());
    Holder back(ReadBack(file));
    EXPECT_TRUE(fuzzcheck::IdenticalTrees(value.get(), back.get()));
  }
}

TEST(BinaryRoundTripTest, PlistlibReadsWhatWeWriteEqual) {
  test::PlistlibRunner plistlib;
  ASSERT_TRUE(plistlib.ready());
  const std::string doc = plistlib.Path("doc.bplist"), expr = plistlib.Path("expr.py");
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    Holder value(c.make());
    WriteWholeFile(doc, Write(value.get()));
    WriteWholeFile(expr, c.python);
    EXPECT_EQ(plistlib.Run({"check", doc, expr}), "equal\n");
  }
}

// plistlib writes, we read and write again, plistlib reads: equal all along.
TEST(BinaryRoundTripTest, WeReadAndWriteAgainWhatPlistlibWrites) {
  test::PlistlibRunner plistlib;
  ASSERT_TRUE(plistlib.ready());
  const std::string doc = plistlib.Path("doc.bplist"), expr = plistlib.Path("expr.py");
  for (const RoundTrip& c : kRoundTrips) {
    if (c.ways != kBoth) continue;
    SCOPED_TRACE(c.name);
    WriteWholeFile(expr, c.python);
    ASSERT_EQ(plistlib.Run({"write-binary", expr, doc}), "");
    Holder got(ReadBack(ReadWholeFile(doc)));
    ASSERT_NE(got.get(), nullptr);
    Holder expected(c.make());
    EXPECT_TRUE(ValuesEqual(got.get(), expected.get()));
    WriteWholeFile(doc, Write(got.get()));
    EXPECT_EQ(plistlib.Run({"check", doc, expr}), "equal\n");
  }
}

}  // namespace

}  // namespace plisted
