/*
 * Checks the three field formatters against tables of input, width and exact expected text. Each
 * test walks its own table in one loop and compares whole strings, so a wrong pad count fails just
 * as a wrong digit does. The tables share no state; a new edge case needs only a new row.
 */
#include "bulletin/field_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillmar {
namespace {

// Lets a row show its padding as a sum: width 13 less one digit gives spaces(12) + "0".
std::string spaces(size_t n) { return std::string(n, ' '); }

TEST(FitField, CutsOrFillsToTheWidth) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  // The row with an embedded NUL passes explicit lengths, since a std::string made from a plain
  // literal would stop at the NUL and test only "a".
  struct Case { std::string text; size_t width; std::string expected; } cases[] = {
      {"", 21, spaces(21)},
      {"", 0, ""},
      {"abc", 0, ""},
      {"Fay", 16, "Fay" + spaces(13)},
      {"sixteen bytes ok", 16, "sixteen bytes ok"},
      {thirty, 16, "abcdefghijklmnop"},
      {"trailing  ", 12, "trailing    "},         // its own spaces stay
      {"  lead", 8, "  lead  "},                  // nothing is trimmed
      {"\xE9t\xE9\x81\xFF", 6, "\xE9t\xE9\x81\xFF "},  // bytes above 127
      {std::string("a\0b", 3), 4, std::string("a\0b ", 4)},
      {std::string(255, 'x'), 255, std::string(255, 'x')},
      {std::string(255, 'x'), 254, std::string(254, 'x')},
  };
  // EXPECT_EQ lets the loop go on after a mismatch; text and width in the message identify the
  // row.
  for (const Case& c : cases)
    EXPECT_EQ(fitField(c.text, c.width), c.expected) << c.text << "/" << c.width;
}

TEST(IntField, RightAlignsAndNeverCuts) {
  // INT32_MIN has no positive int32_t counterpart, so its rows exercise the unsigned magnitude
  // 2147483648. Its 11 characters overflow width 8 uncut and get one space at width 12.
  struct Case { int32_t value; size_t width; std::string expected; } cases[] = {
      {7, 2, " 7"},
      {10, 2, "10"},
      {0, 8, spaces(7) + "0"},
      {-3600, 8, spaces(3) + "-3600"},
      {123456789, 8, "123456789"},         // wider than the field
      {-1234567, 8, "-1234567"},
      {-12345678, 8, "-12345678"},
      {INT32_MIN, 8, "-2147483648"},
      {INT32_MAX, 8, "2147483647"},
      {INT32_MIN, 12, " -2147483648"},
      {42, 0, "42"},
      {-1, 1, "-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(intField(c.value, c.width), c.expected) << c.value << "/" << c.width;
}

TEST(DoubleField, WholeNumbersInPlainDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^63 prints as 9.22337203685477581e+18: 18 digits, then 18 - 17 = 1 zero. The space leading
  // 1e36 at width 0 belongs to the scientific form, so 1.5e300 at width 30 shows five: four of
  // padding and its own.
  struct Case { double value; size_t width; std::string expected; } cases[] = {
      {0.0, 13, spaces(12) + "0"},
      {-0.0, 13, spaces(12) + "0"},
      {3600.0, 13, spaces(9) + "3600"},
      {-3600.0, 13, spaces(8) + "-3600"},
      {540.0, 13, spaces(10) + "540"},
      {1234567890123456.0, 13, "1234567890123456"},
      {-2147483648.0 * 3, 13, "  -6442450944"},
      // Fractions round to the nearest whole number, halves away from zero.
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {1.5, 0, "2"},
      {0.5, 0, "1"},
      {0.49, 0, "0"},
      {-0.49, 0, "0"},
      {2.4999, 0, "2"},
      {4503599627370495.5, 0, "4503599627370496"},
      // Up to 10^18 every digit is exact.
      {999999999999999872.0, 0, "999999999999999872"},
      {-999999999999999872.0, 21, "  -999999999999999872"},
      // From 10^18 on: 18 significant digits, then zeros.
      {1e18, 0, "1000000000000000000"},
      {9223372036854775808.0, 0, "9223372036854775810"},
      {123456789012345678901.0, 0, "123456789012345684000"},
      {-1e20, 0, "-100000000000000000000"},
      {1e35, 0, "99999999999999996900000000000000000"},
      // From 10^36 on: the 26-byte scientific form.
      {1e36, 0, " 1.00000000000000004E+0036"},
      {-1e36, 0, "-1.00000000000000004E+0036"},
      {1.5e300, 30, "     1.50000000000000008E+0300"},
      {std::numeric_limits<double>::max(), 0, " 1.79769313486231571E+0308"},
      {inf, 0, "INF"},
      {-inf, 0, "-INF"},
      {inf, 13, spaces(10) + "INF"},
      {std::nan(""), 13, spaces(10) + "NAN"},
      {-std::nan(""), 0, "NAN"},
  };
  // The streamed value has six significant digits by default, so neighbours around 10^18 look
  // alike in a message; the expected text tells them apart.
  for (const Case& c : cases)
    EXPECT_EQ(doubleField(c.value, c.width), c.expected) << c.value << "/" << c.width;
}

}  // namespace
}  // namespace quillmar
