// Exact emulation of x87 double-extended arithmetic in integer code.
//
// The orbit elements are converted with arithmetic that is carried out in
// the x87 80-bit format (64-bit significand with an explicit integer bit,
// 15-bit exponent), rounding to nearest with ties to even, and rounded to
// double only where a value is stored. `long double` has that format only on
// x86 (it is binary128 on 64-bit ARM and plain double with MSVC), so the
// arithmetic is done here in plain 64-bit integers and gives the same bits
// everywhere.
#pragma once

#include <cstdint>

namespace kepsync {

// A value held in an x87 register.
//
// A finite value is significand * 2^(exponent - 63), kept normalized: bit 63
// of the significand (the explicit integer bit) is set, so `exponent` is the
// power of two of the leading bit. The normal exponent range is
// [extended_min_exponent, extended_max_exponent]; values below it are the
// format's denormals, still stored normalized here but carrying only as many
// significant bits as the format can hold at that magnitude.
//
// A NaN keeps the x87 significand: bit 63 set, bit 62 the quiet bit, the
// payload below. Zero and infinity use neither exponent nor significand
// (both are 0).
struct Extended {
  enum class Kind : std::uint8_t { zero, finite, infinity, nan };

  Kind kind = Kind::zero;
  bool negative = false;
  std::int32_t exponent = 0;
  std::uint64_t significand = 0;

  friend bool operator==(const Extended&, const Extended&) = default;
};

inline constexpr std::int32_t extended_min_exponent = -16382;
inline constexpr std::int32_t extended_max_exponent = 16383;

// The "real indefinite" NaN an x87 produces for an invalid operation
// (inf - inf, 0 * inf, 0 / 0, inf / inf). Stored as a double its bits are
// 0xFFF8000000000000.
inline constexpr Extended extended_default_nan{Extended::Kind::nan, true, 0, 0xC000000000000000u};

// Loads a double exactly, as fld does: subnormals become normalized
// extended values and a signaling NaN is quieted (sign and payload kept).
Extended extended_from_double(double x) noexcept;

// a + b, a * b and a / b: the exact result rounded once to a 64-bit
// significand, nearest-even, with the x87 rules for special operands.
// A NaN operand is returned quieted; with two NaN operands a quiet one is
// preferred over a signaling one, then the larger significand, then the
// positive one. Results beyond the format's range become infinity; results
// below it become denormals or zero. Zero sums are +0 unless both operands
// are -0.
Extended extended_sum(const Extended& a, const Extended& b) noexcept;
Extended extended_product(const Extended& a, const Extended& b) noexcept;
Extended extended_quotient(const Extended& a, const Extended& b) noexcept;

// Stores an extended value as a double, as fstp does: one nearest-even
// rounding straight to the precision available at the result's magnitude
// (so subnormal results are rounded once), overflow to infinity, NaN
// quieted with sign and the top 52 payload bits kept.
double extended_to_double(const Extended& x) noexcept;

// a + b rounded to a 64-bit significand, then to double. The double
// rounding can differ in the last bit from a plain double addition.
double extended_add(double a, double b) noexcept;

// (a * b) / c with the product and the quotient each rounded to a 64-bit
// significand, the quotient then rounded to double. A product or quotient of
// doubles stays far inside the extended exponent range, so only the final
// store can overflow or underflow.
double extended_mul_div(double a, double b, double c) noexcept;

// double -> binary32, nearest-even, in integer code: defined for every
// input (a C++ cast of an out-of-range value is not). Results beyond float's
// range are +-infinity, tiny results become subnormal floats or +-0, a NaN
// stays a NaN with its sign, the quiet bit set and the top 23 bits of the
// double's fraction kept, as the hardware conversion does.
float narrow_to_float(double x) noexcept;

}  // namespace kepsync
