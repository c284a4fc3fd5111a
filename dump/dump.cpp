#include "dump/dump.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <span>

#include "orbit_db/apply_satellite.h"
#include "orbit_db/extended_arith.h"
#include "orbit_db/log_line.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "satellite/satel_record.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

const char* const usage =
    "Usage: kepsync-dump [--sat | --orb] [--raw] [--brief] FILE...\n"
    "\n"
    "Prints a satellite file (SATEL.DAT) or an orbit database (IT.ORB) as text,\n"
    "one block per record, with the fields that kepsync interprets in readable\n"
    "units. A file that begins with the orbit database's signature \"0.85b\" is\n"
    "taken for an orbit database, any other for a satellite file.\n"
    "\n"
    "  --sat     read every FILE as a satellite file\n"
    "  --orb     read every FILE as an orbit database\n"
    "  --raw     show the bytes of every field in hex as well\n"
    "  --brief   one line per record\n"
    "  --help    show this text\n"
    "\n"
    "Exit status: 0 when every file was printed, 1 when a file could not be read\n"
    "or is not a file of its kind, 2 for a wrong command line.\n";

// What a field of a record holds, as far as kepsync interprets it.
enum class Role {
  carried,               // not interpreted: shown with --raw only
  text,                  // a fixed-width text that ends at its first NUL
  epoch_year,            // int16
  epoch_day,             // double: day of the year
  day_number,            // double: the epoch as a day number
  degrees,               // double: an angle in degrees, converted to radians
  radians,               // double: an angle in radians
  plain,                 // double copied as it is
  narrowed,              // double narrowed to float
  narrowed_if_not_zero,  // double narrowed to float when it is neither zero nor NaN
  float_value,           // float
  raw,                   // 4 bytes copied as they are
  catalog_number,        // int32
  used_mark,             // int16 in the first two bytes of its request
};

struct Field {
  std::size_t offset;
  std::size_t width;
  Role role;
  const char* label;  // nullptr: named by its byte range
};

// Tells whether one of the requests of the width table covers exactly the
// bytes from offset on, width wide, so that the element moves and the named
// offsets are checked against the layouts at compile time.
template <std::size_t n>
constexpr bool request_at(const std::array<std::size_t, n>& widths, std::size_t offset,
                          std::size_t width) {
  std::size_t at = 0;
  for (std::size_t w : widths) {
    if (at == offset) return w == width;
    at += w;
  }
  return false;
}

template <std::size_t n>
constexpr bool requests_for_moves(const std::array<std::size_t, n>& widths, bool source) {
  auto place = [&](const ElementMove& move) { return source ? move.from : move.to; };
  for (const ElementMove& move : angle_moves) {
    if (!request_at(widths, place(move), 8)) return false;
  }
  for (const ElementMove& move : plain_double_moves) {
    if (!request_at(widths, place(move), 8)) return false;
  }
  std::size_t float_width = source ? 8 : 4;
  return request_at(widths, place(narrowed_move), float_width) &&
         request_at(widths, place(narrowed_if_not_zero_move), float_width) &&
         request_at(widths, place(raw_move), raw_move_size);
}

static_assert(requests_for_moves(satel_field_widths, true));
static_assert(requests_for_moves(orb_field_widths, false));
static_assert(request_at(satel_field_widths, satel::name, satel::name_size));
static_assert(request_at(satel_field_widths, satel::epoch_year, 2));
static_assert(request_at(satel_field_widths, satel::epoch_day, 8));
static_assert(request_at(satel_field_widths, satel::catalog_number, 4));
static_assert(request_at(orb_field_widths, orb::name, orb::text_size));
static_assert(request_at(orb_field_widths, orb::catalog_text, orb::text_size));
static_assert(request_at(orb_field_widths, orb::upper_name, orb::text_size));
static_assert(request_at(orb_field_widths, orb::epoch, 8));

bool moved(std::size_t offset, std::span<const ElementMove> moves, bool source) {
  for (const ElementMove& move : moves) {
    if ((source ? move.from : move.to) == offset) return true;
  }
  return false;
}

Field satel_field(std::size_t offset, std::size_t width) {
  if (offset == satel::name) return {offset, width, Role::text, "name"};
  if (offset == satel::epoch_year) return {offset, width, Role::epoch_year, "epoch year"};
  if (offset == satel::epoch_day) return {offset, width, Role::epoch_day, "epoch day"};
  if (offset == satel::catalog_number) return {offset, width, Role::catalog_number, "catalog number"};
  if (offset == satel::used_mark) return {offset, width, Role::used_mark, "used mark"};
  if (moved(offset, angle_moves, true)) return {offset, width, Role::degrees, nullptr};
  if (moved(offset, plain_double_moves, true)) return {offset, width, Role::plain, nullptr};
  if (offset == narrowed_move.from) return {offset, width, Role::narrowed, nullptr};
  if (offset == narrowed_if_not_zero_move.from) return {offset, width, Role::narrowed_if_not_zero, nullptr};
  if (offset == raw_move.from) return {offset, width, Role::raw, nullptr};
  return {offset, width, Role::carried, nullptr};
}

Field orb_field(std::size_t offset, std::size_t width) {
  if (offset == orb::name) return {offset, width, Role::text, "name"};
  if (offset == orb::catalog_text) return {offset, width, Role::text, "catalog text"};
  if (offset == orb::upper_name) return {offset, width, Role::text, "upper name"};
  if (offset == orb::epoch) return {offset, width, Role::day_number, "epoch"};
  if (moved(offset, angle_moves, false)) return {offset, width, Role::radians, nullptr};
  if (moved(offset, plain_double_moves, false)) return {offset, width, Role::plain, nullptr};
  if (offset == narrowed_move.to || offset == narrowed_if_not_zero_move.to) {
    return {offset, width, Role::float_value, nullptr};
  }
  if (offset == raw_move.to) return {offset, width, Role::raw, nullptr};
  return {offset, width, Role::carried, nullptr};
}

// The fields of a record, one per request of its width table.
template <std::size_t n>
std::vector<Field> fields_of(const std::array<std::size_t, n>& widths,
                             Field (*describe)(std::size_t, std::size_t)) {
  std::vector<Field> fields;
  std::size_t offset = 0;
  for (std::size_t width : widths) {
    fields.push_back(describe(offset, width));
    offset += width;
  }
  return fields;
}

// A layout: the record size, the fields, and the width of the last request,
// which decides whether a trailing partial record counts.
struct Layout {
  std::size_t record_size;
  std::size_t first_record;  // byte offset of record 0
  std::vector<Field> fields;
  std::size_t last_width;
};

const Layout& satel_layout() {
  static const Layout layout{satel_record_size, 0, fields_of(satel_field_widths, satel_field),
                             satel_field_widths.back()};
  return layout;
}

const Layout& orb_layout() {
  static const Layout layout{orb_record_size, orb_header_size, fields_of(orb_field_widths, orb_field),
                             orb_field_widths.back()};
  return layout;
}

std::string number(double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return {text, result.ptr};
}

std::string number(float value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value);
  return {text, result.ptr};
}

// A value derived for display only, not stored anywhere: ten digits.
std::string approximately(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
    if (i > 0) out += ' ';
    out += byte;
  }
  return out;
}

// A text field in double quotes, with bytes other than printable ASCII as \xNN.
std::string quoted(const std::uint8_t* field, std::size_t width) {
  std::string out = "\"";
  for (char c : field_text(field, width)) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string byte_range(std::size_t first, std::size_t width) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + width - 1);
}

// The day number of 1 January, 00:00, of each year that kepsync counts, from
// its own conversion.
constexpr std::int16_t first_calendar_year = 93;
constexpr std::int16_t last_calendar_year = 200;

const std::vector<double>& year_starts() {
  static const std::vector<double> starts = [] {
    std::vector<double> s;
    for (int year = first_calendar_year; year <= last_calendar_year + 1; ++year) {
      s.push_back(epoch_day_number(static_cast<std::int16_t>(year), 1.0));
    }
    return s;
  }();
  return starts;
}

// "(2025, day 171.50412077)" for a day number in the years 1993 to 2100.
std::string calendar(double day_number) {
  const std::vector<double>& starts = year_starts();
  if (!(day_number >= starts.front() && day_number < starts.back())) return "";
  std::size_t i = 0;
  while (day_number >= starts[i + 1]) ++i;
  double day = day_number - starts[i] + 1.0;
  return " (" + std::to_string(1900 + first_calendar_year + static_cast<int>(i)) + ", day " +
         format_fixed(day, 8) + ")";
}

std::string year_note(std::int16_t year) {
  if (year < first_calendar_year) return " (counted as 1993)";
  if (year <= last_calendar_year) return " (" + std::to_string(1900 + year) + ")";
  return "";
}

constexpr double pi = std::numbers::pi;

// The interpreted value of a field, or "" for a carried one.
std::string value_of(const Field& field, const std::uint8_t* record) {
  const std::uint8_t* at = record + field.offset;
  switch (field.role) {
    case Role::carried:
      return "";
    case Role::text:
      return quoted(at, field.width);
    case Role::epoch_year:
      return std::to_string(load_i16(at)) + year_note(load_i16(at));
    case Role::epoch_day:
      return format_fixed(load_f64(at), 8);
    case Role::day_number:
      return number(load_f64(at)) + calendar(load_f64(at));
    case Role::degrees:
      return number(load_f64(at)) + " degrees = " + number(degrees_to_radians(load_f64(at))) + " radians";
    case Role::radians:
      return number(load_f64(at)) + " radians = " + approximately(load_f64(at) * 180.0 / pi) + " degrees";
    case Role::plain:
      return number(load_f64(at));
    case Role::narrowed:
      return number(load_f64(at)) + ", as float " + number(narrow_to_float(load_f64(at)));
    case Role::narrowed_if_not_zero: {
      double value = load_f64(at);
      if (value == 0.0 || value != value) return number(value) + ", not written: the record keeps its own";
      return number(value) + ", as float " + number(narrow_to_float(value));
    }
    case Role::float_value:
      return number(load_f32(at));
    case Role::raw:
      return hex(at, field.width) + " (int32 " + std::to_string(load_i32(at)) + ")";
    case Role::catalog_number:
      return std::to_string(load_i32(at));
    case Role::used_mark:
      return std::to_string(load_i16(at)) + (load_i16(at) == -1 ? " (used)" : " (not used)");
  }
  return "";
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void print_field(std::ostream& out, const std::string& label, const std::string& value) {
  out << "  " << padded(label, 18) << ' ' << value << '\n';
}

void print_raw(std::ostream& out, const Layout& layout, const std::uint8_t* record) {
  for (const Field& field : layout.fields) {
    print_field(out, "raw " + std::to_string(field.offset) + "-" +
                         std::to_string(field.offset + field.width - 1),
                hex(record + field.offset, field.width));
  }
}


std::string brief_line(Kind kind, std::size_t index, const std::uint8_t* bytes) {
  std::string line = padded(std::to_string(index), 5) + " ";
  if (kind == Kind::satellites) {
    SatelRecord record;
    std::memcpy(record.bytes.data(), bytes, satel_record_size);
    line += padded(quoted(&record.bytes[satel::name], satel::name_size), 20) + " cat " +
            padded(std::to_string(record.catalog_number()), 7) + " epoch " +
            std::to_string(record.epoch_year()) + " " + format_fixed(record.epoch_day(), 8) +
            " = day number " + number(epoch_day_number(record.epoch_year(), record.epoch_day()));
    if (record.used()) line += ", used";
    return line;
  }
  OrbRecord record;
  std::memcpy(record.bytes.data(), bytes, orb_record_size);
  line += padded(quoted(&record.bytes[orb::name], orb::text_size), 22) + " cat " +
          padded(quoted(&record.bytes[orb::catalog_text], orb::text_size), 9) + " " +
          padded(is_occupied(record) ? "occupied" : "free", 9) + " epoch " +
          number(record.f64_at(orb::epoch)) + calendar(record.f64_at(orb::epoch));
  return line;
}

std::string record_note(Kind kind, const std::uint8_t* bytes) {
  if (kind != Kind::orbits) return "";
  OrbRecord record;
  std::memcpy(record.bytes.data(), bytes, orb_record_size);
  if (!is_occupied(record)) return ": free";
  return ": occupied by " + quoted(&record.bytes[orb::name], orb::text_size) + ", catalog number " +
         std::to_string(catalog_value(record));
}

void print_record(std::ostream& out, Kind kind, const Layout& layout, const Options& options,
                  std::size_t index, const std::uint8_t* record, const std::string& title) {
  if (options.brief) {
    out << brief_line(kind, index, record) << title << '\n';
  } else {
    out << "\nrecord " << index << ", "
        << byte_range(layout.first_record + index * layout.record_size, layout.record_size)
        << record_note(kind, record) << title << '\n';
    for (const Field& field : layout.fields) {
      std::string value = value_of(field, record);
      if (value.empty()) continue;
      print_field(out, field.label ? field.label : byte_range(field.offset, field.width), value);
      if (field.role == Role::epoch_day) {
        print_field(out, "epoch day number",
                    number(epoch_day_number(load_i16(record + satel::epoch_year), load_f64(record + field.offset))));
      }
    }
  }
  if (options.raw) print_raw(out, layout, record);
}

// Reads up to n bytes; the count read, or -1 on a read error.
std::int64_t read_some(std::istream& in, std::uint8_t* data, std::size_t n) {
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(n));
  if (in.bad()) return -1;
  return static_cast<std::int64_t>(in.gcount());
}

bool read_failed(std::ostream& err, const std::string& name) {
  err << "kepsync-dump: cannot read '" << name << "'\n";
  return false;
}

}  // namespace

bool dump_file(std::istream& in, const std::string& name, const Options& options,
               std::ostream& out, std::ostream& err) {
  std::array<std::uint8_t, orb_header_size> header{};
  std::int64_t got = read_some(in, header.data(), orb_signature_size);
  if (got < 0) return read_failed(err, name);
  bool signature = got == static_cast<std::int64_t>(orb_signature_size) &&
                   std::memcmp(header.data(), orb_signature, orb_signature_size) == 0;
  Kind kind = options.kind;
  if (kind == Kind::detect) kind = signature ? Kind::orbits : Kind::satellites;

  std::vector<std::uint8_t> record;
  std::size_t have = 0;  // bytes of the first record read with the signature
  if (kind == Kind::orbits) {
    if (!signature) {
      err << "kepsync-dump: '" << name << "' is not an orbit database: it does not begin with \""
          << orb_signature << "\"\n";
      return false;
    }
    std::int64_t rest = read_some(in, header.data() + got, orb_header_size - orb_signature_size);
    if (rest < 0) return read_failed(err, name);
    std::size_t header_bytes = orb_signature_size + static_cast<std::size_t>(rest);
    if (header_bytes < orb_header_size) {
      err << "kepsync-dump: '" << name << "' is not a whole orbit database: its header ends after "
          << header_bytes << " of " << orb_header_size << " bytes\n";
      return false;
    }
    out << "== " << name << ": orbit database, signature \"" << orb_signature << "\", "
        << byte_range(0, orb_header_size) << " header\n";
    if (options.raw) {
      for (std::size_t at = orb_signature_size, i = 1; i < orb_header_widths.size(); ++i) {
        std::size_t width = orb_header_widths[i];
        out << "  header " << byte_range(at, width) << ":\n";
        for (std::size_t line = 0; line < width; line += 16) {
          out << "    " << hex(header.data() + at + line, std::min<std::size_t>(16, width - line)) << '\n';
        }
        at += width;
      }
    }
    record.assign(orb_record_size, 0);
  } else {
    out << "== " << name << ": satellite file\n";
    record.assign(satel_record_size, 0);
    std::copy_n(header.begin(), got, record.begin());
    have = static_cast<std::size_t>(got);
  }

  const Layout& layout = kind == Kind::orbits ? orb_layout() : satel_layout();
  // The record buffer is never cleared, as in kepsync: a short last record
  // keeps the bytes of the record before it.
  std::vector<std::uint8_t> incoming(layout.record_size);
  std::size_t count = 0;
  for (;;) {
    std::copy_n(record.begin(), have, incoming.begin());
    std::int64_t more = read_some(in, incoming.data() + have, layout.record_size - have);
    if (more < 0) return read_failed(err, name);
    std::size_t length = have + static_cast<std::size_t>(more);
    have = 0;
    if (length == 0) break;
    std::size_t start = layout.first_record + count * layout.record_size;
    if (length == layout.record_size) {
      record = incoming;
      print_record(out, kind, layout, options, count, record.data(), "");
      ++count;
      continue;
    }
    if (length > layout.record_size - layout.last_width) {
      std::copy_n(incoming.begin(), length, record.begin());
      print_record(out, kind, layout, options, count, record.data(),
                   ", partial: " + std::to_string(length) + " of " + std::to_string(layout.record_size) +
                       " bytes; kepsync takes it as a record, bytes " + std::to_string(length) + "-" +
                       std::to_string(layout.record_size - 1) + " from the record before");
      ++count;
    } else {
      out << (options.brief ? "" : "\n") << "trailing " << byte_range(start, length)
          << ": not a record; kepsync drops them\n";
      if (options.raw) print_field(out, "raw", hex(incoming.data(), length));
    }
    break;
  }
  out << (options.brief ? "" : "\n") << count << (count == 1 ? " record" : " records");
  if (kind == Kind::satellites && count > static_cast<std::size_t>(satellite_table_slots)) {
    out << "; kepsync takes at most " << satellite_table_slots << " satellites and refuses this file";
  }
  out << '\n';
  return true;
}

int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  Options options;
  std::vector<std::string> files;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
      files.push_back(argument);
    } else if (argument == "--") {
      options_end = true;
    } else if (argument == "--help" || argument == "-h") {
      out << usage;
      return 0;
    } else if (argument == "--sat") {
      options.kind = Kind::satellites;
    } else if (argument == "--orb") {
      options.kind = Kind::orbits;
    } else if (argument == "--raw") {
      options.raw = true;
    } else if (argument == "--brief") {
      options.brief = true;
    } else {
      err << "kepsync-dump: unknown option '" << argument << "'\n" << usage;
      return 2;
    }
  }
  if (files.empty()) {
    err << usage;
    return 2;
  }

  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    if (i > 0) out << '\n';
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) {
      err << "kepsync-dump: cannot read '" << name << "': it is a directory\n";
      status = 1;
      continue;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      err << "kepsync-dump: cannot open '" << name << "'"
          << (std::filesystem::exists(name, error) ? "" : ": no such file") << "\n";
      status = 1;
      continue;
    }
    if (!dump_file(in, name, options, out, err)) status = 1;
  }
  return status;
}

}  // namespace kepsync::dump
