#include "orbit_db/replace.h"

#include "platform/block_io.h"

namespace kepsync {

std::optional<std::pair<std::string, std::string>> find_alias(platform::System& system,
                                                              const std::string& satellite_path,
                                                              const std::string& database_path) {
  struct Input {
    const std::string& path;
    platform::FileIdentity id;
  };
  Input inputs[] = {{satellite_path, system.identify(satellite_path)},
                    {database_path, system.identify(database_path)}};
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
  platform::FileIdentity backup = system.identify_entry(backup_name);
  for (const Input& input : inputs) {
    if (platform::same_file(input.id, backup) &&
        (input.id.links == 1 || input.id.resolved == backup.resolved)) {
      return std::pair{input.path, std::string(backup_name)};
    }
  }
  return std::nullopt;
}

namespace {

// Whether a path names an entry of the current directory: a bare name, with
// no directory and no drive.
bool in_current_directory(const std::string& path) {
  return path.find_first_of("/\\:") == std::string::npos;
}

// Where no hard link can be made: copies the database into a new IT.BAK and
// puts the copy on stable storage, with the database's permission bits (the
// backup is no more readable than the database). 0, or -1 with no IT.BAK left.
int copy_backup(platform::System& system, const std::string& database) {
  platform::Handle backup = system.create_new(backup_name);
  if (backup == platform::no_handle) return -1;
  bool copied = false;
  platform::Handle source = system.open_read(database);
  if (source != platform::no_handle) {
    system.copy_attributes(database, backup);
    // Flushing the file puts its size and first cluster into its entry on FAT.
    copied = copy_file(system, source, backup) && system.flush(backup) == 0;
    system.close(source);
  }
  if (system.close(backup) != 0) copied = false;
  if (copied) return 0;
  system.remove(backup_name);
  return -1;
}

}  // namespace

int replace_database(platform::System& system, const std::string& database_path, platform::Handle temporary) {
  // Through a symbolic link, the database is the file the link finally names.
  const std::string database = system.final_path(database_path);

  // A missing IT.BAK is no failure; one that cannot be deleted makes the link
  // or the copy fail below, and then nothing is replaced.
  system.remove(backup_name);
  switch (system.link(database, backup_name)) {
    case platform::LinkResult::ok:
      break;
    case platform::LinkResult::unsupported:
      if (copy_backup(system, database) != 0) return -1;
      break;
    case platform::LinkResult::failed:
      // Another drive, IT.BAK still there, or the database gone.
      return -1;
  }
  // The backup is on stable storage before the database changes.
  system.flush_directory_of(backup_name);

  // Where the system allows it, the new database keeps the old one's
  // permission bits, owner and group; where it does not, the run goes on.
  system.copy_attributes(database, temporary);
  if (system.rename_replace(temporary_name, database) != 0) return -1;
  // The file under its new name, then the directories: on FAT only a flush
  // of the file itself puts its size and first cluster into the entry that
  // now names it.
  system.flush(temporary);
  system.flush_directory_of(database);
  // The rename took IT.$$$ out of the current directory as well.
  if (!in_current_directory(database)) system.flush_directory_of(temporary_name);
  return 0;
}

}  // namespace kepsync
