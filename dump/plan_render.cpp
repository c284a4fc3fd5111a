// The plan as text, and as JSON for scripts: the same facts in both.
#include <set>
#include <sstream>

#include "dump/json_output.h"
#include "dump/plan.h"
#include "dump/plan_checks.h"

namespace kepsync::dump {

namespace {

// A record can have several entries in the refreshed list, one for each refresh, so the set counts
// it once: entries for records 4, 4 and 9 give 2. plan_text prints a line for each entry and uses
// this number in its closing sums.
std::size_t distinct_records(const Plan& plan) {
  std::set<std::size_t> records;
  for (const PlanRefresh& refresh : plan.refreshed) records.insert(refresh.record);
  return records.size();
}

// The separator depends on the text so far being empty, not on the position of the name. No names
// give an empty string, and two names a and b give "a, b".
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
    // Empty lines inside the message go as well as those around it: "\nA\n\nB\n" becomes "A\nB",
    // with no line feed at the end. A message of line feeds alone becomes an empty string.
    if (!line.empty()) lines += (lines.empty() ? "" : "\n") + line;
  }
  return lines;
}

// Order and count stay as they are in the plan, so an empty list becomes an empty JSON array.
std::vector<std::string> escaped_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> escaped;
  for (const std::string& path : paths) escaped.push_back(escaped_path(path));
  return escaped;
}

// Works as escaped_paths does, but with the escaping for sentences; the two kinds of text must not
// be swapped between the helpers.
std::vector<std::string> escaped_sentences(const std::vector<std::string>& texts) {
  std::vector<std::string> escaped;
  for (const std::string& text : texts) escaped.push_back(escaped_sentence(text));
  return escaped;
}

}  // namespace

std::string plan_text(const Plan& plan) {
  std::ostringstream out;
  out << "kepsync " << plan.satellite_path << " " << plan.database_path << ", run here now, would:\n";
  // The line feeds between sections are tied to the sections having entries, so a plan with
  // nothing to refresh or fill shows no gap here.
  if (!plan.refreshed.empty() || !plan.filled.empty()) out << "\n";
  // Two cursors merge the lists, which works only if each list is already in ascending record
  // order; nothing here sorts them.
  std::size_t refresh = 0, fill = 0;
  // In record order, as the run goes.
  while (refresh < plan.refreshed.size() || fill < plan.filled.size()) {
    // With the fills used up, the loop condition guarantees a refresh is left, so the index below
    // is valid. Otherwise a refresh goes first only if its record is lower; on equal numbers the
    // fill goes first. Refreshes of records 2 and 5 with a fill of record 3 print as 2, 3, 5.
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
      // The test is whether a name is present, not whether it has text: an empty old name is still
      // reported as written over.
      if (f.overwrites) out << ", writing over the name \"" << *f.overwrites << "\"";
      out << ": epoch " << epoch_words(f.epoch) << ", the satellite's epoch year " << epoch_year_words(f.epoch_year)
          << "\n";
    }
  }
  if (!plan.not_applied.empty()) out << "\n";
  for (const PlanNotApplied& n : plan.not_applied) {
    out << "not apply satellite " << n.satellite << " \"" << n.name << "\" (catalog " << n.catalog << "): ";
    // The reason is compared as text, and any value other than the two named here gets the last
    // sentence. A new reason needs its own branch, or it will be printed as a run that ended
    // early.
    if (n.why == "marked_used") {
      // The range comes from the layout constants, so the offsets in the sentence follow the
      // record layout.
      out << "it is marked as used in the file (" << byte_range(satel::used_mark, satel::used_mark_size)
          << " 0xFF 0xFF), and no record has its catalog number\n";
    } else if (n.why == "no_record") {
      out << "no record has its catalog number and no free record is left\n";
    } else {
      out << "the run ends before it updates the database\n";
    }
  }
  if (!plan.warnings.empty()) out << "\n";
  for (const PlanWarning& w : plan.warnings) out << "warning: " << w.text << "\n";

  // This is the status the simulated run ended with. The exit status of the plan itself is a
  // different value, which plan_json gives as plan_exit.
  out << "\nend with exit status " << plan.status;
  if (plan.message) {
    out << " and the message:\n";
    std::istringstream lines(*plan.message);
    // Empty lines are dropped as in message_lines, but each line kept is indented by two spaces
    // and ends its own line, so the next section starts at the left edge.
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out << "  " << line << "\n";
    }
  } else {
    out << ", with no message\n";
  }
  if (!plan.created.empty()) out << "create " << list(plan.created) << "\n";
  if (!plan.replaced.empty()) out << "replace " << list(plan.replaced) << "\n";
  if (!plan.deleted.empty()) out << "delete " << list(plan.deleted) << "\n";
  // Printed only if all three lists are empty, so a reader can tell "no change" from a list left
  // out.
  if (plan.created.empty() && plan.replaced.empty() && plan.deleted.empty()) out << "change no file\n";
  for (const std::string& fact : plan.checked) out << "checked: " << fact << "\n";
  for (const std::string& fact : plan.unchecked) out << "not checked: " << fact << "\n";
  for (const std::string& fact : plan.assumed) out << "assumed: " << fact << "\n";

  // The refreshed count is of distinct records and can be lower than the number of refresh lines
  // above; the other three count entries.
  out << "\n"
      << counted(distinct_records(plan), "record") << " refreshed, " << counted(plan.filled.size(), "free record")
      << " filled, " << counted(plan.not_applied.size(), "satellite") << " not applied, "
      << counted(plan.warnings.size(), "warning") << "\n";
  return out.str();
}

nlohmann::json plan_json(const Plan& plan) {
  // An absent text becomes null and not an empty string, so a script can tell the two apart and
  // finds the key in both cases.
  auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::json {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  // Made as an array from the start: a default JSON value is null, and a plan without refreshes
  // would then show null in place of [].
  nlohmann::json refreshed = nlohmann::json::array();
  for (const PlanRefresh& r : plan.refreshed) {
    // Each braced pair that starts with a string becomes a key and its value. The epoch day
    // numbers are an array of two, before and then after the refresh.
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
    // A warning need not concern a record or a satellite; the key is then present with null.
    warnings.push_back({{"kind", w.kind},
                        {"record", w.record ? nlohmann::json(*w.record) : nlohmann::json(nullptr)},
                        {"satellite", w.satellite ? nlohmann::json(*w.satellite) : nlohmann::json(nullptr)},
                        {"text", escaped_sentence(w.text)}});
  }
  // The message goes out in two forms: "message" without its empty lines, "message_text" with
  // them. Both stay unset, and so null, if the run prints no message.
  std::optional<std::string> message, message_text;
  if (plan.message) {
    message = escaped_sentence(message_lines(*plan.message), true);
    message_text = escaped_sentence(*plan.message, true);
  }
  // The arrays built above are moved into the result and must not be used after this point.
  // "run_status" is the status of the run, while "plan_exit" is worked out from the whole plan.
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
          {"plan_exit", exit_code(plan_exit_status(plan))}};
}

nlohmann::json plan_error_json(const std::string& satellite_path, const std::string& database_path,
                               const std::string& trouble) {
  // The two path keys are the same as in plan_json, and "error" is a key that plan_json does not
  // write at the top level, so a script can test for it to tell the two objects apart.
  return {{"satellites", escaped_path(satellite_path)},
          {"database", escaped_path(database_path)},
          {"error", escaped_sentence(trouble)}};
}

}  // namespace kepsync::dump
