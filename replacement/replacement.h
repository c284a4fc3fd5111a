// Putting the new database in place of the old one, which is kept as IT.BAK,
// so that the database path names a complete database at every moment.
//
// The order of a replacement, a run's (orbit_db/update.cpp) and an undo's
// (orbit_db/undo.cpp) alike; each step is taken only when the one before it
// succeeded, but for the attributes:
//
//   1. Work file: create_work_file makes IT.$$$ anew, empty, and takes the
//      lock that keeps other runs out of the directory. It stays open, and
//      the lock held, until step 8.
//   2. Pass: the new database is written into IT.$$$ (a run's merge of the
//      database, an undo's copy of IT.BAK).
//   3. Attributes: IT.$$$ is given the database's permission bits, owner
//      and group, where the system allows it; a failure is no error. Given
//      before the flush, they reach stable storage with the data.
//   4. Flush: IT.$$$ goes to stable storage. Only a complete copy on stable
//      storage may take the database's name.
//   The caller's part ends here; install_work_file takes the rest.
//   5. Backup: once IT.$$$ is checked to be still the file written and the
//      database to lie on the same filesystem, the database is linked as
//      IT.BK$ (where no hard link can be made, copied and flushed), the
//      directory flushed, IT.BK$ renamed over IT.BAK and the directory
//      flushed again. A database already linked as IT.BAK is its backup.
//   6. Rename: IT.$$$, checked once more, is renamed over the database (the
//      file that a symbolic link finally names) in one atomic rename.
//   7. Flushes: IT.$$$ under its new name (on FAT that puts its size in the
//      entry), then the database's directory, and the current directory
//      where the database lies in another.
//   8. Close: IT.$$$, which ends the lock, then the old database. Where open
//      files cannot be renamed over (Windows), the old database is closed
//      before step 5 instead.
//
// Errors: a failure in steps 1 to 4 leaves the database and IT.BAK as they
// were. One in steps 5 and 6, before the rename over the database, leaves the
// database as it was and the new one in IT.$$$, and IT.BAK as it was too
// when it came before the rename of step 5 (Replacement::not_done; after
// it, not_done_after_backup). From that rename on the database is the new
// one; a flush or close that fails then makes the change one that a power
// loss may still undo (Replacement::not_durable).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "failure/failure.h"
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

// Steps 5 to 7 of the order above: replaces the database by IT.$$$, which
// the caller holds open as temporary, and keeps the old database as IT.BAK.
// The rename over the database is made only while the name IT.$$$ still
// names the file held open and nothing else, so that the database path is
// never absent and never another file's. A database path that is a symbolic
// link refreshes the file it finally names; the link stays.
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

// Steps 5 to 8 of the order above, the end of every replacement, a run's and
// an undo's: replace_database with the work file, then the work file closed,
// which ends the lock. The database, opened for reading, is held through the
// replacement where the system allows it, so that on FAT its clusters are
// not freed while the entry on the disk still names them; it is closed as
// well. A close of the work file that fails (a network filesystem may report
// a late write failure there) turns done into not_durable.
ReplaceResult install_work_file(platform::System& system, const std::string& database_path,
                                platform::OwnedFile& temporary, platform::OwnedFile& database);

}  // namespace kepsync
