#include "dump/diff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>

#include "dump/input.h"
#include "dump/json_output.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"

namespace kepsync::dump {

namespace {

OrbRecord as_orb_record(const std::uint8_t* bytes) {
  OrbRecord record;
  std::memcpy(record.bytes.data(), bytes, orb_record_size);
  return record;
}

// A field's value for the text form: readable where kepsync interprets it,
// the bytes in hex where it only carries them.
std::string shown(const Field& field, const std::uint8_t* record, bool exact) {
  std::string value = field_value_text(field, record, exact);
  return value.empty() ? hex(record + field.offset, field.width) : value;
}

// A record that both files hold and that differs, in the text form.
void print_change(std::ostream& out, std::uint64_t index, const std::uint8_t* before, const std::uint8_t* after) {
  const std::vector<Field>& fields = record_fields(FileKind::orbits);
  static const std::size_t width = [&] {
    std::size_t widest = 0;
    for (const Field& field : fields) widest = std::max(widest, field.name.size());
    return widest;
  }();
  const std::string state_before = orbit_state(before);
  const std::string state_after = orbit_state(after);
  out << "\nrecord " << index << ", "
      << byte_range(orb_header_size + static_cast<std::size_t>(index) * orb_record_size, orb_record_size) << ": "
      << state_after << (state_before == state_after ? "" : "  (was " + state_before + ")") << "\n";
  for (const Field& field : fields) {
    if (std::memcmp(before + field.offset, after + field.offset, field.width) == 0) continue;
    // Values that differ beyond the digits the text shows get every digit.
    bool exact = shown(field, before, false) == shown(field, after, false);
    out << "  " << padded(field.name, width) << " " << shown(field, before, exact) << "\n"
        << "  " << padded("", width - std::min<std::size_t>(width, 2)) << "-> " << shown(field, after, exact) << "\n";
  }
}

// The same as an item of the document's "changed".
nlohmann::json change_json(std::uint64_t index, const std::uint8_t* before, const std::uint8_t* after) {
  nlohmann::json entry = {
      {"index", index},
      {"name", {escaped_text(before + orb::name, orb::text_size), escaped_text(after + orb::name, orb::text_size)}},
      {"catalog", {catalog_value(as_orb_record(before)), catalog_value(as_orb_record(after))}}};
  nlohmann::json changes = nlohmann::json::object();
  for (const Field& field : record_fields(FileKind::orbits)) {
    if (std::memcmp(before + field.offset, after + field.offset, field.width) == 0) continue;
    changes[field.key] = {field_value_json(field, before), field_value_json(field, after)};
  }
  entry["fields"] = std::move(changes);
  return entry;
}

// One of the two files of a comparison.
struct Side {
  const std::string& name;
  RecordReader& reader;
};

// Reads the start of one file: false, with the message in error, when it
// cannot be read or is no orbit database.
bool start_reading(const Side& side, std::string& error) {
  if (side.reader.start(FileKind::orbits, error)) return true;
  error = side.reader.failed() ? "cannot read '" + side.name + "'" : "'" + side.name + "' " + error;
  return false;
}

// Compares two databases whose starts have been read, record by record as
// they are read, and writes the comparison on out as text or as a JSON
// document (without its last line feed) as it goes. Whether they are the
// same byte for byte; nothing, with the message in error, when a read
// fails on the way: what was written stays, and a document is closed with
// error after it.
std::optional<bool> compare(const Side& old_file, const Side& new_file, bool json, std::ostream& out,
                            std::string& error) {
  const RecordLayout& old_layout = old_file.reader.layout();
  const RecordLayout& new_layout = new_file.reader.layout();
  const std::uint64_t common = std::min(old_layout.count, new_layout.count);
  const bool header_changed = old_file.reader.header() != new_file.reader.header();
  // The keys of the document in the order json_text writes them.
  JsonWriter document(out);
  auto indices = [&](const char* key, std::uint64_t from, std::uint64_t to) {
    document.key(key);
    document.begin_array();
    for (std::uint64_t i = from; i < to; ++i) document.value(i);
    document.end();
  };
  if (json) {
    document.begin_object();
    indices("added", old_layout.count, new_layout.count);
    document.key("changed");
    document.begin_array();
  } else {
    out << "--- " << old_file.name << "\n+++ " << new_file.name << "\n";
    if (header_changed) out << "\nthe headers differ (" << byte_range(0, orb_header_size) << ")\n";
  }

  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;
  for (std::uint64_t i = 0; i < common; ++i) {
    const std::uint8_t* before = old_file.reader.next();
    const std::uint8_t* after = new_file.reader.next();
    if (before == nullptr || after == nullptr) break;
    if (std::memcmp(before, after, orb_record_size) == 0) {
      ++unchanged;
      continue;
    }
    ++changed;
    if (json) {
      document.value(change_json(i, before, after));
    } else {
      print_change(out, i, before, after);
    }
  }
  if (!json) {
    // The records that only one of them holds.
    for (const auto& [side, other] : {std::pair(new_file, old_file), std::pair(old_file, new_file)}) {
      for (std::uint64_t i = other.reader.layout().count; i < side.reader.layout().count; ++i) {
        const std::uint8_t* record = side.reader.next();
        if (record == nullptr) break;
        out << "\nrecord " << i << ": only in " << side.name << ": " << orbit_state(record) << "\n";
      }
    }
  }
  // Files of the same length are the same when every record is, and the
  // bytes behind the last one.
  bool same = false;
  if (old_file.reader.layout().count == new_layout.count && old_layout.dropped == new_layout.dropped &&
      old_layout.partial == new_layout.partial && !header_changed && changed == 0) {
    const std::span<const std::uint8_t> old_tail = old_file.reader.trailing();
    const std::span<const std::uint8_t> new_tail = new_file.reader.trailing();
    same = std::equal(old_tail.begin(), old_tail.end(), new_tail.begin(), new_tail.end());
  }
  for (const Side& side : {old_file, new_file}) {
    if (!side.reader.failed()) continue;
    error = "cannot read '" + side.name + "'";
    if (json) {
      document.end();
      document.key("error");
      document.value(escaped_sentence(error));
      document.end();
    }
    return std::nullopt;
  }

  if (json) {
    document.end();
    document.key("header_changed");
    document.value(header_changed);
    document.key("new");
    document.value(escaped_path(new_file.name));
    document.key("old");
    document.value(escaped_path(old_file.name));
    document.key("records");
    document.value({{"old", old_layout.count}, {"new", new_layout.count}});
    indices("removed", new_layout.count, old_layout.count);
    document.key("same");
    document.value(same);
    document.key("unchanged");
    document.value(unchanged);
    document.end();
    return same;
  }
  for (const Side& side : {old_file, new_file}) {
    const RecordLayout& layout = side.reader.layout();
    if (layout.dropped > 0) {
      out << "\n"
          << side.name << ": trailing " << byte_range(layout.trailing_offset, layout.dropped)
          << ": not a record; kepsync drops them\n";
    }
  }
  const std::uint64_t added = new_layout.count - std::min(new_layout.count, old_layout.count);
  const std::uint64_t removed = old_layout.count - std::min(new_layout.count, old_layout.count);
  out << "\n"
      << counted(std::max(old_layout.count, new_layout.count), "record") << ": " << changed << " changed, " << unchanged
      << " unchanged";
  if (added > 0) out << ", " << added << " added";
  if (removed > 0) out << ", " << removed << " removed";
  out << "\n";
  return same;
}

}  // namespace

std::optional<DiffResult> diff_databases(const std::string& old_name, const FileBytes& old_bytes,
                                         const std::string& new_name, const FileBytes& new_bytes, std::string& error,
                                         std::size_t block_size) {
  DiffResult result;
  for (bool json : {false, true}) {
    std::unique_ptr<Input> old_input = Input::held(old_bytes);
    std::unique_ptr<Input> new_input = Input::held(new_bytes);
    RecordReader old_reader(*old_input, block_size);
    RecordReader new_reader(*new_input, block_size);
    const Side old_file{old_name, old_reader};
    const Side new_file{new_name, new_reader};
    if (!start_reading(old_file, error) || !start_reading(new_file, error)) return std::nullopt;
    std::ostringstream out;
    std::optional<bool> same = compare(old_file, new_file, json, out, error);
    if (!same) return std::nullopt;
    result.same = *same;
    if (json) {
      result.json = nlohmann::json::parse(out.str());
    } else {
      result.text = out.str();
    }
  }
  return result;
}

nlohmann::json diff_error_json(const std::string& old_name, const std::string& new_name, const std::string& error) {
  return {{"old", escaped_path(old_name)}, {"new", escaped_path(new_name)}, {"error", escaped_sentence(error)}};
}

DiffExit run_diff(const std::string& old_name, const std::string& new_name, bool json, std::ostream& out,
                  std::ostream& err, std::istream* standard_input, platform::System& system, std::size_t block_size) {
  if (old_name == "-" && new_name == "-") {
    err << "kepsync-dump: --diff reads standard input for one file only\n";
    return DiffExit::trouble;
  }
  std::string error;
  Input::Failure failure = Input::Failure::none;
  std::unique_ptr<Input> old_input = Input::open(system, old_name, standard_input, error, failure);
  std::unique_ptr<Input> new_input =
      old_input ? Input::open(system, new_name, standard_input, error, failure) : nullptr;
  std::optional<RecordReader> old_reader;
  std::optional<RecordReader> new_reader;
  if (new_input) {
    old_reader.emplace(*old_input, block_size);
    new_reader.emplace(*new_input, block_size);
  }
  if (!new_input || !start_reading({old_name, *old_reader}, error) || !start_reading({new_name, *new_reader}, error)) {
    err << "kepsync-dump: " << error << "\n";
    if (json) out << json_text(diff_error_json(old_name, new_name, error)) << "\n";
    return DiffExit::trouble;
  }
  std::optional<bool> same = compare({old_name, *old_reader}, {new_name, *new_reader}, json, out, error);
  if (json) out << "\n";
  if (!same) {
    err << "kepsync-dump: " << error << "\n";
    return DiffExit::trouble;
  }
  return *same ? DiffExit::same : DiffExit::different;
}

}  // namespace kepsync::dump
