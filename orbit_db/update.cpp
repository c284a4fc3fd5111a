#include "orbit_db/update.h"

#include <cstring>

#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "orbit_db/replace.h"
#include "platform/block_io.h"

namespace kepsync {

namespace {

enum class CopyResult { complete, read_failed, write_failed };

// Copies header and records from the database into IT.$$$, merging each
// record on the way. Stops at the first read or write failure.
//
// The whole records in the reader's block are merged where they lie and go
// out to IT.$$$ from there, so that a record that matches nothing costs no
// copy at all. The block's bytes and the writes are exactly those that one
// request per field through the record buffer would make; a short last
// record, which takes the bytes it lacks from the record before it, still
// goes field by field through the buffer.
CopyResult copy_database(platform::System& system, SatelliteTable& table, BlockReader& database, BlockWriter& temporary,
                         OrbHeaderBuffer& header) {
  copy_orb_header(database, temporary, header);
  if (database.failed()) return CopyResult::read_failed;
  if (temporary.failed()) return CopyResult::write_failed;

  OrbRecord record;
  MergeLookup lookup(table);
  for (;;) {
    Bytes block = database.unread(orb_record_size);
    if (database.failed()) return CopyResult::read_failed;
    std::size_t whole = block.size() - block.size() % orb_record_size;
    if (whole == 0) break;
    for (std::size_t offset = 0; offset < whole; offset += orb_record_size) {
      std::uint8_t* bytes = block.data() + offset;
      if (lookup.leaves_unchanged(table, bytes)) continue;
      std::memcpy(record.bytes.data(), bytes, orb_record_size);
      merge_record(system, table, lookup, record);
      std::memcpy(bytes, record.bytes.data(), orb_record_size);
    }
    // The buffer holds the last record, as if every record had passed through it.
    std::memcpy(record.bytes.data(), block.data() + whole - orb_record_size, orb_record_size);
    database.consume(whole);
    temporary.write_direct(block.data(), whole);
    if (temporary.failed()) return CopyResult::write_failed;
  }

  std::int64_t last = read_orb_record(database, record);
  if (database.failed()) return CopyResult::read_failed;
  if (last > 0) {
    merge_record(system, table, lookup, record);
    write_orb_record(temporary, record);
  }
  return temporary.finish() == 0 ? CopyResult::complete : CopyResult::write_failed;
}

}  // namespace

UpdateResult update_orb_database(platform::System& system, SatelliteTable& table, const std::string& database_path,
                                 const std::string& satellite_path) {
  // Creating IT.$$$ truncates it and replacing deletes IT.BAK: neither may
  // take an input with it.
  if (auto alias = find_alias(system, satellite_path, database_path)) {
    system.print("\n'" + alias->first + "' and '" + alias->second + "' are the same file\n");
    return UpdateResult::fatal;
  }

  // The work file is held open, and with it the lock that keeps other runs
  // out of this directory, until the replacement is over.
  platform::Opened work = system.create_work_file(temporary_name);
  if (work.status.error == platform::Error::in_use) {
    system.print(std::string("\n'") + temporary_name + "' is in use by another run\n");
    return UpdateResult::fatal;
  }
  if (!work.ok()) {
    system.print(std::string("\n'") + temporary_name + "' cannot be created\n");
    return UpdateResult::fatal;
  }
  platform::OwnedFile temporary(system, work.handle);
  platform::Opened opened = system.open_read(database_path);
  if (!opened.ok()) {
    system.print("\n'" + database_path + "' file not found\n");
    return UpdateResult::database_not_found;
  }
  platform::OwnedFile database(system, opened.handle);

  BlockReader reader(system, database.get(), copy_block_size);
  BlockWriter writer(system, temporary.get());
  OrbHeaderBuffer header{};
  CopyResult copy = CopyResult::complete;
  bool signature_valid = check_orb_signature(system, reader, database_path, header);
  if (signature_valid) copy = copy_database(system, table, reader, writer, header);
  if (signature_valid && copy == CopyResult::complete) {
    // Where the system allows it, the new database keeps the old one's
    // permission bits, owner and group; where it does not, the run goes on.
    // Given before the flush, they reach stable storage with the data.
    platform::ignore(system.copy_attributes(database_path, temporary.get()));
    // Only a complete copy that is on stable storage may take the database's name.
    if (!system.flush(temporary.get()).ok()) copy = CopyResult::write_failed;
  }
  // On the way out, both files close as their owners go.
  if (!signature_valid) return UpdateResult::fatal;
  if (copy == CopyResult::read_failed) {
    system.print("\nCannot read '" + database_path + "': it is left unchanged\n");
    return UpdateResult::fatal;
  }
  if (copy == CopyResult::write_failed) {
    system.print(std::string("\nCannot write '") + temporary_name + "': '" + database_path + "' is left unchanged\n");
    return UpdateResult::fatal;
  }

  // The old database stays open through the replacement where the system
  // allows it. On FAT its clusters are freed when its last reference goes:
  // held until the new database is on the disk under its name, they are never
  // freed while the entry on the disk still points to them.
  if (!system.replaces_open_files()) platform::ignore(database.close());
  Replacement replaced = replace_database(system, database_path, temporary.get());
  // Closing ends the lock. Everything was flushed, but a close may still
  // report a write that failed late (network filesystems do): the new
  // database it named is then not known to be whole on the disk.
  const bool closed = temporary.close().ok();
  platform::ignore(database.close());
  if (replaced == Replacement::done && !closed) replaced = Replacement::not_durable;
  switch (replaced) {
    case Replacement::done:
      return UpdateResult::replaced;
    case Replacement::not_durable:
      system.print("\n'" + database_path + "' replaced, but the change may not survive a power loss\n");
      return UpdateResult::replaced_not_durable;
    case Replacement::not_done:
      break;
  }
  system.print("\n'" + database_path + "' not replaced: the new data base is left in '" + temporary_name + "'\n");
  return UpdateResult::not_replaced;
}

}  // namespace kepsync
