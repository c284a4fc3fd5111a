#include "orbit_db/replace.h"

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

}  // namespace

int replace_database(platform::System& system, const std::string& database_path) {
  // A missing IT.BAK is no failure; one that cannot be deleted makes the link
  // fail below, and then nothing is replaced.
  system.remove(backup_name);

  switch (system.link(database_path, backup_name)) {
    case platform::LinkResult::ok:
      // The backup is on stable storage before the database changes.
      system.flush_directory_of(backup_name);
      if (system.rename_replace(temporary_name, database_path) != 0) return -1;
      system.flush_directory_of(database_path);
      // The rename took IT.$$$ out of the current directory as well.
      if (!in_current_directory(database_path)) system.flush_directory_of(temporary_name);
      return 0;

    case platform::LinkResult::unsupported: {
      // No hard links (FAT, exFAT): the old database moves to IT.BAK and the
      // new one to the database's name, neither rename replacing anything.
      // Between the two the database path is empty.
      bool moved = system.rename_no_replace(database_path, backup_name) == 0;
      int result = system.rename_no_replace(temporary_name, database_path);
      // Should the new database not follow, the old one goes back.
      if (result != 0 && moved) system.rename_no_replace(backup_name, database_path);
      system.flush_directory_of(backup_name);
      system.flush_directory_of(database_path);
      return result == 0 ? 0 : -1;
    }

    case platform::LinkResult::failed:
      break;
  }
  // Another drive, IT.BAK still there, or the database gone.
  return -1;
}

}  // namespace kepsync
