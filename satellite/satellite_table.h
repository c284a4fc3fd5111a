// The satellites of one run: every record of the satellite database, held in
// memory in file order, at most 198.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "failure/failure.h"
#include "platform/block_io.h"
#include "platform/system.h"
#include "satellite/satel_record.h"

namespace kepsync {

inline constexpr int satellite_table_slots = 198;

class SatelliteTable {
 public:
  int satellite_count() const { return count_; }
  // Entry slot, 0 <= slot < satellite_count(); callers may change it in place.
  SatelRecord& entry(int slot) { return *records_[in_use(slot)]; }
  const SatelRecord& entry(int slot) const { return *records_[in_use(slot)]; }
  // Places a record copy, all zeros, in storage of sizeof(SatelRecord)
  // bytes that the caller obtained from the system, as the next slot,
  // satellite_count(), and counts it. The storage outlives the table.
  void add(void* storage);

 private:
  std::size_t in_use(int slot) const {
    if (slot < 0 || slot >= count_) throw std::out_of_range("no satellite in this slot");
    return static_cast<std::size_t>(slot);
  }

  // The record copy of each slot in use, in the system's storage; a file of
  // few satellites touches few pages of it.
  std::array<SatelRecord*, satellite_table_slots> records_{};
  int count_ = 0;
};

struct LoadResult {
  int satellite_count = 0;
  bool fatal = false;              // the message is printed; the run ends with status 1
  std::optional<Failure> failure;  // why, where it is fatal
};

// Loads every record of the satellite file into the table and prints the
// loading's messages. A file that does not exist gives a count of 0; one
// that cannot be opened for any other reason (its rights, too many open
// files, a device error, a directory) is fatal, its cause on standard error.
// The orbit database path serves only for the limit message.
LoadResult load_satellites(platform::System& system, SatelliteTable& table, const std::string& satellite_path,
                           const std::string& orb_path);

// Reads one record into buffer, one request per field. Returns the result of
// the last request: 1 to 6 when the record is accepted, 0 at the end of the
// file, -1 on a read error. Undelivered bytes keep the previous record's.
std::int64_t read_satel_record(BlockReader& satellites, SatelRecord& buffer);

// Copies the whole buffer into the record copy of the slot.
void store_satellite(SatelliteTable& table, int slot, const SatelRecord& buffer);

}  // namespace kepsync
