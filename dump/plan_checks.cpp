/*
 * Turns implausible or surprising input into warnings appended to a shared Plan, each made of a
 * kind, an optional record index, an optional satellite slot and a sentence. The element, length,
 * duplicate and epoch checks only append, so their order decides just the order of the warnings.
 * The check for swapped arguments instead empties the plan's lists before adding its own warning,
 * so whatever must not survive it has to be added before it runs.
 */
#include "dump/plan_checks.h"

#include <cmath>
#include <map>

#include "decimal/fixed_decimal.h"
#include "dump/fields.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/orb_record.h"

namespace kepsync::dump {

std::string satellite_words(int slot, const SatelRecord& satellite) {
  return "satellite " + std::to_string(slot) + " " + quoted(satellite.bytes.data() + satel::name, satel::name_size);
}

std::string epoch_words(double epoch) { return day_number_text(epoch) + calendar(epoch); }

// The one place where warnings enter the plan. A warning about a whole file passes nullopt for
// both record and satellite; one about a satellite alone passes only its slot.
void add_warning(Plan& plan, std::string kind, std::optional<std::size_t> record, std::optional<int> satellite,
                 std::string text) {
  plan.warnings.push_back({std::move(kind), record, satellite, std::move(text)});
}

void check_elements(Plan& plan, const std::vector<SatelRecord>& satellites) {
  for (std::size_t slot = 0; slot < satellites.size(); ++slot) {
    const SatelRecord& satellite = satellites[slot];
    std::vector<std::string> faults;
    double day = satellite.epoch_day();
    // Written as a negated range so that a NaN day, for which both comparisons are false, is
    // reported too. The bounds themselves pass: 367.0 is accepted, 367.5 is not.
    if (!(day >= 0.0 && day <= 367.0)) faults.push_back("epoch day " + format_fixed(day, 8) + " outside 0 to 367");
    for (const ElementMove& element : element_moves) {
      if (element.conversion == FieldRole::revolution) continue;
      double value = satellite.f64_at(element.from);
      // NaN has to be tested first: it would also fail the negated degree range below and be
      // reported as an angle out of range.
      if (std::isnan(value)) {
        faults.push_back(std::string(element.name) + " is not a number");
      } else if (element.conversion == FieldRole::degrees && !(value >= -360.0 && value <= 720.0)) {
        faults.push_back(std::string(element.name) + " " + number(value) + " degrees outside -360 to 720");
      }
    }
    double motion = satellite.f64_at(field_named(FileKind::satellites, "mean motion").offset);
    if (motion < 0.0) faults.push_back("mean motion " + number(motion) + " is negative");
    // All faults of one satellite go into a single warning, joined by "; ", so a slot gets at most
    // one from this check.
    if (faults.empty()) continue;
    std::string text = satellite_words(static_cast<int>(slot), satellite) + " has implausible elements: ";
    for (std::size_t i = 0; i < faults.size(); ++i) text += (i > 0 ? "; " : "") + faults[i];
    add_warning(plan, "implausible_elements", std::nullopt, static_cast<int>(slot), text);
  }
}

// An absent length skips that file's check. An empty satellite file gives no warning, since 0 is a
// multiple of any record size, while an empty database counts as a cut header.
void check_lengths(Plan& plan, const PlanInput& input, std::optional<std::uint64_t> satellites,
                   std::optional<std::uint64_t> database) {
  if (satellites && *satellites % satel_record_size != 0) {
    const auto rest = static_cast<std::size_t>(*satellites % satel_record_size);
    // The count of whole records is also the zero-based slot of the partial one: after two whole
    // records, the leftover bytes belong to satellite 2. They fill its bytes 0 to rest - 1, so the
    // borrowed ones start at rest.
    const auto whole = static_cast<std::size_t>(*satellites / satel_record_size);
    std::string text = "'" + input.satellite_path + "' is " + counted(static_cast<std::size_t>(*satellites), "byte") +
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
  if (database) {
    const std::uint64_t size = *database;
    std::string text = "'" + input.database_path + "' is " + counted(static_cast<std::size_t>(size), "byte") +
                       " long, not " + std::to_string(orb_header_size) + " + " + std::to_string(orb_record_size) +
                       " x n: ";
    // This must come before the remainder is taken: the sizes are unsigned, and subtracting the
    // header from a shorter file would wrap around to a huge number.
    if (size < orb_header_size) {
      add_warning(plan, "database_length", std::nullopt, std::nullopt,
                  text + "its header is cut short, and the new database gets zeros in its place");
    } else if ((size - orb_header_size) % orb_record_size != 0) {
      const auto rest = static_cast<std::size_t>((size - orb_header_size) % orb_record_size);
      const auto whole = static_cast<std::size_t>((size - orb_header_size) / orb_record_size);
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
    // emplace leaves an existing entry alone, so the map keeps the first slot of each number. If
    // slots 0, 4 and 7 share one, slots 4 and 7 are each warned about, and both warnings name slot
    // 0.
    auto [it, inserted] = first.emplace(catalog, static_cast<int>(slot));
    if (inserted) continue;
    add_warning(plan, "duplicate_catalog", std::nullopt, static_cast<int>(slot),
                satellite_words(static_cast<int>(slot), satellites[slot]) + " has the catalog number " +
                    std::to_string(catalog) + " of " +
                    satellite_words(it->second, satellites[static_cast<std::size_t>(it->second)]) +
                    ": where both are applied, the last one applied decides");
  }
}

void check_epoch(Plan& plan, const PlanRefresh& refresh, const SatelRecord& satellite, const std::string& record_name) {
  // Equal epochs are no step back and give no warning.
  if (refresh.epoch_after >= refresh.epoch_before) return;
  add_warning(plan, "older_epoch", refresh.record, refresh.satellite,
              "record " + std::to_string(refresh.record) + " " + record_name +
                  " goes back in time: " + satellite_words(refresh.satellite, satellite) + " has the epoch " +
                  epoch_words(refresh.epoch_after) + ", the record " + epoch_words(refresh.epoch_before));
}

void check_swapped(Plan& plan, const PlanInput& input) {
  plan.swapped = true;
  plan.refreshed.clear();
  plan.filled.clear();
  plan.not_applied.clear();
  // Clearing has to precede add_warning, or the swap warning would be lost with the rest.
  plan.warnings.clear();
  add_warning(plan, "satellites_are_a_database", std::nullopt, std::nullopt,
              "'" + input.satellite_path + "' begins with the orbit database's signature \"" +
                  std::string(orb_signature) + "\": are the two arguments swapped?");
}

}  // namespace kepsync::dump
