#include "driver/driver.h"

#include <new>

#include "failure/failure.h"
#include "messages/catalogue.h"
#include "messages/version.h"
#include "orbit_db/undo.h"
#include "orbit_db/update.h"
#include "satellite/satellite_table.h"

namespace kepsync {

namespace {

RunStatus run(platform::System& system, const std::vector<std::string>& arguments) {
  // The date and time line shows the moment the program started.
  platform::LocalTime started = system.local_time();

  system.print(messages::identification(version));
  system.print(messages::description());
  if (arguments.size() < 3) {
    system.print(messages::usage());
    system.print(messages::usage_arguments());
    return RunStatus::failure;
  }
  system.print(
      messages::date_and_time(started.month, started.day, started.year, started.hour, started.minute, started.second));

  const std::string& satellite_path = arguments[1];
  const std::string& database_path = arguments[2];
  SatelliteTable table;
  LoadResult loaded = load_satellites(system, table, satellite_path, database_path);
  if (loaded.fatal) {
    if (loaded.failure) report(system, *loaded.failure);
    return RunStatus::failure;
  }
  if (loaded.satellite_count == 0) return RunStatus::success;

  UpdateOutcome updated = update_orb_database(system, table, database_path, satellite_path);
  // After the message on standard output, its cause on standard error.
  if (updated.failure) report(system, *updated.failure);
  switch (updated.result) {
    case UpdateResult::replaced:
    case UpdateResult::database_not_found:
      return RunStatus::success;
    case UpdateResult::not_replaced:
      return RunStatus::not_replaced;
    case UpdateResult::replaced_not_durable:
    case UpdateResult::fatal:
      return RunStatus::failure;
  }
  return RunStatus::failure;
}

RunStatus undo(platform::System& system, const std::vector<std::string>& arguments) {
  // One database, and no option: a second path (a run's command line given
  // to the undo by mistake) would swap the wrong file with IT.BAK.
  if (arguments.size() != 2 || arguments[1].empty() || arguments[1][0] == '-') {
    system.print(messages::undo_usage());
    return RunStatus::failure;
  }
  switch (undo_replacement(system, arguments[1])) {
    case UndoResult::restored:
      return RunStatus::success;
    case UndoResult::not_restored:
      return RunStatus::not_replaced;
    case UndoResult::refused:
    case UndoResult::restored_not_durable:
      return RunStatus::failure;
  }
  return RunStatus::failure;
}

// Memory ran out where the program has no message of its own for it. Every
// file opened is closed on the way here, and before the final rename nothing
// was replaced: the database is as it was.
template <typename Program>
RunStatus without_running_out(platform::System& system, Program program) {
  try {
    return program();
  } catch (const std::bad_alloc&) {
    report(system, Failure::found(Step::none, "", Cause::no_memory));
    return RunStatus::failure;
  }
}

}  // namespace

RunStatus run_kepsync(platform::System& system, const std::vector<std::string>& arguments) {
  return without_running_out(system, [&] { return run(system, arguments); });
}

RunStatus run_kepsync_undo(platform::System& system, const std::vector<std::string>& arguments) {
  return without_running_out(system, [&] { return undo(system, arguments); });
}

int exit_status(RunStatus status) {
  // -1 becomes 0xFF as a byte, then 255.
  return static_cast<int>(static_cast<std::uint8_t>(static_cast<std::int16_t>(status)));
}

int guarded_exit_status(platform::System& system, const std::function<RunStatus()>& program) {
  try {
    return exit_status(program());
  } catch (const std::bad_alloc&) {
    system.print_error(messages::memory_exhausted_line);
  } catch (...) {
    system.print_error(messages::internal_error_line);
  }
  return exit_status(RunStatus::failure);
}

}  // namespace kepsync
