/*
 * Checks the split of a time in seconds into a floored whole second and the decimal digits of its
 * fraction, and the way back. One table drives the round trip through both functions; a second
 * test gives AddSecondFraction its digits directly, to pin how it rounds.
 */
#include "platform/iso_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace plisted {

namespace {

// A time, its whole second and the fewest digits of its fraction.
struct FractionCase {
  double at;
  int64_t whole;
  std::string digits;
};

const FractionCase kFractionCases[] = {
    {0, 0, ""},
    {-3, -3, ""},
    {0.25, 0, "25"},
    {1.5, 1, "5"},
    {-0.5, -1, "5"},
    {-0.1, -1, "9"},
    {-4.75, -5, "25"},
    {736257600.123, 736257600, "123"},
    {-736257600.125, -736257601, "875"},
    // The smallest reals near the reference date, on both sides.
    {std::numeric_limits<double>::denorm_min(), 0, std::string(323, '0') + "5"},
    {-std::numeric_limits<double>::denorm_min(), -1, std::string(323, '9') + "5"},
    {-1e-300, -1, std::string(299, '9') + "9"},
};

TEST(IsoDateTest, EveryTimeHasAFractionThatReadsBackToIt) {
  for (const FractionCase& c : kFractionCases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(std::floor(c.at), static_cast<double>(c.whole));
    // The fraction counts up from the floor, also below zero: -4.75 is -5 plus "25".
    const std::string digits = SecondFractionDigits(c.at);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(AddSecondFraction(c.whole, digits.empty() ? "0" : digits), c.at);
  }
}

TEST(IsoDateTest, AFractionReadsAsOneRoundingOfItsDecimal) {
  EXPECT_EQ(AddSecondFraction(0, "1"), 0.1);
  EXPECT_EQ(AddSecondFraction(2, "2500"), 2.25);
  EXPECT_EQ(AddSecondFraction(-2, "000"), -2.0);
  // -1 + 0.9 in reals would be -0.09999999999999998.
  EXPECT_EQ(AddSecondFraction(-1, "9"), -0.1);
  EXPECT_EQ(AddSecondFraction(-1, "99999999999999999999999"), -1e-23);
  // The missing 1e-23 is far below the spacing of doubles near 8, so the sum rounds up to the next
  // second.
  EXPECT_EQ(AddSecondFraction(7, "99999999999999999999999"), 8.0);
}

}  // namespace

}  // namespace plisted
