// Carries one loaded satellite into the orbit record buffer: the epoch as a
// day number, four angles in radians, two plain copies, two values narrowed
// to float and four raw bytes. Marks the satellite used and prints its line.
#pragma once

#include "orbit_db/orb_record.h"
#include "platform/system.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// Day number of the epoch: the epoch day plus the days of the years from 93
// up to the epoch year, plus 48987, on the Modified Julian Date scale for the
// years 1993 to 2100. Every year divisible by 4 counts as a leap year.
double epoch_day_number(std::int16_t epoch_year, double epoch_day);

// An angle in degrees to radians, as (degrees * pi) / 180.
double degrees_to_radians(double degrees);

void apply_satellite(platform::System& system, SatelliteTable& table, int slot, OrbRecord& record);

}  // namespace kepsync
