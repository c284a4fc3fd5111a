// The satellite database of the packet-radio bulletin board: no header, then
// 138-byte records back to back from byte 0, little-endian and byte-packed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bytes.h"
#include "platform/record_layout.h"

namespace kepsync {

inline constexpr std::size_t satel_record_size = 138;

// The record, one row per field and read request, in the order of the file.
// The elements carry the names of the element set values that the bulletin
// board keeps there; the program moves them by their place alone.
inline constexpr FieldTable<23> satel_fields = {{
    {0, 18, "name", FieldRole::text, ""},
    {18, 2, "epoch year", FieldRole::epoch_year, ""},    // counted from 1900: 125 is 2025
    {20, 8, "epoch day", FieldRole::epoch_day, "days"},  // 1.0 is 1 January, 00:00
    {28, 2, "", FieldRole::carried, ""},
    {30, 2, "", FieldRole::carried, ""},
    {32, 2, "", FieldRole::carried, ""},
    {34, 2, "", FieldRole::carried, ""},
    {36, 8, "inclination", FieldRole::degrees, "degrees"},
    {44, 8, "right ascension of the ascending node", FieldRole::degrees, "degrees"},
    {52, 8, "eccentricity", FieldRole::plain, ""},
    {60, 8, "argument of perigee", FieldRole::degrees, "degrees"},
    {68, 8, "mean anomaly", FieldRole::degrees, "degrees"},
    {76, 8, "", FieldRole::carried, ""},
    {84, 8, "mean motion", FieldRole::plain, "revolutions a day"},
    {92, 8, "decay", FieldRole::narrowed, "revolutions a day per day"},
    {100, 4, "revolution number", FieldRole::revolution, ""},  // the orbit number at the epoch
    {104, 8, "drag", FieldRole::narrowed_if_not_zero, ""},
    {112, 8, "", FieldRole::carried, ""},
    {120, 2, "", FieldRole::carried, ""},
    {122, 4, "", FieldRole::carried, ""},
    {126, 4, "catalog number", FieldRole::catalog_number, ""},
    {130, 2, "", FieldRole::carried, ""},
    {132, 6, "used mark", FieldRole::used_mark, ""},  // with the 4 carried bytes behind it
}};
static_assert(fields_fill(satel_fields, satel_record_size), "each field begins where the one before it ends");

// The widths of the read requests, in the order of the record.
inline constexpr std::array<std::size_t, satel_fields.size()> satel_field_widths = widths_of(satel_fields);

// Where the fields that the code reads and writes begin.
namespace satel {
inline constexpr std::size_t name = row_named(satel_fields, "name").offset;
inline constexpr std::size_t name_size = row_named(satel_fields, "name").width;
inline constexpr std::size_t epoch_year = row_named(satel_fields, "epoch year").offset;
inline constexpr std::size_t epoch_day = row_named(satel_fields, "epoch day").offset;
inline constexpr std::size_t bytes_28_29 = carried_at(satel_fields, 28);
inline constexpr std::size_t inclination = row_named(satel_fields, "inclination").offset;
inline constexpr std::size_t ascending_node = row_named(satel_fields, "right ascension of the ascending node").offset;
inline constexpr std::size_t eccentricity = row_named(satel_fields, "eccentricity").offset;
inline constexpr std::size_t argument_of_perigee = row_named(satel_fields, "argument of perigee").offset;
inline constexpr std::size_t mean_anomaly = row_named(satel_fields, "mean anomaly").offset;
inline constexpr std::size_t mean_motion = row_named(satel_fields, "mean motion").offset;
inline constexpr std::size_t decay = row_named(satel_fields, "decay").offset;
inline constexpr std::size_t revolution = row_named(satel_fields, "revolution number").offset;
inline constexpr std::size_t drag = row_named(satel_fields, "drag").offset;
inline constexpr std::size_t catalog_number = row_named(satel_fields, "catalog number").offset;
// -1 once the satellite is applied, in memory only; a record that holds 0xFF
// 0xFF there in the file counts as applied from the start.
inline constexpr std::size_t used_mark = row_named(satel_fields, "used mark").offset;
inline constexpr std::size_t used_mark_size = sizeof(std::int16_t);  // of its request's 6 bytes
}  // namespace satel

// The width of the request that begins at offset; 0 where none begins.
constexpr std::size_t satel_field_width(std::size_t offset) { return width_at(satel_fields, offset); }

// The fields that the record's accessors read and write.
static_assert(satel_field_width(satel::epoch_year) == 2 && satel_field_width(satel::epoch_day) == 8);
static_assert(satel_field_width(satel::catalog_number) == 4 &&
              satel_field_width(satel::used_mark) >= satel::used_mark_size);

// A short last record is still taken for a record when the request for its
// last field delivers at least one byte, that is when the file holds 133 of
// its bytes or more; the bytes it lacks keep those of the record before it.
// A shorter rest is read and dropped.
inline constexpr std::size_t satel_shortest_partial_record = satel_fields.back().offset + 1;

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
