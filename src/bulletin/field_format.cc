#include "bulletin/field_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillmar {
namespace {

std::string padLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The digits of a magnitude of 10^18 or more: 18 significant digits,
// correctly rounded by the C library, then zeros down to the units.
std::string wideDigits(double magnitude) {
  char scientific[32];
  std::snprintf(scientific, sizeof scientific, "%.17e", magnitude);
  // scientific is "d.ddddddddddddddddde+XX".
  std::string digits;
  digits += scientific[0];
  digits.append(scientific + 2, 17);
  int exponent = std::atoi(scientific + 20);
  digits.append(size_t(exponent - 17), '0');
  return digits;
}

// " d.dddddddddddddddddE+dddd", with "-" as the first byte when negative.
// Only magnitudes of 10^36 and more come here, so the exponent is positive.
std::string scientificText(double value) {
  char mantissa[32];
  std::snprintf(mantissa, sizeof mantissa, "%.17E", std::fabs(value));
  // mantissa is "d.dddddddddddddddddE+XXX" with at least two exponent digits.
  int exponent = std::atoi(mantissa + 20);
  char text[48];
  std::snprintf(text, sizeof text, "%c%.19sE+%04d", value < 0 ? '-' : ' ',
                mantissa, exponent);
  return text;
}

}  // namespace

std::string fitField(std::string_view text, size_t width) {
  std::string field(text.substr(0, width));
  field.append(width - field.size(), ' ');
  return field;
}

std::string intField(int32_t value, size_t width) {
  // The magnitude as an unsigned number, so that -2147483648 has one.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  std::string text = std::to_string(magnitude);
  if (value < 0) text.insert(0, 1, '-');
  return padLeft(std::move(text), width);
}

std::string doubleField(double value, size_t width) {
  std::string text;
  if (std::isnan(value)) {
    text = "NAN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-INF" : "INF";
  } else if (std::fabs(value) >= 1e36) {
    text = scientificText(value);
  } else {
    double whole = std::round(value);  // halves away from zero
    double magnitude = std::fabs(whole);
    // A value that rounds to zero is written "0", without a sign.
    if (whole < 0) text = "-";
    if (magnitude < 1e18)
      text += std::to_string(uint64_t(magnitude));
    else
      text += wideDigits(magnitude);
  }
  return padLeft(std::move(text), width);
}

}  // namespace quillmar
