// The binary reader against documents written by an independent writer
// (Python's plistlib, see tests/data/binary/make_fixtures.py) and their XML
// twins, against hand-built files for what that writer never produces, and
// against corrupted files, each with its exact error.
#include "platform/binary_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/value.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

// The trailing slash is needed because callers add a bare file name straight after it, as in
// kDataDir + name + ".bplist". PLISTED_SOURCE_DIR comes from the build and must be a string
// literal, since it is passed to the std::string constructor.
const std::string kDataDir = std::string(PLISTED_SOURCE_DIR) + "/tests/data/binary/";

// Reads the whole file in binary mode, so that no byte of a binary document is translated on the
// way in. The bytes travel through a string stream, which keeps zero bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT and not ASSERT: an ASSERT returns void and cannot stand in a function that returns a
  // string. After a failed open the test goes on with an empty string, which the reader then
  // refuses.
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The document as written back, or its error: compares dictionaries' order too.
std::string Outcome(QvTypeRef root, const std::string& error) {
  // A null root counts as a failed read, whatever the error string holds. The prefix keeps an
  // error from being taken for a document's text in the comparison.
  if (root == nullptr) return "error: " + error;
  std::string text;
  if (!WriteXmlPropertyList(root, &text)) return "unwritable";
  return text;
}

// Reads bytes on one thread; every read is also made with the children of
// every container of two or more shared out among four threads, which must
// give the same value or the same error.
QvTypeRef ReadBinary(const std::string& bytes, std::string* error) {
  // The two reads use the same bytes, which must outlive both calls. The result of the shared read
  // is held only for the comparison below, while the root of the plain read goes to the caller,
  // who puts it in a Holder.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string sharedError;
  Holder shared(ReadBinaryPropertyList(data, bytes.size(), &sharedError, 4, 2));
  QvTypeRef root = ReadBinaryPropertyList(data, bytes.size(), error);
  // A caller may pass a null error, and then sharedError stands in for both sides: two failures
  // compare equal, but a failure against a success still shows. The comparison is of text, so
  // tests that compare the pointers of values speak only for the tree returned here, the one read
  // on a single thread.
  EXPECT_EQ(Outcome(shared.get(), sharedError), Outcome(root, error ? *error : sharedError));
  return root;
}

// Adapts a string to the XML reader. As with ReadBinary, the callers put the result in a Holder,
// and a null result means that error tells why.
QvTypeRef ReadXml(const std::string& bytes, std::string* error) {
  return ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

// Writes the low size bytes of value, most significant first. The loop fills from the end:
// BigEndian(258, 3) puts 2 in the last byte, 1 before it and 0 in front. Higher bytes that don't
// fit are dropped, so the size must suit the value, and it must not exceed 8, as a 64-bit value
// cannot be shifted by 64 or more.
std::string BigEndian(uint64_t value, unsigned size) {
  std::string out(size, '\0');
  for (unsigned i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>(value >> (8 * i));
  return out;
}

// A binary document from raw object bytes: the header, the objects in order,
// the offset table and the trailer.
std::string Build(const std::vector<std::string>& objects, uint64_t top = 0,
                  unsigned offsetSize = 1, unsigned refSize = 1) {
  // The header takes 8 bytes, so the first object is at offset 8. The objects are copied as given,
  // with no check that their markers, lengths or references make sense, which is what lets the
  // tests below build broken documents.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    // The offset is noted before the object is appended, so that it is where the object starts.
    // With the default offsetSize of 1, no object may start beyond byte 255; larger documents must
    // ask for wider offsets.
    offsets.push_back(out.size());
    out += object;
  }
  // Taken before the loop below makes the string grow: this is where the offset table begins, and
  // the trailer's last field must give it.
  uint64_t table = out.size();
  for (uint64_t offset : offsets) out += BigEndian(offset, offsetSize);
  // The trailer starts here and is 32 bytes long: 6 zero bytes, 2 size bytes and 3 numbers of 8
  // bytes each. The corruption table counts its negative positions back through this layout.
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  out += BigEndian(objects.size(), 8);
  out += BigEndian(top, 8);
  out += BigEndian(table, 8);
  return out;
}

// Takes ints so that values such as 0xFF need no cast in a braced list, where narrowing to char
// would not compile. Unlike a string literal passed as a C string, the result keeps its zero
// bytes.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// A missing key is recorded as a failure, but null is still returned and the test goes on. The
// callers don't release the value: they use it while the Holder of the root is alive.
QvTypeRef Get(QvTypeRef dict, const char* key) {
  QvTypeRef value = DictionaryGetValueForText(dict, key);
  EXPECT_NE(value, nullptr) << key;
  return value;
}

using test::Keys;

TEST(BinaryReaderTest, RecognisesTheHeader) {
  const std::string good = "bplist00rest";
  // The length given is what counts, not the string behind it: 8 bytes are just enough for the
  // header, and with 7 the answer must be no even though the eighth byte is there in memory.
  EXPECT_TRUE(IsBinaryPropertyList(reinterpret_cast<const uint8_t*>(good.data()), 8));
  EXPECT_FALSE(IsBinaryPropertyList(reinterpret_cast<const uint8_t*>(good.data()), 7));
  // The version digits are part of the header, so the right magic with another version is refused
  // too.
  const std::string other = "bplist01";
  EXPECT_FALSE(IsBinaryPropertyList(reinterpret_cast<const uint8_t*>(other.data()), 8));
  const std::string xml = "<?xml version=\"1.0\"?>";
  EXPECT_FALSE(IsBinaryPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

// Every fixture reads to the same tree as the XML document the same writer made.
TEST(BinaryReaderTest, FixturesEqualTheirXmlTwins) {
  for (const char* name : {"kinds", "deep", "shared", "leaf_root"}) {
    SCOPED_TRACE(name);
    std::string error;
    // ReadBinary also makes the read shared among threads, so each fixture is checked three ways:
    // one thread, four threads and the XML reader.
    Holder binary(ReadBinary(ReadFile(kDataDir + name + ".bplist"), &error));
    ASSERT_NE(binary.get(), nullptr) << error;
    Holder xml(ReadXml(ReadFile(kDataDir + name + ".xml"), &error));
    ASSERT_NE(xml.get(), nullptr) << error;
    EXPECT_TRUE(ValuesEqual(binary.get(), xml.get()));
  }
}

// Exact kinds and values, which an equality of trees may not show.
TEST(BinaryReaderTest, KindsKeepTheirExactValues) {
  std::string error;
  Holder root(ReadBinary(ReadFile(kDataDir + "kinds.bplist"), &error));
  ASSERT_NE(root.get(), nullptr) << error;
  QvTypeRef dict = root.get();

  // A vector comparison, so the order of the keys is checked as well as their presence: the reader
  // must keep the order of the file.
  EXPECT_EQ(Keys(dict), (std::vector<std::string>{
                            "string", "empty string", "long ascii", "non-ascii", "long non-ascii",
                            "integers", "reals", "true", "false", "date", "old date", "data",
                            "long data", "empty data", "empty array", "empty dict", "nested"}));
  EXPECT_EQ(StringView(Get(dict, "string")), "Widget");
  EXPECT_EQ(StringView(Get(dict, "empty string")), "");
  EXPECT_EQ(StringView(Get(dict, "non-ascii")),
            "Gr\xc3\xbc\xc3\x9f"
            "e, \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e, emoji \xf0\x9f\x98\x80");
  std::string longText;
  for (int i = 0; i < 40; ++i)
    longText +=
        "\xc3\x9cn\xc3\xaf"
        "c\xc3\xb6"
        "d\xc3\xa9 ";
  EXPECT_EQ(StringView(Get(dict, "long non-ascii")), longText);

  // Only one of the two values is looked at, the one the type selects. The other stays 0 in the
  // table below.
  struct Expected {
    QvNumberType type;
    int64_t signedValue;
    uint64_t unsignedValue;
  };
  // The values sit on both sides of the width boundaries, such as 255 and 256, or 4294967295 and
  // 4294967296. Up to INT64_MAX and for every negative number the type is the signed one; from
  // 2^63 on, a value no longer fits it and must come back as unsigned.
  const std::vector<Expected> integers = {
      {kQvNumberLongLongType, 0, 0},
      {kQvNumberLongLongType, 1, 0},
      {kQvNumberLongLongType, 127, 0},
      {kQvNumberLongLongType, 128, 0},
      {kQvNumberLongLongType, 255, 0},
      {kQvNumberLongLongType, 256, 0},
      {kQvNumberLongLongType, 65535, 0},
      {kQvNumberLongLongType, 65536, 0},
      {kQvNumberLongLongType, 2147483647, 0},
      {kQvNumberLongLongType, 2147483648, 0},
      {kQvNumberLongLongType, 4294967295, 0},
      {kQvNumberLongLongType, 4294967296, 0},
      {kQvNumberLongLongType, INT64_MAX, 0},
      {kQvNumberUInt64Type, 0, uint64_t{1} << 63},
      {kQvNumberUInt64Type, 0, UINT64_MAX},
      {kQvNumberLongLongType, -1, 0},
      {kQvNumberLongLongType, -128, 0},
      {kQvNumberLongLongType, -32768, 0},
      {kQvNumberLongLongType, -2147483648LL, 0},
      {kQvNumberLongLongType, INT64_MIN, 0},
  };
  QvTypeRef array = Get(dict, "integers");
  // The count must be right before the loop, which indexes the array by the positions of the
  // table.
  ASSERT_EQ(QvArrayGetCount(array), static_cast<QvIndex>(integers.size()));
  for (size_t i = 0; i < integers.size(); ++i) {
    SCOPED_TRACE(i);
    QvTypeRef number = QvArrayGetValueAtIndex(array, static_cast<QvIndex>(i));
    ASSERT_EQ(QvGetTypeID(number), QvNumberGetTypeID());
    // An ASSERT, because the branch below asks for the value in the type the table expects, which
    // tells something only if the number has that type.
    ASSERT_EQ(QvNumberGetType(number), integers[i].type);
    if (integers[i].type == kQvNumberUInt64Type) {
      uint64_t value = 0;
      EXPECT_TRUE(QvNumberGetValue(number, kQvNumberUInt64Type, &value));
      EXPECT_EQ(value, integers[i].unsignedValue);
    } else {
      int64_t value = 0;
      EXPECT_TRUE(QvNumberGetValue(number, kQvNumberLongLongType, &value));
      EXPECT_EQ(value, integers[i].signedValue);
    }
  }

  QvTypeRef reals = Get(dict, "reals");
  ASSERT_EQ(QvArrayGetCount(reals), 6);
  QvTypeRef tiny = QvArrayGetValueAtIndex(reals, 4);
  EXPECT_EQ(QvNumberGetType(tiny), kQvNumberFloat64Type);
  double value = 0;
  QvNumberGetValue(tiny, kQvNumberFloat64Type, &value);
  // This is the negative of the smallest normal double. It is compared exactly: the 8 bytes of a
  // real must come through without any rounding.
  EXPECT_EQ(value, -2.2250738585072014e-308);

  // Compared as pointers: a boolean has to be one of the two constants, not a new value equal to
  // it.
  EXPECT_EQ(Get(dict, "true"), kQvBooleanTrue);
  EXPECT_EQ(Get(dict, "false"), kQvBooleanFalse);
  // 2020-03-03 09:05:00 UTC and 1901-12-13 20:45:52 UTC.
  EXPECT_EQ(QvDateGetAbsoluteTime(Get(dict, "date")), 604919100.0);
  // Dates count seconds from 2001-01-01 UTC, which is 978307200 in Unix time. The old date is
  // -2147483648 in Unix time, the least 32-bit value, and -2147483648 - 978307200 gives
  // -3125790848.
  EXPECT_EQ(QvDateGetAbsoluteTime(Get(dict, "old date")), -3125790848.0);
  QvTypeRef data = Get(dict, "data");
  // The length must be known to be 4 before the next check reads 4 bytes through the pointer.
  ASSERT_EQ(QvDataGetLength(data), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(QvDataGetBytePtr(data)), 4),
            Bytes({0, 1, 2, 0xff}));
  EXPECT_EQ(QvDataGetLength(Get(dict, "long data")), 768);
  EXPECT_EQ(QvDataGetLength(Get(dict, "empty data")), 0);
  EXPECT_EQ(QvArrayGetCount(Get(dict, "empty array")), 0);
  EXPECT_EQ(QvDictionaryGetCount(Get(dict, "empty dict")), 0);
  // "b" before "a" shows that keys are not sorted on the way in.
  EXPECT_EQ(Keys(Get(dict, "nested")), (std::vector<std::string>{"b", "a"}));
}

// What plistlib never writes: 4-byte reals, 16-byte negative integers, UTF-16
// outside the basic plane, a leaf at the top, wide offsets and references.
TEST(BinaryReaderTest, HandBuiltKinds) {
  std::string error;
  // Object 0 is an array of four references, each 3 bytes wide as the last argument says, and
  // offsets take 8 bytes. 0x3FC00000 is 1.5 as a 4-byte real. The 16-byte integer of FF bytes
  // ending in FE is -2 in two's complement. The string has three UTF-16 units: D83D and DE00 form
  // the pair for U+1F600, and 0041 is "A".
  Holder root(ReadBinary(
      Build({Bytes({0xA4, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4}), Bytes({0x22, 0x3F, 0xC0, 0, 0}),
             Bytes({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF, 0xFF, 0xFF, 0xFE}),
             Bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}),
             Bytes({0x63, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41})},
            0, 8, 3),
      &error));
  ASSERT_NE(root.get(), nullptr) << error;
  ASSERT_EQ(QvArrayGetCount(root.get()), 4);
  QvTypeRef real = QvArrayGetValueAtIndex(root.get(), 0);
  // A 4-byte real stays a 32-bit number and is not widened to a double.
  EXPECT_EQ(QvNumberGetType(real), kQvNumberFloat32Type);
  float f = 0;
  QvNumberGetValue(real, kQvNumberFloat32Type, &f);
  EXPECT_EQ(f, 1.5f);
  int64_t i = 0;
  QvTypeRef negative = QvArrayGetValueAtIndex(root.get(), 1);
  // A 16-byte integer that fits in 64 bits is given the ordinary signed type.
  EXPECT_EQ(QvNumberGetType(negative), kQvNumberLongLongType);
  QvNumberGetValue(negative, kQvNumberLongLongType, &i);
  EXPECT_EQ(i, -2);
  QvNumberGetValue(QvArrayGetValueAtIndex(root.get(), 2), kQvNumberLongLongType, &i);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(StringView(QvArrayGetValueAtIndex(root.get(), 3)),
            "\xf0\x9f\x98\x80"
            "A");

  // The top object need not be a container: here the whole document is one marker byte for true.
  Holder leaf(ReadBinary(Build({Bytes({0x09})}), &error));
  EXPECT_EQ(leaf.get(), kQvBooleanTrue);
}

// Dictionary keys: shared between dictionaries (same object or same text),
// and a key given twice keeps its later value at its first position.
TEST(BinaryReaderTest, DictionaryKeys) {
  std::string error;
  // 0: [1, 2]; 1: {3: 5, 6: 5}; 2: {4: 5, 3: 7, 6: 8, 4: 9}; 3, 4: "k"; 6: "l".
  Holder root(ReadBinary(
      Build({Bytes({0xA2, 1, 2}), Bytes({0xD2, 3, 6, 5, 5}), Bytes({0xD4, 4, 3, 6, 4, 5, 7, 8, 9}),
             Bytes({0x51, 'k'}), Bytes({0x51, 'k'}), Bytes({0x10, 1}), Bytes({0x51, 'l'}),
             Bytes({0x10, 2}), Bytes({0x10, 3}), Bytes({0x10, 4})}),
      &error));
  ASSERT_NE(root.get(), nullptr) << error;
  QvTypeRef first = QvArrayGetValueAtIndex(root.get(), 0);
  QvTypeRef second = QvArrayGetValueAtIndex(root.get(), 1);
  // A dictionary object lists all its keys and then all its values, so the second one pairs 4, 3,
  // 6, 4 with 5, 7, 8, 9. Objects 3 and 4 are both "k", which makes three pairs with that key. The
  // last of them, with object 9, wins and gives 4, while "k" keeps its place before "l".
  ASSERT_EQ(Keys(second), (std::vector<std::string>{"k", "l"}));
  int64_t values[2];
  QvNumberGetValue(Get(second, "k"), kQvNumberLongLongType, &values[0]);
  QvNumberGetValue(Get(second, "l"), kQvNumberLongLongType, &values[1]);
  EXPECT_EQ(values[0], 4);
  EXPECT_EQ(values[1], 3);

  QvTypeRef firstKeys[2], secondKeys[2];
  // A null for the values asks for the keys alone; the arrays have room for exactly the two keys
  // of each dictionary.
  QvDictionaryGetKeysAndValues(first, firstKeys, nullptr);
  QvDictionaryGetKeysAndValues(second, secondKeys, nullptr);
  // The first dictionary takes "k" from object 3 and the second from object 4, so equal pointers
  // show that keys are shared by text. For "l" both refer to object 6.
  EXPECT_EQ(firstKeys[0], secondKeys[0]);
  EXPECT_EQ(firstKeys[1], secondKeys[1]);
}

// A container referenced twice becomes two values: a change to one does not
// show through the other.
TEST(BinaryReaderTest, SharedObjectsBecomeSeparateValues) {
  std::string error;
  Holder root(ReadBinary(ReadFile(kDataDir + "shared.bplist"), &error));
  ASSERT_NE(root.get(), nullptr) << error;
  QvTypeRef first = Get(root.get(), "first");
  QvTypeRef second = Get(root.get(), "second");
  // The pointers must differ while the contents are equal. The check on the inner lists below
  // shows that the copy goes all the way down and not just one level.
  EXPECT_NE(first, second);
  EXPECT_TRUE(ValuesEqual(first, second));
  EXPECT_NE(Get(first, "list"), Get(second, "list"));
}

// A string, data or key object whose contents take 64 bytes of the file or
// more is one value for all the references to it (leaves are never changed
// in place: a Set replaces them); a shorter one is copied for each, and so
// is every container. The tree equals the one with a copy everywhere.
TEST(BinaryReaderTest, LongLeavesAreSharedByTheirReferences) {
  const std::string longText(64, 'L'), shortText(63, 's');
  // 0: [1, 1, 2, 2, 3, 3, 4, 4, 5, 5]; 1: 64-byte string; 2: 63-byte string;
  // 3: 64 bytes of data; 4: {1: 2, 6: 2}; 5: a 32-unit UTF-16 string;
  // 6: a 63-byte key.
  std::string utf16;
  // Each unit is two bytes in the file but one in UTF-8, so the 32 units take 64 bytes of the
  // file: this is the case that tells apart a limit on the file's bytes and one on the text's.
  for (int i = 0; i < 32; ++i) utf16 += Bytes({0x00, 'u'});
  // A low nibble of F means that the length follows as an integer: 0x10 for one byte, then 0x40 =
  // 64, 0x3F = 63 or 0x20 = 32 units. The offsets need 2 bytes, since object 6 starts at byte 291,
  // beyond what one byte can hold.
  Holder root(ReadBinary(Build({Bytes({0xAA, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}),
                                "\x5F\x10\x40" + longText, "\x5F\x10\x3F" + shortText,
                                "\x4F\x10\x40" + std::string(64, '\x07'), Bytes({0xD2, 1, 6, 2, 2}),
                                "\x6F\x10\x20" + utf16, "\x5F\x10\x3F" + std::string(63, 'k')},
                               0, 2),
                         nullptr));
  ASSERT_NE(root.get(), nullptr);
  auto at = [&](QvIndex i) { return QvArrayGetValueAtIndex(root.get(), i); };
  EXPECT_EQ(StringView(at(0)), longText);
  EXPECT_EQ(at(0), at(1));  // a long string
  EXPECT_NE(at(2), at(3));  // a short one
  EXPECT_EQ(StringView(at(2)), StringView(at(3)));
  EXPECT_EQ(at(4), at(5));  // long data
  EXPECT_EQ(QvDataGetLength(at(4)), 64);
  EXPECT_NE(at(6), at(7));  // containers are copies
  EXPECT_TRUE(ValuesEqual(at(6), at(7)));
  EXPECT_EQ(at(8), at(9));  // a UTF-16 string of 64 bytes (32 in UTF-8)
  EXPECT_EQ(StringView(at(8)), std::string(32, 'u'));
  QvTypeRef keys6[2], keys7[2];
  QvDictionaryGetKeysAndValues(at(6), keys6, nullptr);
  QvDictionaryGetKeysAndValues(at(7), keys7, nullptr);
  EXPECT_EQ(keys6[0], keys7[0]);  // the long key
  EXPECT_EQ(StringView(keys6[0]), longText);
  EXPECT_EQ(StringView(keys6[1]), std::string(63, 'k'));

  // Past a dictionary's first 64 pairs keys are copied, unless they are
  // long: 100 pairs, every other one with the long key.
  std::vector<std::string> objects = {"\xDF\x10\x64", "\x5F\x10\x40" + longText, Bytes({0x09})};
  // Each of these keys also has 64 bytes, and they differ only in the last three: number 42 ends
  // in "42!". Telling them apart takes a comparison of the whole text.
  for (int i = 0; i < 100; ++i)
    objects.push_back("\x5F\x10\x40" + longText.substr(0, 61) +
                      Bytes({'0' + i / 10, '0' + i % 10, '!'}));
  // Odd pairs refer to object 1, the long key, and even ones to their own object, 3 + i, at most
  // 101, so one byte per reference is enough.
  for (int i = 0; i < 100; ++i) objects[0] += static_cast<char>(i % 2 ? 1 : 3 + i);
  for (int i = 0; i < 100; ++i) objects[0] += static_cast<char>(2);
  std::string error;
  Holder dict(ReadBinary(Build(objects, 0, 2), &error));
  ASSERT_NE(dict.get(), nullptr) << error;
  // The 50 even pairs have different keys, and the 50 odd ones fall together into a single entry:
  // 51. That entry keeps the position of its first pair, which is why it is at index 1 below.
  ASSERT_EQ(QvDictionaryGetCount(dict.get()), 51);
  QvTypeRef keys[51];
  QvDictionaryGetKeysAndValues(dict.get(), keys, nullptr);
  EXPECT_EQ(StringView(keys[1]), longText);
}

// Copies of short leaves are held to 64 bytes of the file's contents for
// every byte of it (and 65536 more): twenty references to one array of 200
// references to a 63-byte string would copy 252000 bytes from 335.
TEST(BinaryReaderTest, CopiesOfShortLeavesAreBounded) {
  // The counts are in the third byte: 0x14 is 20 and 0xC8 is 200. Each array is then filled with
  // references to one and the same object.
  std::string outer = "\xAF\x10\x14", inner = "\xAF\x10\xC8";
  outer += std::string(20, '\x01');
  inner += std::string(200, '\x02');
  const std::string leaf = "\x5F\x10\x3F" + std::string(63, 's');
  const std::string file = Build({outer, inner, leaf});
  // 8 bytes of header, 23 + 203 + 66 of objects, 3 of offsets and 32 of trailer. The limit in the
  // message below depends on this size, so it is pinned first. The leaf starts at 8 + 23 + 203 =
  // 234, the byte the message names.
  ASSERT_EQ(file.size(), 335u);
  std::string error;
  EXPECT_EQ(ReadBinary(file, &error), nullptr);
  // The 1381st copy crosses 64 * 335 + 65536 = 86976 bytes.
  EXPECT_EQ(error,
            "at byte 234 while reading object 2: the tree would hold more than 86976 bytes of "
            "text and data, too much for a file of 335 bytes");
  // Five references are within it.
  Holder root(ReadBinary(Build({"\xAF\x10\x05" + std::string(5, '\x01'), inner, leaf}), &error));
  // 5 * 200 * 63 = 63000 bytes are copied. This file has 15 references fewer and so 320 bytes,
  // which allows 64 * 320 + 65536 = 86016.
  EXPECT_NE(root.get(), nullptr) << error;
}

TEST(BinaryReaderTest, MillionLevelsReadWithoutRecursion) {
  const uint64_t depth = 1000000;
  std::vector<std::string> objects;
  objects.reserve(depth + 1);
  // Array i holds a single reference, to object i + 1, and the last one leads to the integer.
  // References up to 1000000 need 3 bytes, as two end at 65535.
  for (uint64_t i = 0; i < depth; ++i) objects.push_back("\xA1" + BigEndian(i + 1, 3));
  objects.push_back(Bytes({0x10, 42}));
  std::string error;
  // ReadBinary also writes both trees as XML to compare them, so the writer goes through the full
  // depth as well as the reader.
  Holder root(ReadBinary(Build(objects, 0, 4, 3), &error));
  ASSERT_NE(root.get(), nullptr) << error;
  uint64_t levels = 0;
  QvTypeRef value = root.get();
  // The walk is a loop for the same reason: one call per level would need a million stack frames.
  // The count is checked before index 0 is read.
  while (QvGetTypeID(value) == QvArrayGetTypeID()) {
    ASSERT_EQ(QvArrayGetCount(value), 1);
    value = QvArrayGetValueAtIndex(value, 0);
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  int64_t leaf = 0;
  QvNumberGetValue(value, kQvNumberLongLongType, &leaf);
  EXPECT_EQ(leaf, 42);
}

TEST(BinaryReaderTest, HundredThousandKeysEqualTheXmlTwin) {
  // mkdtemp writes the chosen name over the X's, so this has to be an array that can be changed
  // and not a pointer to a literal.
  char pattern[] = "/tmp/plisted-binary-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string command = "python3 '" + kDataDir + "make_fixtures.py' --big '" + dir + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    // GTEST_SKIP returns from the test, so the directory is removed before it. A failed script may
    // already have left files there.
    std::system(("rm -rf '" + dir + "'").c_str());
    GTEST_SKIP() << "python3 with plistlib is needed to write the large documents";
  }
  std::string error;
  Holder binary(ReadBinary(ReadFile(dir + "/big_dict.bplist"), &error));
  ASSERT_NE(binary.get(), nullptr) << error;
  Holder xml(ReadXml(ReadFile(dir + "/big_dict.xml"), &error));
  // Both documents are in memory by now. Removing the directory before the assertions below means
  // that a failure of theirs does not leave it behind.
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_NE(xml.get(), nullptr) << error;
  ASSERT_EQ(QvDictionaryGetCount(binary.get()), 100000);
  EXPECT_TRUE(ValuesEqual(binary.get(), xml.get()));
  // Checks positions as well as contents: the numbering starts at 0, so the last of 100000 keys is
  // 099999.
  std::vector<std::string> keys = Keys(binary.get());
  EXPECT_EQ(keys.front(), "key 000000");
  EXPECT_EQ(keys[1], "key 000001");
  EXPECT_EQ(keys.back(), "key 099999");
}

// The base document of the corruption table, 53 bytes:
//   byte 8   object 0: { 1: 2 }       D1 01 02
//   byte 11  object 1: "a"            51 61
//   byte 13  object 2: [ 3 ]          A1 03
//   byte 15  object 3: 7              10 07 (or the bytes a case gives)
//   byte 17  offset table, 1 byte per entry; byte 21 trailer
// with the trailer's offset size at byte 27, reference size at 28, object
// count at 29, top object at 37 and offset table offset at 45.
struct Corruption {
  // Names the case in the output of a failure.
  const char* name;
  std::string object3;                               // empty: the integer 7
  std::vector<std::pair<int, std::string>> patches;  // negative: from the end
  // The whole message, compared exactly, with the byte and the part of the file it points to.
  std::string error;
};

std::string Corrupt(const Corruption& c) {
  // Build works out the offset table and the trailer after object 3 is chosen, so a longer or
  // shorter object 3 still gives a consistent file, with its marker at byte 15.
  std::string file = Build({Bytes({0xD1, 1, 2}), Bytes({0x51, 'a'}), Bytes({0xA1, 3}),
                            c.object3.empty() ? Bytes({0x10, 7}) : c.object3});
  for (const auto& [at, bytes] : c.patches) {
    // A negative position is turned into an unsigned number, and the sum wraps round to the right
    // place: -26 in the 53-byte base file gives byte 27, the offset size. Counting from the end
    // finds the trailer whatever the length of object 3.
    size_t position = at < 0 ? file.size() + at : static_cast<size_t>(at);
    // As many bytes are taken out as are put in, so a patch shifts nothing and the other offsets
    // stay true.
    file.replace(position, bytes.size(), bytes);
  }
  return file;
}

TEST(BinaryReaderTest, CorruptionsGiveTheirOwnErrors) {
  // Read as an unsigned number this is 2^64 - 1, and as a signed one -1, so it serves for a huge
  // count, a huge offset and a negative length. With it a plain sum wraps: a table at byte 17 with
  // that many one-byte entries would seem to end at byte 16.
  const std::string ff8(8, '\xff');
  // Each case breaks one thing, and the byte in its message shows which check caught it. Marker A5
  // at byte 13 claims five references from byte 14, but the offset table starts at 17, so the
  // message names byte 14, where the contents start. Byte 20 is the table's last entry, the offset
  // of object 3. With the length 2^63 - 1 in 8 bytes, the contents of object 3 would start at 25;
  // at 2 bytes a unit their end would wrap past 2^64.
  const std::vector<Corruption> cases = {
      {"wrong magic",
       "",
       {{0, "bplist01"}},
       "at byte 0 while reading the header: not a binary property list"},
      {"offset size 0",
       "",
       {{-26, Bytes({0})}},
       "at byte 27 while reading the trailer: offset size 0 is not between 1 and 8"},
      {"offset size 9",
       "",
       {{-26, Bytes({9})}},
       "at byte 27 while reading the trailer: offset size 9 is not between 1 and 8"},
      {"reference size 0",
       "",
       {{-25, Bytes({0})}},
       "at byte 28 while reading the trailer: object reference size 0 is not between 1 and 8"},
      {"no objects",
       "",
       {{-24, BigEndian(0, 8)}},
       "at byte 29 while reading the trailer: the object count is 0"},
      {"too many objects",
       "",
       {{-24, ff8}},
       "at byte 45 while reading the trailer: an offset table at byte 17 with "
       "18446744073709551615 entries of size 1 runs past the trailer"},
      {"top object past the count",
       "",
       {{-16, BigEndian(4, 8)}},
       "at byte 37 while reading the trailer: top object 4 is not below the object count 4"},
      {"offset table in the header",
       "",
       {{-8, BigEndian(3, 8)}},
       "at byte 45 while reading the trailer: offset table offset 3 is inside the header"},
      {"offset table past the trailer",
       "",
       {{-8, BigEndian(18, 8)}},
       "at byte 45 while reading the trailer: an offset table at byte 18 with 4 entries of "
       "size 1 runs past the trailer"},
      {"offset table offset huge",
       "",
       {{-8, ff8}},
       "at byte 45 while reading the trailer: an offset table at byte 18446744073709551615 "
       "with 4 entries of size 1 runs past the trailer"},
      {"offset past the end",
       "",
       {{20, Bytes({0xFF})}},
       "at byte 20 while reading the offset table: offset 255 is past the end of the file"},
      {"offset in the offset table",
       "",
       {{20, Bytes({30})}},
       "at byte 20 while reading the offset table: offset 30 is not before the offset table"},
      {"offset in the header",
       "",
       {{20, Bytes({2})}},
       "at byte 20 while reading the offset table: offset 2 is inside the header"},
      {"reference past the count",
       "",
       {{14, Bytes({9})}},
       "at byte 14 while reading object 2: reference 9 is not below the object count 4"},
      {"key reference past the count",
       "",
       {{9, Bytes({200})}},
       "at byte 9 while reading object 0: reference 200 is not below the object count 4"},
      {"cycle to the top",
       "",
       {{14, Bytes({0})}},
       "at byte 14 while reading object 2: reference to object 0 leads back to a container "
       "that holds it"},
      {"array holding itself",
       "",
       {{14, Bytes({2})}},
       "at byte 14 while reading object 2: reference to object 2 leads back to a container "
       "that holds it"},
      {"integer key",
       "",
       {{9, Bytes({3})}},
       "at byte 9 while reading object 0: key 0 is an integer, not a string"},
      {"array key",
       "",
       {{9, Bytes({2})}},
       "at byte 9 while reading object 0: key 0 is an array, not a string"},
      {"array longer than the objects",
       "",
       {{13, Bytes({0xA5})}},
       "at byte 14 while reading object 2: contents of 5 entries of size 1 run past the end "
       "of the objects"},
      {"dictionary longer than the objects",
       "",
       {{8, Bytes({0xD5})}},
       "at byte 9 while reading object 0: contents of 5 entries of size 2 run past the end "
       "of the objects"},
      {"integer of 32 bytes",
       Bytes({0x15}),
       {},
       "at byte 15 while reading object 3: an integer of 32 bytes is not supported"},
      {"16-byte integer too large",
       Bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
       {},
       "at byte 15 while reading object 3: a 16-byte integer is out of range"},
      {"16-byte integer too small",
       Bytes({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0}),
       {},
       "at byte 15 while reading object 3: a 16-byte integer is out of range"},
      {"truncated integer",
       Bytes({0x13, 0, 0, 0}),
       {},
       "at byte 16 while reading object 3: a value of 8 bytes runs past the end of the objects"},
      {"real of 2 bytes",
       Bytes({0x21, 0, 0}),
       {},
       "at byte 15 while reading object 3: a real of 2 bytes is not supported"},
      {"date not a number",
       Bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}),
       {},
       "at byte 15 while reading object 3: the date is not a finite number"},
      {"date too far",
       "\x33" + BigEndian(0x430C6BF526340000, 8) /* 1e15 */,
       {},
       "at byte 15 while reading object 3: the date 1e+15 is more than 1e14 seconds from "
       "2001-01-01"},
      {"date of 4 bytes",
       Bytes({0x32, 0, 0, 0, 0}),
       {},
       "at byte 15 while reading object 3: unknown object marker 0x32"},
      {"ASCII string with a high byte",
       Bytes({0x52, 'a', 0xE9}),
       {},
       "at byte 17 while reading object 3: byte 0xe9 in an ASCII string is not ASCII"},
      {"lone high surrogate",
       Bytes({0x61, 0xD8, 0x00}),
       {},
       "at byte 16 while reading object 3: unpaired surrogate 0xd800 in a UTF-16 string"},
      {"high surrogate before a letter",
       Bytes({0x62, 0xD8, 0x00, 0x00, 'a'}),
       {},
       "at byte 16 while reading object 3: unpaired surrogate 0xd800 in a UTF-16 string"},
      {"lone low surrogate",
       Bytes({0x62, 0x00, 'a', 0xDC, 0x00}),
       {},
       "at byte 18 while reading object 3: unpaired surrogate 0xdc00 in a UTF-16 string"},
      {"odd UTF-16 length",
       Bytes({0x62, 0x00, 'a', 0x00}),
       {},
       "at byte 16 while reading object 3: contents of 2 entries of size 2 run past the end "
       "of the objects"},
      {"data longer than the objects",
       Bytes({0x45, 'a', 'b'}),
       {},
       "at byte 16 while reading object 3: contents of 5 entries of size 1 run past the end "
       "of the objects"},
      {"extended length missing",
       Bytes({0x4F}),
       {},
       "at byte 16 while reading object 3: the length runs past the end of the objects"},
      {"extended length cut short",
       Bytes({0x4F, 0x11, 0}),
       {},
       "at byte 16 while reading object 3: the length runs past the end of the objects"},
      {"extended length not an integer",
       Bytes({0x4F, 0x51, 'a'}),
       {},
       "at byte 16 while reading object 3: length marker 0x51 is not an integer"},
      {"extended length of 16 bytes",
       Bytes({0x5F, 0x14}),
       {},
       "at byte 16 while reading object 3: a length of 16 bytes is not supported"},
      {"negative extended length",
       "\x4F\x13" + ff8,
       {},
       "at byte 16 while reading object 3: the length is negative"},
      {"huge extended length",
       "\xAF\x13\x7F" + std::string(7, '\xff'),
       {},
       "at byte 25 while reading object 3: contents of 9223372036854775807 entries of size 1 "
       "run past the end of the objects"},
      {"huge UTF-16 length",
       "\x6F\x13\x7F" + std::string(7, '\xff'),
       {},
       "at byte 25 while reading object 3: contents of 9223372036854775807 entries of size 2 "
       "run past the end of the objects"},
      {"null",
       Bytes({0x00}),
       {},
       "at byte 15 while reading object 3: null objects are not supported"},
      {"fill",
       Bytes({0x0F}),
       {},
       "at byte 15 while reading object 3: fill bytes are not supported"},
      {"UID",
       Bytes({0x80, 1}),
       {},
       "at byte 15 while reading object 3: UID objects are not supported"},
      {"set",
       Bytes({0xC0}),
       {},
       "at byte 15 while reading object 3: set objects are not supported"},
      {"ordered set",
       Bytes({0xB0}),
       {},
       "at byte 15 while reading object 3: ordered set objects are not supported"},
      {"unknown marker",
       Bytes({0x70}),
       {},
       "at byte 15 while reading object 3: unknown object marker 0x70"},
      {"unknown small marker",
       Bytes({0x01}),
       {},
       "at byte 15 while reading object 3: unknown object marker 0x01"},
  };
  std::string error;
  // The base document must read without any patch. Otherwise the cases below could fail for a
  // reason that has nothing to do with what they change.
  Holder base(ReadBinary(Corrupt({"base", "", {}, ""}), &error));
  ASSERT_NE(base.get(), nullptr) << error;

  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    // A new string for each case, so that a message from the case before cannot pass for this one.
    std::string got;
    Holder root(ReadBinary(Corrupt(c), &got));
    EXPECT_EQ(root.get(), nullptr);
    EXPECT_EQ(got, c.error);
  }
}

TEST(BinaryReaderTest, ShortFilesAreRefused) {
  std::string error;
  // The header is right, so the reader gets as far as the trailer, which needs 32 bytes where 10
  // are left.
  EXPECT_EQ(ReadBinary("bplist00" + std::string(10, '\0'), &error), nullptr);
  EXPECT_EQ(error,
            "at byte 8 while reading the trailer: a file of 18 bytes is too short to hold the "
            "trailer");
  // Six bytes are a true prefix of the header but not the whole of it, so the header is reported
  // before the missing trailer.
  EXPECT_EQ(ReadBinary("bplist", &error), nullptr);
  EXPECT_EQ(error, "at byte 0 while reading the header: not a binary property list");
}

// Forty arrays, each referring twice to the next, would make 2^41 values from
// a file of 203 bytes.
TEST(BinaryReaderTest, ExponentialFanOutIsRefused) {
  std::vector<std::string> objects;
  // Object i is an array that names object i + 1 twice, so every level doubles the number of
  // values while adding only 3 bytes and one offset. Nothing here is a cycle, so the check for
  // cycles does not catch it.
  for (int i = 0; i < 40; ++i) objects.push_back(Bytes({0xA2, i + 1, i + 1}));
  objects.push_back(Bytes({0x10, 1}));
  std::string file = Build(objects);
  // 8 bytes of header, 40 arrays of 3, an integer of 2, 41 offsets and 32 bytes of trailer. The
  // integer starts at 8 + 120 = 128, the byte in the message below.
  ASSERT_EQ(file.size(), 203u);
  std::string error;
  EXPECT_EQ(ReadBinary(file, &error), nullptr);
  // The 4249th value is the innermost integer, reached again and again.
  EXPECT_EQ(error,
            "at byte 128 while reading object 40: the tree would hold more than 4248 values, "
            "too many for a file of 203 bytes");

  // Sharing within the budget reads: ten levels make 2047 values.
  objects.erase(objects.begin() + 10, objects.end() - 1);
  // Arrays 0 to 9 are left and the integer moves to index 10, just where array 9 refers to, so no
  // reference has to be changed. The values are 1 + 2 + 4 and so on up to 1024, which makes 2047.
  Holder root(ReadBinary(Build(objects), &error));
  EXPECT_NE(root.get(), nullptr) << error;
}

// Every prefix of a real document fails cleanly with an error of the common
// form, and so does the document with any one byte replaced.
TEST(BinaryReaderTest, TruncatedAndDamagedFilesFailCleanly) {
  // regex_match needs the whole message to fit, and the last part excludes line breaks, so the
  // error must be a single line with some text after the colon.
  const std::regex form(
      "at byte [0-9]+ while reading (the header|the trailer|the offset table|"
      "object [0-9]+): [^\n]+");
  const std::string file = ReadFile(kDataDir + "kinds.bplist");
  // Starts with the empty file and stops one byte short of the full one, which is valid. The
  // trailer is found from the end, so each cut makes other bytes be read as the trailer.
  for (size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    std::string error;
    Holder root(ReadBinary(file.substr(0, length), &error));
    EXPECT_EQ(root.get(), nullptr);
    EXPECT_TRUE(std::regex_match(error, form)) << error;
  }
  const std::string shared = ReadFile(kDataDir + "shared.bplist");
  for (size_t at = 0; at < shared.size(); ++at) {
    // A replacement may equal the byte that was there, or change only some text, so damage does
    // not always make the document invalid.
    for (int replacement : {0x00, 0x0F, 0x7F, 0xFF}) {
      std::string damaged = shared;
      damaged[at] = static_cast<char>(replacement);
      std::string error;
      Holder root(ReadBinary(damaged, &error));
      // Either outcome is accepted here, but a refusal must come with a well-formed message.
      // ReadBinary adds the stronger check, that the read on four threads gives the same tree or
      // the same error for every damaged file.
      if (!root.get()) {
        EXPECT_TRUE(std::regex_match(error, form)) << at << ": " << error;
      }
    }
  }
}

}  // namespace

}  // namespace plisted
