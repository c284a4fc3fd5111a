// A double's bits taken apart and put together, and the 128-bit product of
// two 64-bit integers: what the code that works on doubles in integer
// arithmetic shares (the x87 emulation, the exact decimal formatting and the
// epoch's day number). A double is IEEE 754 binary64: from the top, a sign
// bit, 11 bits of biased exponent and 52 bits of fraction.
#pragma once

#include <cstdint>

#include "platform/bit_cast.h"

namespace kepsync {

namespace double_bits {

inline constexpr int fraction_width = 52;
inline constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_width) - 1;
inline constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
// The biased exponent of the infinities and NaNs; a normal double is
// 1.fraction * 2^(biased exponent - exponent_bias), a subnormal one
// 0.fraction * 2^(1 - exponent_bias).
inline constexpr int exponent_all_ones = 0x7FF;
inline constexpr int exponent_bias = 1023;

inline std::uint64_t of(double value) { return kepsync::bit_cast<std::uint64_t>(value); }

constexpr bool negative(std::uint64_t bits) { return (bits & sign_bit) != 0; }
constexpr int biased_exponent(std::uint64_t bits) {
  return static_cast<int>((bits >> fraction_width) & exponent_all_ones);
}
constexpr std::uint64_t fraction(std::uint64_t bits) { return bits & fraction_mask; }

// The 53-bit significand of a normal double: its fraction with the leading
// one put back.
constexpr std::uint64_t normal_significand(std::uint64_t bits) { return fraction(bits) | (fraction_mask + 1); }

// A finite double as significand * 2^exponent exactly, its sign aside: a
// normal double's significand with its leading one, a subnormal one's (and
// zero's) fraction alone, at the exponent of the smallest normal's last bit.
struct Exact {
  std::uint64_t significand;
  int exponent;
};
constexpr Exact exact(std::uint64_t bits) {
  const int biased = biased_exponent(bits);
  if (biased == 0) return {fraction(bits), 1 - exponent_bias - fraction_width};
  return {normal_significand(bits), biased - exponent_bias - fraction_width};
}

// The bits of the double with these fields: a biased exponent of 0 to
// exponent_all_ones and a fraction below 2^52.
constexpr std::uint64_t compose(bool negative, std::uint64_t biased_exponent, std::uint64_t fraction) {
  return (negative ? sign_bit : 0) | (biased_exponent << fraction_width) | fraction;
}

}  // namespace double_bits

struct U128 {
  std::uint64_t hi;
  std::uint64_t lo;
};

// The full 128-bit product of two 64-bit integers, from 32-bit halves: the
// same on every target, with no compiler's 128-bit type.
constexpr U128 multiply_64x64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t low32 = 0xFFFFFFFFU;
  const std::uint64_t p00 = (a & low32) * (b & low32);
  const std::uint64_t p01 = (a & low32) * (b >> 32);
  const std::uint64_t p10 = (a >> 32) * (b & low32);
  const std::uint64_t p11 = (a >> 32) * (b >> 32);
  // Below 3 * 2^32, so it cannot overflow.
  const std::uint64_t middle = (p00 >> 32) + (p01 & low32) + (p10 & low32);
  return U128{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & low32)};
}

}  // namespace kepsync
