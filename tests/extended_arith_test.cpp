#include "arith/extended_arith.h"
#include "platform/bit_cast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "tests/fixtures.h"

namespace kepsync {
namespace {

using Kind = Extended::Kind;

double from_bits(std::uint64_t bits) { return kepsync::bit_cast<double>(bits); }
std::uint64_t bits_of(double x) { return kepsync::bit_cast<std::uint64_t>(x); }
std::uint32_t bits_of(float x) { return kepsync::bit_cast<std::uint32_t>(x); }

constexpr std::uint64_t pi_bits = 0x400921FB54442D18u;
constexpr std::uint64_t default_nan_bits = 0xFFF8000000000000u;
constexpr std::uint64_t positive_infinity = 0x7FF0000000000000u;
constexpr std::uint64_t negative_infinity = 0xFFF0000000000000u;
constexpr std::uint64_t double_max = 0x7FEFFFFFFFFFFFFFu;
constexpr std::uint64_t min_subnormal = 0x0000000000000001u;

// ---------------------------------------------------------------------------
// Known answers: these hold on every platform.

struct MulDivCase {
  const char* what;
  double a, b, c;
  std::uint64_t expected;
};

void check_mul_div(const MulDivCase& t) {
  EXPECT_EQ(bits_of(extended_mul_div(t.a, t.b, t.c)), t.expected)
      << t.what << ": (" << t.a << " * " << t.b << ") / " << t.c;
}

TEST(ExtendedMulDiv, DegreesToRadians) {
  const double pi = from_bits(pi_bits);
  for (const testing::AngleCase& angle : testing::degrees_to_radians_cases) {
    check_mul_div({"degrees", angle.degrees, pi, 180.0, angle.radians_bits});
  }
  check_mul_div({"-0", -0.0, pi, 180.0, 0x8000000000000000u});
}

TEST(ExtendedMulDiv, SpecialOperandsAndRange) {
  const double inf = from_bits(positive_infinity);
  const double dmax = from_bits(double_max);
  const double tiny = from_bits(min_subnormal);
  const MulDivCase cases[] = {
      // Signs of zero and infinity results.
      {"0 * -y", 0.0, -1.0, 5.0, 0x8000000000000000u},
      {"0 / -c", 0.0, 1.0, -5.0, 0x8000000000000000u},
      {"x / 0", -1.0, -1.0, 0.0, positive_infinity},
      {"x / -0", 1.0, 1.0, -0.0, negative_infinity},
      {"-inf * x", inf, -1.0, 2.0, negative_infinity},
      {"x / inf", 1.0, 1.0, inf, 0x0000000000000000u},
      {"-x / inf", -1.0, 1.0, inf, 0x8000000000000000u},
      // Invalid operations give the default NaN.
      {"0 / 0", 0.0, 1.0, 0.0, default_nan_bits},
      {"0 * inf", inf, 0.0, 1.0, default_nan_bits},
      {"inf / inf", inf, 1.0, inf, default_nan_bits},
      // NaN operands come back quieted, sign and payload kept; between two
      // NaNs the larger significand wins, then the positive one.
      {"NaN * x", from_bits(0x7FF0000000000001u), 1.0, 1.0, 0x7FF8000000000001u},
      {"x / -NaN", 1.0, 1.0, from_bits(0xFFF0000000000042u), 0xFFF8000000000042u},
      {"default NaN / larger NaN", 0.0, inf, from_bits(0x7FF0000000000001u), 0x7FF8000000000001u},
      {"default NaN / equal +NaN", 0.0, inf, from_bits(0x7FF8000000000000u), 0x7FF8000000000000u},
      // The extended exponent range holds any product or quotient of
      // doubles; only the store overflows or underflows.
      {"max * max / max", dmax, dmax, dmax, double_max},
      {"tiny * tiny / tiny", tiny, tiny, tiny, min_subnormal},
      {"max * max / tiny", dmax, dmax, tiny, positive_infinity},
      {"max * 2", dmax, 2.0, 1.0, positive_infinity},
      {"tiny / max", tiny, 1.0, dmax, 0x0000000000000000u},
      {"tiny / 2 ties to even", tiny, 0.5, 1.0, 0x0000000000000000u},
      {"tiny * 0.75", tiny, 0.75, 1.0, min_subnormal},
      {"subnormal * 2^52", from_bits(0x000FFFFFFFFFFFFFu), 0x1p52, 1.0, 0x034FFFFFFFFFFFFEu},
      // The product 1.5 * (1 - 2^-70) * 2^-1074 rounds to exactly
      // 1.5 * 2^-1074 in 64 bits, which then ties to 2 * 2^-1074 (the
      // exactly rounded result is 1 * 2^-1074).
      {"double rounding to subnormal", 0x1.800000003p-999, 0x1.ffffffffcp-1, 0x1p75, 0x0000000000000002u},
      // The 64-bit quotient is 0x817FFFFFFFFFFFFF * 2^-1130: the store keeps
      // 8 bits and rounds down to 129 * 2^-1074. Rounding to 53 bits first
      // would give a tie and 130.
      {"store rounds once", 0x1.74c192fac8691p-78, 1423.0, 0x1p1000, 0x0000000000000081u},
      // The 65 quotient bits end in a tie; only the remainder shows the
      // quotient is above it.
      {"quotient sticky bit", 3.0, 402653184.0, from_bits(0x40F69DDE6C3249AEu), 0x40C977CA8D311A65u},
      // Products where the extended rounding changes the last bit.
      {"product double rounding", from_bits(0x4092ABCDB5579460u), from_bits(0x405700EF26AFFD30u), 1.0,
       0x40FAD80EC8241134u},
      {"product double rounding 2", from_bits(0x40B9C1E001BF4DB2u), from_bits(0x412389A897E00013u), 1.0,
       0x41EF73D578508114u},
  };
  for (const auto& t : cases) check_mul_div(t);
}

TEST(ExtendedAdd, KnownSums) {
  struct Case {
    const char* what;
    std::uint64_t a, b, expected;
  };
  const Case cases[] = {
      // Plain double addition gives ...227.
      {"6.376597348880752 + 48987", 0x401981A2BC44D002u, 0x40E7EB6000000000u, 0x40E7EC2C0D15E226u},
      {"double rounding", 0x4112CF13237CD35Fu, 0xC04CC02C60CEF002u, 0x4112CE2D2219CCE8u},
      {"double rounding down", 0x40FE12B3528847F1u, 0xC038EC23193227FFu, 0x40FE11249056B4CEu},
      // The sum lies just below the halfway point between DBL_MAX and
      // 2^1024, rounds onto it in 64 bits, and then ties to infinity.
      {"double rounding to overflow", double_max, 0x7C8FFFFFFFFFFFFFu, positive_infinity},
      {"max + max", double_max, double_max, positive_infinity},
      {"-max - max", double_max | (1ull << 63), double_max | (1ull << 63), negative_infinity},
      {"1 - 2^-1074 rounds to 1", 0x3FF0000000000000u, 0x8000000000000001u, 0x3FF0000000000000u},
      {"subnormals carry into normal", 0x000FFFFFFFFFFFFFu, min_subnormal, 0x0010000000000000u},
      {"tiny - 2 tiny", min_subnormal, 0x8000000000000002u, 0x8000000000000001u},
      {"-0 + +0", 0x8000000000000000u, 0x0000000000000000u, 0x0000000000000000u},
      {"+0 + -0", 0x0000000000000000u, 0x8000000000000000u, 0x0000000000000000u},
      {"-0 + -0", 0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u},
      {"-1 + 1", 0xBFF0000000000000u, 0x3FF0000000000000u, 0x0000000000000000u},
      {"x + -0", 0x4000000000000000u, 0x8000000000000000u, 0x4000000000000000u},
      {"inf + -inf", positive_infinity, negative_infinity, default_nan_bits},
      {"-inf + -inf", negative_infinity, negative_infinity, negative_infinity},
      {"inf + -max", positive_infinity, double_max | (1ull << 63), positive_infinity},
      {"NaN + 1", 0x7FF0000000000001u, 0x3FF0000000000000u, 0x7FF8000000000001u},
      {"1 + -NaN", 0x3FF0000000000000u, 0xFFF0000000000123u, 0xFFF8000000000123u},
      {"NaN + inf", negative_infinity, 0x7FF4000000000000u, 0x7FFC000000000000u},
      // Loading quiets both, so the larger payload wins.
      {"QNaN + larger SNaN", 0x7FF8000000000001u, 0x7FF0000000000002u, 0x7FF8000000000002u},
      {"equal NaNs: the positive", 0xFFF8000000000005u, 0x7FF8000000000005u, 0x7FF8000000000005u},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(bits_of(extended_add(from_bits(t.a), from_bits(t.b))), t.expected) << t.what;
  }
}

TEST(NarrowToFloat, RoundingRangeAndSpecials) {
  struct Case {
    const char* what;
    std::uint64_t in;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"0.1", 0x3FB999999999999Au, 0x3DCCCCCDu},
      {"1e-50", 0x358DEE7A4AD4B81Fu, 0x00000000u},
      {"-1e-50", 0xB58DEE7A4AD4B81Fu, 0x80000000u},
      {"1e300", 0x7E37E43C8800759Cu, 0x7F800000u},
      {"-1e300", 0xFE37E43C8800759Cu, 0xFF800000u},
      {"-0", 0x8000000000000000u, 0x80000000u},
      {"tie to even in the middle", 0x3FF0000010000000u, 0x3F800000u},
      {"tie to even upwards", 0x3FF0000030000000u, 0x3F800002u},
      {"FLT_MAX", 0x47EFFFFFE0000000u, 0x7F7FFFFFu},
      {"just below FLT_MAX + half ulp", 0x47EFFFFFEFFFFFFFu, 0x7F7FFFFFu},
      {"FLT_MAX + half ulp ties to inf", 0x47EFFFFFF0000000u, 0x7F800000u},
      {"-(FLT_MAX + half ulp)", 0xC7EFFFFFF0000000u, 0xFF800000u},
      {"2^128", 0x47F0000000000000u, 0x7F800000u},
      {"min normal", 0x3810000000000000u, 0x00800000u},
      {"largest subnormal + half ulp ties to min normal", 0x380FFFFFE0000000u, 0x00800000u},
      {"2^-149", 0x36A0000000000000u, 0x00000001u},
      {"2^-150 ties to 0", 0x3690000000000000u, 0x00000000u},
      {"-2^-150 ties to -0", 0xB690000000000000u, 0x80000000u},
      {"just above 2^-150", 0x3690000000000001u, 0x00000001u},
      {"1.5 * 2^-149 ties to 2", 0x36A8000000000000u, 0x00000002u},
      {"2.5 * 2^-149 ties to 2", 0x36B4000000000000u, 0x00000002u},
      {"double subnormal", 0x000FFFFFFFFFFFFFu, 0x00000000u},
      {"-inf", negative_infinity, 0xFF800000u},
      {"SNaN with low payload", 0x7FF0000000000001u, 0x7FC00000u},
      {"-SNaN keeps top payload", 0xFFF4000020000000u, 0xFFE00001u},
      {"default NaN", default_nan_bits, 0xFFC00000u},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(bits_of(narrow_to_float(from_bits(t.in))), t.expected) << t.what;
  }
}

// The building blocks over the whole extended range, beyond what doubles reach.
TEST(ExtendedBuildingBlocks, FullExponentRange) {
  const Extended all_ones_max{Kind::finite, false, extended_max_exponent, ~0ull};
  const Extended min_normal{Kind::finite, false, extended_min_exponent, 1ull << 63};
  const Extended min_denormal{Kind::finite, false, extended_min_exponent - 63, 1ull << 63};
  const Extended two = extended_from_double(2.0);
  const Extended one_and_half = extended_from_double(1.5);
  const Extended inf{Kind::infinity, false, 0, 0};
  const Extended zero{};

  EXPECT_EQ(extended_from_double(from_bits(min_subnormal)), (Extended{Kind::finite, false, -1074, 1ull << 63}));
  EXPECT_EQ(extended_from_double(from_bits(0x7FF0000000000001u)), (Extended{Kind::nan, false, 0, 0xC000000000000800u}));
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1: checks the carries of the wide multiply.
  EXPECT_EQ(extended_product(Extended{Kind::finite, false, 0, ~0ull}, Extended{Kind::finite, false, 0, ~0ull}),
            (Extended{Kind::finite, false, 1, 0xFFFFFFFFFFFFFFFEu}));
  EXPECT_EQ(extended_product(all_ones_max, two), inf);
  // Half an ulp above the largest value ties upwards, out of range.
  EXPECT_EQ(extended_sum(all_ones_max, Extended{Kind::finite, false, extended_max_exponent - 64, 1ull << 63}), inf);
  // 1 - 2^-65 - 2^-128: the part of the smaller operand shifted out of the
  // 128-bit window is what puts the result below the halfway point.
  EXPECT_EQ(extended_sum(extended_from_double(1.0), Extended{Kind::finite, true, -65, 0x8000000000000001u}),
            (Extended{Kind::finite, false, -1, ~0ull}));
  EXPECT_EQ(extended_quotient(min_normal, two), (Extended{Kind::finite, false, extended_min_exponent - 1, 1ull << 63}));
  // (2^64 - 1) * 2^-16446 is halfway between denormals and rounds up to
  // the smallest normal.
  EXPECT_EQ(extended_quotient(Extended{Kind::finite, false, extended_min_exponent, ~0ull}, two), min_normal);
  EXPECT_EQ(extended_quotient(min_denormal, two), zero);
  EXPECT_EQ(extended_product(min_denormal, one_and_half),
            (Extended{Kind::finite, false, extended_min_exponent - 62, 1ull << 63}));
  EXPECT_EQ(extended_to_double(all_ones_max), from_bits(positive_infinity));
  EXPECT_EQ(bits_of(extended_to_double(Extended{Kind::finite, true, extended_min_exponent, 1ull << 63})),
            0x8000000000000000u);
}

// The quotient of two significands as the division one bit per step gave
// it: 64 bits and a round bit by restoring division, the remainder as the
// sticky bit, then rounded to nearest-even. For operands of exponent 0, far
// from the ends of the range.
Extended bit_by_bit_quotient(std::uint64_t dividend, std::uint64_t divisor) {
  std::uint64_t remainder = dividend;
  auto next_bit = [&remainder, divisor]() -> std::uint64_t {
    const bool overflow = (remainder >> 63) != 0;
    remainder <<= 1;
    if (overflow || remainder >= divisor) {
      remainder -= divisor;
      return 1;
    }
    return 0;
  };
  std::int32_t exponent = 0;
  std::uint64_t quotient = 0;
  int steps = 64;
  if (remainder >= divisor) {
    remainder -= divisor;
    quotient = 1;
    steps = 63;
  } else {
    --exponent;
  }
  for (int i = 0; i < steps; ++i) quotient = (quotient << 1) | next_bit();
  const bool round_bit = next_bit() != 0;
  const bool sticky = remainder != 0;
  if (round_bit && (sticky || (quotient & 1u) != 0)) {
    if (++quotient == 0) {
      quotient = 1ull << 63;
      ++exponent;
    }
  }
  return Extended{Kind::finite, false, exponent, quotient};
}

// The long division against the bit-by-bit one, on significands that reach
// every correction of a quotient digit: random ones, ones with long runs of
// ones or zeros, divisors with a small or a full upper half, and dividends
// next to the divisor.
TEST(ExtendedQuotient, LongDivisionMatchesTheBitByBitDivision) {
  std::mt19937_64 random(0x71756F7469656E74ull);
  constexpr std::uint64_t top = 1ull << 63;
  auto significand = [&random]() -> std::uint64_t {
    const std::uint64_t r = random();
    switch (random() % 6) {
      case 0:
        return top | r;
      case 1:
        return top | (~0ull >> (random() % 64));  // ones below
      case 2:
        return top | (r << (random() % 64));  // zeros below
      case 3:
        return top | (r & 0xFFFFFFFFull);  // small upper half
      case 4:
        return ~0ull - (r % 4096);  // nearly all ones
      default:
        return top | ((r % 3) << 31) | (r >> 40);
    }
  };
  int failures = 0;
  for (int i = 0; i < 1'000'000 && failures < 10; ++i) {
    const std::uint64_t divisor = significand();
    std::uint64_t dividend = significand();
    if (i % 8 == 0) dividend = std::max(divisor, top + random() % 8) - random() % 8;
    if (i % 8 == 1) dividend = divisor + std::min(~divisor, random() % 8);
    const Extended a{Kind::finite, false, 0, dividend};
    const Extended b{Kind::finite, false, 0, divisor};
    const Extended want = bit_by_bit_quotient(dividend, divisor);
    const Extended got = extended_quotient(a, b);
    if (!(got == want)) {
      ++failures;
      ADD_FAILURE() << std::hex << dividend << " / " << divisor << ": got (" << got.exponent << ", " << got.significand
                    << "), bit by bit (" << want.exponent << ", " << want.significand << ")";
    }
  }
}

// ---------------------------------------------------------------------------
// Differential tests against the hardware, on random inputs from a fixed seed.

// Enough to meet every class of input many times over; about two seconds
// in an optimized build, a few more under sanitizers.
constexpr int random_inputs = 1'000'000;

constexpr std::uint64_t sign_bit = 1ull << 63;
constexpr std::uint64_t fraction_mask = (1ull << 52) - 1;

// Doubles built from raw bits, mixing every class and the ranges where
// rounding is delicate.
class RandomDoubles {
 public:
  std::uint64_t raw() { return rng_(); }
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin() { return (rng_() & 1u) != 0; }

  static double make(std::uint64_t sign, std::uint64_t biased, std::uint64_t fraction) {
    return from_bits(sign | (biased << 52) | (fraction & fraction_mask));
  }

  double any() {
    const std::uint64_t sign = raw() & sign_bit;
    const std::uint64_t fraction = raw() & fraction_mask;
    switch (below(12)) {
      case 0:
        return from_bits(raw());
      case 1:
        return make(sign, 1023 - 40 + below(81), fraction);
      case 2:
        return make(sign, 0, fraction >> below(53));  // subnormal
      case 3:
        return make(sign, 2046 - below(8), fraction);  // huge
      case 4:
        return make(sign, 1 + below(8), fraction);  // tiny normal
      case 5: {                                     // whole number
        const double w = static_cast<double>(raw() >> below(64));
        return sign != 0 ? -w : w;
      }
      case 6:
        return static_cast<double>(static_cast<std::int64_t>(below(1441)) - 720);
      case 7:
        return make(sign, 1023 - 40 + below(81), fraction & ~(fraction_mask >> below(53)));
      case 8:
        return make(sign, 1023 - 40 + below(81), fraction | (fraction_mask >> below(53)));
      case 9:
        return make(sign, 0, 0);
      case 10:
        return make(sign, 2047, 0);
      default: {
        // A few payloads only, so that two NaNs often have equal ones.
        std::uint64_t payload = (below(2) << 51) | (below(3) << 49) | below(2);
        if (payload == 0) payload = 1;
        return make(sign, 2047, payload);
      }
    }
  }

  // A finite double within `spread` binades of x, of either sign.
  double near(double x, std::uint64_t spread) {
    const std::uint64_t biased = (bits_of(x) >> 52) & 0x7FFu;
    if (biased == 0x7FF) return any();
    const auto e = static_cast<std::int64_t>(biased) + static_cast<std::int64_t>(below(2 * spread + 1)) -
                   static_cast<std::int64_t>(spread);
    return make(raw() & sign_bit, static_cast<std::uint64_t>(std::clamp<std::int64_t>(e, 0, 2046)), raw());
  }

 private:
  std::mt19937_64 rng_{0x6B65707379636Eull};
};

// Reference x87 arithmetic: each operand is loaded into a register (which
// is where the double's signaling NaNs are quieted) and each intermediate
// is a long double; volatile keeps every step in the generated code.
double x87_add(double a, double b) {
  volatile long double x = a;
  volatile long double y = b;
  volatile long double sum = x + y;
  return static_cast<double>(sum);
}

double x87_mul_div(double a, double b, double c) {
  volatile long double x = a;
  volatile long double y = b;
  volatile long double z = c;
  volatile long double product = x * y;
  volatile long double quotient = product / z;
  return static_cast<double>(quotient);
}

constexpr bool long_double_is_x87 = std::numeric_limits<long double>::digits == 64;
#define REQUIRE_X87_LONG_DOUBLE()                                                        \
  if (!long_double_is_x87)                                                               \
  GTEST_SKIP() << "long double has no 64-bit significand here; the vector tables cover " \
                  "this platform"

// Stops a differential loop after a handful of reported mismatches.
constexpr int max_reported = 10;

// extended_add takes a plain double addition where the exact sum fits in 64
// bits; it must give the bits of the extended sum stored as a double. Whole
// numbers added to days with fractions, as the epoch's day number does at
// every magnitude up to year 32767, and random pairs of every kind.
TEST(ExtendedAdd, PlainAdditionMatchesTheExtendedSum) {
  RandomDoubles gen;
  const double whole_days[] = {365.0, 366.0, 48987.0, 1.0, 3.0, 1e15};
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    double a = 0;
    double b = 0;
    if (i % 2 == 0) {
      a = std::ldexp(static_cast<double>(gen.raw() >> 11), -static_cast<int>(gen.below(80)));
      b = whole_days[gen.below(std::size(whole_days))];
      if (gen.coin()) a = -a;
    } else {
      a = gen.any();
      b = gen.coin() ? gen.near(a, 70) : gen.any();
    }
    const double want = extended_to_double(extended_sum(extended_from_double(a), extended_from_double(b)));
    const double got = extended_add(a, b);
    if (bits_of(got) != bits_of(want)) {
      ++failures;
      ADD_FAILURE() << std::hexfloat << a << " + " << b << ": got " << got << ", extended " << want;
    }
  }
}

// extended_mul_div works out a quotient by a divisor of up to 32
// significant bits, such as 180, in integer steps of its own; it must give
// the bits of the general path: the extended product, the extended quotient,
// the store. Significands of every length, divisors on both sides of 32
// bits, products whose ties and carries the store shows, and operands of
// every kind, which the short path must leave to the general one.
TEST(ExtendedMulDiv, ShortDivisorMatchesTheGeneralPath) {
  RandomDoubles gen;
  // A normal double whose significand has `length` bits, the last one set.
  const auto with_length = [&gen](std::uint64_t length, std::int64_t biased) {
    const std::uint64_t odd = (gen.raw() | 1u | (1ull << (length - 1))) & ((1ull << length) - 1);
    return RandomDoubles::make(gen.raw() & sign_bit, static_cast<std::uint64_t>(biased), odd << (53 - length));
  };
  const auto exponent_near_one = [&gen] { return 1023 - 60 + static_cast<std::int64_t>(gen.below(121)); };
  int failures = 0;
  int ties = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    double a = 0;
    double b = 0;
    double c = 0;
    switch (gen.below(6)) {
      case 0:
        a = with_length(1 + gen.below(53), exponent_near_one());
        b = with_length(1 + gen.below(53), exponent_near_one());
        c = 180.0;
        break;
      case 1:
        a = with_length(1 + gen.below(53), exponent_near_one());
        b = with_length(1 + gen.below(53), exponent_near_one());
        c = with_length(1 + gen.below(34), exponent_near_one());
        break;
      case 2: {
        // A product of exactly 65 bits, a tie at 64, divided by a power of
        // two, so that the store shows how the tie went: its last 13 bits
        // make the 64-bit product end in 0x400 or 0x3FF.
        const std::uint64_t ma = (gen.raw() >> 31) | (1ull << 32) | 1u;  // 33 bits, odd
        std::uint64_t inverse = ma;                                      // of ma, modulo 2^64
        for (int step = 0; step < 6; ++step) inverse *= 2 - ma * inverse;
        const std::uint64_t low =
            std::array<std::uint64_t, 4>{0x0801, 0x1801, 0x07FF, 0x17FF}[static_cast<std::size_t>(gen.below(4))];
        const std::uint64_t mb = ((low * inverse) & 0x1FFF) | ((gen.raw() >> 45) << 13);  // up to 32 bits
        // The product's bits from the 14th on, without overflow.
        const std::uint64_t high = ma * (mb >> 13) + ((ma * (mb & 0x1FFF)) >> 13);
        if (std::bit_width(high) != 65 - 13) continue;
        ++ties;
        a = RandomDoubles::make(gen.raw() & sign_bit, 1023, ma << 20);
        b = RandomDoubles::make(0, 1023, mb << (53 - std::bit_width(mb)));
        c = std::ldexp(1.0, static_cast<int>(gen.below(41)) - 20);
        break;
      }
      case 3: {
        // (2^53 - 2y)(2^52 + y) = 2^105 - 2y^2: a product just below a power
        // of two, which the store rounds up to it.
        const std::uint64_t y = 1 + gen.below((1ull << 25) - 1);
        a = RandomDoubles::make(gen.raw() & sign_bit, 1023, (1ull << 53) - 2 * y);
        b = RandomDoubles::make(0, 1023, y);
        c = std::ldexp(1.0, static_cast<int>(gen.below(41)) - 20);
        break;
      }
      default:
        a = gen.any();
        b = gen.coin() ? gen.near(a, 600) : gen.any();
        c = gen.coin() ? 180.0 : gen.any();
    }
    const double want = extended_to_double(
        extended_quotient(extended_product(extended_from_double(a), extended_from_double(b)), extended_from_double(c)));
    const double got = extended_mul_div(a, b, c);
    if (bits_of(got) != bits_of(want)) {
      ++failures;
      ADD_FAILURE() << std::hexfloat << "(" << a << " * " << b << ") / " << c << ": got " << got << ", extended "
                    << want;
    }
  }
  EXPECT_GT(ties, 1000);
}

TEST(ExtendedDifferential, AddMatchesX87) {
  REQUIRE_X87_LONG_DOUBLE();
  RandomDoubles gen;
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    const double a = gen.any();
    double b = 0;
    switch (gen.below(4)) {
      case 0:
        b = gen.any();
        break;
      case 1:
        b = gen.near(a, 70);
        break;
      case 2:
        b = gen.near(a, 12);
        break;  // both sides of the exact sums
      default:  // opposite sign with the same leading bits: cancellation
        b = from_bits(bits_of(a) ^ sign_bit ^ (gen.raw() & (fraction_mask >> gen.below(53))));
    }
    const std::uint64_t want = bits_of(x87_add(a, b));
    const std::uint64_t got = bits_of(extended_add(a, b));
    if (got != want) {
      ++failures;
      ADD_FAILURE() << std::hex << bits_of(a) << " + " << bits_of(b) << ": got " << got << ", x87 gives " << want;
    }
  }
}

TEST(ExtendedDifferential, MulDivMatchesX87) {
  REQUIRE_X87_LONG_DOUBLE();
  RandomDoubles gen;
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    const double a = gen.any();
    const double b = gen.any();
    double c = gen.any();
    if (gen.coin()) {
      // Aim the quotient at the edges of double's range.
      const auto ea = static_cast<std::int64_t>((bits_of(a) >> 52) & 0x7FFu);
      const auto eb = static_cast<std::int64_t>((bits_of(b) >> 52) & 0x7FFu);
      const std::int64_t target = gen.coin() ? -1080 + static_cast<std::int64_t>(gen.below(66))
                                             : 1015 + static_cast<std::int64_t>(gen.below(10));
      const std::int64_t ec = ea + eb - 1023 - target;
      if (ec >= 1 && ec <= 2046) {
        c = RandomDoubles::make(gen.raw() & sign_bit, static_cast<std::uint64_t>(ec), gen.raw());
      }
    }
    const std::uint64_t want = bits_of(x87_mul_div(a, b, c));
    const std::uint64_t got = bits_of(extended_mul_div(a, b, c));
    if (got != want) {
      ++failures;
      ADD_FAILURE() << std::hex << "(" << bits_of(a) << " * " << bits_of(b) << ") / " << bits_of(c) << ": got " << got
                    << ", x87 gives " << want;
    }
  }
}

TEST(ExtendedDifferential, DegreesToRadiansMatchesX87) {
  REQUIRE_X87_LONG_DOUBLE();
  RandomDoubles gen;
  const double pi = from_bits(pi_bits);
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    // Half of them angles as they appear in element sets, four decimals.
    const double degrees =
        gen.coin() ? gen.any()
                   : static_cast<double>(static_cast<std::int64_t>(gen.below(7'200'001)) - 3'600'000) / 10000.0;
    const std::uint64_t want = bits_of(x87_mul_div(degrees, pi, 180.0));
    const std::uint64_t got = bits_of(extended_mul_div(degrees, pi, 180.0));
    if (got != want) {
      ++failures;
      ADD_FAILURE() << std::hex << bits_of(degrees) << ": got " << got << ", x87 gives " << want;
    }
  }
}

// The x87 register image of a long double: 64-bit significand, then sign
// and 15-bit exponent.
Extended decode_x87(long double x) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &x, sizeof x);
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;
  std::memcpy(&significand, bytes, 8);
  if constexpr (sizeof(long double) >= 10) std::memcpy(&sign_exponent, bytes + 8, 2);
  const bool negative = (sign_exponent >> 15) != 0;
  const int biased = sign_exponent & 0x7FFF;
  if (biased == 0x7FFF) {
    if ((significand << 1) == 0) return Extended{Kind::infinity, negative, 0, 0};
    return Extended{Kind::nan, negative, 0, significand};
  }
  if (significand == 0) return Extended{Kind::zero, negative, 0, 0};
  const int shift = std::countl_zero(significand);  // nonzero only for denormals
  const int exponent = (biased == 0 ? 1 : biased) - 16383 - shift;
  return Extended{Kind::finite, negative, exponent, significand << shift};
}

long double encode_x87(std::uint16_t sign_exponent, std::uint64_t significand) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand, 8);
  if constexpr (sizeof(long double) >= 10) std::memcpy(bytes + 8, &sign_exponent, 2);
  long double x = 0;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

// A random valid x87 register value near the biased exponent `biased`
// (clamped to the format): normals, denormals, zeros, infinities and NaNs
// both quiet and signaling.
long double random_x87(RandomDoubles& gen, std::int64_t biased) {
  const auto sign = static_cast<std::uint16_t>(gen.coin() ? 0x8000 : 0);
  std::uint64_t significand = gen.raw();
  switch (gen.below(16)) {
    case 0:
      return encode_x87(sign, 0);
    case 1:
      return encode_x87(sign | 0x7FFF, 1ull << 63);
    case 2:
      return encode_x87(sign | 0x7FFF, (1ull << 63) | (gen.below(4) << 61) | gen.below(2) | 1);
    case 3:
      significand |= ~0ull >> gen.below(64);
      break;  // runs of ones
    case 4:
      significand &= ~(~0ull >> gen.below(64));
      break;
    case 5:
      significand = 0;
      break;  // power of two
    case 6:
      significand >>= 56 + gen.below(8);
      break;  // a few low bits
    default:
      break;
  }
  const auto e = static_cast<std::uint16_t>(std::clamp<std::int64_t>(biased, 0, 0x7FFE));
  if (e == 0) return encode_x87(sign, significand & ~(1ull << 63));  // denormal
  return encode_x87(static_cast<std::uint16_t>(sign | e), significand | (1ull << 63));
}

long double x87_sum(long double a, long double b) {
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x + y;
  return r;
}
long double x87_product(long double a, long double b) {
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x * y;
  return r;
}
long double x87_quotient(long double a, long double b) {
  volatile long double x = a;
  volatile long double y = b;
  volatile long double r = x / y;
  return r;
}

// Extended operands over the whole format, with the second exponent chosen
// so that results land near overflow, in the denormals, or (for sums)
// alignments where bits are lost.
TEST(ExtendedDifferential, BuildingBlocksMatchX87) {
  REQUIRE_X87_LONG_DOUBLE();
  RandomDoubles gen;
  constexpr std::int64_t bias = 16383;
  const auto random_exponent = [&gen]() -> std::int64_t {
    switch (gen.below(4)) {
      case 0:
        return static_cast<std::int64_t>(gen.below(0x7FFF));
      case 1:
        return static_cast<std::int64_t>(gen.below(80));
      case 2:
        return 0x7FFE - static_cast<std::int64_t>(gen.below(80));
      default:
        return bias - 100 + static_cast<std::int64_t>(gen.below(200));
    }
  };
  const auto edge = [&gen]() -> std::int64_t {  // unbiased exponent near an end of the range
    return gen.coin() ? 16383 - static_cast<std::int64_t>(gen.below(3))
                      : -16382 - static_cast<std::int64_t>(gen.below(70));
  };
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    const std::int64_t ea = random_exponent();
    const long double a = random_x87(gen, ea);
    const int op = static_cast<int>(gen.below(3));
    std::int64_t eb = random_exponent();
    if (gen.coin()) {
      if (op == 0) {
        eb = gen.coin() ? ea - 70 + static_cast<std::int64_t>(gen.below(141))
                        : ea - 62 - static_cast<std::int64_t>(gen.below(8));
      }
      if (op == 1) eb = edge() - (ea - bias) + bias;
      if (op == 2) eb = (ea - bias) - edge() + bias;
    }
    const long double b = random_x87(gen, eb);
    const Extended xa = decode_x87(a);
    const Extended xb = decode_x87(b);
    Extended got;
    Extended want;
    switch (op) {
      case 0:
        got = extended_sum(xa, xb);
        want = decode_x87(x87_sum(a, b));
        break;
      case 1:
        got = extended_product(xa, xb);
        want = decode_x87(x87_product(a, b));
        break;
      default:
        got = extended_quotient(xa, xb);
        want = decode_x87(x87_quotient(a, b));
        break;
    }
    if (!(got == want)) {
      ++failures;
      ADD_FAILURE() << std::hex << "op " << op << " on (" << xa.exponent << ", " << xa.significand << ") and ("
                    << xb.exponent << ", " << xb.significand << "): got (" << static_cast<int>(got.kind) << ", "
                    << got.exponent << ", " << got.significand << "), x87 gives (" << static_cast<int>(want.kind)
                    << ", " << want.exponent << ", " << want.significand << ")";
    }
  }
}

// The conversion to float is compared with the hardware wherever the
// language defines a cast: every value up to FLT_MAX in magnitude and the
// non-finite ones. Beyond, the result is +-FLT_MAX below the rounding
// boundary FLT_MAX + half an ulp and +-infinity from it on.
TEST(NarrowToFloatDifferential, MatchesHardwareConversion) {
  if (!std::numeric_limits<float>::is_iec559 || !std::numeric_limits<double>::is_iec559) {
    GTEST_SKIP() << "no IEEE 754 float and double to compare with";
  }
  RandomDoubles gen;
  const double flt_max = std::numeric_limits<float>::max();
  const double overflow_boundary = from_bits(0x47EFFFFFF0000000u);
  int failures = 0;
  for (int i = 0; i < random_inputs && failures < max_reported; ++i) {
    double x = 0;
    const std::uint64_t sign = gen.raw() & sign_bit;
    switch (gen.below(4)) {
      case 0:
        x = gen.any();
        break;
      case 1:
        x = RandomDoubles::make(sign, 1023 - 152 + gen.below(282), gen.raw());
        break;
      case 2: {  // halfway between floats, normal or subnormal
        const std::uint64_t biased = 1023 - 152 + gen.below(282);
        const std::uint64_t fraction = gen.raw() & ~((1ull << gen.below(53)) - 1);
        x = RandomDoubles::make(sign, biased, fraction | (biased >= 1023 - 126 ? 1ull << 28 : 0));
        break;
      }
      default:  // around the overflow boundary
        x = from_bits(sign | (0x47EFFFFFF0000000u + gen.below(1ull << 30) - (1ull << 29)));
        break;
    }
    std::uint32_t want = 0;
    if (!std::isfinite(x) || std::fabs(x) <= flt_max) {
      volatile double v = x;
      volatile float f = static_cast<float>(v);
      want = bits_of(static_cast<float>(f));
    } else {
      want = (std::signbit(x) ? 0x80000000u : 0u) | (std::fabs(x) >= overflow_boundary ? 0x7F800000u : 0x7F7FFFFFu);
    }
    const std::uint32_t got = bits_of(narrow_to_float(x));
    if (got != want) {
      ++failures;
      ADD_FAILURE() << std::hex << bits_of(x) << ": got " << got << ", hardware gives " << want;
    }
  }
}

}  // namespace
}  // namespace kepsync
