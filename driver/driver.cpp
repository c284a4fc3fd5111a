#include "driver/driver.h"

#include "orbit_db/update.h"
#include "satellite/satellite_table.h"

namespace kepsync {

namespace {

std::string date_and_time_line(const platform::LocalTime& t) {
  return "\n" + std::to_string(t.month) + "/" + std::to_string(t.day) + "/" +
         std::to_string(t.year) + " - " + std::to_string(t.hour) + ":" +
         std::to_string(t.minute) + ":" + std::to_string(t.second) + "\n";
}

}  // namespace

std::int16_t run_kepsync(platform::System& system, const std::vector<std::string>& arguments) {
  // The date and time line shows the moment the program started.
  platform::LocalTime started = system.local_time();

  system.print(std::string("\nKEPSYNC version ") + version + "\n");
  system.print("Update program for InstantTrack using KORVEX BBS satellites data base\n");
  if (arguments.size() < 3) {
    system.print("\nUsage: KEPSYNC ");
    system.print("satel.dat it.orb\n");
    return 1;
  }
  system.print(date_and_time_line(started));

  const std::string& satellite_path = arguments[1];
  const std::string& database_path = arguments[2];
  SatelliteTable table;
  LoadResult loaded = load_satellites(system, table, satellite_path, database_path);
  if (loaded.fatal) return 1;
  if (loaded.satellite_count == 0) return 0;

  switch (update_orb_database(system, table, database_path, satellite_path)) {
    case UpdateResult::done:
      return 0;
    case UpdateResult::not_replaced:
      return -1;
    case UpdateResult::fatal:
      return 1;
  }
  return 1;
}

int exit_status(std::int16_t status) { return static_cast<int>(static_cast<std::uint8_t>(status)); }

}  // namespace kepsync
