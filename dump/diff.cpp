#include "dump/diff.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "dump/json_output.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "platform/file_path.h"

namespace kepsync::dump {

using platform::file_path;

namespace {

OrbRecord as_orb_record(const FileBytes& bytes) {
  OrbRecord record;
  std::memcpy(record.bytes.data(), bytes.data(), orb_record_size);
  return record;
}

// A field's value for the text form: readable where kepsync interprets it,
// the bytes in hex where it only carries them.
std::string shown(const Field& field, const FileBytes& record, bool exact) {
  std::string value = field_value_text(field, record.data(), exact);
  return value.empty() ? hex(record.data() + field.offset, field.width) : value;
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string orbit_state(const FileBytes& bytes) {
  OrbRecord record = as_orb_record(bytes);
  if (!is_occupied(record)) return "free";
  return "occupied by " + quoted(&record.bytes[orb::name], orb::text_size) + ", catalog number " +
         std::to_string(catalog_value(record));
}

bool read_named_file(const std::string& name, std::istream* standard_input, FileBytes& bytes, std::string& error) {
  if (name == "-" && standard_input != nullptr) {
    if (read_all(*standard_input, bytes)) return true;
    error = "cannot read '-'";
    return false;
  }
  std::error_code code;
  const std::filesystem::path path = file_path(name);
  if (std::filesystem::is_directory(path, code)) {
    error = "cannot read '" + name + "': it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + name + "'" + (std::filesystem::exists(path, code) ? "" : ": no such file");
    return false;
  }
  if (!read_all(in, bytes)) {
    error = "cannot read '" + name + "'";
    return false;
  }
  return true;
}

std::optional<DiffResult> diff_databases(const std::string& old_name, const FileBytes& old_bytes,
                                         const std::string& new_name, const FileBytes& new_bytes, std::string& error) {
  std::optional<RecordFile> old_file = split_records(old_bytes, FileKind::orbits, error);
  if (!old_file) {
    error = "'" + old_name + "' " + error;
    return std::nullopt;
  }
  std::optional<RecordFile> new_file = split_records(new_bytes, FileKind::orbits, error);
  if (!new_file) {
    error = "'" + new_name + "' " + error;
    return std::nullopt;
  }

  DiffResult result;
  result.same = old_bytes == new_bytes;
  std::ostringstream text;
  text << "--- " << old_name << "\n+++ " << new_name << "\n";
  if (old_file->header != new_file->header) text << "\nthe headers differ (" << byte_range(0, orb_header_size) << ")\n";

  const std::size_t old_count = old_file->records.size();
  const std::size_t new_count = new_file->records.size();
  const std::vector<Field>& fields = record_fields(FileKind::orbits);
  std::size_t width = 0;
  for (const Field& field : fields) width = std::max(width, field.name.size());

  nlohmann::json changed = nlohmann::json::array();
  std::size_t unchanged = 0;
  for (std::size_t i = 0; i < std::min(old_count, new_count); ++i) {
    const FileBytes& before = old_file->records[i];
    const FileBytes& after = new_file->records[i];
    if (before == after) {
      ++unchanged;
      continue;
    }
    OrbRecord old_record = as_orb_record(before);
    OrbRecord new_record = as_orb_record(after);
    nlohmann::json entry = {
        {"index", i},
        {"name", {escaped_text(&before[orb::name], orb::text_size), escaped_text(&after[orb::name], orb::text_size)}},
        {"catalog", {catalog_value(old_record), catalog_value(new_record)}}};
    std::string state_before = orbit_state(before);
    std::string state_after = orbit_state(after);
    text << "\nrecord " << i << ", " << byte_range(orb_header_size + i * orb_record_size, orb_record_size) << ": "
         << state_after << (state_before == state_after ? "" : "  (was " + state_before + ")") << "\n";
    nlohmann::json changes = nlohmann::json::object();
    for (const Field& field : fields) {
      if (std::memcmp(&before[field.offset], &after[field.offset], field.width) == 0) continue;
      changes[field.key] = {field_value_json(field, before.data()), field_value_json(field, after.data())};
      // Values that differ beyond the digits the text shows get every digit.
      bool exact = shown(field, before, false) == shown(field, after, false);
      text << "  " << padded(field.name, width) << " " << shown(field, before, exact) << "\n"
           << "  " << padded("", width - std::min<std::size_t>(width, 2)) << "-> " << shown(field, after, exact)
           << "\n";
    }
    entry["fields"] = std::move(changes);
    changed.push_back(std::move(entry));
  }

  nlohmann::json added = nlohmann::json::array();
  for (std::size_t i = old_count; i < new_count; ++i) {
    added.push_back(i);
    text << "\nrecord " << i << ": only in " << new_name << ": " << orbit_state(new_file->records[i]) << "\n";
  }
  nlohmann::json removed = nlohmann::json::array();
  for (std::size_t i = new_count; i < old_count; ++i) {
    removed.push_back(i);
    text << "\nrecord " << i << ": only in " << old_name << ": " << orbit_state(old_file->records[i]) << "\n";
  }
  auto trailing = [&](const std::string& name, const RecordFile& file) {
    if (file.dropped > 0) {
      text << "\n"
           << name << ": trailing " << byte_range(file.trailing_offset, file.dropped)
           << ": not a record; kepsync drops them\n";
    }
  };
  trailing(old_name, *old_file);
  trailing(new_name, *new_file);

  text << "\n"
       << counted(std::max(old_count, new_count), "record") << ": " << changed.size() << " changed, " << unchanged
       << " unchanged";
  if (!added.empty()) text << ", " << added.size() << " added";
  if (!removed.empty()) text << ", " << removed.size() << " removed";
  text << "\n";

  result.text = text.str();
  result.json = {{"old", escaped_path(old_name)},
                 {"new", escaped_path(new_name)},
                 {"same", result.same},
                 {"header_changed", old_file->header != new_file->header},
                 {"records", {{"old", old_count}, {"new", new_count}}},
                 {"changed", std::move(changed)},
                 {"unchanged", unchanged},
                 {"added", std::move(added)},
                 {"removed", std::move(removed)}};
  return result;
}

nlohmann::json diff_error_json(const std::string& old_name, const std::string& new_name, const std::string& error) {
  return {{"old", escaped_path(old_name)}, {"new", escaped_path(new_name)}, {"error", escaped_sentence(error)}};
}

int run_diff(const std::string& old_name, const std::string& new_name, bool json, std::ostream& out, std::ostream& err,
             std::istream* standard_input) {
  if (old_name == "-" && new_name == "-") {
    err << "kepsync-dump: --diff reads standard input for one file only\n";
    return 2;
  }
  FileBytes old_bytes, new_bytes;
  std::string error;
  std::optional<DiffResult> result;
  if (read_named_file(old_name, standard_input, old_bytes, error) &&
      read_named_file(new_name, standard_input, new_bytes, error)) {
    result = diff_databases(old_name, old_bytes, new_name, new_bytes, error);
  }
  if (!result) {
    err << "kepsync-dump: " << error << "\n";
    if (json) out << json_text(diff_error_json(old_name, new_name, error)) << "\n";
    return 2;
  }
  if (json) {
    out << json_text(result->json) << "\n";
  } else {
    out << result->text;
  }
  return result->same ? 0 : 1;
}

}  // namespace kepsync::dump
