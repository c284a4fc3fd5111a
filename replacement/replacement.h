// Putting the new database in place of the old one, which is kept as IT.BAK,
// so that the database path names a complete database at every moment.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "driver/failure.h"
#include "platform/system.h"

namespace kepsync {

// The work files: bare names, always in the current directory.
inline constexpr char temporary_name[] = "IT.$$$";
inline constexpr char backup_name[] = "IT.BAK";
// The new backup until it is whole and takes IT.BAK's name.
inline constexpr char backup_temporary_name[] = "IT.BK$";

// Finds a pair of names that a run would destroy through each other: the
// satellite file and the database as one file, either of them as the file
// that creating IT.$$$ truncates, or either of them as the IT.BAK entry that
// is deleted, or as any entry of a work file (IT.BAK, IT.$$$, IT.BK$) by
// another spelling: as given or through its symbolic links, by another path
// to the current directory, a bind mount or a view of it. A database that is
// only another hard link of IT.BAK's file (as an interrupted run leaves it)
// is no such pair. Returns the two names as they were given, or nothing.
std::optional<std::pair<std::string, std::string>> find_alias(platform::System& system,
                                                              const std::string& satellite_path,
                                                              const std::string& database_path);
// The same for a database alone, as an undo gives it: the database as the
// work file or as either backup name.
std::optional<std::pair<std::string, std::string>> find_alias(platform::System& system,
                                                              const std::string& database_path);

// Replaces the database by IT.$$$, which the caller has written, given the
// database's attributes and flushed, and still holds open as temporary, and
// keeps the old database as IT.BAK: the backup is made as IT.BK$ (a hard link
// of the database, or a flushed copy where no hard link can be made) and
// renamed over IT.BAK once it is whole; then, if the name IT.$$$ still names
// the file held open and nothing else, IT.$$$ is renamed atomically over the
// database, so that the database path is never absent. A database path that
// is a symbolic link refreshes the file it finally names; the link stays.
enum class Replacement {
  done,                   // IT.$$$ has the database's name, and all of it is on stable storage
  not_done,               // the database and IT.BAK are unchanged; the new one is left in IT.$$$
  not_done_after_backup,  // the database is unchanged and the new one is left in
                          // IT.$$$, but IT.BAK had already become its backup
  not_durable,            // IT.$$$ has the database's name, but a flush after the rename
                          // failed: a power loss may still undo or damage the change
};
struct ReplaceResult {
  Replacement replacement = Replacement::not_done;
  std::optional<Failure> failure;  // the step that failed, and what became of IT.BAK; none when done
};
ReplaceResult replace_database(platform::System& system, const std::string& database_path, platform::Handle temporary);

// The end of every replacement, a run's and an undo's: replace_database with
// the work file, then the work file closed, which ends the lock. The
// database, opened for reading, is held through the replacement where the
// system allows it, so that on FAT its clusters are not freed while the entry
// on the disk still names them; it is closed as well. A close of the work file
// that fails (a network filesystem may report a late write failure there)
// turns done into not_durable.
ReplaceResult install_work_file(platform::System& system, const std::string& database_path,
                                platform::OwnedFile& temporary, platform::OwnedFile& database);

}  // namespace kepsync
