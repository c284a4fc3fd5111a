// The merge rules for one orbit record: which loaded satellites refresh it.
#pragma once

#include <cstdint>

#include "orbit_db/orb_record.h"
#include "platform/system.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// The catalog number that a record's catalog text holds: blanks and the
// control characters 9 to 13 skipped, an optional sign, then decimal digits,
// modulo 2^32. No digits give 0. Never reads past the field.
std::int32_t catalog_value(const OrbRecord& record);

// A record is occupied when it has a name and a catalog value other than 0.
bool is_occupied(const OrbRecord& record);

// Writes a satellite's name, catalog number and upper-case name into the
// texts of a free record, each ended by a NUL; later bytes keep their values.
void fill_free_record(OrbRecord& record, const SatelRecord& satellite);

// Applies to an occupied record every satellite with its catalog number, in
// slot order; fills a free record with the first satellite not yet used.
void merge_record(platform::System& system, SatelliteTable& table, OrbRecord& record);

}  // namespace kepsync
