// Carries one loaded satellite into the orbit record buffer: the epoch as a
// day number, four angles in radians, two plain copies, two values narrowed
// to float and four raw bytes. Marks the satellite used and prints its line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "orbit_db/log_line.h"
#include "orbit_db/orb_record.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// Day number of the epoch: the epoch day plus the days of the years from 93
// up to the epoch year, plus 48987, on the Modified Julian Date scale for the
// years 1993 to 2100. Every year divisible by 4 counts as a leap year.
double epoch_day_number(std::int16_t epoch_year, double epoch_day);

// An angle in degrees to radians, as (degrees * pi) / 180.
double degrees_to_radians(double degrees);

// Where each element of a satellite record goes in an orbit record: the
// offset in the orbit record and the offset in the satellite record.
struct ElementMove {
  std::size_t to;
  std::size_t from;
};
// Doubles: angles in degrees that become radians, and two plain copies.
inline constexpr ElementMove angle_moves[] = {{orb::mean_anomaly, satel::mean_anomaly},
                                              {orb::inclination, satel::inclination},
                                              {orb::argument_of_perigee, satel::argument_of_perigee},
                                              {orb::ascending_node, satel::ascending_node}};
inline constexpr ElementMove plain_double_moves[] = {{orb::mean_motion, satel::mean_motion},
                                                     {orb::eccentricity, satel::eccentricity}};
// Doubles narrowed to floats: the first only when it is neither zero nor NaN.
inline constexpr ElementMove narrowed_if_not_zero_move = {orb::drag, satel::drag};
inline constexpr ElementMove narrowed_move = {orb::decay, satel::decay};
// Four bytes copied as they are.
inline constexpr ElementMove raw_move = {orb::revolution, satel::revolution};
inline constexpr std::size_t raw_move_size = 4;

// Every move takes whole fields of both records: the doubles 8 bytes wide,
// the floats 4, and the raw bytes as wide as their fields.
static_assert([] {
  for (const ElementMove& move : angle_moves) {
    if (satel_field_width(move.from) != 8 || orb_field_width(move.to) != 8) return false;
  }
  for (const ElementMove& move : plain_double_moves) {
    if (satel_field_width(move.from) != 8 || orb_field_width(move.to) != 8) return false;
  }
  for (const ElementMove& move : {narrowed_if_not_zero_move, narrowed_move}) {
    if (satel_field_width(move.from) != 8 || orb_field_width(move.to) != 4) return false;
  }
  return satel_field_width(raw_move.from) == raw_move_size && orb_field_width(raw_move.to) == raw_move_size;
}());

// Writes the satellite's elements into the record, converted: the epoch,
// the doubles, the floats and the raw bytes. Nothing else of either changes.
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
