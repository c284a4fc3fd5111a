// Test inputs built from readable field values: satellites, orbit records
// and the files that hold them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "orbit_db/orb_record.h"
#include "platform/memory_system.h"
#include "satellite/satel_record.h"

namespace kepsync::testing {

using platform::FileBytes;

// A satellite record with plausible elements; each setter changes one field.
class Satellite {
 public:
  Satellite(const std::string& name, std::int32_t catalog_number);
  Satellite& epoch(std::int16_t year, double day);
  Satellite& f64(std::size_t offset, double value);
  Satellite& raw(std::size_t offset, std::initializer_list<std::uint8_t> bytes);
  Satellite& used_mark(std::int16_t mark);
  operator SatelRecord() const { return record_; }  // NOLINT: reads as a value in tables

 private:
  SatelRecord record_;
};

// An orbit record with the given texts and recognisable filler elsewhere.
class Orbit {
 public:
  Orbit(const std::string& name, const std::string& catalog_text);
  Orbit& upper_name(const std::string& text);
  Orbit& text_bytes(std::size_t offset, std::initializer_list<std::uint8_t> bytes);
  Orbit& f64(std::size_t offset, double value);
  Orbit& raw(std::size_t offset, std::initializer_list<std::uint8_t> bytes);
  operator OrbRecord() const { return record_; }  // NOLINT

 private:
  OrbRecord record_;
};

FileBytes satellite_file(const std::vector<SatelRecord>& records);
// The header: the signature, then bytes that show any change.
FileBytes orb_header();
FileBytes orbit_database(const std::vector<OrbRecord>& records);

// The first n bytes, or the bytes with n - size more of a pattern behind them.
FileBytes resized(FileBytes bytes, std::size_t n);
FileBytes joined(const FileBytes& a, const FileBytes& b);
FileBytes record_bytes(const SatelRecord& record);
FileBytes record_bytes(const OrbRecord& record);

// Angles in degrees and the bits of the double that the conversion to
// radians stores, (degrees * pi) / 180 evaluated with a 64-bit significand
// and rounded to double once.
struct AngleCase {
  double degrees;
  std::uint64_t radians_bits;
};
inline constexpr AngleCase degrees_to_radians_cases[] = {
    {0.0, 0x0000000000000000},
    {1.0, 0x3F91DF46A2529D39},
    {90.0, 0x3FF921FB54442D18},
    {360.0, 0x401921FB54442D18},
    {-90.0, 0xBFF921FB54442D18},
    // Plain double arithmetic gives ...52 and ...98.
    {0.0001, 0x3EBD4821CE8EBA53},
    {28.4699, 0x3FDFCD1A5D333099},
    // ...37 is both the plain double and the exactly rounded value; the two
    // roundings, to 64 bits and then to 53, give ...38.
    {18.2553, 0x3FD464308CE62C38},
};

// A whole run of the program on a MemorySystem: its status value and what it
// printed after the opening lines and the date and time line.
struct MemoryRun {
  int status = 0;
  std::string output;
};
MemoryRun run_in_memory(platform::MemorySystem& system, const std::string& satellite_path = "satel.dat",
                        const std::string& database_path = "it.orb");

// A whole run of kepsync-undo on the database: its status value and all that
// it printed.
MemoryRun run_undo_in_memory(platform::MemorySystem& system, const std::string& database_path = "it.orb");

// The name of the call in a line of MemorySystem::trace(), such as "read".
std::string call_name(const std::string& trace_line);
// Whether the line is that of the rename of IT.$$$ over the database.
bool is_final_rename(const std::string& trace_line);

}  // namespace kepsync::testing
