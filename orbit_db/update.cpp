#include "orbit_db/update.h"

#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "orbit_db/replace.h"
#include "platform/block_io.h"

namespace kepsync {

namespace {

enum class CopyResult { complete, read_failed, write_failed };

// Copies header and records from the database into IT.$$$, merging each
// record on the way. Stops at the first read or write failure.
CopyResult copy_database(platform::System& system, SatelliteTable& table, BlockReader& database,
                         BlockWriter& temporary, OrbHeaderBuffer& header) {
  copy_orb_header(database, temporary, header);
  if (database.failed()) return CopyResult::read_failed;
  if (temporary.failed()) return CopyResult::write_failed;

  OrbRecord record;
  MergeLookup lookup(table);
  for (;;) {
    std::int64_t last = read_orb_record(database, record);
    if (database.failed()) return CopyResult::read_failed;
    if (last <= 0) break;
    merge_record(system, table, lookup, record);
    write_orb_record(temporary, record);
    if (temporary.failed()) return CopyResult::write_failed;
  }
  return temporary.finish() == 0 ? CopyResult::complete : CopyResult::write_failed;
}

}  // namespace

UpdateResult update_orb_database(platform::System& system, SatelliteTable& table,
                                 const std::string& database_path,
                                 const std::string& satellite_path) {
  // Creating IT.$$$ truncates it and replacing deletes IT.BAK: neither may
  // take an input with it.
  if (auto alias = find_alias(system, satellite_path, database_path)) {
    system.print("\n'" + alias->first + "' and '" + alias->second + "' are the same file\n");
    return UpdateResult::fatal;
  }

  // The work file is held open, and with it the lock that keeps other runs
  // out of this directory, until the replacement is over.
  platform::WorkFile work = system.create_work_file(temporary_name);
  if (work.status == platform::WorkFile::Status::in_use) {
    system.print(std::string("\n'") + temporary_name + "' is in use by another run\n");
    return UpdateResult::fatal;
  }
  if (work.status != platform::WorkFile::Status::created) {
    system.print(std::string("\n'") + temporary_name + "' cannot be created\n");
    return UpdateResult::fatal;
  }
  platform::Handle temporary = work.handle;
  platform::Handle database = system.open_read(database_path);
  if (database == platform::no_handle) {
    system.close(temporary);
    system.print("\n'" + database_path + "' file not found\n");
    return UpdateResult::done;
  }

  BlockReader reader(system, database);
  BlockWriter writer(system, temporary);
  OrbHeaderBuffer header{};
  CopyResult copy = CopyResult::complete;
  bool signature_valid = check_orb_signature(system, reader, database_path, header);
  if (signature_valid) copy = copy_database(system, table, reader, writer, header);
  // Only a complete copy that is on stable storage may take the database's name.
  if (signature_valid && copy == CopyResult::complete && system.flush(temporary) != 0) {
    copy = CopyResult::write_failed;
  }
  // Closed before the replacement, which renames over it.
  system.close(database);

  if (!signature_valid || copy != CopyResult::complete) system.close(temporary);
  if (!signature_valid) return UpdateResult::fatal;
  if (copy == CopyResult::read_failed) {
    system.print("\nCannot read '" + database_path + "': it is left unchanged\n");
    return UpdateResult::fatal;
  }
  if (copy == CopyResult::write_failed) {
    system.print(std::string("\nCannot write '") + temporary_name + "': '" + database_path +
                 "' is left unchanged\n");
    return UpdateResult::fatal;
  }

  int replaced = replace_database(system, database_path, temporary);
  // Everything was flushed: closing can lose nothing, and ends the lock.
  system.close(temporary);
  if (replaced != 0) {
    system.print("\n'" + database_path + "' not replaced: the new data base is left in '" +
                 temporary_name + "'\n");
    return UpdateResult::not_replaced;
  }
  return UpdateResult::done;
}

}  // namespace kepsync
