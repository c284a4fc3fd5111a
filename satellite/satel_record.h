// The satellite database of the packet-radio bulletin board: no header, then
// 138-byte records back to back from byte 0, little-endian and byte-packed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bytes.h"

namespace kepsync {

inline constexpr std::size_t satel_record_size = 138;

// One read request per field, in the order of the record: name 18, epoch year
// 2, epoch day 8, four carried 2-byte fields, eight doubles (bytes 36-99), 4
// raw bytes, a double, 8 carried, 2, 4, the catalog number 4, 2, and last the
// used mark with 4 carried bytes in one request of 6.
inline constexpr std::array<std::size_t, 23> satel_field_widths = {
    18, 2, 8, 2, 2, 2, 2, 8, 8, 8, 8, 8, 8, 8, 8, 4, 8, 8, 2, 4, 4, 2, 6};

// Offsets of the fields that the program interprets. The others are named by
// their byte range where they are used.
namespace satel {
inline constexpr std::size_t name = 0;  // 18 bytes of text
inline constexpr std::size_t name_size = 18;
inline constexpr std::size_t epoch_year = 18;  // int16: two-digit year
inline constexpr std::size_t epoch_day = 20;   // double: day of the year, with fraction
inline constexpr std::size_t catalog_number = 126;  // int32
inline constexpr std::size_t used_mark = 132;       // int16: -1 once applied
}  // namespace satel

// One record as stored. Every byte is kept, interpreted or not.
struct SatelRecord {
  std::array<std::uint8_t, satel_record_size> bytes{};

  // The name: the bytes before the first NUL, all 18 when there is none.
  std::string_view name() const;
  std::int16_t epoch_year() const { return load_i16(&bytes[satel::epoch_year]); }
  double epoch_day() const { return load_f64(&bytes[satel::epoch_day]); }
  std::int32_t catalog_number() const { return load_i32(&bytes[satel::catalog_number]); }
  std::int16_t used_mark() const { return load_i16(&bytes[satel::used_mark]); }
  bool used() const { return used_mark() == -1; }
  double f64_at(std::size_t offset) const { return load_f64(&bytes[offset]); }

  void set_name(std::string_view text);  // at most 18 bytes; the rest of the field NUL
  void set_epoch_year(std::int16_t year) { store_i16(&bytes[satel::epoch_year], year); }
  void set_epoch_day(double day) { store_f64(&bytes[satel::epoch_day], day); }
  void set_catalog_number(std::int32_t number) {
    store_i32(&bytes[satel::catalog_number], number);
  }
  void set_used_mark(std::int16_t mark) { store_i16(&bytes[satel::used_mark], mark); }
  void set_f64_at(std::size_t offset, double value) { store_f64(&bytes[offset], value); }
};

// The text of a fixed-width field: up to its first NUL, never past the field.
std::string_view field_text(const std::uint8_t* field, std::size_t width);

}  // namespace kepsync
