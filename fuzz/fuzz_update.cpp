// The whole run in memory, on arbitrary bytes split into a satellite file and
// an orbit database (see update_case.h). A run without fault is checked
// against the file formats and the merge rules. A second run, with the fault
// and the power loss that the input chooses, must end with the database path
// holding the old database or that new one in full, and say which. The plan
// of kepsync-dump, made for the same files, must agree with the run without
// fault: the same status, the same satellites applied to each record, and the
// same satellites left out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "dump/plan.h"
#include "fuzz/expected.h"
#include "fuzz/update_case.h"
#include "messages/catalogue.h"
#include "orbit_db/log_line.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "platform/memory_system.h"
#include "satellite/satellite_table.h"
#include "tests/fixtures.h"

using namespace kepsync;
using fuzz::require;
using fuzz::UpdateCase;
using platform::FileBytes;
using platform::FileImage;
using platform::MemorySystem;

namespace {

constexpr char temporary[] = "IT.$$$";
constexpr char backup[] = "IT.BAK";

// The messages that can end a run on this database.
struct Messages {
  explicit Messages(const std::string& db)
      : updating(messages::updating(db)),
        not_valuable(messages::not_an_orbit_database(db)),
        too_many(messages::too_many_satellites(db, satellite_table_slots)),
        not_durable(messages::replaced_not_durable(db)),
        endings{"",
                messages::file_not_found(fuzz::satellite_path),
                messages::satellites_not_read(fuzz::satellite_path),
                messages::work_file_not_created(temporary),
                messages::file_not_found(db),
                not_valuable,
                messages::database_not_read(db),
                messages::work_file_not_written(temporary, db),
                not_durable,
                messages::not_replaced(db, temporary)} {}
  std::string updating;
  std::string not_valuable;
  std::string too_many;
  std::string not_durable;
  std::vector<std::string> endings;
};

bool same_range(const OrbRecord& a, const OrbRecord& b, std::size_t from, std::size_t to) {
  return std::memcmp(&a.bytes[from], &b.bytes[from], to - from) == 0;
}

// Whether width bytes of the record at offset are those of the satellite at source.
bool copied(const OrbRecord& record, std::size_t offset, const SatelRecord& satellite, std::size_t source,
            std::size_t width) {
  return std::memcmp(&record.bytes[offset], &satellite.bytes[source], width) == 0;
}

// A text written into a free record: its bytes, then (where the text says
// so) a NUL; every later byte of the field as it was.
void check_filled_text(const OrbRecord& input, const OrbRecord& output, std::size_t field, const std::string& text,
                       bool nul_required) {
  require(std::memcmp(&output.bytes[field], text.data(), text.size()) == 0,
          "a filled record holds the satellite's text");
  std::uint8_t after = output.bytes[field + text.size()];
  require(after == 0 || (!nul_required && after == input.bytes[field + text.size()]),
          "a filled text ends where it should");
  require(same_range(output, input, field + text.size() + 1, field + orb::text_size),
          "the bytes behind a filled text keep their values");
}

// Checks the new database that a run without fault made from the old one,
// record by record, and returns the log lines that the run must have printed.
// Gives the slots applied to each record in applications.
std::string check_new_database(const FileBytes& old, std::vector<SatelRecord> satellites, const FileBytes& updated,
                               std::vector<std::vector<std::size_t>>& applications) {
  std::size_t records = 0;
  if (old.size() >= orb_header_size) {
    std::size_t body = old.size() - orb_header_size;
    records = body / orb_record_size + (body % orb_record_size >= orb_shortest_partial_record ? 1 : 0);
  }
  require(updated.size() == orb_header_size + orb_record_size * records,
          "the new database holds a header and every record accepted");
  for (std::size_t i = 0; i < orb_header_size; ++i) {
    require(updated[i] == (i < old.size() ? old[i] : 0), "the header is copied, and zero where the old database ended");
  }

  std::string log;
  OrbRecord previous;  // a short last record keeps the bytes of the record before it
  for (std::size_t r = 0; r < records; ++r) {
    std::size_t at = orb_header_size + r * orb_record_size;
    OrbRecord input = previous;
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(at), std::min(orb_record_size, old.size() - at),
                input.bytes.begin());
    OrbRecord output;
    std::copy_n(updated.begin() + static_cast<std::ptrdiff_t>(at), orb_record_size, output.bytes.begin());
    previous = output;

    std::int32_t catalog = catalog_value(input);
    bool occupied = input.bytes[orb::name] != 0 && catalog != 0;
    std::vector<std::size_t> applied;
    for (std::size_t slot = 0; slot < satellites.size(); ++slot) {
      if (occupied ? satellites[slot].catalog_number() == catalog : !satellites[slot].used()) {
        applied.push_back(slot);
        if (!occupied) break;
      }
    }
    applications.push_back(applied);
    if (applied.empty()) {
      require(output.bytes == input.bytes, "a record to which nothing is applied is unchanged");
      continue;
    }

    require(same_range(output, input, orb::bytes_124_127, orb::revolution) &&
                same_range(output, input, orb::bytes_132_133, orb_record_size),
            "the bytes that no satellite sets are carried");
    if (occupied) {
      require(same_range(output, input, orb::name, orb::epoch), "an occupied record keeps its texts");
    } else {
      const SatelRecord& satellite = satellites[applied.front()];
      std::string name(satellite.name());
      std::string upper = name;
      for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      check_filled_text(input, output, orb::name, name, false);
      check_filled_text(input, output, orb::catalog_text, std::to_string(satellite.catalog_number()), true);
      check_filled_text(input, output, orb::upper_name, upper, false);
    }

    const SatelRecord& last = satellites[applied.back()];
    require(copied(output, orb::mean_motion, last, satel::mean_motion, 8) &&
                copied(output, orb::eccentricity, last, satel::eccentricity, 8) &&
                copied(output, orb::revolution, last, satel::revolution, 4),
            "the plain copies come from the satellite applied last");
    bool float_set = std::any_of(applied.begin(), applied.end(), [&](std::size_t slot) {
      double source = satellites[slot].f64_at(satel::drag);
      return source != 0.0 && !std::isnan(source);
    });
    if (!float_set) {
      require(same_range(output, input, orb::drag, orb::decay), "a zero or NaN source leaves bytes 116-119");
    }

    std::string_view name = field_text(&output.bytes[orb::name], orb::text_size);
    std::string_view catalog_text = field_text(&output.bytes[orb::catalog_text], orb::text_size);
    for (std::size_t slot : applied) {
      log += format_log_line(name, catalog_text, satellites[slot].epoch_year(), satellites[slot].epoch_day());
      satellites[slot].set_used_mark(-1);
    }
  }
  return log;
}

// The plan for the case's files, as kepsync-dump makes it for a directory
// that holds them.
std::optional<dump::Plan> plan_for(const UpdateCase& c) {
  dump::PlanInput input;
  input.satellite_path = fuzz::satellite_path;
  input.database_path = c.database_path();
  input.hard_links = c.hard_links();
  input.entries.push_back({fuzz::satellite_path, false, true, 0, 0, false, false, c.satellites.size(), std::nullopt});
  input.entries.push_back({c.database_path(), false, true, 1, 0, false, false, c.database.size(), std::nullopt});
  if (c.has_old_backup())
    input.entries.push_back({backup, false, true, 2, 0, false, false, fuzz::old_backup.size(), std::nullopt});
  // The plan's run reads the files where the case's system holds them.
  MemorySystem files = c.system();
  std::string trouble;
  std::optional<dump::Plan> plan = dump::make_plan(files, input, trouble);
  require(plan.has_value(), "the plan accounts for every run");
  return plan;
}

// The plan agrees with the run: its status, and which satellites went into
// which record (applications empty when the run merged nothing).
void check_plan(const UpdateCase& c, int status, std::size_t satellite_count,
                const std::vector<std::vector<std::size_t>>& applications) {
  std::optional<dump::Plan> plan = plan_for(c);
  require(plan->status == exit_status(static_cast<RunStatus>(status)), "the plan tells the run's status");
  // Files given the wrong way round are said first and alone: the plan then
  // lists no satellite, whatever the run would make of them.
  if (plan->swapped) {
    require(plan->refreshed.empty() && plan->filled.empty() && plan->not_applied.empty(),
            "the plan of swapped files lists no satellite");
    return;
  }
  std::vector<std::vector<std::size_t>> planned(applications.size());
  for (const dump::PlanRefresh& refresh : plan->refreshed) {
    require(refresh.record < planned.size(), "a refreshed record is one of the database");
    planned[refresh.record].push_back(static_cast<std::size_t>(refresh.satellite));
  }
  for (const dump::PlanFill& fill : plan->filled) {
    require(fill.record < planned.size() && planned[fill.record].empty(), "a filled record takes one satellite");
    planned[fill.record].push_back(static_cast<std::size_t>(fill.satellite));
  }
  require(planned == applications, "the plan applies the satellites the run applies, record by record");
  std::vector<bool> applied(satellite_count, false);
  for (const auto& slots : applications) {
    for (std::size_t slot : slots) applied[slot] = true;
  }
  std::vector<std::size_t> left_out;
  for (std::size_t slot = 0; slot < satellite_count; ++slot) {
    if (!applied[slot]) left_out.push_back(slot);
  }
  std::vector<std::size_t> planned_left_out;
  for (const dump::PlanNotApplied& n : plan->not_applied)
    planned_left_out.push_back(static_cast<std::size_t>(n.satellite));
  require(planned_left_out == left_out, "the plan leaves out the satellites that get no log line");
}

struct CleanRun {
  int status = 0;
  int calls = 0;
  std::string output;
  FileImage files;
  std::optional<FileBytes> updated;  // the new database, when the run makes one
  std::vector<std::string> trace;
};

CleanRun check_clean_run(const UpdateCase& c) {
  const std::string path = c.database_path();
  const Messages messages(path);
  MemorySystem system = c.system();
  FileImage before = system.files();
  testing::MemoryRun run = testing::run_in_memory(system, fuzz::satellite_path, path);
  CleanRun clean{run.status, system.calls(), run.output, system.files(), std::nullopt, system.trace()};
  std::vector<SatelRecord> satellites = fuzz::expected_satellites(c.satellites);

  if (satellites.empty()) {
    require(run.status == 0 && run.output.empty() && clean.files == before,
            "without a satellite the run ends with status 0 and changes nothing");
    check_plan(c, run.status, 0, {});
    return clean;
  }
  if (satellites.size() > static_cast<std::size_t>(satellite_table_slots)) {
    require(run.status == 1 && run.output == messages.too_many && clean.files == before,
            "a 199th satellite ends the run with status 1 before any change");
    check_plan(c, run.status, 0, {});
    return clean;
  }
  if (c.database.size() < orb_signature_size ||
      std::memcmp(c.database.data(), orb_signature, orb_signature_size) != 0) {
    FileImage expected = before;
    expected[temporary] = {};
    require(run.status == 1 && run.output == messages.not_valuable && clean.files == expected,
            "a wrong signature ends the run with status 1, leaving an empty work file");
    check_plan(c, run.status, satellites.size(), {});
    return clean;
  }

  require(run.status == 0, "a run without fault replaces the database");
  require(system.file(backup) == c.database, "the old database is kept as IT.BAK");
  require(!system.file(temporary) && clean.files.size() == 3, "no work file is left");
  clean.updated = system.file(path);
  require(clean.updated.has_value(), "the database path names the new database");
  std::vector<std::vector<std::size_t>> applications;
  std::string log = check_new_database(c.database, satellites, *clean.updated, applications);
  require(run.output == messages.updating + log, "a log line for each satellite applied, and nothing else");
  check_plan(c, run.status, satellites.size(), applications);
  return clean;
}

void check_faulted_run(const UpdateCase& c, const CleanRun& clean) {
  const std::string path = c.database_path();
  const Messages messages(path);
  MemorySystem system = c.system();
  int fault_call = c.fault_call % clean.calls + 1;
  std::size_t satellites = fuzz::expected_satellites(c.satellites).size();
  int memory_limit = satellites == 0 ? -1 : static_cast<int>(c.fault_call % satellites);
  switch (c.fault()) {
    case fuzz::Fault::none:
      break;
    case fuzz::Fault::error:
      system.fail_call(fault_call, MemorySystem::Fault::error);
      break;
    case fuzz::Fault::short_io:
      system.fail_call(fault_call, MemorySystem::Fault::short_io);
      break;
    case fuzz::Fault::unsupported:
      system.fail_call(fault_call, MemorySystem::Fault::unsupported);
      break;
    case fuzz::Fault::memory:
      system.limit_memory(memory_limit);
      break;
  }
  system.power_loss_after(c.power_loss_call % clean.calls + 1);
  testing::MemoryRun run = testing::run_in_memory(system, fuzz::satellite_path, path);

  if (c.fault() == fuzz::Fault::none) {
    require(run.status == clean.status && run.output == clean.output && system.files() == clean.files,
            "a run is repeatable");
  }
  require(run.status == 0 || run.status == 1 || run.status == -1, "the status is a documented one");
  require(system.file(fuzz::satellite_path) == c.satellites, "the satellite file never changes");

  // Whatever printed the log lines, they are those of the run without fault,
  // up to where this run stopped, and one message may close the output.
  std::vector<std::string> endings = messages.endings;
  endings.push_back(messages::no_memory_for_satellites(memory_limit, fuzz::satellite_path));
  bool output_known = std::any_of(endings.begin(), endings.end(), [&](const std::string& ending) {
    return run.output.ends_with(ending) &&
           clean.output.starts_with(std::string_view(run.output).substr(0, run.output.size() - ending.size()));
  });
  require(output_known, "every line printed is one of the run without fault, or a closing message");

  std::optional<FileBytes> database = system.file(path);
  bool old_there = database == c.database;
  bool new_there = clean.updated && database == clean.updated;
  require(old_there || new_there, "the database path holds the old or the new database in full");
  bool replaced = new_there && !old_there;
  std::optional<FileBytes> backup_before;
  if (c.has_old_backup()) backup_before = fuzz::old_backup;
  bool backup_unchanged = system.file(backup) == backup_before;

  // The call that the fault made fail: up to it, this run made the calls of
  // the run without fault. A flush, a directory flush or the close of a
  // written file that fails may have lost what the run wrote, so the status
  // tells it: before the rename the database is not replaced, after it the
  // run says that it was.
  std::string failed_call;
  bool flush_failed = false;
  if (c.fault() == fuzz::Fault::error) {
    const std::string& line = clean.trace[static_cast<std::size_t>(fault_call - 1)];
    failed_call = testing::call_name(line);
    flush_failed = failed_call == "flush" || failed_call == "flush_after_rename" ||
                   failed_call == "flush_directory_of" || line.ends_with("close written");
  }
  bool before_rename = std::any_of(clean.trace.begin() + fault_call, clean.trace.end(),
                                   [](const std::string& line) { return testing::is_final_rename(line); });
  // Whether the new backup took the name IT.BAK before the fault: until then
  // a run that does not replace the database leaves IT.BAK as it was.
  bool backup_renamed =
      c.fault() != fuzz::Fault::error && c.fault() != fuzz::Fault::short_io && c.fault() != fuzz::Fault::unsupported;
  for (int i = 0; !backup_renamed && i + 1 < fault_call && i < static_cast<int>(clean.trace.size()); ++i) {
    backup_renamed = clean.trace[static_cast<std::size_t>(i)].find(" IT.BK$ IT.BAK") != std::string::npos;
  }
  if (failed_call == "flush_directory_of" && before_rename) {
    require(run.status == -1, "a directory flush that fails before the rename ends the run as a failed replacement");
  }

  switch (run.status) {
    case 0:
      require(!flush_failed, "a failed flush, or close of a written file, never ends with status 0");
      if (replaced) {
        require(system.file(backup) == c.database && !system.file(temporary), "a replaced database is kept as IT.BAK");
      } else if (clean.updated && clean.updated != c.database) {
        require(run.output.ends_with(messages.endings[1]) || run.output.ends_with(messages.endings[4]),
                "status 0 without replacement only when an input does not exist");
        require(system.errors().empty(), "a missing input is no failure, and has no cause to tell");
        require(backup_unchanged, "IT.BAK stays when nothing is replaced");
      }
      break;
    case 1:
      if (run.output.ends_with(messages.not_durable)) {
        require(flush_failed && !before_rename,
                "the database is replaced with status 1 only when a flush or close after the rename failed");
        require(new_there && system.file(backup) == c.database && !system.file(temporary),
                "a database replaced with status 1 is the new one, and the old one is kept as IT.BAK");
      } else {
        require(old_there && backup_unchanged, "status 1 leaves the database and IT.BAK as they were");
        if (run.output.ends_with(messages.endings[1]) || run.output.ends_with(messages.endings[4])) {
          // The line names the step and the input; its cause follows.
          std::string told = messages::cause_line(
              messages::step::open(), run.output.ends_with(messages.endings[1]) ? fuzz::satellite_path : path, "");
          told.pop_back();
          require(system.errors().starts_with(told), "an input that cannot be opened tells why");
        }
      }
      break;
    case -1:
      require(old_there && system.file(temporary) == clean.updated && run.output.ends_with(messages.endings.back()),
              "status -1 leaves the old database and the new one in IT.$$$");
      require(backup_unchanged || (backup_renamed && system.file(backup) == c.database),
              "IT.BAK is the old backup, or the old database once the new backup took its name");
      break;
  }

  if (const std::optional<FileImage>& image = system.power_loss_image()) {
    auto stable = [&](const std::string& name) -> std::optional<FileBytes> {
      auto it = image->find(name);
      return it == image->end() ? std::nullopt : std::optional<FileBytes>(it->second);
    };
    require(stable(fuzz::satellite_path) == c.satellites, "a power loss leaves the satellite file");
    std::optional<FileBytes> stable_database = stable(path);
    bool stable_old = stable_database == c.database;
    bool stable_new = clean.updated && stable_database == clean.updated;
    require(stable_old || stable_new, "after a power loss the database path holds a whole database");
    // Never a partial backup: the old one, or the whole old database. Without
    // hard links (FAT) a failed flush or close of the new backup, or of its
    // directory, after its rename leaves it unsure; the database is then old.
    std::optional<FileBytes> stable_backup = stable(backup);
    bool backup_unsure = !c.hard_links() && flush_failed && backup_renamed && stable_old;
    require(stable_backup == backup_before || stable_backup == c.database || backup_unsure,
            "after a power loss IT.BAK is the old backup or the whole old database");
    if (stable_new && !stable_old) {
      require(stable(backup) == c.database, "after a power loss the new database has its backup");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UpdateCase c = fuzz::decode_update_case(data, size);
  CleanRun clean = check_clean_run(c);
  check_faulted_run(c, clean);
  return 0;
}
