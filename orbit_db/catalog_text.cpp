#include "orbit_db/catalog_text.h"

#include <bit>
#include <optional>

namespace kepsync {

namespace {

// The value of the decimal digits at p, when fewer than eight of them stand
// before a byte that is no digit, all eight bytes in one go: a mask marks
// the bytes that are no digits, the first of them ends the number, and the
// digits, moved behind zeros to fill eight places, are added up in pairs,
// fours and eights. Nothing for eight digits or more.
std::optional<std::uint32_t> short_number(const std::uint8_t* p) {
  const std::uint64_t bytes = load_le(p, 8);
  const std::uint64_t not_digit = eight_bytes::not_digits(bytes);
  if (not_digit == 0) return std::nullopt;
  auto digits = static_cast<unsigned>(std::countr_zero(not_digit)) / 8;
  if (digits == 0) return 0U;
  std::uint64_t value = (bytes & eight_bytes::each_byte(0x0F)) << (8 * (8 - digits));
  value = value * 10 + (value >> 8);
  value = (((value & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
           (((value >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
          32;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::int32_t catalog_value(const std::uint8_t* record) {
  const std::uint8_t* p = record + orb::catalog_text;
  const std::uint8_t* const end = p + orb::text_size;
  // Most texts are a number alone, of fewer than eight digits.
  if (*p >= '1' && *p <= '9') {
    if (std::optional<std::uint32_t> number = short_number(p)) return static_cast<std::int32_t>(*number);
  }
  while (p != end && (*p == ' ' || (*p >= 9 && *p <= 13))) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint32_t value = 0;
  std::optional<std::uint32_t> number = end - p >= 8 ? short_number(p) : std::nullopt;
  if (number) {
    value = *number;
  } else {
    for (; p != end && *p >= '0' && *p <= '9'; ++p) value = value * 10U + static_cast<std::uint32_t>(*p - '0');
  }
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

}  // namespace kepsync
