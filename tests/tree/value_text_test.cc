/*
 * Tests how property values are made from text, told apart by kind and copied. The text cases are
 * tables run through Create, which captures stdout around CreateEntryWithValue so that both the
 * value and the printed message can be checked. Date cases go through ExpectDate, which also calls
 * GetAbsoluteTimeFromString directly and holds both results to the same instant. Expected instants
 * come from UTC and count seconds from the start of 2001 in UTC. The local time zone is shared
 * state that affects some date forms, so the date tests set it before each reading.
 */
#include "tree/value_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "../support/tree_builders.h"
#include "command/command.h"
#include "platform/iso_date.h"

namespace plisted {

using test::Dict;
using test::Int;
using test::ScopedTZ;
using test::Str;

namespace {

// Builds a value and gives it together with what was printed on stdout.
QvTypeRef Create(uint32_t type, const char* text, std::string* printed, uint32_t length = 0) {
  // Capture starts right before the call and ends right after it, and the result replaces the old
  // contents of printed. A string reused over several calls therefore shows the output of the last
  // one only.
  testing::internal::CaptureStdout();
  QvTypeRef v = CreateEntryWithValue(type, length, text);
  *printed = testing::internal::GetCapturedStdout();
  return v;
}

// Gives the expected instant from UTC fields, as seconds relative to 2001-01-01T00:00:00Z; one
// second before that is -1. A failed conversion is reported with EXPECT, because ASSERT cannot be
// used in a function that returns a value.
QvAbsoluteTime UTC(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  QvAbsoluteTime at = 0;
  EXPECT_TRUE(AbsoluteTimeFromUtc({year, month, day, hour, minute, second}, &at));
  return at;
}

// The whole text has to match true, yes or 1, with letter case ignored. Other text is not an error
// but gives false: "on", "y", "01" and even "yes " with its trailing blank. Only a null text gives
// no value.
TEST(CreateEntryWithValue, Booleans) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"true", true},   {"TRUE", true}, {"Yes", true}, {"YES", true},   {"1", true},
      {"false", false}, {"no", false},  {"0", false},  {"on", false},   {"y", false},
      {"01", false},    {"2", false},   {"", false},   {"yes ", false}, {" true", false},
  };
  for (const Case& c : cases) {
    std::string printed;
    QvTypeRef v = Create(kPropertyTypeBool, c.text, &printed);
    // Compares pointers, since a boolean is one of two shared constants.
    EXPECT_EQ(v, c.value ? kQvBooleanTrue : kQvBooleanFalse) << "«" << c.text << "»";
    EXPECT_EQ(printed, "");
    QvRelease(v);
  }
  std::string printed;
  EXPECT_EQ(Create(kPropertyTypeBool, nullptr, &printed), nullptr);
}

// Parsing takes the longest number at the front, so "2.5kg" gives 2.5, while "kg2" fails because
// nothing numeric comes first. Empty or blank text counts as zero, not as a failure. Magnitudes
// beyond the double range become infinity, as with "1e400".
TEST(CreateEntryWithValue, RealsAreReadAsByPercentFAndKeptInSixtyFourBits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    bool made;
    double value;
  } cases[] = {
      {"3.5", true, 3.5},
      {"-2", true, -2.0},
      {"1e3", true, 1000.0},
      {"2.5kg", true, 2.5},  // trailing text is ignored
      {" 7", true, 7.0},
      {"", true, 0.0},
      {"   ", true, 0.0},
      {"-0", true, -0.0},
      // Values a 32-bit float would change.
      {"0.1", true, 0.1},
      {"16777217", true, 16777217.0},
      {"51.477928123456", true, 51.477928123456},
      {"123456789.0", true, 123456789.0},
      {"999.999", true, 999.999},
      {"1e300", true, 1e300},
      {"-4.9e-324", true, -4.9e-324},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"9007199254740993", true, 9007199254740992.0},  // past 2^53: the nearest double
      // The special forms of "%f".
      {"1e400", true, inf},
      {"-1e400", true, -inf},
      {"inf", true, inf},
      {"-Infinity", true, -inf},
      {"+INF", true, inf},
      {"0x1p-3", true, 0.125},
      {"-0X1.8", true, -1.5},
      {"+.5", true, 0.5},
      {"abc", false, 0.0},
      {"kg2", false, 0.0},
      {".", false, 0.0},
      {"-", false, 0.0},
      {"0x", false, 0.0},
      {"infinit", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string printed;
    Holder v(Create(kPropertyTypeReal, c.text, &printed));
    if (!c.made) {
      EXPECT_EQ(v.get(), nullptr);
      EXPECT_EQ(printed, "Unrecognized Real Format\n");
      continue;
    }
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(QvNumberGetType(v.get()), kQvNumberFloat64Type);
    // No case expects -1, so a getter that leaves d untouched is noticed.
    double d = -1;
    QvNumberGetValue(v.get(), kQvNumberFloat64Type, &d);
    // Compares bit patterns because == treats 0.0 and -0.0 as equal, and the "-0" case must keep
    // its sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.value)) << d;
  }
  // NaN is kept out of the table because it has many bit patterns and is unequal even to itself;
  // std::isnan is the check that fits.
  for (const char* text : {"nan", "-NaN", "nan(12)", " NAN and more"}) {
    std::string printed;
    Holder v(Create(kPropertyTypeReal, text, &printed));
    ASSERT_NE(v.get(), nullptr) << text;
    double d = 0;
    QvNumberGetValue(v.get(), kQvNumberFloat64Type, &d);
    EXPECT_TRUE(std::isnan(d)) << text;
  }
  // A null text is reported like unreadable text, although an empty text gives zero.
  std::string printed;
  EXPECT_EQ(Create(kPropertyTypeReal, nullptr, &printed), nullptr);
  EXPECT_EQ(printed, "Unrecognized Real Format\n");
}

// Reading stops at the first character that cannot continue a decimal integer: "12.9" gives 12 and
// "0x1F" gives 0. Both ends of the signed 64-bit range must come through exactly, which a detour
// through double would not manage for the maximum.
TEST(CreateEntryWithValue, IntegersAreSixtyFourBitSigned) {
  struct Case {
    const char* text;
    bool made;
    int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"+8", true, 8},
      {"12.9", true, 12},
      {"0x1F", true, 0},  // "%lld" stops at the x
      {"010", true, 10},  // and reads decimal only
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"", true, 0},
      {"  ", true, 0},
      {"abc", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string printed;
    Holder v(Create(kPropertyTypeInteger, c.text, &printed));
    if (!c.made) {
      EXPECT_EQ(v.get(), nullptr);
      EXPECT_EQ(printed, "Unrecognized Integer Format\n");
      continue;
    }
    // ASSERT leaves the test here, so the number getters below are not handed a null value.
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(QvNumberGetType(v.get()), kQvNumberLongLongType);
    int64_t i = -1;
    QvNumberGetValue(v.get(), kQvNumberLongLongType, &i);
    EXPECT_EQ(i, c.value);
  }
  std::string printed;
  EXPECT_EQ(Create(kPropertyTypeInteger, nullptr, &printed), nullptr);
  EXPECT_EQ(printed, "Unrecognized Integer Format\n");
}

// Checks one date text both ways: what GetAbsoluteTimeFromString reads, and
// the value and message CreateEntryWithValue makes of it.
void ExpectDate(const char* text, DateReading reading, QvAbsoluteTime at) {
  // Starts at a value no case expects, so a reading that reports success without storing an
  // instant fails below.
  QvAbsoluteTime read = -1;
  EXPECT_EQ(GetAbsoluteTimeFromString(text, &read), reading);
  std::string printed;
  Holder v(Create(kPropertyTypeDate, text, &printed));
  // There are three outcomes. A date that is read gives a value and no message, an unrecognized
  // text gives no value and the message, and the reference instant in a local form gives no value
  // and, at this level, no message.
  EXPECT_EQ(printed, reading == kDateUnrecognized ? "Unrecognized Date Format\n" : "");
  // The instant is compared only after a successful reading, so the 0 in the rows for unrecognized
  // texts is just filler.
  if (reading != kDateRead) {
    EXPECT_EQ(v.get(), nullptr);
    return;
  }
  EXPECT_EQ(read, at);
  // ASSERT returns from this helper only; the caller's loop goes on with its next case.
  ASSERT_NE(v.get(), nullptr);
  EXPECT_EQ(QvDateGetAbsoluteTime(v.get()), at);
}

// Covers zero, western, half-hour and quarter-hour offsets. Pacific/Chatham is 13:45 ahead in
// January and 12:45 in July, so it also shows whether daylight time is applied.
constexpr const char* kZones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"};

// The offset in the text is subtracted to reach UTC: 12:00 at +05:30 is 06:30, and 00:30 at +13:45
// falls on the day before at 10:45. Fractions count forward even before the reference instant, so
// 23:59:59.75 on its eve is -0.25. Surrounding whitespace is accepted, but other trailing text is
// not.
TEST(CreateEntryWithValue, IsoDatesAreTheSameInstantInEveryZone) {
  struct Case {
    const char* text;
    DateReading reading;
    QvAbsoluteTime at;
  } cases[] = {
      {"2024-05-01T12:00:00Z", kDateRead, UTC(2024, 5, 1, 12)},
      {"2024-05-01T12:00:00.25Z", kDateRead, UTC(2024, 5, 1, 12) + 0.25},
      {"2024-05-01T12:00:00.123456789Z", kDateRead, UTC(2024, 5, 1, 12) + 0.123456789},
      {"2024-05-01T12:00:00+05:30", kDateRead, UTC(2024, 5, 1, 6, 30)},
      {"2024-05-01T12:00:00-04:00", kDateRead, UTC(2024, 5, 1, 16)},
      {"2024-05-01T00:30:00+13:45", kDateRead, UTC(2024, 4, 30, 10, 45)},
      {"2024-05-01T12:00:00.5-00:00", kDateRead, UTC(2024, 5, 1, 12) + 0.5},
      {"2024-12-31T23:00:00-23:59", kDateRead, UTC(2025, 1, 1, 22, 59)},
      // The reference instant is a date like any other in this form.
      {"2001-01-01T00:00:00Z", kDateRead, 0},
      {"2000-12-31T19:00:00-05:00", kDateRead, 0},
      {"2000-12-31T23:59:59.75Z", kDateRead, -0.25},
      {"1969-07-20T20:17:40Z", kDateRead, UTC(1969, 7, 20, 20, 17, 40)},
      {"2024-02-29T00:00:00Z", kDateRead, UTC(2024, 2, 29)},
      {"0000-01-01T00:00:00Z", kDateRead, UTC(0, 1, 1)},
      {"9999-12-31T23:59:59Z", kDateRead, UTC(9999, 12, 31, 23, 59, 59)},
      {" 2024-05-01T12:00:00Z\n", kDateRead, UTC(2024, 5, 1, 12)},  // a file's last newline
      // Dates that do not exist.
      {"2023-02-29T00:00:00Z", kDateUnrecognized, 0},
      {"2024-13-01T00:00:00Z", kDateUnrecognized, 0},
      {"2024-04-31T00:00:00Z", kDateUnrecognized, 0},
      {"2024-05-01T24:00:00Z", kDateUnrecognized, 0},
      {"2024-05-01T12:60:00Z", kDateUnrecognized, 0},
      {"2024-05-01T12:00:60Z", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00+24:00", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00+05:60", kDateUnrecognized, 0},
      // Near misses of the form.
      {"2024-05-01T12:00:00", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00.Z", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00+0530", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00+05", kDateUnrecognized, 0},
      {"2024-05-01 12:00:00Z", kDateUnrecognized, 0},
      {"2024-05-01T12:00Z", kDateUnrecognized, 0},
      {"2024-5-01T12:00:00Z", kDateUnrecognized, 0},
      {"24-05-01T12:00:00Z", kDateUnrecognized, 0},
      {"+2024-05-01T12:00:00Z", kDateUnrecognized, 0},
      {"2024-05-01t12:00:00z", kDateUnrecognized, 0},
      {"2024-05-01T12:00:00Z and more", kDateUnrecognized, 0},
      {"2024-05-01", kDateUnrecognized, 0},
  };
  // The table is built once, before any zone is set, and the same expected instants then serve for
  // each zone.
  for (const char* name : kZones) {
    ScopedTZ zone(name);
    for (const Case& c : cases) {
      // Failures are raised inside ExpectDate, where the line number is the same for all cases;
      // the trace adds the zone and text.
      SCOPED_TRACE(std::string(name) + " «" + c.text + "»");
      ExpectDate(c.text, c.reading, c.at);
    }
  }
}

// The short form is month/day/year, so "13/45/20" is refused. Fields are converted with the zone
// in force on that date: midnight in New York is 05:00 UTC in January and 04:00 in July. "EST" on
// a July noon therefore still gives 16:00, not 17:00. The weekday is not checked against the date,
// as 3 March 2020 is accepted both as Tue and as Sun.
TEST(CreateEntryWithValue, OtherDateFormsAreLocalWallClockTime) {
  struct Case {
    const char* zone;
    const char* text;
    DateReading reading;
    QvAbsoluteTime at;
  } cases[] = {
      {"UTC", "01/05/15", kDateRead, UTC(2015, 1, 5)},
      {"UTC", "Mon Jan  5 10:30:00 2015", kDateRead, UTC(2015, 1, 5, 10, 30)},
      {"UTC", "Tue Mar 03 09:05:00 UTC 2020", kDateRead, UTC(2020, 3, 3, 9, 5)},
      {"UTC", "Sun Mar 03 09:05:00 UTC 2020 and more", kDateRead, UTC(2020, 3, 3, 9, 5)},
      // A zone name in the text is not applied: the fields are local time.
      {"UTC", "Tue Mar 03 09:05:00 EST 2020", kDateRead, UTC(2020, 3, 3, 9, 5)},
      {"America/New_York", "01/05/15", kDateRead, UTC(2015, 1, 5, 5)},
      {"America/New_York", "07/04/20", kDateRead, UTC(2020, 7, 4, 4)},
      {"America/New_York", "Sat Jul 04 12:00:00 EST 2020", kDateRead, UTC(2020, 7, 4, 16)},
      {"Asia/Kolkata", "01/05/15", kDateRead, UTC(2015, 1, 4, 18, 30)},
      {"Pacific/Chatham", "01/05/15", kDateRead, UTC(2015, 1, 4, 10, 15)},
      {"Pacific/Chatham", "Sat Jul  4 12:00:00 2015", kDateRead, UTC(2015, 7, 3, 23, 15)},
      // The reference instant, whichever local time names it, these forms cannot give.
      {"UTC", "01/01/01", kDateAtReferenceInstant, 0},
      {"America/New_York", "Sun Dec 31 19:00:00 2000", kDateAtReferenceInstant, 0},
      {"Asia/Kolkata", "Mon Jan 01 05:30:00 IST 2001", kDateAtReferenceInstant, 0},
      {"Pacific/Chatham", "Mon Jan  1 13:45:00 2001", kDateAtReferenceInstant, 0},
      {"America/New_York", "01/01/01", kDateRead, UTC(2001, 1, 1, 5)},
      {"UTC", "yesterday", kDateUnrecognized, 0},
      {"UTC", "", kDateUnrecognized, 0},
      {"UTC", "13/45/20", kDateUnrecognized, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " «" + c.text + "»");
    // Must be in force before ExpectDate runs, since both calls made there interpret the text in
    // the current zone.
    ScopedTZ zone(c.zone);
    ExpectDate(c.text, c.reading, c.at);
  }
  // Unlike real and integer, a null date text prints nothing.
  std::string printed;
  EXPECT_EQ(Create(kPropertyTypeDate, nullptr, &printed), nullptr);
  EXPECT_EQ(printed, "");
}

// Strings are taken literally, so the backslash in "a\\:b" stays. The bytes c3 28 are not valid
// UTF-8, because c3 needs a continuation byte after it, and no string is made from them.
TEST(CreateEntryWithValue, StringsContainersDataAndUnknownKinds) {
  std::string printed;
  Holder empty(Create(kPropertyTypeString, "", &printed));
  EXPECT_EQ(StringView(empty.get()), "");
  Holder escaped(Create(kPropertyTypeString, "a\\:b", &printed));
  EXPECT_EQ(StringView(escaped.get()), "a\\:b");
  EXPECT_EQ(Create(kPropertyTypeString, "\xc3\x28", &printed), nullptr);
  EXPECT_EQ(Create(kPropertyTypeString, nullptr, &printed), nullptr);

  // Containers start empty whatever the text is, and a null text is accepted too.
  Holder array(Create(kPropertyTypeArray, "foo", &printed));
  EXPECT_EQ(QvGetTypeID(array.get()), QvArrayGetTypeID());
  EXPECT_EQ(QvArrayGetCount(array.get()), 0);
  Holder dict(Create(kPropertyTypeDict, nullptr, &printed));
  EXPECT_EQ(QvGetTypeID(dict.get()), QvDictionaryGetTypeID());
  EXPECT_EQ(QvDictionaryGetCount(dict.get()), 0);

  struct DataCase {
    const char* text;
    uint32_t length;
    std::string bytes;
  } data[] = {{"abc", 3, "abc"},
              {"abc", 0, ""},
              {"", 1, std::string(1, '\0')},
              {"a\0b", 3, std::string("a\0b", 3)}};
  // The length alone decides how many bytes are taken, not the terminator: "abc" with 0 gives no
  // bytes, "" with 1 gives the terminating zero itself, and a zero in the middle is kept.
  for (const DataCase& c : data) {
    Holder v(Create(kPropertyTypeData, c.text, &printed, c.length));
    ASSERT_EQ(QvGetTypeID(v.get()), QvDataGetTypeID());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(QvDataGetBytePtr(v.get())),
                          static_cast<size_t>(QvDataGetLength(v.get()))),
              c.bytes);
  }
  EXPECT_EQ(Create(kPropertyTypeData, nullptr, &printed, 3), nullptr);

  EXPECT_EQ(Create(kPropertyTypeNone, "1", &printed), nullptr);
  EXPECT_EQ(Create(9, "1", &printed), nullptr);
  EXPECT_EQ(printed, "");
}

// Numbers are split by how they are stored: both float widths are real, while signed and unsigned
// 64-bit numbers are integer. Booleans are a kind of their own, and a type with no property kind,
// here a time zone, gives kPropertyTypeNone.
TEST(PropertyTypeOfEntry, TellsEveryKind) {
  const double d = 2.25;
  // The largest unsigned 64-bit number, which does not fit a signed one.
  const uint64_t big = 18446744073709551615ull;
  const float f = 1.5f;
  struct Case {
    QvTypeRef value;
    uint32_t type;
  } cases[] = {
      {Str("s"), kPropertyTypeString},
      {QvArrayCreateMutable(0), kPropertyTypeArray},
      {QvDictionaryCreateMutable(0), kPropertyTypeDict},
      {kQvBooleanTrue, kPropertyTypeBool},
      {kQvBooleanFalse, kPropertyTypeBool},
      {QvNumberCreate(kQvNumberFloat32Type, &f), kPropertyTypeReal},
      {QvNumberCreate(kQvNumberFloat64Type, &d), kPropertyTypeReal},
      {Int(-3), kPropertyTypeInteger},
      {QvNumberCreate(kQvNumberUInt64Type, &big), kPropertyTypeInteger},
      {QvDateCreate(12.0), kPropertyTypeDate},
      {QvDataCreate(nullptr, 0), kPropertyTypeData},
      {OpaqueCreate(QvTimeZoneGetTypeID(), nullptr, nullptr), kPropertyTypeNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PropertyTypeOfEntry(c.value), c.type);
    QvRelease(c.value);
  }
}

// The copy gets its own list of children, but a nested container is the same object in both.
// Editing the copy's top level leaves the source alone, while editing anything deeper changes
// both.
TEST(CreateCopyOfEntry, CopiesOneLevelAndSharesNestedContainers) {
  Holder source(Dict({{"inner", Dict({{"a", Int(1)}})}, {"s", Str("text")}}));
  Holder copy(CreateCopyOfEntry(source.get()));
  // Has to hold before the edits below, which would say nothing about sharing if both names meant
  // one object.
  ASSERT_NE(copy.get(), source.get());
  EXPECT_TRUE(ValuesEqual(copy.get(), source.get()));
  QvTypeRef inner = DictionaryGetValueForText(copy.get(), "inner");
  EXPECT_EQ(inner, DictionaryGetValueForText(source.get(), "inner"));

  // A change inside the shared dictionary shows through both.
  QvDictionaryAddValue(inner, Holder(Str("b")).get(), Holder(Int(2)).get());
  EXPECT_NE(DictionaryGetValueForText(DictionaryGetValueForText(source.get(), "inner"), "b"),
            nullptr);
  // Direct children of the copy are its own.
  QvDictionaryRemoveValue(copy.get(), Holder(Str("s")).get());
  EXPECT_NE(DictionaryGetValueForText(source.get(), "s"), nullptr);

  // Index 1 is the nested array and must be the same pointer in both. Appending to the copy must
  // leave the source at its two elements.
  Holder array(test::Arr({Int(1), test::Arr({})}));
  Holder arrayCopy(CreateCopyOfEntry(array.get()));
  EXPECT_NE(arrayCopy.get(), array.get());
  EXPECT_EQ(QvArrayGetValueAtIndex(arrayCopy.get(), 1), QvArrayGetValueAtIndex(array.get(), 1));
  QvArrayAppendValue(arrayCopy.get(), kQvBooleanTrue);
  EXPECT_EQ(QvArrayGetCount(array.get()), 2);
}

// A leaf copy is a new object of equal value and the same type, except for booleans, which come
// back as the same constants. A type outside the property kinds gives null.
TEST(CreateCopyOfEntry, CopiesLeavesInTheirOwnKind) {
  const double d = 0.1;  // a 64-bit real keeps its precision
  const uint64_t big = 18446744073709551615ull;
  QvTypeRef leaves[] = {
      Str("text"),
      QvNumberCreate(kQvNumberFloat64Type, &d),
      QvNumberCreate(kQvNumberUInt64Type, &big),
      test::Real(2.5f),
      Int(std::numeric_limits<int64_t>::min()),
      QvDateCreate(-1234.5),
      QvDataCreate(reinterpret_cast<const uint8_t*>("a\0b"), 3),
  };
  for (QvTypeRef leaf : leaves) {
    Holder copy(CreateCopyOfEntry(leaf));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_NE(copy.get(), leaf);
    EXPECT_EQ(QvGetTypeID(copy.get()), QvGetTypeID(leaf));
    EXPECT_TRUE(ValuesEqual(copy.get(), leaf));
    // The type ID is the same for reals and integers, so the storage type is compared as well;
    // otherwise a change of width or signedness could go unnoticed.
    if (QvGetTypeID(leaf) == QvNumberGetTypeID()) {
      EXPECT_EQ(QvNumberGetType(copy.get()), QvNumberGetType(leaf));
    }
    QvRelease(leaf);
  }
  EXPECT_EQ(CreateCopyOfEntry(kQvBooleanTrue), kQvBooleanTrue);
  EXPECT_EQ(CreateCopyOfEntry(kQvBooleanFalse), kQvBooleanFalse);
  Holder zone(OpaqueCreate(QvTimeZoneGetTypeID(), nullptr, nullptr));
  EXPECT_EQ(CreateCopyOfEntry(zone.get()), nullptr);
}

}  // namespace

}  // namespace plisted
