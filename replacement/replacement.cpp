#include "replacement/replacement.h"

#include <span>

#include "platform/block_io.h"
#include "platform/file_path.h"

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
  // An undo gives no satellite file (an empty path): the database alone.
  std::span<const Input> given(inputs);
  if (satellite_path.empty()) given = given.subspan(1);

  platform::FileIdentity temporary = system.identify(temporary_name);
  for (const Input& input : given) {
    if (platform::same_file(input.id, temporary)) return std::pair{input.path, std::string(temporary_name)};
  }

  // Deleting IT.BAK loses data only when it is the input's last name, or the
  // input's own entry by another spelling or through a symbolic link. An
  // IT.BAK that is itself a symbolic link takes nothing with it.
  for (const Input& input : given) {
    if (platform::same_file(input.id, backup) && (input.id.links == 1 || input.id.resolved == backup.resolved)) {
      return std::pair{input.path, std::string(backup_name)};
    }
  }
  // A leftover IT.BK$ is removed as well.
  platform::FileIdentity backup_temporary = system.identify_entry(backup_temporary_name);
  for (const Input& input : given) {
    if (platform::same_file(input.id, backup_temporary) &&
        (input.id.links == 1 || input.id.resolved == backup_temporary.resolved)) {
      return std::pair{input.path, std::string(backup_temporary_name)};
    }
  }

  // The entries themselves, which removing or replacing a work file takes
  // away whatever file they hold: the path as given, or a symbolic link on
  // its way, may be one of them by a spelling that no file identity shows.
  for (const Input& input : inputs) {
    for (const char* name : {backup_name, temporary_name, backup_temporary_name}) {
      if (system.names_entry(input.path, name)) return std::pair{input.path, std::string(name)};
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> find_alias(platform::System& system,
                                                              const std::string& database_path) {
  return find_alias(system, std::string(), database_path);
}

namespace {

// A new backup that is on its way: its handle where it is a copy, or why
// it could not be made.
struct NewBackup {
  platform::Handle copy = platform::no_handle;
  std::optional<Failure> failure;
};

// Where no hard link can be made: copies the database into a new IT.BK$ and
// puts the copy on stable storage, with the database's permission bits (the
// backup is no more readable than the database). The copy stays open, so
// that it can be renamed through its handle and flushed under its new name.
// No IT.BK$ is left when any of it failed.
NewBackup copy_backup(platform::System& system, const std::string& database) {
  platform::Opened created = system.create_new(backup_temporary_name);
  if (!created.ok())
    return {platform::no_handle, Failure::of_call(Step::create, backup_temporary_name, created.status)};
  platform::OwnedFile backup(system, created.handle);
  std::optional<Failure> failure;
  platform::Opened source = system.open_read(database);
  if (source.ok()) {
    platform::OwnedFile from(system, source.handle);
    // Where the bits cannot be given, the copy is still a backup.
    platform::ignore(system.copy_attributes(database, backup.get()));
    FileCopy copied = copy_file(system, from.get(), backup.get());
    if (!copied.read.ok()) {
      failure = Failure::of_call(Step::read, database, copied.read);
    } else if (!copied.write.ok()) {
      failure = Failure::of_call(Step::write, backup_temporary_name, copied.write);
    } else if (platform::Status flushed = system.flush(backup.get()); !flushed.ok()) {
      // Flushing the file puts its size and first cluster into its entry on FAT.
      failure = Failure::of_call(Step::flush, backup_temporary_name, flushed);
    }
  } else {
    failure = Failure::of_call(Step::open, database, source.status);
  }
  if (!failure) return {backup.release(), std::nullopt};
  platform::ignore(backup.close());
  platform::ignore(system.remove(backup_temporary_name));
  return {platform::no_handle, failure};
}

// Makes the database's backup: a hard link (a flushed copy where no hard link
// can be made) under the name IT.BK$, which is flushed, then renamed over
// IT.BAK in one atomic rename, and the directory flushed. Until that rename
// IT.BAK is as it was, and after it IT.BAK is the whole backup: it is never a
// partial file. Why, when the backup is not known to be on stable storage
// under the name IT.BAK, with what became of IT.BAK; nothing when it is.
std::optional<Failure> make_backup(platform::System& system, const std::string& database,
                                   const platform::FileIdentity& file) {
  auto as_it_was = [](Failure failure) {
    failure.backup = BackupState::as_it_was;
    return std::optional<Failure>(failure);
  };
  auto holds_database = [](Failure failure) {
    failure.backup = BackupState::holds_database;
    return std::optional<Failure>(failure);
  };
  // A leftover of an earlier run that was stopped: under the lock, no other
  // run uses it, and only its name goes, whatever it names.
  platform::ignore(system.remove(backup_temporary_name));
  // An IT.BAK that is another name of the database already (a run stopped
  // before its rename leaves it so) is the backup. A rename between two names
  // of one file does nothing and leaves both.
  if (platform::same_file(system.identify_entry(backup_name), file)) {
    platform::Status flushed = system.flush_directory_of(backup_name);
    if (flushed.ok()) return std::nullopt;
    return holds_database(Failure::of_call(Step::flush_directory_of, backup_name, flushed));
  }

  platform::Status linked = system.link(database, backup_temporary_name);
  platform::OwnedFile copy(system, platform::no_handle);
  if (linked.error == platform::Error::unsupported) {
    NewBackup copied = copy_backup(system, database);
    if (copied.failure) return as_it_was(*copied.failure);
    copy = platform::OwnedFile(system, copied.copy);
  } else if (!linked.ok()) {
    // Another drive, or the database gone.
    return as_it_was(Failure::of_call(Step::link, database, linked));
  }
  // Where there are no hard links (FAT), the old IT.BAK's clusters are freed
  // when its last reference goes, while the entry on the disk may still name
  // them until the directory is flushed: held open, they stay its own until
  // the new IT.BAK is on the disk. Windows renames over no open file.
  platform::OwnedFile old_backup(system, platform::no_handle);
  if (copy.get() != platform::no_handle && system.replaces_open_files()) {
    platform::Opened held = system.open_read(backup_name);
    if (held.ok()) {
      old_backup = platform::OwnedFile(system, held.handle);
    } else if (held.status.error != platform::Error::not_found) {
      platform::ignore(copy.close());
      platform::ignore(system.remove(backup_temporary_name));
      return as_it_was(Failure::of_call(Step::open, backup_name, held.status));
    }
  }
  // The new backup is on stable storage under its own name before it takes
  // IT.BAK's; a copy is renamed through its handle (on Windows the one that
  // can while it is open).
  std::optional<Failure> failure;
  if (platform::Status flushed = system.flush_directory_of(backup_temporary_name); !flushed.ok()) {
    failure = Failure::of_call(Step::flush_directory_of, backup_temporary_name, flushed);
  } else if (platform::Status renamed = copy.get() != platform::no_handle
                                            ? system.rename_open_file(copy.get(), backup_temporary_name, backup_name)
                                            : system.rename_replace(backup_temporary_name, backup_name);
             !renamed.ok()) {
    failure = Failure::of_call(Step::replace, backup_name, renamed);
  }
  if (failure) {
    // IT.BAK is as it was; the new backup's name goes.
    platform::ignore(copy.close());
    platform::ignore(system.remove(backup_temporary_name));
    return as_it_was(*failure);
  }
  // On FAT only a flush of the copy under its new name puts its size and
  // first cluster into the entry IT.BAK; a close that fails may have lost it.
  if (copy.get() != platform::no_handle) {
    const platform::Status flushed = system.flush_after_rename(copy.get());
    const platform::Status closed = copy.close();
    if (!flushed.ok()) return holds_database(Failure::of_call(Step::flush, backup_name, flushed));
    if (!closed.ok()) return holds_database(Failure::of_call(Step::close, backup_name, closed));
  }
  platform::Status flushed = system.flush_directory_of(backup_name);
  if (flushed.ok()) return std::nullopt;
  return holds_database(Failure::of_call(Step::flush_directory_of, backup_name, flushed));
}

// Whether the name IT.$$$ still names the file that this run holds open and
// wrote, with no other name. Another program may have removed it, put
// another file in its place or given it a second name meanwhile: then the
// file under that name is not this run's, or not this run's alone.
bool names_the_work_file(platform::System& system, platform::Handle temporary, platform::FileIdentity* held) {
  platform::FileIdentity open = system.identify_open(temporary);
  platform::FileIdentity named = system.identify_entry(temporary_name);
  if (held != nullptr) *held = open;
  return platform::same_file(open, named) && open.links == 1 && named.links == 1;
}

}  // namespace

ReplaceResult replace_database(platform::System& system, const std::string& database_path, platform::Handle temporary) {
  auto not_done = [](Failure failure, BackupState backup) {
    failure.backup = backup;
    return ReplaceResult{Replacement::not_done, failure};
  };
  auto not_durable = [](Step step, const std::string& path, const platform::Status& status) {
    Failure failure = Failure::of_call(step, path, status);
    failure.backup = BackupState::holds_old_database;
    return ReplaceResult{Replacement::not_durable, failure};
  };
  // Through a symbolic link, the database is the file the link finally names.
  // One that cannot be followed is not replaced: the rename would put the
  // new database in the link's place, and leave the file it names as it was.
  platform::ResolvedPath resolved = system.final_path(database_path);
  if (!resolved.ok()) {
    return not_done(Failure::of_call(Step::resolve, database_path, resolved.status), BackupState::as_it_was);
  }
  const std::string& database = resolved.path;

  // Before the backup changes: the work file is still this run's, and the
  // rename over the database can be made (the same drive), so that a run
  // that cannot replace the database leaves IT.BAK as it was.
  platform::FileIdentity held;
  if (!names_the_work_file(system, temporary, &held)) {
    return not_done(Failure::found(Step::check, temporary_name, Cause::work_file_changed), BackupState::as_it_was);
  }
  platform::FileIdentity file = system.identify(database);
  if (!file.exists) {
    return not_done(Failure::found(Step::check, database, Cause::database_gone), BackupState::as_it_was);
  }
  if (file.device != held.device) {
    return not_done(Failure::found(Step::check, database, Cause::other_filesystem), BackupState::as_it_was);
  }

  // The backup is on stable storage before the database changes: where that
  // cannot be made sure of, the database is not changed at all.
  if (std::optional<Failure> failure = make_backup(system, database, file)) {
    // A backup that took IT.BAK's name before the failure leaves IT.BAK
    // holding the unchanged database.
    return {failure->backup == BackupState::holds_database ? Replacement::not_done_after_backup : Replacement::not_done,
            failure};
  }

  // The file renamed over the database is the one this run wrote.
  if (!names_the_work_file(system, temporary, nullptr)) {
    ReplaceResult result =
        not_done(Failure::found(Step::check, temporary_name, Cause::work_file_changed), BackupState::holds_database);
    result.replacement = Replacement::not_done_after_backup;
    return result;
  }
  if (platform::Status renamed = system.rename_open_file(temporary, temporary_name, database); !renamed.ok()) {
    ReplaceResult result = not_done(Failure::of_call(Step::replace, database, renamed), BackupState::holds_database);
    result.replacement = Replacement::not_done_after_backup;
    return result;
  }
  // The file under its new name, then the directories: on FAT only a flush
  // of the file itself puts its size and first cluster into the entry that
  // now names it (where an inode holds them, that flush has nothing to do).
  // The rename cannot be undone, and a failure is told. When the file could
  // not be flushed under its new name, its directory is not flushed either:
  // on FAT that would put an entry on the disk that does not yet hold the
  // file's size, and the database would read as empty after a power loss;
  // left as it is, the entry on the disk still names the old database.
  if (platform::Status flushed = system.flush_after_rename(temporary); !flushed.ok()) {
    return not_durable(Step::flush, database, flushed);
  }
  const platform::Status flushed = system.flush_directory_of(database);
  // The rename took IT.$$$ out of the current directory as well: that
  // directory is flushed whatever became of the other.
  const platform::Status left =
      platform::in_current_directory(database) ? platform::Status{} : system.flush_directory_of(temporary_name);
  if (!flushed.ok()) return not_durable(Step::flush_directory_of, database, flushed);
  if (!left.ok()) return not_durable(Step::flush_directory_of, temporary_name, left);
  return {Replacement::done, std::nullopt};
}

ReplaceResult install_work_file(platform::System& system, const std::string& database_path,
                                platform::OwnedFile& temporary, platform::OwnedFile& database) {
  // On FAT the old database's clusters are freed when its last reference
  // goes: held until the new database is on the disk under its name, they
  // are never freed while the entry on the disk still points to them. Where
  // an open file cannot be renamed over (Windows), it is closed first.
  if (!system.replaces_open_files()) platform::ignore(database.close());
  ReplaceResult replaced = replace_database(system, database_path, temporary.get());
  // Closing ends the lock. Everything was flushed, but a close may still
  // report a write that failed late (network filesystems do): the new
  // database it named is then not known to be whole on the disk.
  platform::Status closed = temporary.close();
  platform::ignore(database.close());
  if (replaced.replacement == Replacement::done && !closed.ok()) {
    replaced.replacement = Replacement::not_durable;
    replaced.failure = Failure::of_call(Step::close, database_path, closed);
    replaced.failure->backup = BackupState::holds_old_database;
  }
  return replaced;
}

}  // namespace kepsync
