// Why a run failed, as a value that travels up to the driver: the step that
// failed, the path it was taken on and the cause. Standard output says what
// failed in the program's own words; the driver adds this one line on
// standard error, "kepsync: STEP 'PATH': CAUSE", with a hint where the user
// can do something about it and, where the backup was at stake, what became
// of IT.BAK.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace kepsync {

// What the cause is: a call that failed, in the system's own words, or a
// condition the program found itself.
enum class Cause : std::uint8_t {
  call,                 // the call failed; status holds the system's code
  no_memory,            // memory ran out
  too_many_satellites,  // the satellite file holds more than the table does
  no_signature,         // the file does not begin with the orbit database's signature
  same_file,            // path and other name the same file, or the same entry
  lock_held,            // another run holds the current directory's lock
  other_filesystem,     // the database lies on another filesystem than the current directory
  work_file_changed,    // the name IT.$$$ no longer names the file this run wrote, alone
  database_gone,        // the database no longer exists
};

// What became of IT.BAK, where a run failed while it was at stake.
enum class BackupState : std::uint8_t {
  not_told,            // never touched: the run failed before the backup
  as_it_was,           // the run replaced nothing, and IT.BAK is as it was
  holds_database,      // the run replaced nothing, but IT.BAK was replaced by the database as it is
  holds_old_database,  // the database was replaced, and IT.BAK holds the old one
};

// The step that failed; its word begins the cause line.
enum class Step : std::uint8_t {
  none,  // the line names no step (memory ran out outside any step)
  check,
  load,
  lock,
  create,
  open,
  read,
  write,
  flush,
  flush_directory_of,
  link,
  replace,
  resolve,
  close,
};

struct Failure {
  Step step = Step::none;   // the call, such as open or write
  std::string path;         // the path it was made on
  platform::Status status;  // of the call that failed (Cause::call)
  Cause cause = Cause::call;
  std::string other;  // Cause::same_file: the other name
  BackupState backup = BackupState::not_told;

  static Failure of_call(Step step, std::string path, const platform::Status& status) {
    return {step, std::move(path), status, Cause::call, {}, BackupState::not_told};
  }
  static Failure found(Step step, std::string path, Cause cause) {
    Failure failure = of_call(step, std::move(path), {});
    failure.cause = cause;
    return failure;
  }
};

// The line on standard error for the failure, with its line feed: "kepsync:
// write 'IT.$$$': No space left on device; the disk is full: free some space
// and run kepsync again".
std::string failure_line(platform::System& system, const Failure& failure);

// Writes that line to standard error.
void report(platform::System& system, const Failure& failure);

}  // namespace kepsync
