#include "dump/shortest_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kepsync::dump {

namespace {

// Reads a text of printf's %e back as the type it was made from.
double read_back(const char* text, double) { return std::strtod(text, nullptr); }
float read_back(const char* text, float) { return std::strtof(text, nullptr); }

template <typename Float>
std::string shortest_by_printf(Float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const std::string sign = std::signbit(value) ? "-" : "";
  const auto magnitude = static_cast<double>(std::fabs(value));

  // The fewest significant digits that read back to the value: printf rounds
  // the exact value to each count in turn. 17 always do for a double, 9 for
  // a float.
  char text[40];
  for (int digits = 1;; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
    if (read_back(text, Float{}) == static_cast<Float>(magnitude) || digits >= 17) break;
  }
  // text is d[.ddd]e[+-]xx: the digits and the power of ten of the first.
  std::string significand;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') significand.push_back(*p);
  }
  const int exponent = std::atoi(p + 1);
  const auto count = static_cast<int>(significand.size());

  std::string scientific = significand.substr(0, 1);
  if (count > 1) scientific += "." + significand.substr(1);
  const int power = std::abs(exponent);
  scientific += std::string(exponent < 0 ? "e-" : "e+") + (power < 10 ? "0" : "") + std::to_string(power);

  std::string fixed;
  if (exponent < 0) {
    const int zeros = -exponent - 1;
    fixed = "0." + std::string(static_cast<std::size_t>(zeros), '0') + significand;
  } else if (count <= exponent + 1) {
    // A whole number: its exact digits, as many as the shortest digits and
    // their zeros would be.
    char whole[320];
    std::snprintf(whole, sizeof whole, "%.0f", magnitude);
    fixed = whole;
  } else {
    const auto before_point = static_cast<std::size_t>(exponent) + 1;
    fixed = significand.substr(0, before_point) + "." + significand.substr(before_point);
  }
  return sign + (scientific.size() < fixed.size() ? scientific : fixed);
}

template <typename Float>
std::string shortest(Float value) {
#if defined(__cpp_lib_to_chars)
  char text[64];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
#else
  return shortest_by_printf(value);
#endif
}

}  // namespace

std::string shortest_text(double value) { return shortest(value); }
std::string shortest_text(float value) { return shortest(value); }
std::string shortest_text_by_printf(double value) { return shortest_by_printf(value); }
std::string shortest_text_by_printf(float value) { return shortest_by_printf(value); }

}  // namespace kepsync::dump
