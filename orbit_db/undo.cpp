#include "orbit_db/undo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "messages/catalogue.h"
#include "orbit_db/orb_record.h"
#include "platform/block_io.h"
#include "replacement/replacement.h"

namespace kepsync {

namespace {

// IT.BAK open for reading, and its first bytes, which hold the signature.
struct Backup {
  platform::OwnedFile file;
  std::array<std::uint8_t, orb_signature_size> start{};
  std::size_t size = 0;
};

// Opens IT.BAK and checks that it is an orbit database; says why not, or
// gives the file read up to the end of the signature.
std::optional<Backup> open_backup(platform::System& system, const std::string& database_path) {
  const std::string cannot_read = messages::backup_not_read(backup_name, database_path);
  platform::Opened opened = system.open_read(backup_name);
  if (!opened.ok()) {
    system.print(opened.status.error == platform::Error::not_found ? messages::file_not_found(backup_name)
                                                                   : cannot_read);
    return std::nullopt;
  }
  Backup backup{platform::OwnedFile(system, opened.handle)};
  platform::Transfer got = fill_block(system, backup.file.get(), backup.start.data(), backup.start.size());
  if (!got.ok()) {
    system.print(cannot_read);
    return std::nullopt;
  }
  backup.size = got.count;
  if (!has_orb_signature({backup.start.data(), backup.size})) {
    system.print(messages::not_an_orbit_database(backup_name));
    return std::nullopt;
  }
  return backup;
}

// IT.BAK and the database, both open for reading.
struct Sources {
  Backup backup;
  platform::OwnedFile database;
};

// Opens IT.BAK and the database, or says why the undo cannot be made.
std::optional<Sources> open_sources(platform::System& system, const std::string& database_path) {
  std::optional<Backup> backup = open_backup(system, database_path);
  if (!backup) return std::nullopt;
  platform::Opened opened = system.open_read(database_path);
  if (!opened.ok()) {
    system.print(opened.status.error == platform::Error::not_found ? messages::file_not_found(database_path)
                                                                   : messages::database_not_read(database_path));
    return std::nullopt;
  }
  Sources sources{std::move(*backup), platform::OwnedFile(system, opened.handle)};
  // A run stopped between its backup and its rename leaves IT.BAK a second
  // name of the database: both are one version, and nothing is to be undone.
  if (platform::same_file(system.identify_open(sources.backup.file.get()),
                          system.identify_open(sources.database.get()))) {
    system.print(messages::same_file(database_path, backup_name));
    return std::nullopt;
  }
  return sources;
}

}  // namespace

UndoResult undo_replacement(platform::System& system, const std::string& database_path) {
  // Creating IT.$$$ truncates it and the backup replaces IT.BAK and IT.BK$:
  // none of them may be the database.
  if (auto alias = find_alias(system, database_path)) {
    // While another run makes its backup, its database has a second name
    // for a moment: that run's, no alias of this one's inputs.
    if (system.work_file_in_use(temporary_name)) {
      system.print(messages::work_file_in_use(temporary_name));
      return UndoResult::refused;
    }
    system.print(messages::same_file(alias->first, alias->second));
    return UndoResult::refused;
  }
  // A first look before the lock, which creates IT.$$$: an undo in the wrong
  // folder, or with nothing to restore, leaves nothing behind. What counts is
  // the look under the lock, below.
  if (!open_sources(system, database_path)) return UndoResult::refused;

  // The work file is held open, and with it the lock that keeps runs and
  // other undos out of this directory, until the replacement is over.
  platform::Opened work = system.create_work_file(temporary_name);
  if (work.status.error == platform::Error::in_use) {
    system.print(messages::work_file_in_use(temporary_name));
    return UndoResult::refused;
  }
  if (!work.ok()) {
    system.print(messages::work_file_not_created(temporary_name));
    return UndoResult::refused;
  }
  platform::OwnedFile temporary(system, work.handle);
  std::optional<Sources> sources = open_sources(system, database_path);
  if (!sources) return UndoResult::refused;
  Backup& backup = sources->backup;

  // IT.BAK's version into the work file: steps 2 to 4 of a replacement
  // (replacement/replacement.h).
  platform::Transfer put = system.write(temporary.get(), backup.start.data(), backup.size);
  bool copied = put.ok() && put.count == backup.size;
  bool read_failed = false;
  if (copied) {
    FileCopy rest = copy_file(system, backup.file.get(), temporary.get());
    read_failed = !rest.read.ok();
    copied = rest.ok();
  }
  if (copied) {
    platform::ignore(system.copy_attributes(database_path, temporary.get()));
    copied = system.flush(temporary.get()).ok();
  }
  if (!copied) {
    system.print(read_failed ? messages::backup_not_read(backup_name, database_path)
                             : messages::work_file_not_written(temporary_name, database_path));
    return UndoResult::refused;
  }
  // Windows renames over no open file: IT.BAK is closed before the new
  // backup takes its name. Its version is whole in IT.$$$ from here on.
  platform::ignore(backup.file.close());

  ReplaceResult replaced = install_work_file(system, database_path, temporary, sources->database);
  // The message, then the cause of a failure on standard error.
  auto told = [&](UndoResult result) {
    if (replaced.failure) report(system, *replaced.failure);
    return result;
  };
  switch (replaced.replacement) {
    case Replacement::done:
      system.print(messages::restored(database_path, backup_name, backup_name));
      return UndoResult::restored;
    case Replacement::not_durable:
      system.print(messages::replaced_not_durable(database_path));
      return told(UndoResult::restored_not_durable);
    case Replacement::not_done:
      system.print(messages::not_replaced(database_path, temporary_name));
      return told(UndoResult::not_restored);
    case Replacement::not_done_after_backup:
      break;
  }
  // IT.BAK is the database's backup now, and IT.$$$ holds the only copy of
  // the version that IT.BAK held: the next run would truncate it.
  system.print(messages::backup_only_in_work_file(database_path, backup_name, backup_name, temporary_name));
  return told(UndoResult::not_restored);
}

}  // namespace kepsync
