// The plan made of the program's own runs: which satellite goes into which
// record, what the run prints and which files it changes. See plan.h for
// where each part of the plan lives.
#include "dump/plan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>

#include "dump/input.h"
#include "dump/json_output.h"
#include "dump/plan_checks.h"
#include "dump/plan_system.h"
#include "messages/catalogue.h"
#include "orbit_db/log_line.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "platform/memory_system.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

using platform::MemorySystem;

const PlanEntry* entry_of(const PlanInput& input, const std::string& path) {
  for (const PlanEntry& entry : input.entries) {
    if (entry.path == path && !entry.directory) return &entry;
  }
  return nullptr;
}

// The first bytes of a file the plan may read, at most limit of them (and
// no more than a device's limit).
std::optional<FileBytes> read_start(platform::System& source, const PlanEntry* entry, std::uint64_t limit) {
  if (!entry || !entry->readable || entry->unread || entry->special) return std::nullopt;
  if (entry->limit) limit = std::min(limit, *entry->limit);
  platform::Opened opened = source.open_read(entry->path);
  if (!opened.ok()) return std::nullopt;
  platform::OwnedFile file(source, opened.handle);
  FileBytes bytes(static_cast<std::size_t>(std::min(limit, entry->size)));
  std::size_t have = 0;
  while (have < bytes.size()) {
    platform::Transfer got = source.read(file.get(), bytes.data() + have, bytes.size() - have);
    have += got.count;
    if (!got.ok() || got.count == 0) break;
  }
  bytes.resize(have);
  return bytes;
}

// What stands for a satellite file that the plan may not read: one
// satellite that changes no record, marked as used and with a catalog
// number that no record has, so that the run goes its whole way and
// replaces the database with the same records. The database is read through
// once for the catalog numbers it holds, from the highest number down.
FileBytes stand_in_satellites(platform::System& source, const PlanInput& input) {
  constexpr std::int32_t range = 1 << 20;
  std::int32_t top = std::numeric_limits<std::int32_t>::max();
  const PlanEntry* database = entry_of(input, input.database_path);
  std::optional<std::int32_t> catalog;
  while (!catalog) {
    std::vector<bool> taken(range, false);
    std::optional<FileBytes> head = read_start(source, database, orb_header_size);
    if (head && has_orb_signature(*head)) {
      platform::Opened opened = source.open_read(database->path);
      if (opened.ok()) {
        platform::OwnedFile file(source, opened.handle);
        std::vector<std::uint8_t> block(std::size_t{1} << 20);
        std::uint64_t at = 0;
        std::array<std::uint8_t, orb_record_size> record{};
        std::size_t in_record = 0;
        for (;;) {
          platform::Transfer got = source.read(file.get(), block.data(), block.size());
          if (!got.ok() || got.count == 0) break;
          for (std::size_t i = 0; i < got.count; ++i, ++at) {
            if (at < orb_header_size) continue;
            record[in_record++] = block[i];
            if (in_record < orb_record_size) continue;
            in_record = 0;
            const std::int32_t value = catalog_value(record.data());
            if (value <= top && value > top - range) taken[static_cast<std::size_t>(top - value)] = true;
          }
          if (database->limit && at >= *database->limit) break;
        }
        if (in_record >= orb_shortest_partial_record) {
          std::fill(record.begin() + static_cast<std::ptrdiff_t>(in_record), record.end(), std::uint8_t{0});
          const std::int32_t value = catalog_value(record.data());
          if (value <= top && value > top - range) taken[static_cast<std::size_t>(top - value)] = true;
        }
      }
    }
    for (std::int32_t i = 0; i < range && !catalog; ++i) {
      if (!taken[static_cast<std::size_t>(i)]) catalog = top - i;
    }
    top -= range;
  }
  SatelRecord satellite;
  satellite.bytes.fill(0);
  satellite.set_catalog_number(*catalog);
  satellite.set_used_mark(-1);
  return FileBytes(satellite.bytes.begin(), satellite.bytes.end());
}

// Returns a copy, so the text stays valid after the record is gone. The record must hold the whole
// field from the offset on.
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
  // Uses kepsync's own loader, so slots, and the filling up of a short last satellite, come out as
  // in the run. The two names serve only this private system.
  load_satellites(memory, table, "satel.dat", "it.orb");
  for (int slot = 0; slot < table.satellite_count(); ++slot) satellites.push_back(table.entry(slot));
  return satellites;
}

// Splits the log lines of the marked run among the records: each record that
// a satellite was applied to holds the mark of the last one, and its lines
// come before those of the next record. Returns the slots applied to each
// such record, and where the log lines end, or nothing when the output does
// not read so.
std::optional<std::map<std::size_t, std::vector<int>>> applications(const SimulatedRun& marked,
                                                                    const std::string& updating,
                                                                    std::size_t satellite_count, std::size_t& end) {
  std::map<std::size_t, std::vector<int>> applied;
  std::size_t at = marked.output.find(updating);
  if (at == std::string::npos || marked.too_many_marked) return std::nullopt;
  at += updating.size();
  for (const auto& [r, record] : marked.new_records) {
    auto last = static_cast<std::uint32_t>(load_i32(&record[record_mark]));
    std::string name = text_of(record, orb::name);
    std::string catalog = text_of(record, orb::catalog_text);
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

std::optional<Plan> make_plan(platform::System& source, const PlanInput& input, std::string& trouble) {
  Plan plan;
  plan.satellite_path = input.satellite_path;
  plan.database_path = input.database_path;
  plan.database_file = database_file(input);
  plan.checked = input.checked;
  plan.unchecked = input.unchecked;
  plan.assumed = input.assumed;

  const PlanEntry* satellite_entry = entry_of(input, input.satellite_path);
  const PlanEntry* database_entry = entry_of(input, input.database_path);
  // Of the satellites, what the run reads before it stops at the most.
  const std::optional<FileBytes> satellite_bytes =
      read_start(source, satellite_entry, std::uint64_t{satellite_table_slots + 1} * satel_record_size);
  const std::optional<FileBytes> database_start = read_start(source, database_entry, orb_signature_size);

  // The marked run tells which satellites go into which record, the plain
  // one everything else.
  RunRequest request;
  request.marked = true;
  if (satellite_entry && satellite_entry->unread) request.stand_in = stand_in_satellites(source, input);
  const SimulatedRun marked = simulate_run(source, input, request);
  request.marked = false;
  for (const auto& [r, record] : marked.new_records) {
    // A short last record takes its missing bytes from the record before it.
    if (r > 0 && (request.kept.empty() || request.kept.back() != r - 1)) request.kept.push_back(r - 1);
    request.kept.push_back(r);
  }
  const SimulatedRun run = simulate_run(source, input, request);
  plan.status = run.status;
  plan.output = run.output;
  plan.created = run.created;
  plan.replaced = run.replaced;
  plan.deleted = run.deleted;

  std::vector<SatelRecord> satellites = loaded_satellites(satellite_bytes);
  if (satellites.size() > static_cast<std::size_t>(satellite_table_slots)) satellites.clear();
  const bool database_signed = database_start && has_orb_signature(*database_start);
  check_lengths(plan, input, satellite_bytes ? std::optional(satellite_entry->size) : std::nullopt,
                database_signed ? std::optional(database_entry->size) : std::nullopt);
  check_elements(plan, satellites);
  check_duplicates(plan, satellites);

  const std::string updating = messages::updating(input.database_path);
  std::string message = run.output;
  std::vector<bool> applied_at_all(satellites.size(), false);
  if (run.new_database) {
    std::size_t marked_end = 0;
    std::optional<std::map<std::size_t, std::vector<int>>> applied;
    if (marked.status == run.status && marked.new_database && marked.records == run.records) {
      applied = applications(marked, updating, satellites.size(), marked_end);
    }
    if (!applied) {
      trouble = "the in-memory run of kepsync could not be accounted for record by record";
      return std::nullopt;
    }

    // The old records as the run read them: a short last record takes its
    // missing bytes from the record before it, as written.
    const std::uint64_t database_size = database_entry ? database_entry->size : 0;
    const std::uint64_t rest =
        database_size >= orb_header_size ? (database_size - orb_header_size) % orb_record_size : 0;
    const std::size_t partial = rest >= orb_shortest_partial_record ? static_cast<std::size_t>(rest) : 0;
    std::size_t at = run.output.find(updating) + updating.size();
    std::string before_updating = run.output.substr(0, at - updating.size());
    plan.records = run.records;
    plan.unchanged = run.records - applied->size();
    for (const auto& [r, slots] : *applied) {
      auto old_found = run.old_records.find(r);
      auto new_found = run.new_records.find(r);
      if (old_found == run.old_records.end() || new_found == run.new_records.end()) {
        trouble = "the in-memory run of kepsync could not be accounted for record by record";
        return std::nullopt;
      }
      FileBytes old_record = old_found->second;
      if (r + 1 == run.records && partial > 0) {
        auto missing = old_record.begin() + static_cast<std::ptrdiff_t>(partial);
        auto before = run.new_records.find(r - 1);
        if (r == 0 || before == run.new_records.end()) {
          std::fill(missing, old_record.end(), std::uint8_t{0});
        } else {
          std::copy(before->second.begin() + static_cast<std::ptrdiff_t>(partial), before->second.end(), missing);
        }
      }
      const FileBytes& new_record = new_found->second;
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
          check_epoch(plan, plan.refreshed.back(), satellite, quoted(&new_record[orb::name], orb::text_size));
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
  if (satellite_bytes && has_orb_signature(*satellite_bytes)) check_swapped(plan, input);
  return plan;
}

PlanExit plan_exit_status(const Plan& plan) {
  bool replaced = std::find(plan.replaced.begin(), plan.replaced.end(), plan.database_file) != plan.replaced.end();
  if (plan.swapped || plan.status != 0 || !replaced) return PlanExit::no_good;
  return plan.warnings.empty() && plan.unchecked.empty() ? PlanExit::clean : PlanExit::warned;
}

PlanExit run_plan(const std::string& satellite_path, const std::string& database_path, bool json, std::ostream& out,
                  std::ostream& err) {
  platform::System& system = native_system();
  std::string trouble;
  std::optional<Plan> plan = make_plan(system, read_plan_input(system, satellite_path, database_path), trouble);
  if (!plan) {
    err << "kepsync-dump: no plan for '" << satellite_path << "' and '" << database_path << "': " << trouble << "\n";
    if (json) out << json_text(plan_error_json(satellite_path, database_path, trouble)) << "\n";
    return PlanExit::trouble;
  }
  if (json) {
    out << json_text(plan_json(*plan)) << "\n";
  } else {
    out << plan_text(*plan);
  }
  return plan_exit_status(*plan);
}

}  // namespace kepsync::dump
