/*
 * Tables of input texts pin down what the number readers accept and what they turn into no value,
 * and a few cases cover trimming and quoting. Each row pairs a text with the exact optional
 * result, so a refusal is checked as strictly as a number. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg_tools/text_utils.h"

namespace zephrane {
namespace {

TEST(ParseDecimal, ReadsWhatADurationLooksLike) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1234.5", 1234.5}, {"0.000000", 0.0}, {"10", 10.0},     {"+3.25", 3.25}, {"-2", -2.0},
      {"1e3", 1000.0},    {".5", 0.5},       {"5.", 5.0},      {"N/A", std::nullopt},
      {"", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1.5s", std::nullopt},
      {"1,5", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt}, {"1 2", std::nullopt},
      {"+", std::nullopt}, {"1e999", std::nullopt},
  };
  // The text is printed between quotes on failure, so an empty row or one with a blank in it can
  // be recognised.
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
}

// The result is a double, so 99999999999999999999 does not overflow: it comes back as the nearest
// double, 1e20. A point or an exponent makes the text no integer, though parse_decimal takes both.
TEST(ParseInteger, DigitsWithAnOptionalSign) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"5000000", 5000000.0}, {"-7", -7.0}, {"+12", 12.0}, {"0", 0.0},
      {"99999999999999999999", 1e20},       {"1.5", std::nullopt}, {"N/A", std::nullopt},
      {"", std::nullopt},     {"-", std::nullopt}, {"1e3", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_integer(c.text), c.value) << '"' << c.text << '"';
}

// A count of packets or frames: digits only, and a run of digits too long for
// 63 bits (a garbled line) is no count rather than a wrapped one.
TEST(ParseCount, DigitsOnlyAndWithinSixtyThreeBits) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"133120", 133120},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"222222222222222222222222222222222222222222222222222", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"12 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextUtils, TrimAndQuoting) {
  EXPECT_EQ(trim_ascii(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trim_ascii("   "), "");
  EXPECT_EQ(quoted_value("N/A"), "'N/A'");
  EXPECT_EQ(quoted_value(""), "''");
  EXPECT_EQ(quoted_value("it's"), "\"it's\"");
  // With both kinds of quote in the text, single quotes go around it and the one inside is
  // escaped.
  EXPECT_EQ(quoted_value("a\\b\n'\""), "'a\\\\b\\n\\'\"'");
}

}  // namespace
}  // namespace zephrane
