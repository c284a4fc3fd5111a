// The catalog text of an orbit record: the number it holds, and the tests
// that read eight of its bytes at once.
#pragma once

#include <cstdint>

#include "orbit_db/orb_record.h"

namespace kepsync {

// The catalog number that a record's catalog text holds: blanks and the
// control characters 9 to 13 skipped, an optional sign, then decimal digits,
// modulo 2^32. No digits give 0. Never reads past the field. Of the 159
// bytes of a record wherever they lie, or of the record buffer.
std::int32_t catalog_value(const std::uint8_t* record);
inline std::int32_t catalog_value(const OrbRecord& record) { return catalog_value(record.bytes.data()); }

// Eight bytes of a catalog text at once, read as load_le(p, 8) gives them:
// the first byte lowest, on any host.
namespace eight_bytes {

constexpr std::uint64_t each_byte(std::uint8_t b) { return 0x0101010101010101ULL * b; }

// The top bit set in each byte that is no decimal digit, nothing in a
// digit. A byte is a digit when its difference from "0", taken bit by bit,
// is below 10: adding 0x76 to its low seven bits sets the top bit from 10 on
// and never carries into the next byte, and a top bit of the difference's own
// is no digit either.
constexpr std::uint64_t not_digits(std::uint64_t bytes) {
  const std::uint64_t from_zero = bytes ^ each_byte('0');
  return (((from_zero & each_byte(0x7F)) + each_byte(0x76)) | from_zero) & each_byte(0x80);
}

}  // namespace eight_bytes

// The first eight bytes of a catalog text as one integer, the first byte
// lowest, cut after the leading digits, when the text begins with one to
// seven digits, the first of them no zero: the text is then its number's own
// spelling, the one that std::to_string gives. 0 for any other text.
inline std::uint64_t short_catalog_key(const std::uint8_t* text) {
  const std::uint64_t bytes = load_le(text, 8);
  const std::uint64_t not_digit = eight_bytes::not_digits(bytes);
  // The first byte "1" to "9", and a byte that is no digit among the eight.
  if (static_cast<std::uint8_t>((bytes & 0xFF) - '1') > 8 || not_digit == 0) return 0;
  // The lowest bit of not_digit is the top bit of the first byte that is no
  // digit: the bytes below that byte are the digits.
  return bytes & (((not_digit & (0 - not_digit)) >> 7) - 1);
}

}  // namespace kepsync
