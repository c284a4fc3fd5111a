/*
 * Reads the command line and then prints the help or version, hands two files to the comparison or
 * the plan, or dumps each file as text or JSON. For a dump, start_reading settles the kind of file
 * and must succeed before print_file or write_document pulls the records one at a time from the
 * RecordReader. dump_file and dump_json take the same path for a stream that is already open. The
 * field lists from record_fields drive the labels, the text values and the JSON values alike. A
 * file that fails does not stop the ones after it; the exit status keeps the highest value met.
 */
#include "dump/dump.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "decimal/fixed_decimal.h"
#include "dump/diff.h"
#include "dump/exit_status.h"
#include "dump/input.h"
#include "dump/json_output.h"
#include "dump/plan.h"
#include "messages/version.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "satellite/satel_record.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

// Goes to out for --help and to err for a wrong command line. It promises the exit statuses to
// scripts, so a change to the values in run_dump's results has to be made here too.
const char* const usage =
    "Usage: kepsync-dump [--sat | --orb] [--raw] [--brief] [--json] [--] FILE...\n"
    "       kepsync-dump --diff [--json] [--] OLD NEW\n"
    "       kepsync-dump --plan [--json] [--] SATEL.DAT IT.ORB\n"
    "\n"
    "Prints a satellite file (SATEL.DAT) or an orbit database (IT.ORB) as text,\n"
    "one block per record, each element by its name and in its units. A file\n"
    "that begins with the orbit database's signature \"0.85b\" is taken for an\n"
    "orbit database, any other for a satellite file. FILE - is standard input.\n"
    "\n"
    "  --sat     read every FILE as a satellite file\n"
    "  --orb     read every FILE as an orbit database\n"
    "  --raw     show the bytes of every field in hex as well\n"
    "  --brief   one line per record\n"
    "  --json    one JSON document on standard output instead of text\n"
    "  --diff    compare two orbit databases record by record (IT.BAK and IT.ORB)\n"
    "  --plan    tell what 'kepsync SATEL.DAT IT.ORB' here would do; changes nothing\n"
    "  --version show the version\n"
    "  --help    show this text\n"
    "  --        end of the options: every argument after it is a file, even one\n"
    "            that begins with '-'\n"
    "\n"
    "Exit status of the dump: 0 when every file was printed, 1 when a file could\n"
    "not be read or is not a file of its kind, 2 for a wrong command line, 3 when\n"
    "an input that is not a regular file goes on beyond 4 MiB (as /dev/zero does).\n"
    "Of --diff: 0 the same byte for byte, 1 different, 2 trouble (an input beyond\n"
    "4 MiB that is not a regular file among it).\n"
    "Of --plan: 0 the run would end with status 0 and there is no warning, 1 it\n"
    "would end with status 0 and there are warnings, 2 it would fail or not\n"
    "replace the database, 3 trouble with the plan itself.\n";

// The widest name among the fields of a kind, so that the values line up.
std::size_t label_width(FileKind kind) {
  // The names of carried fields do not count, so a long one cannot push the values of the others
  // to the right.
  std::size_t width = 0;
  for (const Field& field : record_fields(kind)) {
    if (field.role != FieldRole::carried) width = std::max(width, field.name.size());
  }
  return width;
}

void print_field(std::ostream& out, std::size_t width, const std::string& label, const std::string& value) {
  out << "  " << padded(label, width) << ' ' << value << '\n';
}

// Takes in every field, also those that have no readable value. The label gives the first and last
// byte counted from the start of the record, not of the file: offset 4 and width 8 show as "raw
// 4-11".
void print_raw(std::ostream& out, FileKind kind, const std::uint8_t* record) {
  for (const Field& field : record_fields(kind)) {
    print_field(out, label_width(kind),
                "raw " + std::to_string(field.offset) + "-" + std::to_string(field.offset + field.width - 1),
                hex(record + field.offset, field.width));
  }
}

// The bytes must hold a whole record, because the full record size is copied from them whatever
// the file held. The copy gives access to the record types' own accessors.
std::string brief_line(FileKind kind, std::uint64_t index, const std::uint8_t* bytes) {
  std::string line = padded(std::to_string(index), 5) + " ";
  if (kind == FileKind::satellites) {
    SatelRecord record;
    std::memcpy(record.bytes.data(), bytes, satel_record_size);
    // The epoch appears twice: as the year and day that the record stores, and as the day number
    // computed from them. Orbit records below store the day number itself.
    line += padded(quoted(&record.bytes[satel::name], satel::name_size), 20) + " cat " +
            padded(std::to_string(record.catalog_number()), 7) + " epoch " + epoch_year_words(record.epoch_year()) +
            ", day " + format_fixed(record.epoch_day(), 8) + " = day number " +
            day_number_text(epoch_day_number(record.epoch_year(), record.epoch_day()));
    if (record.used()) line += ", used";
    return line;
  }
  OrbRecord record;
  std::memcpy(record.bytes.data(), bytes, orb_record_size);
  // The catalog number is text in an orbit record, hence quoted as it stands, where a satellite
  // record has an integer.
  line += padded(quoted(&record.bytes[orb::name], orb::text_size), 22) + " cat " +
          padded(quoted(&record.bytes[orb::catalog_text], orb::text_size), 9) + " " +
          padded(is_occupied(record) ? "occupied" : "free", 9) + " epoch " +
          day_number_text(record.f64_at(orb::epoch)) + calendar(record.f64_at(orb::epoch));
  return line;
}

// Only orbit records have a state to tell; for a satellite the heading gets nothing added.
std::string record_note(FileKind kind, const std::uint8_t* bytes) {
  return kind == FileKind::orbits ? ": " + orbit_state(bytes) : "";
}

// Prints one record as a single line or as a heading with a line for each readable field. title is
// put at the end of the first line in both forms; print_file passes the note on a partial record
// there, or an empty string.
void print_record(std::ostream& out, FileKind kind, const Options& options, std::uint64_t index,
                  const std::uint8_t* record, const std::string& title) {
  if (options.brief) {
    out << brief_line(kind, index, record) << title << '\n';
  } else {
    // The range counts from the start of the file: the records before this one are added to the
    // offset of the first, which leaves room for a header.
    out << "\nrecord " << index << ", "
        << byte_range(first_record_offset(kind) + index * record_size(kind), record_size(kind))
        << record_note(kind, record) << title << '\n';
    for (const Field& field : record_fields(kind)) {
      std::string value = field_value_text(field, record);
      // An empty text marks a field without a readable form. It is left out here, and its bytes
      // can be seen with --raw.
      if (!value.empty()) print_field(out, label_width(kind), field.name, value);
    }
  }
  // Stands outside the choice above, so --brief with --raw gives the one line followed by the
  // bytes of each field.
  if (options.raw) print_raw(out, kind, record);
}

// Tells which bytes the file really holds. With a record size of 100 and 40 bytes present it says
// "40 of 100 bytes" and "bytes 40-99 from the record before". partial must be below the record
// size, or the range would run backwards.
std::string partial_note(FileKind kind, std::size_t partial) {
  std::size_t size = record_size(kind);
  return ", partial: " + std::to_string(partial) + " of " + std::to_string(size) +
         " bytes; kepsync takes it as a record, bytes " + std::to_string(partial) + "-" + std::to_string(size - 1) +
         " from the record before";
}

// Shared by the message on err and the "error" of the JSON document, so that both say the same.
std::string read_failure(const std::string& name) { return "cannot read '" + name + "'"; }

// A file to dump: its input, as Input::open or Input::read_stream made it
// (nothing, with the reason in error and failure, when it could not), and
// the reader of its records.
struct DumpedFile {
  std::string error;
  // Kept apart from the text in error because run_dump picks the exit status by it: an endless
  // input has a status of its own.
  Input::Failure failure = Input::Failure::none;
  // Declared before reader, which is built on *input: members are destroyed in reverse order, so
  // the input outlives its reader.
  std::unique_ptr<Input> input;
  // Empty until start_reading fills it; to be used only after that returned true.
  std::optional<RecordReader> reader;
};

// Reads the start of the file: false, with the message in file.error and on
// err, when it has no input, or its start cannot be read or is not a file of
// its kind.
bool start_reading(DumpedFile& file, const std::string& name, const Options& options, std::ostream& err) {
  if (file.input) {
    // Stays empty without --sat or --orb, which leaves the reader to tell the kind from the file's
    // start.
    std::optional<FileKind> kind;
    if (options.kind == Kind::satellites) kind = FileKind::satellites;
    if (options.kind == Kind::orbits) kind = FileKind::orbits;
    RecordReader& reader = file.reader.emplace(*file.input, options.block_size);
    if (reader.start(kind, file.error)) return true;
    // The reason that start gives lacks the file's name, so it is put in front. After a failed
    // read the whole message is replaced instead. When there was no input at all, the message from
    // opening it goes out unchanged.
    file.error = reader.failed() ? read_failure(name) : "'" + name + "' " + file.error;
  }
  err << "kepsync-dump: " << file.error << "\n";
  return false;
}

// Prints a file whose start has been read, record by record as they are
// read. False, with the message on err, when a read fails on the way: what
// was printed stays.
bool print_file(RecordReader& reader, const std::string& name, const Options& options, std::ostream& out,
                std::ostream& err) {
  const FileKind kind = reader.kind();
  const RecordLayout& layout = reader.layout();
  if (kind == FileKind::orbits) {
    out << "== " << name << ": orbit database, signature \"" << orb_signature << "\", "
        << byte_range(0, orb_header_size) << " header\n";
    if (options.raw) {
      // The blocks behind the signature.
      for (std::size_t i = 1; i < orb_header_widths.size(); ++i) {
        std::size_t at = orb_header_offsets[i];
        std::size_t width = orb_header_widths[i];
        out << "  header " << byte_range(at, width) << ":\n";
        // Sixteen bytes a line, the last one shorter: a block of 40 bytes gives lines of 16, 16
        // and 8.
        for (std::size_t line = 0; line < width; line += 16) {
          out << "    " << hex(reader.header().data() + at + line, std::min<std::size_t>(16, width - line)) << '\n';
        }
      }
    }
  } else {
    out << "== " << name << ": satellite file\n";
  }
  // The index is taken before next() moves on, so i belongs to the record that next() returns.
  for (std::uint64_t i = reader.index(); const std::uint8_t* record = reader.next(); i = reader.index()) {
    print_record(out, kind, options, i, record, reader.is_partial(i) ? partial_note(kind, layout.partial) : "");
  }
  // next() returns null both at the end and on a failed read, so only this check tells them apart.
  // Without it a file cut short by an error would get a record count as if it were complete.
  if (reader.failed()) {
    err << "kepsync-dump: " << read_failure(name) << "\n";
    return false;
  }
  if (layout.dropped > 0) {
    out << (options.brief ? "" : "\n") << "trailing " << byte_range(layout.trailing_offset, layout.dropped)
        << ": not a record; kepsync drops them\n";
  }
  out << (options.brief ? "" : "\n") << counted(layout.count, "record");
  // A file with exactly satellite_table_slots records gets no note. The note does not make the
  // dump fail, since the records were all printed.
  if (kind == FileKind::satellites && layout.count > static_cast<std::uint64_t>(satellite_table_slots)) {
    out << "; kepsync takes at most " << satellite_table_slots << " satellites and refuses this file";
  }
  out << '\n';
  return true;
}

// Builds the JSON item of one record. Only orbits get a "state". Unlike the text form, "fields"
// holds every field, under its key instead of its label.
nlohmann::json record_json(FileKind kind, std::uint64_t index, bool partial, const std::uint8_t* bytes) {
  nlohmann::json record = {{"index", index}, {"partial", partial}};
  if (kind == FileKind::satellites) {
    record["name"] = escaped_text(bytes + satel::name, satel::name_size);
    record["catalog"] = load_i32(bytes + satel::catalog_number);
  } else {
    OrbRecord orb;
    std::memcpy(orb.bytes.data(), bytes, orb_record_size);
    record["name"] = escaped_text(bytes + orb::name, orb::text_size);
    record["catalog"] = catalog_value(orb);
    record["state"] = is_occupied(orb) ? "occupied" : "free";
  }
  nlohmann::json fields = nlohmann::json::object();
  for (const Field& field : record_fields(kind)) fields[field.key] = field_value_json(field, bytes);
  record["fields"] = std::move(fields);
  return record;
}

// Writes the document of a file whose start has been read, its records as
// they are read, its keys in the order json_text gives them. False, with the
// message on err, when a read fails on the way: the records read so far
// stay, and error follows them.
bool write_document(JsonWriter& json, RecordReader& reader, const std::string& name, std::ostream& err) {
  const FileKind kind = reader.kind();
  const RecordLayout& layout = reader.layout();
  json.begin_object();
  // The layout is already known once the start has been read, which lets "dropped" go out ahead of
  // the records.
  json.key("dropped");
  // Null when nothing is dropped, so a reader of the document finds the key in either case.
  json.value(layout.dropped > 0 ? nlohmann::json{{"offset", layout.trailing_offset}, {"bytes", layout.dropped}}
                                : nlohmann::json(nullptr));
  json.key("file");
  json.value(escaped_path(name));
  json.key("kind");
  json.value(kind == FileKind::satellites ? "satellites" : "orbits");
  json.key("records");
  json.begin_array();
  for (std::uint64_t i = reader.index(); const std::uint8_t* record = reader.next(); i = reader.index()) {
    json.value(record_json(kind, i, reader.is_partial(i), record));
  }
  json.end();
  // Asked only after the loop, as a read can fail at any record. The array is closed by then, and
  // the object is closed below in both cases, so the document stays well formed even after a
  // failure.
  const bool whole = !reader.failed();
  if (!whole) {
    err << "kepsync-dump: " << read_failure(name) << "\n";
    json.key("error");
    json.value(escaped_sentence(read_failure(name)));
  }
  json.end();
  return whole;
}

// What the arguments asked for. files keeps their order, which matters to --diff (old, new) and
// --plan (satellites, database).
struct CommandLine {
  Options options;
  bool json = false;
  bool diff = false;
  bool plan = false;
  std::vector<std::string> files;
};

}  // namespace

bool dump_file(std::istream& in, const std::string& name, const Options& options, std::ostream& out,
               std::ostream& err) {
  DumpedFile file;
  file.input = Input::read_stream(in, name, file.error, file.failure);
  if (!start_reading(file, name, options, err)) return false;
  return print_file(*file.reader, name, options, out, err);
}

// Stands in for the document of a file whose start could not be read; it has no "records", while a
// document that failed on the way has both "records" and "error".
nlohmann::json dump_error_json(const std::string& name, const std::string& error) {
  return {{"file", escaped_path(name)}, {"error", escaped_sentence(error)}};
}

nlohmann::json dump_json(std::istream& in, const std::string& name, const Options& options, std::ostream& err) {
  DumpedFile file;
  file.input = Input::read_stream(in, name, file.error, file.failure);
  if (!start_reading(file, name, options, err)) return dump_error_json(name, file.error);
  std::ostringstream text;
  JsonWriter json(text);
  // The result is not needed: after a failed read the document itself carries "error", and err has
  // the message. Parsing the written text back keeps this function and the command on one writer.
  write_document(json, *file.reader, name, err);
  return nlohmann::json::parse(text.str());
}

// Options and files may come in any order. Without a system the native one is used.
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             std::istream* standard_input, platform::System* system) {
  CommandLine line;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    // A lone "-" is a file (standard input), and so is an empty argument. After "--" everything
    // is: "--raw -- --sat" dumps a file named "--sat".
    if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
      line.files.push_back(argument);
    } else if (argument == "--") {
      options_end = true;
    } else if (argument == "--help" || argument == "-h") {
      // Answers at once, without looking at the arguments that follow; an unknown option before it
      // has already ended the run.
      out << usage;
      return exit_code(DumpExit::printed);
    } else if (argument == "--version") {
      out << "kepsync-dump " << version << "\n";
      return exit_code(DumpExit::printed);
    } else if (argument == "--sat") {
      // --sat and --orb set the same value, so the last one given counts.
      line.options.kind = Kind::satellites;
    } else if (argument == "--orb") {
      line.options.kind = Kind::orbits;
    } else if (argument == "--raw") {
      line.options.raw = true;
    } else if (argument == "--brief") {
      line.options.brief = true;
    } else if (argument == "--json") {
      line.json = true;
    } else if (argument == "--diff") {
      line.diff = true;
    } else if (argument == "--plan") {
      line.plan = true;
    } else {
      err << "kepsync-dump: unknown option '" << argument << "'\n" << usage;
      return exit_code(DumpExit::command_line);
    }
  }
  if (line.diff && line.plan) {
    err << "kepsync-dump: --diff and --plan cannot be given together\n" << usage;
    return exit_code(DumpExit::command_line);
  }
  if ((line.diff || line.plan) && line.files.size() != 2) {
    err << "kepsync-dump: " << (line.diff ? "--diff" : "--plan") << " takes two files\n" << usage;
    // The two commands number trouble differently. For --plan, 2 already means that the run would
    // fail, so a wrong number of files must not return it.
    return line.plan ? exit_code(PlanExit::trouble) : exit_code(DiffExit::trouble);
  }
  // Of the options only the block size is passed on: --sat, --orb, --raw and --brief do not affect
  // a comparison.
  if (line.diff) {
    return exit_code(run_diff(line.files[0], line.files[1], line.json, out, err, standard_input,
                              system != nullptr ? *system : native_system(), line.options.block_size));
  }
  if (line.plan) return exit_code(run_plan(line.files[0], line.files[1], line.json, out, err));
  if (line.files.empty()) {
    err << usage;
    return exit_code(DumpExit::command_line);
  }

  // Only ever raised, through std::max, so a later success cannot hide an earlier failure:
  // statuses 1, 3 and 0 for three files end as 3. This relies on the order of the DumpExit values.
  DumpExit status = DumpExit::printed;
  platform::System& files = system != nullptr ? *system : native_system();
  // One document for each file, in the order given, a failed one too; an
  // array of them when there are several.
  JsonWriter json(out);
  // A single file gives a bare document, not an array of one.
  if (line.json && line.files.size() > 1) json.begin_array();
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& name = line.files[i];
    if (!line.json && i > 0) out << '\n';
    DumpedFile file;
    file.input = Input::open(files, name, standard_input, file.error, file.failure);
    if (!start_reading(file, name, line.options, err)) {
      // A failed file still takes its place in the output, so the documents match the files by
      // position.
      if (line.json) json.value(dump_error_json(name, file.error));
      status = std::max(status, file.failure == Input::Failure::endless ? DumpExit::endless : DumpExit::not_printed);
      continue;
    }
    RecordReader& reader = *file.reader;
    const bool whole =
        line.json ? write_document(json, reader, name, err) : print_file(reader, name, line.options, out, err);
    if (!whole) status = std::max(status, DumpExit::not_printed);
  }
  if (line.json) {
    if (line.files.size() > 1) json.end();
    out << '\n';
  }
  return exit_code(status);
}

}  // namespace kepsync::dump
