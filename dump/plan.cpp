#include "dump/plan.h"
#include "platform/bit_cast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>

#include "driver/driver.h"
#include "dump/diff.h"
#include "dump/json_output.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/log_line.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "orbit_db/replace.h"
#include "platform/memory_system.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

using platform::FileIdentity;
using platform::Handle;
using platform::MemorySystem;
using platform::Status;

// The directory part of a path as the in-memory system sees it: "" for the
// current directory.
std::string directory_of(std::string path) {
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The in-memory system with the facts of the real one that it cannot know:
// directories that may not be written, and names that cannot be removed.
// Everything else goes to the in-memory system unchanged.
class PlanSystem final : public platform::System {
 public:
  PlanSystem(MemorySystem& memory, const PlanInput& input) : memory_(memory), input_(input) {}

  platform::Opened open_read(const std::string& path) override {
    if (input_.unopenable.contains(path)) return {};
    return memory_.open_read(target(path));
  }
  platform::Opened create_work_file(const std::string& path) override {
    const bool exists = memory_.file(path).has_value();
    // A name held by no regular file is removed first.
    const bool removes = exists && special(path);
    if ((!exists && !writable(path)) || undeletable(path) || (removes && (!writable(path) || append_only(path)))) {
      return {};
    }
    return memory_.create_work_file(path);
  }
  platform::Opened create_new(const std::string& path) override {
    if (!writable(path)) return {};
    return memory_.create_new(path);
  }
  platform::Transfer read(Handle file, std::uint8_t* data, std::size_t n) override {
    return memory_.read(file, data, n);
  }
  platform::Transfer write(Handle file, const std::uint8_t* data, std::size_t n) override {
    return memory_.write(file, data, n);
  }
  Status flush(Handle file) override { return memory_.flush(file); }
  void begin_flush(Handle file) override { memory_.begin_flush(file); }
  Status close(Handle file) override { return memory_.close(file); }
  Status remove(const std::string& path) override {
    if (!removable(path)) return Status::failed();
    return memory_.remove(path);
  }
  Status rename_replace(const std::string& from, const std::string& to) override {
    if (!removable(from) || !replaceable(to)) return Status::failed();
    return memory_.rename_replace(from, to);
  }
  Status rename_open_file(Handle file, const std::string& from, const std::string& to) override {
    if (!removable(from) || !replaceable(to)) return Status::failed();
    return memory_.rename_open_file(file, from, to);
  }
  Status link(const std::string& existing, const std::string& new_name) override {
    if (!writable(new_name)) return Status::failed();
    // Linux links no immutable or append-only file, and with protected hard
    // links no file of another user: the run then copies.
    if (input_.unlinkable.contains(target(existing))) return Status::failed(platform::Error::unsupported);
    Status linked = memory_.link(target(existing), new_name);
    // The new name of another user's file in a sticky directory is not
    // this user's to remove either.
    if (linked.ok() && input_.foreign_files.contains(target(existing)) &&
        input_.sticky_directories.contains(directory_of(new_name))) {
      stuck_.insert(new_name);
    }
    return linked;
  }
  Status copy_attributes(const std::string& from, Handle to) override {
    return memory_.copy_attributes(target(from), to);
  }
  Status flush_directory_of(const std::string& path) override { return memory_.flush_directory_of(path); }
  FileIdentity identify(const std::string& path) override { return memory_.identify(target(path)); }
  FileIdentity identify_open(Handle file) override { return memory_.identify_open(file); }
  FileIdentity identify_entry(const std::string& path) override {
    if (!is_link(path)) return memory_.identify_entry(path);
    // The symbolic link itself: an entry of its own, no file of the run.
    FileIdentity id;
    id.exists = true;
    id.device = 0;
    id.index = ~std::uint64_t{0};
    id.links = 1;
    id.resolved = "/" + path;
    return id;
  }
  platform::ResolvedPath final_path(const std::string& path) override {
    if (input_.database_unresolved && path == input_.database_path) return {path, Status::failed()};
    return {target(path), Status{}};
  }
  // As the real system found it, spellings the in-memory one cannot hold
  // (bind mounts, views, chains of links) included.
  bool names_entry(const std::string& path, const std::string& name) override {
    return input_.named_entries.contains({path, name});
  }
  bool work_file_in_use(const std::string& path) override { return memory_.work_file_in_use(path); }
  platform::FileSystemFacts file_system_facts(const std::string& path) override {
    return memory_.file_system_facts(path);
  }
  void* obtain_memory(std::size_t bytes) override { return memory_.obtain_memory(bytes); }
  platform::LocalTime local_time() override { return memory_.local_time(); }
  void print(std::string_view text) override { memory_.print(text); }
  void print_error(std::string_view text) override { memory_.print_error(text); }
  std::string error_text(const Status& status) override { return memory_.error_text(status); }

 private:
  bool is_link(const std::string& path) const {
    return !input_.database_target.empty() && path == input_.database_path;
  }
  std::string target(const std::string& path) const { return is_link(path) ? input_.database_target : path; }
  bool writable(const std::string& path) const { return !input_.unwritable_directories.contains(directory_of(path)); }
  bool undeletable(const std::string& path) const { return input_.undeletable.contains(path) || stuck_.contains(path); }
  bool append_only(const std::string& path) const {
    return input_.append_only_directories.contains(directory_of(path));
  }
  bool special(const std::string& path) const {
    return std::any_of(input_.entries.begin(), input_.entries.end(),
                       [&](const PlanEntry& entry) { return entry.special && entry.path == path; });
  }
  // Whether the entry can be taken out of its directory (removed, or
  // renamed away), and whether one can take its name.
  bool removable(const std::string& path) const { return writable(path) && !undeletable(path) && !append_only(path); }
  bool replaceable(const std::string& path) {
    return writable(path) && !undeletable(path) && !(append_only(path) && memory_.identify_entry(path).exists);
  }

  MemorySystem& memory_;
  const PlanInput& input_;
  std::set<std::string> stuck_;  // names this run made that it cannot remove
};

// Where the database's file lies: the file a symbolic link names, or the path.
std::string database_file(const PlanInput& input) {
  return input.database_target.empty() ? input.database_path : input.database_target;
}

struct NameState {
  bool exists = false;
  std::uint64_t index = 0;
  FileBytes bytes;
};

struct Run {
  int status = 0;
  std::string output;  // after the date and time line
  std::map<std::string, NameState> before, after;
  std::optional<FileBytes> new_database;  // what the merge pass wrote, when it ran
};

NameState state_of(MemorySystem& memory, const std::string& path) {
  NameState state;
  FileIdentity id = memory.identify(path);
  std::optional<FileBytes> bytes = memory.file(path);
  state.exists = id.exists && bytes.has_value();
  state.index = id.index;
  if (bytes) state.bytes = *bytes;
  return state;
}

std::vector<std::string> touched_names(const PlanInput& input) {
  std::vector<std::string> names = {temporary_name, backup_name, backup_temporary_name, database_file(input)};
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The output after the opening lines and the date and time line: an empty
// line, the identification, the description, an empty line, the date.
std::string after_date_line(const std::string& output) {
  std::size_t at = 0;
  for (int line = 0; line < 5 && at != std::string::npos; ++line) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : output.substr(at);
}

// What stands for a satellite file that the plan may not read: one
// satellite that changes no record, marked as used and with a catalog
// number that no record has, so that the run goes its whole way and
// replaces the database with the same records.
FileBytes stand_in_satellites(const PlanInput& input) {
  std::set<std::string> catalogs;
  for (const PlanEntry& entry : input.entries) {
    if (entry.path != input.database_path || !entry.bytes) continue;
    std::string error;
    std::optional<RecordFile> file = split_records(*entry.bytes, FileKind::orbits, error);
    if (!file) continue;
    for (const FileBytes& record : file->records) {
      catalogs.insert(std::string(field_text(&record[orb::catalog_text], orb::text_size)));
    }
  }
  std::int32_t catalog = std::numeric_limits<std::int32_t>::max();
  while (catalogs.contains(std::to_string(catalog))) --catalog;
  SatelRecord satellite;
  satellite.bytes.fill(0);
  satellite.set_catalog_number(catalog);
  satellite.set_used_mark(-1);
  return FileBytes(satellite.bytes.begin(), satellite.bytes.end());
}

Run run_program(const PlanInput& input, const std::optional<FileBytes>& satellites,
                const std::optional<FileBytes>& database) {
  MemorySystem memory;
  memory.set_hard_links(input.hard_links);
  const std::string database_at = database_file(input);
  if (input.database_on_other_drive) memory.add_drive(directory_of(database_at));
  std::set<std::string> directories;
  for (const PlanEntry& entry : input.entries) {
    std::string directory = directory_of(entry.path == input.database_path ? database_at : entry.path);
    if (!directory.empty() && !(input.database_on_other_drive && directory == directory_of(database_at)) &&
        directories.insert(directory).second) {
      memory.add_directory(directory);
    }
  }
  std::map<int, std::string> first_name;
  int extra = 0;
  for (const PlanEntry& entry : input.entries) {
    if (entry.directory) {
      memory.add_directory(entry.path);
      continue;
    }
    // A database behind a symbolic link is held under the name of its file.
    const std::string path = entry.path == input.database_path ? database_at : entry.path;
    if (entry.unread && entry.path == input.satellite_path) {
      memory.add_file(path, stand_in_satellites(input));
      continue;
    }
    if (!entry.bytes) continue;
    auto known = first_name.find(entry.file);
    if (entry.file >= 0 && known != first_name.end()) {
      if (known->second != path) platform::ignore(memory.link(known->second, path));
      continue;
    }
    FileBytes bytes = *entry.bytes;
    if (entry.path == input.satellite_path && satellites) bytes = *satellites;
    if (entry.path == input.database_path && database) bytes = *database;
    memory.add_file(path, bytes);
    if (entry.file >= 0) first_name[entry.file] = path;
    for (std::uint64_t i = 0; i < entry.other_links; ++i) {
      platform::ignore(memory.link(path, "\x01other name " + std::to_string(extra++)));
    }
  }
  if (input.temporary_locked) memory.hold_lock(temporary_name);

  Run run;
  for (const std::string& name : touched_names(input)) run.before[name] = state_of(memory, name);
  PlanSystem system(memory, input);
  run.status = exit_status(run_kepsync(system, {"kepsync", input.satellite_path, input.database_path}));
  run.output = after_date_line(memory.output());
  for (const std::string& name : touched_names(input)) run.after[name] = state_of(memory, name);

  const NameState& db_before = run.before[database_at];
  const NameState& db_after = run.after[database_at];
  bool replaced = db_after.exists && (!db_before.exists || db_after.index != db_before.index);
  std::optional<FileBytes> written = replaced ? memory.file(database_at) : memory.file(temporary_name);
  std::string updating = "\nUpdating '" + input.database_path + "' data base\n";
  if (run.output.find(updating) != std::string::npos && written && written->size() >= orb_header_size) {
    run.new_database = written;
  }
  return run;
}

// The marks that tell, in a second run, which satellite went where: each
// satellite's revolution number (copied byte for byte into the record) and its
// epoch day (printed in its log line) become its number in the file, its
// epoch year 0. Each record's revolution number becomes a value that no
// satellite has. None of these bytes takes part in any decision of the run.
constexpr std::size_t satellite_mark = raw_move.from;  // the revolution number of a satellite
constexpr std::size_t record_mark = raw_move.to;       // the revolution number of an orbit record
constexpr std::uint32_t unmarked = 0xFFFFFFFFU;

FileBytes marked_satellites(FileBytes bytes) {
  for (std::size_t at = 0, slot = 0; at < bytes.size(); at += satel_record_size, ++slot) {
    auto put = [&](std::size_t offset, std::size_t width, std::uint64_t value) {
      for (std::size_t i = 0; i < width && at + offset + i < bytes.size(); ++i) {
        bytes[at + offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    };
    put(satellite_mark, raw_move_size, slot);
    put(satel::epoch_year, satel_field_width(satel::epoch_year), 0);
    put(satel::epoch_day, satel_field_width(satel::epoch_day),
        kepsync::bit_cast<std::uint64_t>(static_cast<double>(slot)));
  }
  return bytes;
}

FileBytes marked_database(FileBytes bytes) {
  for (std::size_t at = orb_header_size; at < bytes.size(); at += orb_record_size) {
    for (std::size_t i = 0; i < raw_move_size && at + record_mark + i < bytes.size(); ++i) {
      bytes[at + record_mark + i] = 0xFF;
    }
  }
  return bytes;
}

std::vector<FileBytes> records_of(const FileBytes& database) {
  std::string error;
  std::optional<RecordFile> file = split_records(database, FileKind::orbits, error);
  return file ? file->records : std::vector<FileBytes>{};
}

std::string text_of(const FileBytes& record, std::size_t offset) {
  return std::string(field_text(&record[offset], orb::text_size));
}

// The satellites as the program loads them.
std::vector<SatelRecord> loaded_satellites(const std::optional<FileBytes>& bytes) {
  std::vector<SatelRecord> satellites;
  if (!bytes) return satellites;
  MemorySystem memory;
  memory.add_file("satel.dat", *bytes);
  SatelliteTable table;
  load_satellites(memory, table, "satel.dat", "it.orb");
  for (int slot = 0; slot < table.satellite_count(); ++slot) satellites.push_back(table.entry(slot));
  return satellites;
}

const std::optional<FileBytes>* entry_bytes(const PlanInput& input, const std::string& path) {
  for (const PlanEntry& entry : input.entries) {
    if (entry.path == path && !entry.directory) return &entry.bytes;
  }
  return nullptr;
}

std::string satellite_words(int slot, const SatelRecord& satellite) {
  return "satellite " + std::to_string(slot) + " " + quoted(satellite.bytes.data() + satel::name, satel::name_size);
}

std::string epoch_words(double epoch) { return day_number_text(epoch) + calendar(epoch); }

void add_warning(Plan& plan, std::string kind, std::optional<std::size_t> record, std::optional<int> satellite,
                 std::string text) {
  plan.warnings.push_back({std::move(kind), record, satellite, std::move(text)});
}

// Elements that no element set can hold: kepsync takes them all the same.
void check_elements(Plan& plan, const std::vector<SatelRecord>& satellites) {
  for (std::size_t slot = 0; slot < satellites.size(); ++slot) {
    const SatelRecord& satellite = satellites[slot];
    std::vector<std::string> faults;
    double day = satellite.epoch_day();
    if (!(day >= 0.0 && day <= 367.0)) faults.push_back("epoch day " + format_fixed(day, 8) + " outside 0 to 367");
    for (const Element& element : elements) {
      if (element.satellite_role == Role::revolution) continue;
      double value = satellite.f64_at(element.satellite_offset);
      if (std::isnan(value)) {
        faults.push_back(std::string(element.name) + " is not a number");
      } else if (element.satellite_role == Role::degrees && !(value >= -360.0 && value <= 720.0)) {
        faults.push_back(std::string(element.name) + " " + number(value) + " degrees outside -360 to 720");
      }
    }
    double motion = satellite.f64_at(field_named(FileKind::satellites, "mean motion").offset);
    if (motion < 0.0) faults.push_back("mean motion " + number(motion) + " is negative");
    if (faults.empty()) continue;
    std::string text = satellite_words(static_cast<int>(slot), satellite) + " has implausible elements: ";
    for (std::size_t i = 0; i < faults.size(); ++i) text += (i > 0 ? "; " : "") + faults[i];
    add_warning(plan, "implausible_elements", std::nullopt, static_cast<int>(slot), text);
  }
}

void check_lengths(Plan& plan, const PlanInput& input, const std::optional<FileBytes>& satellites,
                   const std::optional<FileBytes>& database) {
  if (satellites && satellites->size() % satel_record_size != 0) {
    std::size_t rest = satellites->size() % satel_record_size;
    std::size_t whole = satellites->size() / satel_record_size;
    std::string text = "'" + input.satellite_path + "' is " + counted(satellites->size(), "byte") +
                       " long, not a multiple of " + std::to_string(satel_record_size) + ": ";
    if (rest >= shortest_partial(FileKind::satellites)) {
      text += "its last " + counted(rest, "byte") + " become satellite " + std::to_string(whole) + ", whose bytes " +
              std::to_string(rest) + "-" + std::to_string(satel_record_size - 1) +
              " are taken from the satellite before";
    } else {
      text += "its last " + counted(rest, "byte") + (rest == 1 ? " is" : " are") + " no satellite and " +
              (rest == 1 ? "is" : "are") + " left out";
    }
    add_warning(plan, "satellite_file_length", std::nullopt, std::nullopt, text + " (a cut download?)");
  }
  if (database && has_signature(*database)) {
    std::size_t size = database->size();
    std::string text = "'" + input.database_path + "' is " + counted(size, "byte") + " long, not " +
                       std::to_string(orb_header_size) + " + " + std::to_string(orb_record_size) + " x n: ";
    if (size < orb_header_size) {
      add_warning(plan, "database_length", std::nullopt, std::nullopt,
                  text + "its header is cut short, and the new database gets zeros in its place");
    } else if ((size - orb_header_size) % orb_record_size != 0) {
      std::size_t rest = (size - orb_header_size) % orb_record_size;
      std::size_t whole = (size - orb_header_size) / orb_record_size;
      if (rest >= shortest_partial(FileKind::orbits)) {
        text += "its last " + counted(rest, "byte") + " become record " + std::to_string(whole) + ", whose bytes " +
                std::to_string(rest) + "-" + std::to_string(orb_record_size - 1) +
                " are taken from the record before as written";
      } else {
        text += "its last " + counted(rest, "byte") + (rest == 1 ? " is" : " are") + " no record and " +
                (rest == 1 ? "is" : "are") + " left out of the new database";
      }
      add_warning(plan, "database_length", std::nullopt, std::nullopt, text);
    }
  }
}

void check_duplicates(Plan& plan, const std::vector<SatelRecord>& satellites) {
  std::map<std::int32_t, int> first;
  for (std::size_t slot = 0; slot < satellites.size(); ++slot) {
    std::int32_t catalog = satellites[slot].catalog_number();
    auto [it, inserted] = first.emplace(catalog, static_cast<int>(slot));
    if (inserted) continue;
    add_warning(plan, "duplicate_catalog", std::nullopt, static_cast<int>(slot),
                satellite_words(static_cast<int>(slot), satellites[slot]) + " has the catalog number " +
                    std::to_string(catalog) + " of " +
                    satellite_words(it->second, satellites[static_cast<std::size_t>(it->second)]) +
                    ": where both are applied, the last one applied decides");
  }
}

// Splits the log lines of the marked run among the records: each record that
// a satellite was applied to holds the mark of the last one, and its lines
// come before those of the next record. Returns the slots applied to each
// record, and where the log lines end, or nothing when the output does not
// read so.
std::optional<std::vector<std::vector<int>>> applications(const Run& marked, const std::string& updating,
                                                          std::size_t satellite_count, std::size_t& end) {
  std::vector<FileBytes> records = records_of(*marked.new_database);
  std::vector<std::vector<int>> applied(records.size());
  std::size_t at = marked.output.find(updating);
  if (at == std::string::npos) return std::nullopt;
  at += updating.size();
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::uint32_t last = static_cast<std::uint32_t>(load_i32(&records[r][record_mark]));
    if (last == unmarked) continue;
    std::string name = text_of(records[r], orb::name);
    std::string catalog = text_of(records[r], orb::catalog_text);
    for (;;) {
      std::optional<int> found;
      for (std::size_t slot = 0; slot < satellite_count && !found; ++slot) {
        std::string line = format_log_line(name, catalog, 0, static_cast<double>(slot));
        if (marked.output.compare(at, line.size(), line) == 0) {
          found = static_cast<int>(slot);
          at += line.size();
        }
      }
      if (!found) return std::nullopt;
      applied[r].push_back(*found);
      if (static_cast<std::uint32_t>(*found) == last) break;
    }
  }
  end = at;
  return applied;
}

}  // namespace

std::optional<Plan> make_plan(const PlanInput& input, std::string& trouble) {
  Plan plan;
  plan.satellite_path = input.satellite_path;
  plan.database_path = input.database_path;
  plan.database_file = database_file(input);
  plan.checked = input.checked;
  plan.unchecked = input.unchecked;
  plan.assumed = input.assumed;

  const std::optional<FileBytes>* satellite_entry = entry_bytes(input, input.satellite_path);
  const std::optional<FileBytes>* database_entry = entry_bytes(input, input.database_path);
  std::optional<FileBytes> satellite_bytes = satellite_entry ? *satellite_entry : std::nullopt;
  std::optional<FileBytes> database_bytes = database_entry ? *database_entry : std::nullopt;

  Run run = run_program(input, std::nullopt, std::nullopt);
  plan.status = run.status;
  plan.output = run.output;
  for (const auto& [name, before] : run.before) {
    const NameState& after = run.after[name];
    if (before.exists && !after.exists) plan.deleted.push_back(name);
    if (!before.exists && after.exists) plan.created.push_back(name);
    if (before.exists && after.exists && (before.index != after.index || before.bytes != after.bytes)) {
      plan.replaced.push_back(name);
    }
  }

  std::vector<SatelRecord> satellites = loaded_satellites(satellite_bytes);
  if (satellites.size() > static_cast<std::size_t>(satellite_table_slots)) satellites.clear();
  check_lengths(plan, input, satellite_bytes, database_bytes);
  check_elements(plan, satellites);
  check_duplicates(plan, satellites);

  const std::string updating = "\nUpdating '" + input.database_path + "' data base\n";
  std::string message = run.output;
  std::vector<bool> applied_at_all(satellites.size(), false);
  if (run.new_database) {
    Run marked = run_program(input, satellite_bytes ? std::optional(marked_satellites(*satellite_bytes)) : std::nullopt,
                             database_bytes ? std::optional(marked_database(*database_bytes)) : std::nullopt);
    std::size_t marked_end = 0;
    std::optional<std::vector<std::vector<int>>> applied;
    if (marked.status == run.status && marked.new_database) {
      applied = applications(marked, updating, satellites.size(), marked_end);
    }
    std::vector<FileBytes> new_records = records_of(*run.new_database);
    if (!applied || applied->size() != new_records.size()) {
      trouble = "the in-memory run of kepsync could not be accounted for record by record";
      return std::nullopt;
    }

    // The old records as the run read them: a short last record takes its
    // missing bytes from the record before it, as written.
    std::string error;
    std::optional<RecordFile> old_file = split_records(*database_bytes, FileKind::orbits, error);
    std::size_t at = run.output.find(updating) + updating.size();
    std::string before_updating = run.output.substr(0, at - updating.size());
    plan.records = new_records.size();
    for (std::size_t r = 0; r < new_records.size(); ++r) {
      FileBytes old_record = old_file->records[r];
      if (r + 1 == new_records.size() && old_file->partial > 0) {
        auto missing = old_record.begin() + static_cast<std::ptrdiff_t>(old_file->partial);
        if (r == 0) {
          std::fill(missing, old_record.end(), std::uint8_t{0});
        } else {
          std::copy(new_records[r - 1].begin() + static_cast<std::ptrdiff_t>(old_file->partial),
                    new_records[r - 1].end(), missing);
        }
      }
      const FileBytes& new_record = new_records[r];
      const std::vector<int>& slots = (*applied)[r];
      if (slots.empty()) {
        ++plan.unchanged;
        continue;
      }
      std::string name = text_of(new_record, orb::name);
      std::string catalog_text = text_of(new_record, orb::catalog_text);
      OrbRecord before;
      std::memcpy(before.bytes.data(), old_record.data(), orb_record_size);
      double epoch = before.f64_at(orb::epoch);
      bool occupied = is_occupied(before);
      for (int slot : slots) {
        const SatelRecord& satellite = satellites.at(static_cast<std::size_t>(slot));
        applied_at_all[static_cast<std::size_t>(slot)] = true;
        std::string line = format_log_line(name, catalog_text, satellite.epoch_year(), satellite.epoch_day());
        if (run.output.compare(at, line.size(), line) != 0) {
          trouble = "the log lines of the in-memory run differ from those of its marked copy";
          return std::nullopt;
        }
        at += line.size();
        std::string satellite_name = escaped_text(satellite.bytes.data() + satel::name, satel::name_size);
        if (occupied) {
          double after = epoch_day_number(satellite.epoch_year(), satellite.epoch_day());
          plan.refreshed.push_back({r, slot, satellite.catalog_number(),
                                    escaped_text(&new_record[orb::name], orb::text_size), satellite_name, epoch, after,
                                    satellite.epoch_year()});
          if (after < epoch) {
            add_warning(plan, "older_epoch", r, slot,
                        "record " + std::to_string(r) + " " + quoted(&new_record[orb::name], orb::text_size) +
                            " goes back in time: " + satellite_words(slot, satellite) + " has the epoch " +
                            epoch_words(after) + ", the record " + epoch_words(epoch));
          }
          epoch = after;
        } else {
          std::optional<std::string> overwrites;
          if (old_record[orb::name] != 0) overwrites = escaped_text(&old_record[orb::name], orb::text_size);
          plan.filled.push_back({r, slot, satellite.catalog_number(), satellite_name, overwrites,
                                 epoch_day_number(satellite.epoch_year(), satellite.epoch_day()),
                                 satellite.epoch_year()});
        }
      }
    }
    message = before_updating + run.output.substr(at);
  }
  if (!message.empty()) plan.message = message;

  for (std::size_t slot = 0; slot < satellites.size(); ++slot) {
    if (applied_at_all[slot]) continue;
    const SatelRecord& satellite = satellites[slot];
    std::string why = !run.new_database ? "no_update" : satellite.used() ? "marked_used" : "no_record";
    plan.not_applied.push_back({static_cast<int>(slot),
                                escaped_text(satellite.bytes.data() + satel::name, satel::name_size),
                                satellite.catalog_number(), why});
  }

  // A satellite file that begins as an orbit database does (whether the
  // database does or not) is the database given first: its records taken
  // for satellites say nothing, and only this is said of them.
  if (satellite_bytes && has_signature(*satellite_bytes)) {
    plan.swapped = true;
    plan.refreshed.clear();
    plan.filled.clear();
    plan.not_applied.clear();
    plan.warnings.clear();
    add_warning(plan, "satellites_are_a_database", std::nullopt, std::nullopt,
                "'" + input.satellite_path + "' begins with the orbit database's signature \"" +
                    std::string(orb_signature) + "\": are the two arguments swapped?");
  }
  return plan;
}

int plan_exit_status(const Plan& plan) {
  bool replaced = std::find(plan.replaced.begin(), plan.replaced.end(), plan.database_file) != plan.replaced.end();
  if (plan.swapped || plan.status != 0 || !replaced) return 2;
  return plan.warnings.empty() && plan.unchecked.empty() ? 0 : 1;
}

namespace {

std::size_t distinct_records(const Plan& plan) {
  std::set<std::size_t> records;
  for (const PlanRefresh& refresh : plan.refreshed) records.insert(refresh.record);
  return records.size();
}

std::string list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The message without the empty lines that frame each message, its lines
// joined by line feeds.
std::string message_lines(const std::string& message) {
  std::string lines;
  std::istringstream in(message);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines += (lines.empty() ? "" : "\n") + line;
  }
  return lines;
}

std::vector<std::string> escaped_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> escaped;
  for (const std::string& path : paths) escaped.push_back(escaped_path(path));
  return escaped;
}

std::vector<std::string> escaped_sentences(const std::vector<std::string>& texts) {
  std::vector<std::string> escaped;
  for (const std::string& text : texts) escaped.push_back(escaped_sentence(text));
  return escaped;
}

}  // namespace

std::string plan_text(const Plan& plan) {
  std::ostringstream out;
  out << "kepsync " << plan.satellite_path << " " << plan.database_path << ", run here now, would:\n";
  if (!plan.refreshed.empty() || !plan.filled.empty()) out << "\n";
  std::size_t refresh = 0, fill = 0;
  // In record order, as the run goes.
  while (refresh < plan.refreshed.size() || fill < plan.filled.size()) {
    bool take_refresh = fill >= plan.filled.size() ||
                        (refresh < plan.refreshed.size() && plan.refreshed[refresh].record < plan.filled[fill].record);
    if (take_refresh) {
      const PlanRefresh& r = plan.refreshed[refresh++];
      out << "refresh record " << r.record << " \"" << r.record_name << "\" (catalog " << r.catalog
          << ") from satellite " << r.satellite << " \"" << r.satellite_name << "\": epoch "
          << epoch_words(r.epoch_before) << " -> " << epoch_words(r.epoch_after) << ", the satellite's epoch year "
          << epoch_year_words(r.epoch_year) << "\n";
    } else {
      const PlanFill& f = plan.filled[fill++];
      out << "fill free record " << f.record << " with satellite " << f.satellite << " \"" << f.satellite_name
          << "\" (catalog " << f.catalog << ")";
      if (f.overwrites) out << ", writing over the name \"" << *f.overwrites << "\"";
      out << ": epoch " << epoch_words(f.epoch) << ", the satellite's epoch year " << epoch_year_words(f.epoch_year)
          << "\n";
    }
  }
  if (!plan.not_applied.empty()) out << "\n";
  for (const PlanNotApplied& n : plan.not_applied) {
    out << "not apply satellite " << n.satellite << " \"" << n.name << "\" (catalog " << n.catalog << "): ";
    if (n.why == "marked_used") {
      out << "it is marked as used in the file (bytes 132-133 0xFF 0xFF), and no record has its catalog number\n";
    } else if (n.why == "no_record") {
      out << "no record has its catalog number and no free record is left\n";
    } else {
      out << "the run ends before it updates the database\n";
    }
  }
  if (!plan.warnings.empty()) out << "\n";
  for (const PlanWarning& w : plan.warnings) out << "warning: " << w.text << "\n";

  out << "\nend with exit status " << plan.status;
  if (plan.message) {
    out << " and the message:\n";
    std::istringstream lines(*plan.message);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out << "  " << line << "\n";
    }
  } else {
    out << ", with no message\n";
  }
  if (!plan.created.empty()) out << "create " << list(plan.created) << "\n";
  if (!plan.replaced.empty()) out << "replace " << list(plan.replaced) << "\n";
  if (!plan.deleted.empty()) out << "delete " << list(plan.deleted) << "\n";
  if (plan.created.empty() && plan.replaced.empty() && plan.deleted.empty()) out << "change no file\n";
  for (const std::string& fact : plan.checked) out << "checked: " << fact << "\n";
  for (const std::string& fact : plan.unchecked) out << "not checked: " << fact << "\n";
  for (const std::string& fact : plan.assumed) out << "assumed: " << fact << "\n";

  out << "\n"
      << counted(distinct_records(plan), "record") << " refreshed, " << counted(plan.filled.size(), "free record")
      << " filled, " << counted(plan.not_applied.size(), "satellite") << " not applied, "
      << counted(plan.warnings.size(), "warning") << "\n";
  return out.str();
}

nlohmann::json plan_json(const Plan& plan) {
  auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::json {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json refreshed = nlohmann::json::array();
  for (const PlanRefresh& r : plan.refreshed) {
    refreshed.push_back({{"record", r.record},
                         {"name", r.record_name},
                         {"satellite", r.satellite},
                         {"catalog", r.catalog},
                         {"epoch_day_number", {json_number(r.epoch_before), json_number(r.epoch_after)}},
                         {"satellite_epoch_year", r.epoch_year}});
  }
  nlohmann::json filled = nlohmann::json::array();
  for (const PlanFill& f : plan.filled) {
    filled.push_back({{"record", f.record},
                      {"satellite", f.satellite},
                      {"name", f.satellite_name},
                      {"catalog", f.catalog},
                      {"overwrites", optional_text(f.overwrites)},
                      {"epoch_day_number", json_number(f.epoch)},
                      {"satellite_epoch_year", f.epoch_year}});
  }
  nlohmann::json not_applied = nlohmann::json::array();
  for (const PlanNotApplied& n : plan.not_applied) {
    not_applied.push_back({{"satellite", n.satellite}, {"name", n.name}, {"catalog", n.catalog}, {"why", n.why}});
  }
  nlohmann::json warnings = nlohmann::json::array();
  for (const PlanWarning& w : plan.warnings) {
    warnings.push_back({{"kind", w.kind},
                        {"record", w.record ? nlohmann::json(*w.record) : nlohmann::json(nullptr)},
                        {"satellite", w.satellite ? nlohmann::json(*w.satellite) : nlohmann::json(nullptr)},
                        {"text", escaped_sentence(w.text)}});
  }
  std::optional<std::string> message, message_text;
  if (plan.message) {
    message = escaped_sentence(message_lines(*plan.message), true);
    message_text = escaped_sentence(*plan.message, true);
  }
  return {{"satellites", escaped_path(plan.satellite_path)},
          {"database", escaped_path(plan.database_path)},
          {"run_status", plan.status},
          {"message", optional_text(message)},
          {"message_text", optional_text(message_text)},
          {"files",
           {{"created", escaped_paths(plan.created)},
            {"replaced", escaped_paths(plan.replaced)},
            {"deleted", escaped_paths(plan.deleted)}}},
          {"refreshed", std::move(refreshed)},
          {"filled", std::move(filled)},
          {"not_applied", std::move(not_applied)},
          {"warnings", std::move(warnings)},
          {"records", plan.records},
          {"unchanged", plan.unchanged},
          {"file_system",
           {{"checked", escaped_sentences(plan.checked)},
            {"unchecked", escaped_sentences(plan.unchecked)},
            {"assumed", escaped_sentences(plan.assumed)}}},
          {"plan_exit", plan_exit_status(plan)}};
}

nlohmann::json plan_error_json(const std::string& satellite_path, const std::string& database_path,
                               const std::string& trouble) {
  return {{"satellites", escaped_path(satellite_path)},
          {"database", escaped_path(database_path)},
          {"error", escaped_sentence(trouble)}};
}

int run_plan(const std::string& satellite_path, const std::string& database_path, bool json, std::ostream& out,
             std::ostream& err) {
  std::string trouble;
  std::optional<Plan> plan = make_plan(read_plan_input(satellite_path, database_path), trouble);
  if (!plan) {
    err << "kepsync-dump: no plan for '" << satellite_path << "' and '" << database_path << "': " << trouble << "\n";
    if (json) out << json_text(plan_error_json(satellite_path, database_path, trouble)) << "\n";
    return 3;
  }
  if (json) {
    out << json_text(plan_json(*plan)) << "\n";
  } else {
    out << plan_text(*plan);
  }
  return plan_exit_status(*plan);
}

}  // namespace kepsync::dump
