// Arbitrary bytes as the satellite file, loaded through the in-memory file
// system. Loading must hold exactly the records that the file format gives,
// say so when there are more than the table takes, and leave the file as it was.
#include <cstddef>
#include <cstdint>

#include "fuzz/expected.h"
#include "messages/catalogue.h"
#include "platform/memory_system.h"
#include "satellite/satellite_table.h"

using namespace kepsync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::FileBytes file(data, data + size);
  platform::MemorySystem system;
  system.add_file(fuzz::satellite_path, file);

  SatelliteTable table;
  LoadResult result = load_satellites(system, table, fuzz::satellite_path, "it.orb");

  std::vector<SatelRecord> expected = fuzz::expected_satellites(file);
  bool too_many = expected.size() > static_cast<std::size_t>(satellite_table_slots);
  fuzz::require(system.file(fuzz::satellite_path) == file, "the satellite file is unchanged");
  fuzz::require(system.files().size() == 1, "loading creates no file");
  fuzz::require(result.fatal == too_many, "loading is fatal only beyond the table's slots");
  fuzz::require(result.satellite_count == table.satellite_count(), "the count is the table's");
  fuzz::require(system.output() == (too_many ? messages::too_many_satellites("it.orb", satellite_table_slots) : ""),
                "only the limit message is printed");
  std::size_t held = too_many ? static_cast<std::size_t>(satellite_table_slots) : expected.size();
  fuzz::require(static_cast<std::size_t>(table.satellite_count()) == held, "every record is held");
  for (std::size_t slot = 0; slot < held; ++slot) {
    fuzz::require(table.entry(static_cast<int>(slot)).bytes == expected[slot].bytes,
                  "each entry holds its record's bytes");
  }
  return 0;
}
