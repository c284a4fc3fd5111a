#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "decimal/fixed_decimal.h"
#include "platform/bit_cast.h"

namespace kepsync {
namespace {

// The C library of glibc converts exactly, ties to even, so it serves as the
// reference for random values of every size.
TEST(FixedDecimal, MatchesAnExactConversion) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the reference is glibc's exact printf";
#else
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 200000; ++i) {
    double value = kepsync::bit_cast<double>(random());
    if (i % 2 == 0) value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90));
    if (std::isnan(value)) continue;
    char expected[400];
    std::snprintf(expected, sizeof expected, "%3.8f", value);
    ASSERT_EQ(format_fixed(value, 8), expected) << std::hexfloat << value;
  }
#endif
}

// format_fixed takes a short way where the scaled value fits in 64 bits; it
// must give the digits of the big-integer way to the last one, ties and
// carries into a new digit included, at every number of decimals.
TEST(FixedDecimal, ShortWayMatchesTheBigIntegerWay) {
  std::mt19937_64 random(20261223);
  for (int i = 0; i < 100000; ++i) {
    double value = 0.0;
    switch (i % 4) {
      case 0:  // below 2^53, any scale
        value = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 130));
        break;
      case 1:  // an odd multiple of 2^-9: halfway between two values of 8 decimals
        value = std::ldexp(static_cast<double>(2 * (random() % 200000) + 1), -9);
        break;
      case 2:  // just below a power of ten, where rounding carries into a new digit
        value = std::nextafter(std::pow(10.0, static_cast<double>(random() % 12)), 0.0);
        break;
      default: {  // at the ends of the short way: near 2^53, and exponents near -127
        auto significand = static_cast<double>((random() >> 11) | (std::uint64_t{1} << 52));
        int scale = random() % 2 == 0 ? static_cast<int>(random() % 3) : 125 + static_cast<int>(random() % 6);
        value = std::ldexp(significand, -scale);
        break;
      }
    }
    if (random() % 2 == 0) value = -value;
    if (std::isnan(value)) continue;
    int decimals = i % 3 == 0 ? static_cast<int>(random() % 21) : 8;
    ASSERT_EQ(format_fixed(value, decimals), format_fixed_exactly(value, decimals))
        << std::hexfloat << value << " with " << decimals << " decimals";
  }
}

}  // namespace
}  // namespace kepsync
