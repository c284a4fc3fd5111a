#include "arith/extended_arith.h"
#include "arith/double_bits.h"
#include "platform/bit_cast.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace kepsync {
namespace {

using Kind = Extended::Kind;

constexpr std::uint64_t integer_bit = 0x8000000000000000u;
constexpr std::uint64_t quiet_bit = 0x4000000000000000u;

using double_bits::biased_exponent;
using double_bits::exponent_bias;
using double_bits::normal_significand;

// A binary floating-point format: significand bits (including the leading
// one), normal exponent range, and the width of the stored exponent field.
struct Format {
  int precision;
  std::int32_t emin;
  std::int32_t emax;
  int exponent_bits;
};

constexpr Format extended_format{64, extended_min_exponent, extended_max_exponent, 15};
constexpr Format double_format{53, -1022, 1023, 11};
constexpr Format float_format{24, -126, 127, 8};

constexpr Extended make_zero(bool negative) { return Extended{Kind::zero, negative, 0, 0}; }

constexpr Extended make_infinity(bool negative) { return Extended{Kind::infinity, negative, 0, 0}; }

constexpr Extended quieted(Extended nan) {
  nan.significand |= integer_bit | quiet_bit;
  return nan;
}

// The x87 choice of result when at least one operand is a NaN: a lone NaN
// is returned quieted; of two, the larger significand wins and, if those
// are equal, the positive one. (The x87 prefers a quiet NaN to a signaling
// one, but the quiet bit already makes a quiet NaN's significand larger.)
Extended propagate_nan(const Extended& a, const Extended& b) {
  if (b.kind != Kind::nan) return quieted(a);
  if (a.kind != Kind::nan) return quieted(b);
  if (a.significand != b.significand) {
    return quieted(a.significand > b.significand ? a : b);
  }
  return quieted(a.negative ? b : a);
}

// (hi * 2^64 + lo) / divisor and its remainder, for a divisor whose top bit
// is set and hi below the divisor, so that the quotient fits in 64 bits:
// long division in two digits of 32 bits, each digit estimated from the
// divisor's top half and corrected at most twice (Knuth's algorithm D).
std::uint64_t divide_128_by_64(std::uint64_t hi, std::uint64_t lo, std::uint64_t divisor, std::uint64_t& remainder) {
  constexpr std::uint64_t base = std::uint64_t{1} << 32;
  constexpr std::uint64_t low32 = base - 1;
  const std::uint64_t d1 = divisor >> 32;
  const std::uint64_t d0 = divisor & low32;
  // One digit of the quotient of top * 2^32 + next by the divisor, where
  // top is below the divisor; top becomes the remainder.
  auto digit = [d1, d0, divisor](std::uint64_t& top, std::uint64_t next) {
    std::uint64_t q = top / d1;
    std::uint64_t r = top - q * d1;
    while (q >= base || q * d0 > ((r << 32) | next)) {
      --q;
      r += d1;
      if (r >= base) break;
    }
    // The true remainder is below the divisor, so the arithmetic modulo
    // 2^64 gives it exactly.
    top = (top << 32) + next - q * divisor;
    return q;
  };
  std::uint64_t top = hi;
  const std::uint64_t q1 = digit(top, lo >> 32);
  const std::uint64_t q0 = digit(top, lo & low32);
  remainder = top;
  return (q1 << 32) | q0;
}

// Rounds hi:lo * 2^(exponent - 127) to nearest-even in `format`, where bit
// 127 of hi:lo is set and any nonzero bits of the exact value below the
// 128-bit window have been OR-ed into bit 0 of lo. The window always has
// more bits than the format, so that bit only ever acts as the sticky bit.
//
// Below the normal range fewer bits are kept, one less for each step of
// exponent under emin: this is gradual underflow, done as a single
// rounding. The result is zero, infinity, or a finite value exactly
// representable in the format.
Extended round_to_format(bool negative, std::int64_t exponent, std::uint64_t hi, std::uint64_t lo,
                         const Format& format) {
  std::int64_t keep = format.precision;
  if (exponent < format.emin) keep -= format.emin - exponent;
  if (keep < 0) return make_zero(negative);  // below half the smallest denormal

  std::uint64_t kept = 0;
  bool round_bit = false;
  bool sticky = false;
  if (keep == 0) {
    round_bit = (hi >> 63) != 0;
    sticky = (hi << 1) != 0 || lo != 0;
  } else if (keep == 64) {
    kept = hi;
    round_bit = (lo >> 63) != 0;
    sticky = (lo << 1) != 0;
  } else {
    const auto k = static_cast<unsigned>(keep);
    kept = hi >> (64 - k);
    round_bit = ((hi >> (63 - k)) & 1u) != 0;
    sticky = (hi & ((std::uint64_t{1} << (63 - k)) - 1)) != 0 || lo != 0;
  }

  // The rounded value is kept * 2^(exponent - keep + 1).
  std::int64_t result_exponent = exponent;
  std::uint64_t significand = 0;
  if (round_bit && (sticky || (kept & 1u) != 0)) ++kept;
  if (kept == 0) {
    if (keep < 64) return make_zero(negative);
    // All 64 bits were ones and rounded up: the value is 2^(exponent + 1).
    significand = integer_bit;
    result_exponent = exponent + 1;
  } else {
    const int width = static_cast<int>(std::bit_width(kept));
    result_exponent = exponent - keep + width;
    significand = kept << (64 - width);
  }
  if (result_exponent > format.emax) return make_infinity(negative);
  return Extended{Kind::finite, negative, static_cast<std::int32_t>(result_exponent), significand};
}

// Bit pattern of a value already representable in `format` (a result of
// round_to_format, or a NaN), with the sign in the format's top bit.
std::uint64_t encode(const Extended& x, const Format& format) {
  const int fraction_bits = format.precision - 1;
  const std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_bits) - 1;
  const std::uint64_t exponent_all_ones = (std::uint64_t{1} << format.exponent_bits) - 1;
  const std::uint64_t sign = static_cast<std::uint64_t>(x.negative) << (fraction_bits + format.exponent_bits);
  const int drop = 64 - format.precision;  // bits of the 64-bit significand not stored
  switch (x.kind) {
    case Kind::zero:
      return sign;
    case Kind::infinity:
      return sign | (exponent_all_ones << fraction_bits);
    case Kind::nan:
      return sign | (exponent_all_ones << fraction_bits) | (((x.significand | quiet_bit) >> drop) & fraction_mask);
    case Kind::finite:
      break;
  }
  if (x.exponent >= format.emin) {
    const auto biased = static_cast<std::uint64_t>(static_cast<std::int64_t>(x.exponent) - format.emin + 1);
    return sign | (biased << fraction_bits) | ((x.significand >> drop) & fraction_mask);
  }
  // Subnormal: no implicit bit, the significand shifted down by the
  // exponent's distance below emin.
  return sign | (x.significand >> (drop + (format.emin - x.exponent)));
}

// Stores an extended value in a narrower format, with one rounding.
std::uint64_t store(const Extended& x, const Format& format) {
  if (x.kind != Kind::finite) return encode(x, format);
  return encode(round_to_format(x.negative, x.exponent, x.significand, 0, format), format);
}

}  // namespace

Extended extended_from_double(double x) noexcept {
  const std::uint64_t bits = double_bits::of(x);
  const bool negative = double_bits::negative(bits);
  const std::int32_t biased = biased_exponent(bits);
  const std::uint64_t fraction = double_bits::fraction(bits);
  if (biased == double_bits::exponent_all_ones) {
    if (fraction == 0) return make_infinity(negative);
    return Extended{Kind::nan, negative, 0, integer_bit | quiet_bit | (fraction << 11)};
  }
  if (biased == 0) {
    if (fraction == 0) return make_zero(negative);
    // Subnormal double: fraction * 2^-1074, normalized.
    const int leading_zeros = std::countl_zero(fraction);
    return Extended{Kind::finite, negative, -1011 - leading_zeros, fraction << leading_zeros};
  }
  return Extended{Kind::finite, negative, biased - exponent_bias, integer_bit | (fraction << 11)};
}

Extended extended_sum(const Extended& a, const Extended& b) noexcept {
  if (a.kind == Kind::nan || b.kind == Kind::nan) return propagate_nan(a, b);
  if (a.kind == Kind::infinity) {
    if (b.kind == Kind::infinity && a.negative != b.negative) return extended_default_nan;
    return a;
  }
  if (b.kind == Kind::infinity) return b;
  if (a.kind == Kind::zero) {
    if (b.kind == Kind::zero) return make_zero(a.negative && b.negative);
    return b;
  }
  if (b.kind == Kind::zero) return a;

  // Order by magnitude; the result takes the sign of the larger.
  const bool b_larger = b.exponent > a.exponent || (b.exponent == a.exponent && b.significand > a.significand);
  const Extended& big = b_larger ? b : a;
  const Extended& small = b_larger ? a : b;

  // Both significands go in a 128-bit window with the larger at the top;
  // the smaller is shifted right by the exponent difference, and whatever
  // falls off the bottom is kept as a sticky bit in bit 0. Bits are lost
  // only when the difference exceeds 64, and then a difference leaves the
  // leading bit at most one place lower, far above the sticky bit.
  const std::int64_t shift = static_cast<std::int64_t>(big.exponent) - small.exponent;
  const std::uint64_t s = small.significand;
  std::uint64_t small_hi = 0;
  std::uint64_t small_lo = 0;
  bool lost = false;
  if (shift == 0) {
    small_hi = s;
  } else if (shift < 64) {
    const auto n = static_cast<unsigned>(shift);
    small_hi = s >> n;
    small_lo = s << (64 - n);
  } else if (shift == 64) {
    small_lo = s;
  } else if (shift < 128) {
    const auto n = static_cast<unsigned>(shift - 64);
    small_lo = s >> n;
    lost = (s << (64 - n)) != 0;
  } else {
    lost = true;
  }
  small_lo |= static_cast<std::uint64_t>(lost);

  std::int64_t exponent = big.exponent;  // of bit 127
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  if (a.negative == b.negative) {
    // The larger operand has no bits in the low word, so no carry
    // comes out of it.
    lo = small_lo;
    hi = big.significand + small_hi;
    if (hi < small_hi) {  // carry out of bit 127; keep the sticky bit
      lo = (lo >> 1) | (hi << 63) | (lo & 1u);
      hi = (hi >> 1) | integer_bit;
      ++exponent;
    }
  } else {
    const std::uint64_t borrow = static_cast<std::uint64_t>(small_lo != 0);
    lo = std::uint64_t{0} - small_lo;
    hi = big.significand - small_hi - borrow;
    if (hi == 0 && lo == 0) return make_zero(false);  // x - x is +0
    const int n = hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(lo);
    if (n >= 64) {
      hi = lo << (n - 64);
      lo = 0;
    } else if (n > 0) {
      hi = (hi << n) | (lo >> (64 - n));
      lo <<= n;
    }
    exponent -= n;
  }
  return round_to_format(big.negative, exponent, hi, lo, extended_format);
}

Extended extended_product(const Extended& a, const Extended& b) noexcept {
  if (a.kind == Kind::nan || b.kind == Kind::nan) return propagate_nan(a, b);
  const bool negative = a.negative != b.negative;
  if (a.kind == Kind::infinity || b.kind == Kind::infinity) {
    if (a.kind == Kind::zero || b.kind == Kind::zero) return extended_default_nan;
    return make_infinity(negative);
  }
  if (a.kind == Kind::zero || b.kind == Kind::zero) return make_zero(negative);

  // The product of two significands in [2^63, 2^64) lies in [2^126, 2^128).
  U128 p = multiply_64x64(a.significand, b.significand);
  std::int64_t exponent = static_cast<std::int64_t>(a.exponent) + b.exponent + 1;
  if ((p.hi & integer_bit) == 0) {
    p.hi = (p.hi << 1) | (p.lo >> 63);
    p.lo <<= 1;
    --exponent;
  }
  return round_to_format(negative, exponent, p.hi, p.lo, extended_format);
}

Extended extended_quotient(const Extended& a, const Extended& b) noexcept {
  if (a.kind == Kind::nan || b.kind == Kind::nan) return propagate_nan(a, b);
  const bool negative = a.negative != b.negative;
  if (a.kind == Kind::infinity) {
    if (b.kind == Kind::infinity) return extended_default_nan;
    return make_infinity(negative);
  }
  if (b.kind == Kind::infinity) return make_zero(negative);
  if (b.kind == Kind::zero) {
    if (a.kind == Kind::zero) return extended_default_nan;
    return make_infinity(negative);
  }
  if (a.kind == Kind::zero) return make_zero(negative);

  // The significands' ratio lies in [1, 2) or (1/2, 1). Its 64 leading
  // bits and a round bit come from one division of 128 by 64 bits; a
  // nonzero remainder is the sticky bit.
  const std::uint64_t divisor = b.significand;
  std::int64_t exponent = static_cast<std::int64_t>(a.exponent) - b.exponent;
  std::uint64_t quotient = 0;
  std::uint64_t round_bit = 0;
  std::uint64_t remainder = 0;
  if (a.significand >= divisor) {
    // The leading bit is 1; the 64 bits after it are (a - b) * 2^64 / b.
    const std::uint64_t rest = divide_128_by_64(a.significand - divisor, 0, divisor, remainder);
    quotient = integer_bit | (rest >> 1);
    round_bit = rest & 1u;
  } else {
    // a * 2^64 / b gives all 64 bits; the round bit is the next one.
    --exponent;
    quotient = divide_128_by_64(a.significand, 0, divisor, remainder);
    const bool overflow = (remainder >> 63) != 0;
    remainder <<= 1;
    if (overflow || remainder >= divisor) {
      remainder -= divisor;
      round_bit = 1;
    }
  }
  const std::uint64_t lo = (round_bit << 63) | static_cast<std::uint64_t>(remainder != 0);
  return round_to_format(negative, exponent, quotient, lo, extended_format);
}

double extended_to_double(const Extended& x) noexcept { return kepsync::bit_cast<double>(store(x, double_format)); }

namespace {

// Whether a + b of two doubles is exact in the extended format: both normal,
// far from the ends of the range, and their exact sum no wider than 64 bits,
// from one place above the larger operand's leading bit down to the lower of
// the two operands' lowest set bits. The extended sum is then exact and its
// store the only rounding: the correctly rounded double sum that a plain
// double addition gives on every platform. The epoch's day number adds whole
// days, whose lowest set bit lies far above the day's own.
bool sum_is_exact_in_extended(double a, double b) {
  const std::uint64_t bits_a = double_bits::of(a);
  const std::uint64_t bits_b = double_bits::of(b);
  const int ea = biased_exponent(bits_a);
  const int eb = biased_exponent(bits_b);
  constexpr int low = exponent_bias - 500;
  constexpr int high = exponent_bias + 500;
  if (ea < low || ea > high || eb < low || eb > high) return false;
  // The lowest set bit's place, as a biased exponent: the significand with
  // its leading one has 53 bits, the last of them at ea - 52.
  const auto lowest = [](int e, std::uint64_t bits) { return e - 52 + std::countr_zero(normal_significand(bits)); };
  const int top = (ea > eb ? ea : eb) + 1;
  const int la = lowest(ea, bits_a);
  const int lb = lowest(eb, bits_b);
  return top - (la < lb ? la : lb) < 64;
}

}  // namespace

double extended_add(double a, double b) noexcept {
  // The epoch's day number is such a sum, added once per year.
  if (sum_is_exact_in_extended(a, b)) return a + b;
  return extended_to_double(extended_sum(extended_from_double(a), extended_from_double(b)));
}

namespace {

// value with its low `bits` bits rounded off, nearest-even: a tie goes to
// the even neighbour. The result may carry one place above the kept bits.
constexpr std::uint64_t round_off(std::uint64_t value, int bits) {
  const std::uint64_t half = std::uint64_t{1} << (bits - 1);
  const std::uint64_t kept = value >> bits;
  const std::uint64_t dropped = value & ((half << 1) - 1);
  return kept + ((dropped > half || (dropped == half && (kept & 1u) != 0)) ? 1 : 0);
}

// Rounds the significand s to nearest-even by the bits below it: round_bit
// the first of them, sticky whether any later one is set. A carry out of the
// top gives 2^63 one place higher.
void round_significand(std::uint64_t& s, std::int64_t& exponent, bool round_bit, bool sticky) {
  if (!round_bit || (!sticky && (s & 1u) == 0)) return;
  if (++s == 0) {
    s = integer_bit;
    ++exponent;
  }
}

// (a * b) / c as the general path works it out, for the case that every
// angle's conversion is: a, b and c normal, the result far inside double's
// normal range, and c's significand an odd number below 2^32 times a power of
// two (180 is 45 times 4). The product is rounded to 64 bits, the quotient of
// that by c to 64 bits, and the quotient to 53 bits as it is stored, each
// nearest-even: with no special operand and no range to watch nothing else
// is left to do, and dividing by a number of 32 bits is four divisions of
// the machine's own. False where the case does not apply.
bool mul_div_by_short_divisor(double a, double b, double c, double& result) {
  constexpr std::uint64_t low32 = 0xFFFFFFFFu;
  const std::uint64_t bits_a = double_bits::of(a);
  const std::uint64_t bits_b = double_bits::of(b);
  const std::uint64_t bits_c = double_bits::of(c);
  const std::int64_t ea = biased_exponent(bits_a);
  const std::int64_t eb = biased_exponent(bits_b);
  const std::int64_t ec = biased_exponent(bits_c);
  constexpr std::int64_t all_ones = double_bits::exponent_all_ones;
  if (ea == 0 || ea == all_ones || eb == 0 || eb == all_ones || ec == 0 || ec == all_ones) return false;
  // The result's exponent lies within 2 of this one.
  const std::int64_t expected = ea + eb - ec - exponent_bias;
  if (expected < -1000 || expected > 1000) return false;
  const std::uint64_t mc = normal_significand(bits_c);
  const int shift_c = std::countr_zero(mc);
  const std::uint64_t divisor = mc >> shift_c;
  if (divisor > low32) return false;

  // The significands with their leading one at bit 63: the product's lies at
  // bit 127 or 126 of the 128-bit product.
  U128 product = multiply_64x64(normal_significand(bits_a) << 11, normal_significand(bits_b) << 11);
  std::int64_t exponent = (ea - exponent_bias) + (eb - exponent_bias) + 1;
  if ((product.hi & integer_bit) == 0) {
    product.hi = (product.hi << 1) | (product.lo >> 63);
    product.lo <<= 1;
    --exponent;
  }
  std::uint64_t s = product.hi;
  round_significand(s, exponent, (product.lo & integer_bit) != 0, (product.lo << 1) != 0);

  // s * 2^64 / divisor by long division in digits of 32 bits: every partial
  // remainder is below the divisor, so no step leaves 64 bits. The angles'
  // divisor, 45, is a constant there, which the compiler divides by with
  // multiplications.
  std::uint64_t remainder = 0;
  std::uint64_t digits[4] = {s >> 32, s & low32, 0, 0};
  const auto divide = [&digits, &remainder](auto by) {
    for (std::uint64_t& digit : digits) {
      const std::uint64_t current = (remainder << 32) | digit;
      digit = current / by;
      remainder = current % by;
    }
  };
  if (divisor == 45) {
    divide(std::integral_constant<std::uint64_t, 45>{});
  } else {
    divide(divisor);
  }
  std::uint64_t hi = (digits[0] << 32) | digits[1];  // at least 2^31: s is at least 2^63
  std::uint64_t lo = (digits[2] << 32) | digits[3];
  const int lead = std::countl_zero(hi);
  if (lead > 0) {
    hi = (hi << lead) | (lo >> (64 - lead));
    lo <<= lead;
  }
  exponent += 52 - (ec - exponent_bias) - shift_c - lead;
  s = hi;
  round_significand(s, exponent, (lo & integer_bit) != 0, (lo << 1) != 0 || remainder != 0);

  // The store: 11 bits fewer, nearest-even.
  std::uint64_t kept = round_off(s, 11);
  if (kept == (std::uint64_t{1} << 53)) {
    kept >>= 1;
    ++exponent;
  }
  const bool negative = double_bits::negative(bits_a ^ bits_b ^ bits_c);
  result = kepsync::bit_cast<double>(double_bits::compose(
      negative, static_cast<std::uint64_t>(exponent + exponent_bias), kept & double_bits::fraction_mask));
  return true;
}

}  // namespace

double extended_mul_div(double a, double b, double c) noexcept {
  double result = 0;
  if (mul_div_by_short_divisor(a, b, c, result)) return result;
  const Extended product = extended_product(extended_from_double(a), extended_from_double(b));
  return extended_to_double(extended_quotient(product, extended_from_double(c)));
}

float narrow_to_float(double x) noexcept {
  // A double of float's normal range keeps its exponent: its 52 fraction
  // bits are rounded to 23, nearest-even. A carry out of them is a carry
  // into the exponent, which the sum below makes, up to infinity at the top.
  const std::uint64_t source = double_bits::of(x);
  const std::int32_t exponent = biased_exponent(source) - exponent_bias;
  if (exponent >= float_format.emin && exponent <= float_format.emax) {
    const std::uint64_t kept = round_off(double_bits::fraction(source), 52 - 23);
    const auto sign = static_cast<std::uint32_t>(double_bits::negative(source)) << 31;
    return kepsync::bit_cast<float>(sign + (static_cast<std::uint32_t>(exponent + 127) << 23) +
                                    static_cast<std::uint32_t>(kept));
  }
  // Every other double is exactly representable as an extended value, so
  // this too is a single rounding from the double.
  const std::uint64_t bits = store(extended_from_double(x), float_format);
  return kepsync::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

}  // namespace kepsync
