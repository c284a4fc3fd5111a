/*
 * Turns a Failure into the one line for standard error. failure_line asks cause for the reason,
 * appends the hint and the state of the backup where there is text for them, and puts the step and
 * path in front. The system is consulted only about failed calls, for their error text and the
 * kind of condition; other causes have fixed wording. An empty string from a helper means that
 * there is nothing to add.
 */
#include "failure/failure.h"

#include "messages/catalogue.h"

namespace kepsync {

namespace {

// Where a user can act: what to do, or nothing.
std::string hint(platform::System& system, const Failure& failure) {
  // Only a failed call carries a status worth classifying, so the other causes start out as
  // Condition::other.
  platform::Condition condition =
      failure.cause == Cause::call ? system.condition(failure.status) : platform::Condition::other;
  // The run can find the other filesystem itself or learn of it from a failed call; mapping the
  // first onto the condition gives both the same hint.
  if (failure.cause == Cause::other_filesystem) condition = platform::Condition::other_filesystem;
  // The condition goes before the cause: a full disk while IT.BAK is replaced gives the disk hint,
  // and the backup hint below is reached only for Condition::other.
  switch (condition) {
    case platform::Condition::other_filesystem:
      return messages::hint::other_filesystem();
    case platform::Condition::disk_full:
      return messages::hint::disk_full();
    case platform::Condition::quota_exceeded:
      return messages::hint::quota_exceeded();
    case platform::Condition::file_too_large:
      return messages::hint::file_too_large();
    case platform::Condition::other:
      break;
  }
  switch (failure.cause) {
    case Cause::call:
      if (failure.step == Step::replace && failure.path == "IT.BAK") return messages::hint::backup_not_replaced();
      return "";
    case Cause::lock_held:
      return messages::hint::lock_held();
    case Cause::no_signature:
      return messages::hint::no_signature();
    case Cause::same_file:
      return messages::hint::same_file();
    case Cause::work_file_changed:
      return messages::hint::work_file_changed();
    case Cause::no_memory:
    case Cause::too_many_satellites:
    case Cause::other_filesystem:
    case Cause::database_gone:
      return "";
  }
  // The switch has no default, so that a compiler can warn of an enumerator without a case; this
  // return serves only values outside the enumeration.
  return "";
}

// Gives the main text of the line, so each cause has wording here, even those for which hint
// returns nothing.
std::string cause(platform::System& system, const Failure& failure) {
  switch (failure.cause) {
    case Cause::call:
      // A call that failed without saying why, such as a write that took
      // fewer bytes than it was given and no error.
      if (failure.status.system_code == 0) return messages::cause::no_reason();
      return system.error_text(failure.status);
    case Cause::no_memory:
      return messages::cause::no_memory();
    case Cause::too_many_satellites:
      return messages::cause::too_many_satellites();
    case Cause::no_signature:
      return messages::cause::no_signature();
    case Cause::same_file:
      return messages::cause::same_file(failure.other);
    case Cause::lock_held:
      return messages::cause::lock_held();
    case Cause::other_filesystem:
      return messages::cause::other_filesystem();
    case Cause::work_file_changed:
      return messages::cause::work_file_changed();
    case Cause::database_gone:
      return messages::cause::database_gone();
  }
  return "";
}

std::string step_word(Step step) {
  switch (step) {
    case Step::none:
      return "";
    case Step::check:
      return messages::step::check();
    case Step::load:
      return messages::step::load();
    case Step::lock:
      return messages::step::lock();
    case Step::create:
      return messages::step::create();
    case Step::open:
      return messages::step::open();
    case Step::read:
      return messages::step::read();
    case Step::write:
      return messages::step::write();
    case Step::flush:
      return messages::step::flush();
    case Step::flush_directory_of:
      return messages::step::flush_directory_of();
    case Step::link:
      return messages::step::link();
    case Step::replace:
      return messages::step::replace();
    case Step::resolve:
      return messages::step::resolve();
    case Step::close:
      return messages::step::close();
  }
  return "";
}

// not_told yields an empty text, which keeps IT.BAK out of the line when the run failed before
// touching it.
std::string backup_state(BackupState backup) {
  switch (backup) {
    case BackupState::not_told:
      return "";
    case BackupState::as_it_was:
      return messages::backup::as_it_was();
    case BackupState::holds_database:
      return messages::backup::holds_database();
    case BackupState::holds_old_database:
      return messages::backup::holds_old_database();
  }
  return "";
}

}  // namespace

std::string failure_line(platform::System& system, const Failure& failure) {
  std::string what = cause(system, failure);
  // The order is fixed: the reason, then what the user can do, then what became of the backup. A
  // failure with neither addition keeps the bare reason.
  for (const std::string& more : {hint(system, failure), backup_state(failure.backup)}) {
    if (!more.empty()) what += messages::cause_addition(more);
  }
  // Without a step there is no path to show either, so failure.path is ignored here.
  if (failure.step == Step::none) return messages::cause_line_alone(what);
  return messages::cause_line(step_word(failure.step), failure.path, what);
}

void report(platform::System& system, const Failure& failure) { system.print_error(failure_line(system, failure)); }

}  // namespace kepsync
