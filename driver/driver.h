// The program's control flow: the clock, the opening lines, the command line,
// the date and time, the loading of the satellites and the database stage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace kepsync {

// The status value of a run.
enum class RunStatus : std::int16_t {
  success = 0,        // the database replaced, or nothing to do
  failure = 1,        // a message says what failed; the database is as it was, or replaced
                      // but not yet on stable storage
  not_replaced = -1,  // the new database is complete in IT.$$$ but did not take the name
};

// Runs the program with its arguments (the program's own name first). Memory
// that runs out anywhere ends the run with a message on standard error and
// status 1; no exception leaves it.
RunStatus run_kepsync(platform::System& system, const std::vector<std::string>& arguments);

// Runs kepsync-undo with its arguments (the program's own name first): the
// database and IT.BAK change places. success once swapped, not_replaced as
// for a run, failure for a refusal (the files as they were) or a swap not yet
// on stable storage.
RunStatus run_kepsync_undo(platform::System& system, const std::vector<std::string>& arguments);

// The exit status that the operating system reports for a status value: its
// low 8 bits, so that -1 is seen as 255 on every platform.
int exit_status(RunStatus status);

// The exit status of a program run from its entry point, which gathers the
// arguments inside it: no exception leaves it. Memory that runs out (the
// arguments' own copies included) ends it with a message on standard error,
// anything else unforeseen with "internal error", both as a failure.
int guarded_exit_status(platform::System& system, const std::function<RunStatus()>& program);

}  // namespace kepsync
