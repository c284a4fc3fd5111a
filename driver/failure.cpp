/*
 * Builds the one line on standard error that tells the user why a run failed, and prints it.
 * failure_line starts with the program's name, adds the step and path when there is a step, then
 * the text from cause, then the advice from hint and the state of IT.BAK. The helpers only read
 * the Failure; the system is asked for the condition and the wording of a failed call. report
 * prints the finished line.
 */
#include "driver/failure.h"

namespace kepsync {

namespace {

// Where a user can act: what to do, or nothing.
std::string hint(platform::System& system, const Failure& failure) {
  // The status is classified only for Cause::call; the other causes, except other_filesystem
  // below, go on to the second switch for their advice.
  platform::Condition condition =
      failure.cause == Cause::call ? system.condition(failure.status) : platform::Condition::other;
  // This cause needs no failed call, yet it gets the same advice as a call that failed with that
  // condition.
  if (failure.cause == Cause::other_filesystem) condition = platform::Condition::other_filesystem;
  switch (condition) {
    case platform::Condition::other_filesystem:
      return "run it from the database's folder (or give IT.BAK's folder as the current one)";
    case platform::Condition::disk_full:
      return "the disk is full: free some space and run kepsync again";
    case platform::Condition::quota_exceeded:
      return "the disk quota is used up: free some space and run kepsync again";
    case platform::Condition::file_too_large:
      return "the file would be larger than the system allows here (a file size limit)";
    case platform::Condition::other:
      break;
  }
  switch (failure.cause) {
    case Cause::call:
      // Reached only when the condition gave no advice, so a full disk while replacing IT.BAK is
      // told as a full disk. The step is matched by its text: rewording the step's name would lose
      // this advice.
      if (failure.step == "replace" && failure.path == "IT.BAK") {
        return "IT.BAK cannot be replaced: move it away, or make it and its folder writable, and run kepsync again";
      }
      return "";
    case Cause::lock_held:
      return "let it finish, then run kepsync again";
    case Cause::no_signature:
      return "the satellite file goes first, the orbit database second";
    case Cause::same_file:
      return "give each file its own path, away from the work files IT.$$$, IT.BK$ and IT.BAK";
    case Cause::work_file_changed:
      return "let the other program finish, then run kepsync again";
    case Cause::no_memory:
    case Cause::too_many_satellites:
    case Cause::other_filesystem:
    case Cause::database_gone:
      return "";
  }
  return "";
}

std::string cause(platform::System& system, const Failure& failure) {
  switch (failure.cause) {
    case Cause::call:
      // A call that failed without saying why, such as a write that took
      // fewer bytes than it was given and no error.
      if (failure.status.system_code == 0) return "the system gave no reason";
      return system.error_text(failure.status);
    case Cause::no_memory:
      return "not enough memory";
    case Cause::too_many_satellites:
      // The limit stands in the text as digits and has to change along with the limit itself.
      return "more than 198 satellites, the most an orbit database run takes";
    case Cause::no_signature:
      return "it does not begin with the orbit database's signature 0.85b";
    case Cause::same_file:
      return "the same file as '" + failure.other + "'";
    case Cause::lock_held:
      return "another run holds the lock on the current directory";
    case Cause::other_filesystem:
      return "it lies on another filesystem than the current directory";
    case Cause::work_file_changed:
      return "it no longer names the file this run wrote, or not alone (another program removed, replaced or "
             "linked it)";
    case Cause::database_gone:
      return "it no longer exists";
  }
  return "";
}

std::string backup_state(BackupState backup) {
  switch (backup) {
    case BackupState::not_told:
      return "";
    case BackupState::as_it_was:
      return "IT.BAK is left as it was";
    case BackupState::holds_database:
      return "IT.BAK now holds the database as it is";
    case BackupState::holds_old_database:
      return "IT.BAK holds the old database";
  }
  return "";
}

}  // namespace

std::string failure_line(platform::System& system, const Failure& failure) {
  std::string line = "kepsync: ";
  if (!failure.step.empty()) line += failure.step + " '" + failure.path + "': ";
  line += cause(system, failure);
  // Empty parts are skipped, so no separator is left dangling: an empty step, no_memory and
  // not_told give just "kepsync: not enough memory".
  for (const std::string& more : {hint(system, failure), backup_state(failure.backup)}) {
    if (!more.empty()) line += "; " + more;
  }
  return line + "\n";
}

void report(platform::System& system, const Failure& failure) { system.print_error(failure_line(system, failure)); }

}  // namespace kepsync
