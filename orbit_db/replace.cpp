#include "orbit_db/replace.h"

#include "platform/block_io.h"

namespace kepsync {

std::optional<std::pair<std::string, std::string>> find_alias(platform::System& system,
                                                              const std::string& satellite_path,
                                                              const std::string& database_path) {
  // Another run may be replacing its database meanwhile: it links the
  // database as IT.BAK, then renames IT.$$$ over the database. Looked at in
  // this order (IT.BAK, the inputs, IT.$$$), its steps never make a file
  // seem to be both names at once: an input seen as IT.BAK's file then has
  // both names, and one seen before IT.$$$ is never IT.$$$'s file after.
  platform::FileIdentity backup = system.identify_entry(backup_name);
  struct Input {
    const std::string& path;
    platform::FileIdentity id;
  };
  Input inputs[] = {{satellite_path, system.identify(satellite_path)}, {database_path, system.identify(database_path)}};
  if (platform::same_file(inputs[0].id, inputs[1].id)) {
    return std::pair{satellite_path, database_path};
  }

  platform::FileIdentity temporary = system.identify(temporary_name);
  for (const Input& input : inputs) {
    if (platform::same_file(input.id, temporary)) return std::pair{input.path, std::string(temporary_name)};
  }

  // Deleting IT.BAK loses data only when it is the input's last name, or the
  // input's own entry by another spelling or through a symbolic link. An
  // IT.BAK that is itself a symbolic link takes nothing with it.
  for (const Input& input : inputs) {
    if (platform::same_file(input.id, backup) && (input.id.links == 1 || input.id.resolved == backup.resolved)) {
      return std::pair{input.path, std::string(backup_name)};
    }
  }

  // The entries themselves, which removing or replacing a work file takes
  // away whatever file they hold: the path as given, or a symbolic link on
  // its way, may be one of them by a spelling that no file identity shows.
  for (const Input& input : inputs) {
    for (const char* name : {backup_name, temporary_name, temporary_backup_name}) {
      if (system.names_entry(input.path, name)) return std::pair{input.path, std::string(name)};
    }
  }
  return std::nullopt;
}

namespace {

// Whether a path names an entry of the current directory: a bare name, with
// no directory and, on Windows, no drive.
bool in_current_directory(const std::string& path) {
#ifdef _WIN32
  return path.find_first_of("/\\:") == std::string::npos;
#else
  return path.find('/') == std::string::npos;
#endif
}

// Where no hard link can be made: copies the database into a new IT.BAK and
// puts the copy on stable storage, with the database's permission bits (the
// backup is no more readable than the database). false, with no IT.BAK left,
// when any of it failed.
bool copy_backup(platform::System& system, const std::string& database) {
  platform::Opened created = system.create_new(backup_name);
  if (!created.ok()) return false;
  platform::OwnedFile backup(system, created.handle);
  bool copied = false;
  platform::Opened source = system.open_read(database);
  if (source.ok()) {
    platform::OwnedFile from(system, source.handle);
    // Where the bits cannot be given, the copy is still a backup.
    platform::ignore(system.copy_attributes(database, backup.get()));
    // Flushing the file puts its size and first cluster into its entry on FAT.
    copied = copy_file(system, from.get(), backup.get()) && system.flush(backup.get()).ok();
  }
  if (!backup.close().ok()) copied = false;
  if (copied) return true;
  platform::ignore(system.remove(backup_name));
  return false;
}

}  // namespace

Replacement replace_database(platform::System& system, const std::string& database_path, platform::Handle temporary) {
  // Through a symbolic link, the database is the file the link finally names.
  // One that cannot be followed is not replaced: the rename would put the
  // new database in the link's place, and leave the file it names as it was.
  platform::ResolvedPath resolved = system.final_path(database_path);
  if (!resolved.ok()) return Replacement::not_done;
  const std::string& database = resolved.path;

  // A missing IT.BAK is no failure; one that cannot be deleted makes the link
  // or the copy fail below, and then nothing is replaced.
  platform::ignore(system.remove(backup_name));
  platform::Status linked = system.link(database, backup_name);
  if (linked.error == platform::Error::unsupported) {
    if (!copy_backup(system, database)) return Replacement::not_done;
  } else if (!linked.ok()) {
    // Another drive, IT.BAK still there, or the database gone.
    return Replacement::not_done;
  }
  // The backup is on stable storage before the database changes: where that
  // cannot be made sure of, the database is not changed at all.
  if (!system.flush_directory_of(backup_name).ok()) return Replacement::not_done;

  if (!system.rename_replace(temporary_name, database).ok()) return Replacement::not_done;
  // The file under its new name, then the directories: on FAT only a flush
  // of the file itself puts its size and first cluster into the entry that
  // now names it (where an inode holds them, that flush has nothing to do).
  // The rename cannot be undone, and a failure is told. When the file could
  // not be flushed under its new name, its directory is not flushed either:
  // on FAT that would put an entry on the disk that does not yet hold the
  // file's size, and the database would read as empty after a power loss;
  // left as it is, the entry on the disk still names the old database.
  if (!system.flush_after_rename(temporary).ok()) return Replacement::not_durable;
  bool durable = system.flush_directory_of(database).ok();
  // The rename took IT.$$$ out of the current directory as well.
  if (!in_current_directory(database)) durable = system.flush_directory_of(temporary_name).ok() && durable;
  return durable ? Replacement::done : Replacement::not_durable;
}

}  // namespace kepsync
