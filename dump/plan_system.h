// The plan's runs: kepsync's own run_kepsync on a system that reads the real
// files read-only and keeps, of what the run writes, only what a plan tells.
//
// The names the run touches (the two files, IT.$$$, IT.BAK, IT.BK$) live in
// an in-memory system that holds no bytes: it answers for the links, the
// renames, the removals, the locks and the identities of the files, as the
// run asks for them. Every read of a file that was there before the run goes
// to the same file on the real system, opened for reading only; every write
// goes nowhere, but for the records that the plan reports. So the plan of a
// database of any size takes the memory of a few blocks.
//
// The run comes in two kinds. A marked run reads each satellite with its
// number in its file in place of its revolution number and epoch, and each
// record of the database with a revolution number no satellite has; the
// records it writes then tell which satellite was applied to each last, and
// its log lines which ones were applied before. A plain run reads the files
// as they are, and keeps the records asked for, as read and as written.
// None of the bytes the marks change takes part in any decision of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dump/plan.h"
#include "orbit_db/apply_satellite.h"
#include "platform/system.h"

namespace kepsync::dump {

// The marks of a marked run: a satellite's revolution number (copied byte for
// byte into the record it is applied to) and its epoch day (printed in its
// log line) become its number in the file, its epoch year 0; a record's
// revolution number becomes unmarked.
inline constexpr std::size_t satellite_mark = satel::revolution;  // the revolution number of a satellite
inline constexpr std::size_t record_mark = orb::revolution;       // the revolution number of an orbit record
inline constexpr std::size_t mark_size = satel_field_width(satellite_mark);
inline constexpr std::uint32_t unmarked = 0xFFFFFFFFU;

struct RunRequest {
  bool marked = false;
  // A plain run: the records whose bytes are kept, in ascending order. A
  // marked run keeps every record it writes with a mark.
  std::vector<std::size_t> kept;
  // What stands for a satellite file that the plan may not read.
  std::optional<FileBytes> stand_in;
};

// What a run on the plan's system did.
struct SimulatedRun {
  int status = 0;
  std::string output;  // everything printed after the date and time line
  std::vector<std::string> created, replaced, deleted;
  bool new_database = false;  // the merge pass wrote a database of at least its header
  std::size_t records = 0;    // the records of that database
  // The records kept: as the run read them from the database (a short last
  // record holds zeros beyond its bytes), and as it wrote them.
  std::map<std::size_t, FileBytes> old_records;
  std::map<std::size_t, FileBytes> new_records;
  // A marked run wrote more records with a mark than satellites were applied.
  bool too_many_marked = false;
};

// Runs kepsync on the input's files, which source reads.
SimulatedRun simulate_run(platform::System& source, const PlanInput& input, const RunRequest& request);

// Where the database's file lies: the file a symbolic link names, or the path.
std::string database_file(const PlanInput& input);

}  // namespace kepsync::dump
