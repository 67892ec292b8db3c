/*
 * Checks the conversion between absolute times, which count seconds from 2001-01-01 00:00 UTC, and
 * wall-clock fields in a time zone. Expected instants come from UTC(), and the table tests then
 * convert them one way or both ways in the zone a case names. That zone reaches the conversions
 * through the TZ setting: a ScopedTZ has to be in place before QvTimeZoneCopyDefault is asked for
 * the zone. The last test feeds values no calendar can hold and checks ranges instead of exact
 * fields.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../support/tree_builders.h"
#include "platform/iso_date.h"

namespace plisted {

using test::ScopedTZ;

namespace {

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so compile only in void
// functions. After a failed conversion the test carries on with whatever is in at, which starts as
// 0.
QvAbsoluteTime UTC(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  QvAbsoluteTime at = 0;
  EXPECT_TRUE(AbsoluteTimeFromUtc({year, month, day, hour, minute, second}, &at));
  return at;
}

struct Wall {
  int32_t year;
  int month, day, hour, minute;
  double second;
};

TEST(Calendar, TheDefaultZoneIsATimeZoneValue) {
  Holder zone(QvTimeZoneCopyDefault());
  ASSERT_NE(zone.get(), nullptr);
  EXPECT_EQ(QvGetTypeID(zone.get()), QvTimeZoneGetTypeID());
}

// Absolute time to wall-clock fields and back, in several zones.
TEST(Calendar, ConvertsBetweenAbsoluteAndWallClockTime) {
  struct Case {
    const char* zone;
    QvAbsoluteTime at;
    Wall wall;
    int dayOfWeek;  // 1 Monday .. 7 Sunday
  } cases[] = {
      {"UTC", 0, {2001, 1, 1, 0, 0, 0}, 1},
      {"UTC", UTC(2020, 3, 3, 9, 5) + 0.25, {2020, 3, 3, 9, 5, 0.25}, 2},
      {"UTC", UTC(2020, 3, 8, 23, 59, 59), {2020, 3, 8, 23, 59, 59}, 7},
      {"UTC", -0.5, {2000, 12, 31, 23, 59, 59.5}, 7},
      {"UTC", UTC(1, 1, 1), {1, 1, 1, 0, 0, 0}, 1},
      {"UTC", UTC(9999, 12, 31, 23, 59, 59), {9999, 12, 31, 23, 59, 59}, 5},
      {"UTC", UTC(-4000, 3, 1), {-4000, 3, 1, 0, 0, 0}, 3},
      {"UTC", UTC(200000, 6, 1, 12), {200000, 6, 1, 12, 0, 0}, 4},
      {"America/New_York", UTC(2020, 1, 15, 17), {2020, 1, 15, 12, 0, 0}, 3},
      {"America/New_York", UTC(2020, 7, 15, 16), {2020, 7, 15, 12, 0, 0}, 3},
      {"America/New_York", UTC(2020, 3, 8, 3), {2020, 3, 7, 22, 0, 0}, 6},  // still Saturday there
      {"Asia/Kolkata", UTC(2020, 1, 1), {2020, 1, 1, 5, 30, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " at " << c.at);
    // The order matters: the default zone is fetched while this case's TZ is in force, so swapping
    // these two lines would test the zone of the surroundings.
    ScopedTZ tz(c.zone);
    Holder zone(QvTimeZoneCopyDefault());
    // Times before the epoch must round down, not towards zero: -0.5 is half a second before 2001
    // and gives 23:59:59.5 on 31 December 2000, a Sunday.
    const QvGregorianDate g = QvAbsoluteTimeGetGregorianDate(c.at, zone.get());
    EXPECT_EQ(g.year, c.wall.year);
    EXPECT_EQ(g.month, c.wall.month);
    EXPECT_EQ(g.day, c.wall.day);
    EXPECT_EQ(g.hour, c.wall.hour);
    EXPECT_EQ(g.minute, c.wall.minute);
    EXPECT_DOUBLE_EQ(g.second, c.wall.second);
    EXPECT_EQ(QvAbsoluteTimeGetDayOfWeek(c.at, zone.get()), c.dayOfWeek);
    // The way back has a single answer here because no case falls in the hour that repeats when
    // summer time ends.
    EXPECT_DOUBLE_EQ(QvGregorianDateGetAbsoluteTime(g, zone.get()), c.at);
  }
}

// The offset has to be the one in force on that date. Midnight on 4 July in New York is 04:00 UTC,
// while midnight on 5 January is 05:00 UTC. Fields out of range carry over: February 2020 has 29
// days, so day 30 is 1 March, and hour 24 on 31 December is midnight of the new year.
TEST(Calendar, WallClockTimeFollowsTheZoneRules) {
  struct Case {
    const char* zone;
    Wall wall;
    QvAbsoluteTime at;
  } cases[] = {
      {"America/New_York", {2020, 7, 4, 0, 0, 0}, UTC(2020, 7, 4, 4)},  // summer time
      {"America/New_York", {2015, 1, 5, 0, 0, 0}, UTC(2015, 1, 5, 5)},  // standard time
      {"Europe/Berlin", {2021, 6, 1, 12, 0, 30.5}, UTC(2021, 6, 1, 10, 0, 30) + 0.5},
      {"UTC", {2020, 2, 30, 0, 0, 0}, UTC(2020, 3, 1)},  // days past the month run on
      {"UTC", {2020, 12, 31, 24, 0, 0}, UTC(2021, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTZ tz(c.zone);
    Holder zone(QvTimeZoneCopyDefault());
    // The casts are needed because braces refuse to narrow an int variable to int8_t.
    QvGregorianDate g{c.wall.year,
                      static_cast<int8_t>(c.wall.month),
                      static_cast<int8_t>(c.wall.day),
                      static_cast<int8_t>(c.wall.hour),
                      static_cast<int8_t>(c.wall.minute),
                      c.wall.second};
    EXPECT_DOUBLE_EQ(QvGregorianDateGetAbsoluteTime(g, zone.get()), c.at);
  }
}

TEST(Calendar, AChangedTZIsHonoured) {
  const QvAbsoluteTime at = UTC(2020, 1, 1, 12);
  int hours[2];
  const char* zones[] = {"UTC", "Asia/Tokyo"};
  for (int i = 0; i < 2; ++i) {
    ScopedTZ tz(zones[i]);
    Holder zone(QvTimeZoneCopyDefault());
    // Reads the same instant in both zones within one process, so a default zone remembered from
    // the first round would give 12 twice. Tokyo is nine hours ahead, hence 21.
    hours[i] = QvAbsoluteTimeGetGregorianDate(at, zone.get()).hour;
  }
  EXPECT_EQ(hours[0], 12);
  EXPECT_EQ(hours[1], 21);
}

TEST(Calendar, TimesBeyondTheCalendarDoNotFail) {
  ScopedTZ tz("UTC");
  Holder zone(QvTimeZoneCopyDefault());
  for (double at :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    // There is no right date for these inputs, so only the ranges are checked. Converting NaN or
    // 1e300 straight to an integer type is undefined in C++.
    const QvGregorianDate g = QvAbsoluteTimeGetGregorianDate(at, zone.get());
    EXPECT_GE(g.month, 1);
    EXPECT_LE(g.month, 12);
    const int32_t day = QvAbsoluteTimeGetDayOfWeek(at, zone.get());
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 7);
  }
  // The outermost 32-bit years lie about 6.8e16 seconds from the epoch, too much for 32-bit
  // arithmetic but well within a double.
  QvGregorianDate far{std::numeric_limits<int32_t>::max(), 12, 31, 23, 59, 59};
  EXPECT_TRUE(std::isfinite(QvGregorianDateGetAbsoluteTime(far, zone.get())));
  QvGregorianDate early{std::numeric_limits<int32_t>::min(), 1, 1, 0, 0, 0};
  EXPECT_TRUE(std::isfinite(QvGregorianDateGetAbsoluteTime(early, zone.get())));
}

}  // namespace

}  // namespace plisted
