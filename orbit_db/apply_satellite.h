// Carries one loaded satellite into the orbit record buffer: the epoch as a
// day number, and every element converted as its move below says. Marks the
// satellite used and prints its line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orbit_db/log_line.h"
#include "orbit_db/orb_record.h"
#include "platform/record_layout.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// Day number of the epoch: the epoch day plus the days of the years from 93
// up to the epoch year, plus 48987, on the Modified Julian Date scale for the
// years 1993 to 2100. Every year divisible by 4 counts as a leap year.
double epoch_day_number(std::int16_t epoch_year, double epoch_day);

// An angle in degrees to radians, as (degrees * pi) / 180.
double degrees_to_radians(double degrees);

// One element of an element set on its way from a satellite record to an
// orbit record, which both have a field of its name.
struct ElementMove {
  std::string_view name;
  std::size_t from;      // its offset in the satellite record
  std::size_t to;        // its offset in the orbit record
  FieldRole conversion;  // the role of the satellite's field, which tells how it is converted
};

namespace element_moves_detail {

constexpr bool is_element(FieldRole role) {
  return role == FieldRole::degrees || role == FieldRole::plain || role == FieldRole::narrowed ||
         role == FieldRole::narrowed_if_not_zero || role == FieldRole::revolution;
}

// What the orbit record holds of an element that the satellite record holds
// in that role, and how wide each is: every move takes whole fields of both.
constexpr bool fits(const FieldRow& from, const FieldRow& to) {
  switch (from.role) {
    case FieldRole::degrees:
      return to.role == FieldRole::radians && from.width == 8 && to.width == 8;
    case FieldRole::plain:
      return to.role == FieldRole::plain && from.width == 8 && to.width == 8;
    case FieldRole::narrowed:
    case FieldRole::narrowed_if_not_zero:
      return to.role == FieldRole::float_value && from.width == 8 && to.width == 4;
    case FieldRole::revolution:
      return to.role == FieldRole::revolution && from.width == 4 && to.width == 4;
    default:
      return false;
  }
}

constexpr std::size_t element_count() {
  std::size_t count = 0;
  for (const FieldRow& row : satel_fields) {
    if (is_element(row.role)) ++count;
  }
  return count;
}

// The elements of the satellite record in its order, each to the field of
// its name in the orbit record.
consteval std::array<ElementMove, element_count()> moves() {
  std::array<ElementMove, element_count()> moves{};
  std::size_t i = 0;
  for (const FieldRow& from : satel_fields) {
    if (!is_element(from.role)) continue;
    const FieldRow to = row_named(orb_fields, from.name);
    if (!fits(from, to)) throw "the orbit record holds the element in another form";
    moves[i++] = {from.name, from.offset, to.offset, from.role};
  }
  return moves;
}

}  // namespace element_moves_detail

// Every element that kepsync moves, and how it converts it. The conversion
// writes each in turn; kepsync-dump names them and shows both sides.
inline constexpr std::array<ElementMove, element_moves_detail::element_count()> element_moves =
    element_moves_detail::moves();

// Writes the satellite's epoch and elements into the record, converted.
// Nothing else of either changes.
void write_elements(const SatelRecord& satellite, OrbRecord& record);

// The epoch's day number of each entry of a table, kept with the epoch year
// and day it was worked out for. The day number is a pure function of the
// year and the day, and one that counts many years costs a few dozen steps
// (see epoch_day_number): worked out once per entry, it costs nothing however
// many records the entry refreshes.
class DayNumbers {
 public:
  // The day number kept for slot, when it was kept for the satellite's
  // present epoch year and day; nothing otherwise.
  std::optional<double> kept(int slot, const SatelRecord& satellite) const;
  void keep(int slot, const SatelRecord& satellite, double day_number);

 private:
  struct Kept {
    bool kept = false;
    std::int16_t epoch_year = 0;
    std::uint64_t epoch_day_bits = 0;
    double day_number = 0.0;
  };
  std::array<Kept, satellite_table_slots> kept_{};
};

// Writes the elements of table entry slot into the record, marks the entry
// used and adds its log line to the lines gathered for the block. The day
// number of the entry's epoch is worked out at its first application and
// kept in day_numbers, which belongs to this table.
void apply_satellite(LogLines& log, SatelliteTable& table, DayNumbers& day_numbers, int slot, OrbRecord& record);

}  // namespace kepsync
