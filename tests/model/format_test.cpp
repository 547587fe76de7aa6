/*
 * Checks the exact text that sizes, clock times and pairs of seconds print as, mostly at the edges
 * where rounding or a change of unit could go wrong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "model/format.h"

namespace zephrane {
namespace {

// 1023.999 is below 1024, so it stays in bytes and then rounds to 1024.00 B. PB is the largest
// unit, and negative sizes are not scaled at all.
TEST(FormatSize, UnitChosenBeforeRounding) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1023.999, "1024.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {std::pow(1024.0, 5), "1.00 PB"},
      {std::pow(1024.0, 6), "1024.00 PB"},
      {-5000000, "-5000000.00 B"},
      {-2048, "-2048.00 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// Negative times and NAN print as zero, and infinity stops at a fixed number of hours, so a value
// that fits no integer still gives a text.
TEST(FormatTime, CutsToWholeSecondsAndKeepsCountingHours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {-1, "00:00:00"},     {0, "00:00:00"},       {0.999, "00:00:00"},   {59.9, "00:00:59"},
      {61, "00:01:01"},     {3661, "01:01:01"},    {86399, "23:59:59"},   {86400, "24:00:00"},
      {90000, "25:00:00"},  {360000, "100:00:00"}, {NAN, "00:00:00"},     {INFINITY, "1000000000000:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(c.seconds), c.text) << c.seconds;
}

// Two amounts of time that differ never print alike, and each is rounded:
// 6.96 s is "7.0", not "6.0" nor "6.9".
TEST(SecondsThatDiffer, OneDecimalOrAsManyAsTellThemApart) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(seconds_that_differ(6.0, 12.0), (Pair{"6.0", "12.0"}));
  EXPECT_EQ(seconds_that_differ(6.96, 12.0), (Pair{"7.0", "12.0"}));
  EXPECT_EQ(seconds_that_differ(7.8, 7.04), (Pair{"7.8", "7.0"}));
  EXPECT_EQ(seconds_that_differ(6.96, 7.04), (Pair{"6.96", "7.04"}));
  // Up to three decimals both numbers would print alike, as 1.520, so four are used, and for both
  // of them.
  EXPECT_EQ(seconds_that_differ(1.52, 1.5204), (Pair{"1.5200", "1.5204"}));
  EXPECT_EQ(seconds_that_differ(3.0, 3.0), (Pair{"3.0", "3.0"}));
  EXPECT_EQ(seconds_that_differ(2700.0, 2760.26), (Pair{"2700.0", "2760.3"}));
}

}  // namespace
}  // namespace zephrane
