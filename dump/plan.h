// kepsync-dump --plan: what "kepsync SATEL.DAT IT.ORB" run in the current
// directory would do now. It runs the program itself (run_kepsync) on a
// system that reads the real files and writes nothing, and reports what that
// run did; it never restates the merge rules. Nothing on disk is changed.
//
// Where each part lives:
//   plan_facts.cpp     the file-system facts that decide the run, read
//                      without changing anything: each "checked:" and "not
//                      checked:" line (read_plan_input)
//   plan_system.*      the system the run goes on, and the two runs
//   plan_checks.*      the warnings about the files' contents: lengths,
//                      elements, duplicate catalog numbers, older epochs, the
//                      arguments swapped
//   plan.cpp           the plan made of the runs, its exit status, the command
//   plan_render.cpp    the plan as text and as JSON
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dump/exit_status.h"
#include "dump/records.h"
#include "platform/system.h"

namespace kepsync::dump {

// A name that the run may touch, as the real file system holds it now. Its
// bytes stay there: the plan's run reads them through the system the plan
// was made of.
struct PlanEntry {
  std::string path;
  bool directory = false;
  bool readable = false;          // a file kepsync can read
  int file = -1;                  // entries with the same number are one file
  std::uint64_t other_links = 0;  // further names of the file, elsewhere
  bool special = false;           // a work file's name held by no regular file (a FIFO, a device)
  bool unread = false;            // an input the plan may not read (a FIFO, a pipe, a terminal)
  std::uint64_t size = 0;         // the bytes kepsync reads of it
  // A device, of which the plan reads no more than the run reads before it
  // stops: nothing when the file ends.
  std::optional<std::uint64_t> limit;
};

// The files and the facts of the file system that the run depends on.
struct PlanInput {
  std::string satellite_path;
  std::string database_path;
  std::vector<PlanEntry> entries;                 // the satellite file, the database, IT.$$$, IT.BAK
  std::string database_target;                    // the file a database path that is a symbolic link names
  bool database_on_other_drive = false;           // another filesystem than the current directory
  bool temporary_locked = false;                  // another run holds the lock on IT.$$$
  bool hard_links = true;                         // false on FAT and exFAT
  bool database_unresolved = false;               // a symbolic link whose file's full name cannot be told
  std::set<std::string> unwritable_directories;   // as the directory part of a path: "" is the current one
  std::set<std::string> append_only_directories;  // entries are made there, none removed or renamed
  std::set<std::string> undeletable;              // names whose entry cannot be removed or replaced
  std::set<std::string> unopenable;               // inputs that are there but cannot be opened
  std::set<std::string> unlinkable;               // files no hard link is made of (immutable, append-only)
  // Files of another user, and the sticky directories not this user's where
  // a new name of such a file cannot be removed or renamed either.
  std::set<std::string> foreign_files;
  std::set<std::string> sticky_directories;
  // (input path, work file name): the input names that entry of the current
  // directory, as the run's own check finds it.
  std::set<std::pair<std::string, std::string>> named_entries;
  std::vector<std::string> checked;    // facts checked read-only, in words
  std::vector<std::string> unchecked;  // facts that decide the outcome and could not be checked
  std::vector<std::string> assumed;    // what every plan takes for granted
};

struct PlanRefresh {
  std::size_t record = 0;
  int satellite = 0;
  std::int32_t catalog = 0;
  std::string record_name;
  std::string satellite_name;
  double epoch_before = 0;
  double epoch_after = 0;
  std::int16_t epoch_year = 0;  // the satellite's, as its file holds it
};

struct PlanFill {
  std::size_t record = 0;
  int satellite = 0;
  std::int32_t catalog = 0;
  std::string satellite_name;
  std::optional<std::string> overwrites;  // the name the free record had
  double epoch = 0;                       // the record's epoch after
  std::int16_t epoch_year = 0;            // the satellite's, as its file holds it
};

struct PlanNotApplied {
  int satellite = 0;
  std::string name;
  std::int32_t catalog = 0;
  std::string why;  // "no_record", "marked_used", or "no_update" when the run merges nothing
};

struct PlanWarning {
  std::string kind;
  std::optional<std::size_t> record;
  std::optional<int> satellite;
  std::string text;
};

struct Plan {
  std::string satellite_path;
  std::string database_path;
  std::string database_file;           // the file that takes the new database
  int status = 0;                      // the exit status of the run, 0 to 255
  std::optional<std::string> message;  // as the program prints it, line feeds included
  std::vector<std::string> created, replaced, deleted;
  std::vector<PlanRefresh> refreshed;  // one per satellite applied to an occupied record
  std::vector<PlanFill> filled;
  std::vector<PlanNotApplied> not_applied;
  std::vector<PlanWarning> warnings;
  // The satellite file is an orbit database: the arguments are given the
  // wrong way round, and the one warning says so, with no satellite's line.
  bool swapped = false;
  std::size_t records = 0;    // records of the database as kepsync reads them
  std::size_t unchanged = 0;  // records to which nothing is applied
  std::vector<std::string> checked, unchecked, assumed;
  std::string output;  // everything the run prints after the date and time line
};

// Runs the program on the input's files, which source reads, and tells what
// it did. Nothing, with the reason in trouble, when the run cannot be
// accounted for.
std::optional<Plan> make_plan(platform::System& source, const PlanInput& input, std::string& trouble);

// Reads what the current directory holds of the two files, IT.$$$ and IT.BAK,
// and the facts of the file system, without changing anything.
PlanInput read_plan_input(const std::string& satellite_path, const std::string& database_path);
// The same, of the given system.
PlanInput read_plan_input(platform::System& system, const std::string& satellite_path,
                          const std::string& database_path);

// What the plan says of the run: clean, warned or no good (never trouble).
PlanExit plan_exit_status(const Plan& plan);

std::string plan_text(const Plan& plan);
nlohmann::json plan_json(const Plan& plan);
// The document of a plan that could not be made.
nlohmann::json plan_error_json(const std::string& satellite_path, const std::string& database_path,
                               const std::string& trouble);

// The command; trouble when no plan can be made (a message on err).
PlanExit run_plan(const std::string& satellite_path, const std::string& database_path, bool json, std::ostream& out,
                  std::ostream& err);

}  // namespace kepsync::dump
