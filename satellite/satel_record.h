// The satellite database of the packet-radio bulletin board: no header, then
// 138-byte records back to back from byte 0, little-endian and byte-packed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "platform/bytes.h"

namespace kepsync {

inline constexpr std::size_t satel_record_size = 138;

// One read request per field, in the order of the record: name 18, epoch year
// 2, epoch day 8, four carried 2-byte fields, eight doubles (bytes 36-99), 4
// raw bytes, a double, 8 carried, 2, 4, the catalog number 4, 2, and last the
// used mark with 4 carried bytes in one request of 6.
inline constexpr std::array<std::size_t, 23> satel_field_widths = {18, 2, 8, 2, 2, 2, 2, 8, 8, 8, 8, 8,
                                                                   8,  8, 8, 4, 8, 8, 2, 4, 4, 2, 6};

// Where each field begins. The elements carry the names of the element set
// values that the bulletin board keeps there; the program moves them by their
// place alone. Fields that it never interprets are named by their byte range.
namespace satel {
inline constexpr std::size_t name = 0;  // 18 bytes of text
inline constexpr std::size_t name_size = 18;
inline constexpr std::size_t epoch_year = 18;  // int16: two-digit year
inline constexpr std::size_t epoch_day = 20;   // double: day of the year, with fraction
inline constexpr std::size_t bytes_28_29 = 28;
inline constexpr std::size_t bytes_30_31 = 30;
inline constexpr std::size_t bytes_32_33 = 32;
inline constexpr std::size_t bytes_34_35 = 34;
inline constexpr std::size_t inclination = 36;          // double, degrees
inline constexpr std::size_t ascending_node = 44;       // double, degrees
inline constexpr std::size_t eccentricity = 52;         // double
inline constexpr std::size_t argument_of_perigee = 60;  // double, degrees
inline constexpr std::size_t mean_anomaly = 68;         // double, degrees
inline constexpr std::size_t bytes_76_83 = 76;
inline constexpr std::size_t mean_motion = 84;  // double
inline constexpr std::size_t decay = 92;        // double
inline constexpr std::size_t revolution = 100;  // 4 bytes, copied as they are
inline constexpr std::size_t drag = 104;        // double
inline constexpr std::size_t bytes_112_119 = 112;
inline constexpr std::size_t bytes_120_121 = 120;
inline constexpr std::size_t bytes_122_125 = 122;
inline constexpr std::size_t catalog_number = 126;  // int32
inline constexpr std::size_t bytes_130_131 = 130;
inline constexpr std::size_t used_mark = 132;  // int16: -1 once applied; read with bytes 134-137
}  // namespace satel

// The offset of each request of satel_field_widths, in the same order.
inline constexpr std::array<std::size_t, satel_field_widths.size()> satel_field_offsets = {satel::name,
                                                                                           satel::epoch_year,
                                                                                           satel::epoch_day,
                                                                                           satel::bytes_28_29,
                                                                                           satel::bytes_30_31,
                                                                                           satel::bytes_32_33,
                                                                                           satel::bytes_34_35,
                                                                                           satel::inclination,
                                                                                           satel::ascending_node,
                                                                                           satel::eccentricity,
                                                                                           satel::argument_of_perigee,
                                                                                           satel::mean_anomaly,
                                                                                           satel::bytes_76_83,
                                                                                           satel::mean_motion,
                                                                                           satel::decay,
                                                                                           satel::revolution,
                                                                                           satel::drag,
                                                                                           satel::bytes_112_119,
                                                                                           satel::bytes_120_121,
                                                                                           satel::bytes_122_125,
                                                                                           satel::catalog_number,
                                                                                           satel::bytes_130_131,
                                                                                           satel::used_mark};

static_assert(std::accumulate(satel_field_widths.begin(), satel_field_widths.end(), std::size_t{0}) ==
              satel_record_size);
static_assert(
    [] {
      std::size_t at = 0;
      for (std::size_t i = 0; i < satel_field_widths.size(); ++i) {
        if (satel_field_offsets[i] != at) return false;
        at += satel_field_widths[i];
      }
      return true;
    }(),
    "each field begins where the one before it ends");

// The width of the request that begins at offset; 0 where none begins.
constexpr std::size_t satel_field_width(std::size_t offset) {
  for (std::size_t i = 0; i < satel_field_offsets.size(); ++i) {
    if (satel_field_offsets[i] == offset) return satel_field_widths[i];
  }
  return 0;
}

// The fields that the record's accessors read and write.
static_assert(satel_field_width(satel::name) == satel::name_size);
static_assert(satel_field_width(satel::epoch_year) == 2 && satel_field_width(satel::epoch_day) == 8);
static_assert(satel_field_width(satel::catalog_number) == 4 && satel_field_width(satel::used_mark) >= 2);

// A short last record is still taken for a record when the request for its
// last field delivers at least one byte, that is when the file holds 133 of
// its bytes or more; the bytes it lacks keep those of the record before it.
// A shorter rest is read and dropped.
inline constexpr std::size_t satel_shortest_partial_record = satel_field_offsets.back() + 1;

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
  void set_catalog_number(std::int32_t number) { store_i32(&bytes[satel::catalog_number], number); }
  void set_used_mark(std::int16_t mark) { store_i16(&bytes[satel::used_mark], mark); }
  void set_f64_at(std::size_t offset, double value) { store_f64(&bytes[offset], value); }
};

// The text of a fixed-width field: up to its first NUL, never past the field.
std::string_view field_text(const std::uint8_t* field, std::size_t width);

}  // namespace kepsync
