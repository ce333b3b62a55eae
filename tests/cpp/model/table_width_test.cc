#include "model/table_width.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tovel::table_width::table_width_tests {
namespace {

TEST(ShiftDecimal, MovesThePointOnTheDigits) {
  struct Case {
    std::string text;
    int32_t shift;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"100", -2, "1.00"},
      {"0", -2, "0.00"},
      {"007", 0, "7"},
      {"5", -2, "0.05"},
      {"00.5", 0, "0.5"},
      {"0.000", 0, "0.000"},
      {"1.50", 1, "15.0"},  // trailing zeros after the point stay
      {"12.345", 1, "123.45"},
      {"12.345", 3, "12345"},
      {"12.345", 5, "1234500"},
      {"1.", 0, "1"},
      {".5", -2, "0.005"},
      {"+5", 0, "5"},
      {" 1.5e1\t", 0, "15"},
      {"1E-2", 0, "0.01"},
      {"1e+02", 0, "100"},
      {"25e-0", -2, "0.25"},
      // Unicode white space is trimmed: U+00A0 and U+2003, U+3000 and U+1680.
      {"\u00A01\u2003", 0, "1"},
      {"\u30002\u1680", 0, "2"},
      // Not a number this grammar reads.
      {"1.2.3", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"  ", 0, std::nullopt},
      {".", 0, std::nullopt},
      {"1e", 0, std::nullopt},
      {"1e+", 0, std::nullopt},
      {"1e-", 0, std::nullopt},
      {"e5", 0, std::nullopt},
      {"1e2.5", 0, std::nullopt},
      {"1e1e1", 0, std::nullopt},
      {"-5", 0, std::nullopt},
      {"++5", 0, std::nullopt},
      {"1 2", 0, std::nullopt},
      {"50%", 0, std::nullopt},
      {"inf", 0, std::nullopt},
      {"\u0661", 0, std::nullopt},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
      {"1\u200B", 0, std::nullopt},  // U+200B is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shift_decimal(c.text, c.shift), c.expected) << '"' << c.text << "\" " << c.shift;
  }
}

TEST(ShiftDecimal, PointMovesAtMostAThousandPlaces) {
  EXPECT_EQ(shift_decimal("1", 999), "1" + std::string(999, '0'));
  EXPECT_EQ(shift_decimal("1", 1000), std::nullopt);
  EXPECT_EQ(shift_decimal("1", -1001), "0." + std::string(1000, '0') + "1");
  EXPECT_EQ(shift_decimal("1", -1002), std::nullopt);
  EXPECT_EQ(shift_decimal("1e1000", -1), "1" + std::string(999, '0'));
  EXPECT_EQ(shift_decimal("1" + std::string(5000, '0'), 0), std::nullopt);
  // The limit is on the point, not on the number of digits.
  const std::string digits(5000, '7');
  EXPECT_EQ(shift_decimal("0." + digits, 0), "0." + digits);
}

TEST(ShiftDecimal, ExponentAndPositionStayInSignedThirtyTwoBits) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(shift_decimal("1e2147483648", 0), std::nullopt);   // exponent out of range
  EXPECT_EQ(shift_decimal("1e-2147483649", 0), std::nullopt);  // exponent out of range
  EXPECT_EQ(shift_decimal("1e-2147483648", min), std::nullopt);
  EXPECT_EQ(shift_decimal("1e2147483647", max), std::nullopt);
  // Exponent plus position overflows before the shift could bring the point back.
  EXPECT_EQ(shift_decimal("1e2147483647", -max), std::nullopt);
  // Without overflow the same large terms may cancel.
  EXPECT_EQ(shift_decimal("1e2147483646", -2147483646), "1");
  EXPECT_EQ(shift_decimal("1e-2147483648", max), "0.1");
}

TEST(Fraction, ReadsPercentagesExactly) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"25", 0.25},
      {" 12.5 ", 0.125},
      {"100", 1.0},
      {"100.000", 1.0},
      {"1e2", 1.0},
      {"+25", 0.25},
      {"1e1", 0.1},
      {".5", 0.005},
      {"5.", 0.05},
      {"7", 0.07},
      {"12.34", 0.1234},
      {"0.07", 0.0007},  // 0.07 / 100 in binary gives 0.0007000000000000001
      {"0.001", 0.00001},
      {"\u00A050\u3000", 0.5},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-0", std::nullopt},
      {"-5", std::nullopt},
      {"100.5", std::nullopt},
      {"100.0000000000001", std::nullopt},
      {"abc", std::nullopt},
      {"50%", std::nullopt},
      {"inf", std::nullopt},
      {"infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1e", std::nullopt},
      {"++25", std::nullopt},
      {"+-25", std::nullopt},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"2 5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fraction(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_NE(0.07 / 100, 0.0007);  // the reason for the exact shift
}

TEST(Fraction, NeverGivesZeroForATinyPercentage) {
  // 1e-323 is a positive double, but a hundredth of it is below the smallest one.
  EXPECT_EQ(fraction("1e-323"), std::nullopt);
  EXPECT_EQ(fraction("0." + std::string(330, '0') + "1"), std::nullopt);
  // Tiny but representable fractions are kept.
  const std::optional<double> tiny = fraction("1e-300");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny, 1e-302);
}

TEST(Fraction, FallsBackToDivisionWhenThePointCannotMove) {
  // The value is fine, but its written form puts the point too far out for the shift.
  EXPECT_EQ(fraction(std::string(1200, '0') + "25"), 0.25);
  EXPECT_EQ(fraction(std::string(1200, '0') + "0.07"), 0.07 / 100);
  // An exponent that brings the point back in range keeps the exact shift.
  EXPECT_EQ(fraction("7" + std::string(1100, '0') + "e-1102"), 0.0007);
}

TEST(Percentage, PrintsShortestPercentageText) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {0.25, "25"},
      {0.125, "12.5"},
      {1.0, "100"},
      {0.5, "50"},
      {0.07, "7"},
      {0.333, "33.3"},
      {1e-5, "0.001"},
      {1e-7, "0.00001"},
      {0.1 + 0.2, "30.000000000000004"},
      {0.0, "0"},
      {2.5, "250"},
      // No percentage text of a width: printed as the value times 100.
      {-0.25, "-25"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentage(c.value), c.expected) << c.value;
  }
  // The smallest double still prints without an exponent.
  const std::string smallest = percentage(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(smallest.rfind("0.", 0), 0u);
  EXPECT_EQ(smallest.find_first_of("eE"), std::string::npos);
  EXPECT_EQ(fraction(smallest), std::numeric_limits<double>::denorm_min());
}

TEST(Percentage, RoundTripsEveryHundredthOfAPercent) {
  // Every text with up to two decimals in (0, 100], written without redundant zeros, comes
  // back unchanged through fraction and percentage.
  for (int hundredths = 1; hundredths <= 10000; ++hundredths) {
    std::string text = std::to_string(hundredths / 100);
    const int rest = hundredths % 100;
    if (rest != 0) {
      text += '.';
      text += static_cast<char>('0' + rest / 10);
      if (rest % 10 != 0) text += static_cast<char>('0' + rest % 10);
    }
    const std::optional<double> value = fraction(text);
    ASSERT_TRUE(value.has_value()) << text;
    ASSERT_GT(*value, 0) << text;
    ASSERT_LE(*value, 1) << text;
    ASSERT_EQ(percentage(*value), text);
  }
  for (const char* text : {"33.333333333333336", "0.000001", "99.99999999999999", "1.5e-10"}) {
    const std::optional<double> value = fraction(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(fraction(percentage(*value)), value) << text;
  }
}

}  // namespace
}  // namespace tovel::table_width::table_width_tests
