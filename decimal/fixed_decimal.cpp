/*
 * Turns a double into fixed-notation text by scaling its exact binary value by a power of ten to
 * an integer, rounding off the bits below one, and placing the point among that integer's decimal
 * digits. format_fixed first tries a 128-bit product on the stack; a length of 0 from there sends
 * the value through BigUnsigned, which has no size limit. Both ways must give the same text, so a
 * change to rounding, sign or padding in one has to be made in the other. Neither keeps state
 * between calls.
 */
#include "decimal/fixed_decimal.h"
#include "arith/double_bits.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kepsync {

namespace {

// An unsigned integer of any size, in 32-bit limbs, least significant first.
// Just enough arithmetic to turn m * 2^e * 10^d into decimal digits exactly.
class BigUnsigned {
 public:
  // Zero gets no limbs at all, the form is_zero tests for.
  explicit BigUnsigned(std::uint64_t value) {
    while (value != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
      value >>= 32;
    }
  }

  bool is_zero() const { return limbs_.empty(); }
  bool is_odd() const { return !limbs_.empty() && (limbs_[0] & 1U) != 0; }

  // The largest product plus carry is (2^32 - 1) * 2^32, so 64 bits hold it and the carry fits one
  // limb. The factor must not be 0: nothing here trims the zero limbs that would result.
  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void add_one() {
    for (std::uint32_t& limb : limbs_) {
      // A limb that wraps to 0 carries into the next one; any other result ends the carry.
      if (++limb != 0) return;
    }
    limbs_.push_back(1);
  }

  void shift_left(unsigned bits) {
    if (is_zero()) return;
    limbs_.insert(limbs_.begin(), bits / 32, 0U);
    unsigned rest = bits % 32;
    // Without this return, the loop would shift a 32-bit limb by 32, which is undefined.
    if (rest == 0) return;
    std::uint32_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      std::uint32_t next = limb >> (32 - rest);
      limb = (limb << rest) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }

  // Bit i of the value.
  bool bit(unsigned i) const {
    std::size_t limb = i / 32;
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1U) != 0;
  }

  // Whether any of the bits below bit i is set.
  bool any_below(unsigned i) const {
    for (unsigned limb = 0; limb < limbs_.size() && limb * 32 < i; ++limb) {
      unsigned top = i - limb * 32;
      // For i = 40, limb 0 is tested whole and limb 1 with the mask 0xFF. The test for 32 avoids
      // an undefined shift.
      std::uint32_t mask = top >= 32 ? ~0U : ((1U << top) - 1U);
      if ((limbs_[limb] & mask) != 0) return true;
    }
    return false;
  }

  void shift_right(unsigned bits) {
    std::size_t whole = bits / 32;
    if (whole >= limbs_.size()) {
      limbs_.clear();
      return;
    }
    limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
    unsigned rest = bits % 32;
    if (rest != 0) {
      // Goes upwards because each limb takes its high bits from the next one, which must still be
      // unshifted.
      for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << (32 - rest) : 0U;
        limbs_[i] = (limbs_[i] >> rest) | high;
      }
    }
    trim();
  }

  // Divides by divisor and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      // The remainder is below the divisor, so each quotient fits in 32 bits.
      std::uint64_t current = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    trim();
    return static_cast<std::uint32_t>(remainder);
  }

  // Uses the value up: it is zero afterwards. Each division yields nine digits, zeros included, so
  // only the topmost chunk can bring leading zeros, which are cut at the end.
  std::string decimal() {
    if (is_zero()) return "0";
    std::string digits;
    while (!is_zero()) {
      std::uint32_t chunk = divide(1000000000U);
      for (int i = 0; i < 9; ++i) {
        digits.insert(digits.begin(), static_cast<char>('0' + chunk % 10));
        chunk /= 10;
      }
    }
    std::size_t first = digits.find_first_not_of('0');
    return digits.substr(first);
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  // The top limb is never 0, and zero is the empty vector; is_zero, and with it the loop in
  // decimal, depends on this.
  std::vector<std::uint32_t> limbs_;
};

}  // namespace

std::string format_fixed_exactly(double value, int decimals) {
  const std::uint64_t bits = double_bits::of(value);
  // The sign comes from the bit, not from the rounded digits, so -0.001 with 2 decimals gives
  // "-0.00".
  std::string out = double_bits::negative(bits) ? "-" : "";
  if (double_bits::biased_exponent(bits) == double_bits::exponent_all_ones) {
    return out + (double_bits::fraction(bits) == 0 ? "inf" : "nan");
  }

  // value = significand * 2^exponent exactly.
  const auto [significand, exponent] = double_bits::exact(bits);

  BigUnsigned scaled(significand);
  for (int i = 0; i < decimals; ++i) scaled.multiply(10);
  if (exponent >= 0) {
    scaled.shift_left(static_cast<unsigned>(exponent));
  } else {
    unsigned shift = static_cast<unsigned>(-exponent);
    // The dropped bits must be read before the shift destroys them. The exponent is negative here,
    // so shift - 1 cannot wrap.
    bool half = scaled.bit(shift - 1);
    bool beyond_half = scaled.any_below(shift - 1);
    scaled.shift_right(shift);
    // With 2 decimals, 0.125 scales to 12.5 and stays at the even 12, while 0.375 scales to 37.5
    // and goes up to 38.
    if (half && (beyond_half || scaled.is_odd())) scaled.add_one();
  }

  std::string digits = scaled.decimal();
  std::size_t places = static_cast<std::size_t>(decimals);
  // Leaves at least one digit before the point: "12" with 2 places becomes "012", then "0.12".
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  out.append(digits, 0, digits.size() - places);
  if (places > 0) {
    out.push_back('.');
    out.append(digits, digits.size() - places, places);
  }
  return out;
}

// The short way: the significand times 10^decimals is a 128-bit product,
// shifted right by the binary exponent with the same rounding (ties to even)
// as the big-integer way, and its digits are those of one 64-bit integer.
std::size_t format_fixed_short(double value, int decimals, char* out) {
  const std::uint64_t bits = double_bits::of(value);
  // 10^19 is the largest power of ten below 2^64.
  if (double_bits::biased_exponent(bits) == double_bits::exponent_all_ones || decimals < 0 || decimals > 19) return 0;
  const auto [significand, exponent] = double_bits::exact(bits);
  // Keeps the shift between 1 and 127, so that every shift count in the branches below is from 1
  // to 63.
  if (exponent >= 0 || exponent < -127) return 0;

  constexpr auto powers_of_ten = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& p : powers) {
      p = power;
      power *= 10;
    }
    return powers;
  }();
  const std::uint64_t power = powers_of_ten[static_cast<std::size_t>(decimals)];
  const auto [hi, lo] = multiply_64x64(significand, power);

  // hi:lo >> shift, with the bit below it (half) and the bits below that.
  const auto shift = static_cast<unsigned>(-exponent);
  std::uint64_t scaled = 0;
  bool half = false;
  bool beyond_half = false;
  if (shift < 64) {
    // Bits left in hi mean that the scaled value needs more than 64 bits.
    if ((hi >> shift) != 0) return 0;
    scaled = (lo >> shift) | (hi << (64 - shift));
    half = ((lo >> (shift - 1)) & 1U) != 0;
    beyond_half = shift > 1 && (lo & ((std::uint64_t{1} << (shift - 1)) - 1)) != 0;
  } else if (shift == 64) {
    scaled = hi;
    half = (lo >> 63) != 0;
    beyond_half = (lo << 1) != 0;
  } else {
    const unsigned down = shift - 64;
    scaled = hi >> down;
    half = ((hi >> (down - 1)) & 1U) != 0;
    // All of lo lies below the half bit here, so any bit set in it breaks a tie.
    beyond_half = lo != 0 || (down > 1 && (hi & ((std::uint64_t{1} << (down - 1)) - 1)) != 0);
  }
  if (half && (beyond_half || (scaled & 1U) != 0)) {
    // Rounding up from 2^64 - 1 wraps to 0, and the result no longer fits.
    if (++scaled == 0) return 0;
  }

  // The digits from the right, two at a time, at least one before the point.
  char digits[short_fixed_size];
  std::size_t count = 0;
  const auto places = static_cast<std::size_t>(decimals);
  while (scaled >= 100) {
    const auto pair = static_cast<unsigned>(scaled % 100);
    scaled /= 100;
    digits[count++] = static_cast<char>('0' + pair % 10);
    digits[count++] = static_cast<char>('0' + pair / 10);
  }
  // Runs at least once, so a scaled value of 0 still yields a digit.
  do {
    digits[count++] = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  } while (scaled != 0);
  while (count <= places) digits[count++] = '0';

  std::size_t length = 0;
  if (double_bits::negative(bits)) out[length++] = '-';
  // The digits are stored in reverse, so those from index places upwards form the integer part.
  // 1.25 with 2 decimals is stored as "521" and read back as "1", the point and "25".
  for (std::size_t i = count; i-- > places;) out[length++] = digits[i];
  if (places > 0) {
    out[length++] = '.';
    for (std::size_t i = places; i-- > 0;) out[length++] = digits[i];
  }
  return length;
}

std::string format_fixed(double value, int decimals) {
  char text[short_fixed_size];
  std::size_t length = format_fixed_short(value, decimals, text);
  if (length == 0) return format_fixed_exactly(value, decimals);
  // The text has no terminating null, so the length must be passed.
  return std::string(text, length);
}

}  // namespace kepsync
