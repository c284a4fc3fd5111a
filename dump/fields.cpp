/*
 * Turns the layout tables of the two record kinds into lists of fields, and renders the bytes of
 * each field as readable text or as a JSON value. Each list is built from its table on first use;
 * a field's role then selects how field_value_text and field_value_json load and print it. Both
 * take a pointer to the start of the record and add the field's offset themselves. The text
 * helpers write bytes outside printable ASCII as codes, so that a damaged name cannot garble the
 * output.
 */
#include "dump/fields.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <span>

#include "arith/extended_arith.h"
#include "decimal/fixed_decimal.h"
#include "dump/shortest_number.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "satellite/satel_record.h"

namespace kepsync::dump {

namespace {

// A row without a name is named after its bytes: offset 112 and width 8 give the name "bytes
// 112-119" and, without a unit, the key "bytes_112_119".
template <std::size_t n>
std::vector<Field> fields_of(const FieldTable<n>& rows) {
  std::vector<Field> fields;
  for (const FieldRow& row : rows) {
    std::string name = row.name.empty() ? byte_range(row.offset, row.width) : std::string(row.name);
    std::string unit(row.unit);
    // The key has to be made before the next line moves name and unit away.
    std::string key = json_key(name, unit);
    fields.push_back({row.offset, row.width, row.role, std::move(name), std::move(unit), std::move(key)});
  }
  return fields;
}

// The day number of 1 January, 00:00, of each year that kepsync counts, from
// its own conversion.
constexpr std::int16_t first_calendar_year = 93;
// Counted from 1900 like the stored years, so the calendar runs from 1993 to 2100.
constexpr std::int16_t last_calendar_year = 200;

// Entry i is the start of year 93 + i. There is one entry more than there are years, the start of
// 2101: it is the exclusive upper bound, and lets calendar look at entry i + 1 for the last year
// too.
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

// A value derived for display only, not stored anywhere: ten digits.
std::string approximately(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string with_unit(const std::string& value, const Field& field) {
  return field.unit.empty() ? value : value + " " + field.unit;
}

// The byte has to arrive unsigned: a negative char would be widened with its sign and print as
// eight hex digits instead of two.
void append_code(std::string& out, unsigned char byte) {
  char code[8];
  std::snprintf(code, sizeof code, "\\x%02x", byte);
  out += code;
}

// quote decides what becomes of the two special characters. With it, a"b\c becomes a\"b\\c;
// without it, the quote stays and the backslash becomes a code, a"b\x5cc. Either way a backslash
// in the result begins an escape, so the original bytes can be told from it.
std::string escaped_bytes(std::string_view text, bool quote) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (quote && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F && (quote || c != '\\')) {
      out += c;
    } else {
      append_code(out, byte);
    }
  }
  return out;
}

std::string escaped(const std::uint8_t* field, std::size_t width, bool quote) {
  return escaped_bytes(field_text(field, width), quote);
}

}  // namespace

// The lists live until the program ends, so references to their fields can be kept.
const std::vector<Field>& record_fields(FileKind kind) {
  static const std::vector<Field> satellites = fields_of(satel_fields);
  static const std::vector<Field> orbits = fields_of(orb_fields);
  return kind == FileKind::satellites ? satellites : orbits;
}

// The name must be spelled as in the layout table. One that is not there yields the first field of
// the kind, not an error.
const Field& field_named(FileKind kind, const std::string& name) {
  for (const Field& field : record_fields(kind)) {
    if (field.name == name) return field;
  }
  return record_fields(kind).front();
}

// A satellite file has no header, so its records begin at offset 0; those of an orbit database
// follow the header.
std::size_t record_size(FileKind kind) { return kind == FileKind::satellites ? satel_record_size : orb_record_size; }
std::size_t first_record_offset(FileKind kind) { return kind == FileKind::satellites ? 0 : orb_header_size; }
std::size_t shortest_partial(FileKind kind) {
  return kind == FileKind::satellites ? satel_shortest_partial_record : orb_shortest_partial_record;
}

std::string number(double value) { return shortest_text(value); }

std::string number(float value) { return shortest_text(value); }

// JSON has no notation for NaN or the infinities, and the library would write them as null, which
// would lose which of them it was.
nlohmann::json json_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

// Widened directly, the float nearest 0.1 would be written as 0.10000000149011612; read back from
// its shortest text it is written as 0.1.
nlohmann::json json_number(float value) {
  if (!std::isfinite(value)) return json_number(static_cast<double>(value));
  // The float's shortest digits have at most nine significant digits, fewer
  // than the fifteen that any double keeps: the double they read as is
  // written with the same digits.
  return std::strtod(shortest_text(value).c_str(), nullptr);
}

// Blanks and hyphens become underscores; letters keep their case. A unit without a short form is
// put through the same replacement by a call with an empty unit, which returns at once, so the
// recursion is one level deep.
std::string json_key(const std::string& name, const std::string& unit) {
  std::string key;
  for (char c : name) key += (c == ' ' || c == '-') ? '_' : c;
  // The epoch day is a day of the year: its name says its unit.
  if (unit.empty() || unit == "days") return key;
  if (unit == "degrees") return key + "_deg";
  if (unit == "radians") return key + "_rad";
  if (unit == "revolutions a day") return key + "_rev_per_day";
  if (unit == "revolutions a day per day") return key + "_rev_per_day2";
  return key + "_" + json_key(unit, "");
}

std::string escaped_path(std::string_view path) { return escaped_bytes(path, false); }

std::string escaped_sentence(std::string_view text, bool keep_line_feeds) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte < 0x7F) || (keep_line_feeds && c == '\n')) {
      out += c;
    } else {
      append_code(out, byte);
    }
  }
  return out;
}

// A count of 0 takes the plural as well: "0 records".
std::string counted(std::uint64_t count, const std::string& noun, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

// The comparison comes first because the subtraction is unsigned and would wrap for a longer text.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// record must hold a whole orbit record. It is copied into an OrbRecord because the checks work on
// that type.
std::string orbit_state(const std::uint8_t* record) {
  OrbRecord orb;
  std::memcpy(orb.bytes.data(), record, orb_record_size);
  if (!is_occupied(orb)) return "free";
  return "occupied by " + quoted(&orb.bytes[orb::name], orb::text_size) + ", catalog number " +
         std::to_string(catalog_value(orb));
}

// 125 gives "2025 (stored 125)", and 92 gives "1992 (stored 92), counted as 1993".
std::string epoch_year_words(std::int16_t year) {
  return std::to_string(1900 + year) + " (stored " + std::to_string(year) + ")" +
         (year < first_calendar_year ? ", counted as 1993" : "");
}

std::string day_number_text(double day_number) {
  // Eight decimals show every value below 10^15 days to within half a
  // hundred-millionth; beyond, and for NaN and the infinities, every digit.
  if (!(std::fabs(day_number) < 1e15)) return number(day_number);
  // The decimal point stops the removal of zeros, so those of the whole part stay: 60990.50000000
  // becomes 60990.5, and 60990.00000000 becomes 60990.
  std::string text = format_fixed(day_number, 8);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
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

// Both ends are inclusive, so width must be at least 1.
std::string byte_range(std::uint64_t first, std::uint64_t width) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + width - 1);
}

std::string escaped_text(const std::uint8_t* field, std::size_t width) { return escaped(field, width, false); }
std::string quoted(const std::uint8_t* field, std::size_t width) { return "\"" + escaped(field, width, true) + "\""; }

std::string calendar(double day_number) {
  const std::vector<double>& starts = year_starts();
  // Written as a negation so that NaN, for which both comparisons are false, gets no calendar date
  // either. The upper bound also ends the search below before it runs past the last entry.
  if (!(day_number >= starts.front() && day_number < starts.back())) return "";
  std::size_t i = 0;
  while (day_number >= starts[i + 1]) ++i;
  // Days count from 1: a day number 170.5 beyond the start of its year is day 171.5.
  double day = day_number - starts[i] + 1.0;
  return " (" + std::to_string(1900 + first_calendar_year + static_cast<int>(i)) + ", day " + format_fixed(day, 8) +
         ")";
}

// exact matters for day numbers alone; the other values are printed the same way with or without
// it.
std::string field_value_text(const Field& field, const std::uint8_t* record, bool exact) {
  auto day_number_shown = [exact](double value) { return exact ? number(value) : day_number_text(value); };
  const std::uint8_t* at = record + field.offset;
  constexpr double pi = std::numbers::pi;
  switch (field.role) {
    case FieldRole::carried:
      return "";
    case FieldRole::text:
      return quoted(at, field.width);
    case FieldRole::epoch_year:
      return epoch_year_words(load_i16(at));
    case FieldRole::epoch_day:
      // The day number needs the year too, which is read from its own place in the same record.
      // This role therefore works only with a satellite record, not with the bytes of the field by
      // themselves.
      return format_fixed(load_f64(at), 8) + " = day number " +
             day_number_shown(epoch_day_number(load_i16(record + satel::epoch_year), load_f64(at)));
    case FieldRole::day_number:
      return day_number_shown(load_f64(at)) + calendar(load_f64(at));
    case FieldRole::degrees:
      return number(load_f64(at)) + " degrees = " + number(degrees_to_radians(load_f64(at))) + " radians";
    case FieldRole::radians:
      // The degrees are derived for the reader alone, so ten digits do; the stored radians are
      // shown in full.
      return number(load_f64(at)) + " radians = " + approximately(load_f64(at) * 180.0 / pi) + " degrees";
    case FieldRole::plain:
      return with_unit(number(load_f64(at)), field);
    case FieldRole::narrowed:
      return with_unit(number(load_f64(at)), field) + ", as float " + number(narrow_to_float(load_f64(at)));
    case FieldRole::narrowed_if_not_zero: {
      double value = load_f64(at);
      // value != value holds for NaN alone. Negative zero equals 0.0 and so is reported as not
      // written too.
      if (value == 0.0 || value != value) return number(value) + ", not written: the record keeps its own";
      return with_unit(number(value), field) + ", as float " + number(narrow_to_float(value));
    }
    case FieldRole::float_value:
      return with_unit(number(load_f32(at)), field);
    case FieldRole::revolution:
      return std::to_string(load_i32(at)) + " (bytes " + hex(at, field.width) + ")";
    case FieldRole::catalog_number:
      return std::to_string(load_i32(at));
    case FieldRole::used_mark:
      // Only -1 counts as used; any other value, 1 included, reads as not used.
      return std::to_string(load_i16(at)) + (load_i16(at) == -1 ? " (used)" : " (not used)");
  }
  return "";
}

// Gives stored values alone: the day number beside an epoch day, the radians beside degrees and
// the narrowed floats appear only in the text form. Units are left to the key. A role added to the
// layouts needs a case both here and in field_value_text, or it comes out as null here and as an
// empty text there.
nlohmann::json field_value_json(const Field& field, const std::uint8_t* record) {
  const std::uint8_t* at = record + field.offset;
  switch (field.role) {
    case FieldRole::carried:
      return hex(at, field.width);
    case FieldRole::text:
      return escaped_text(at, field.width);
    case FieldRole::epoch_year:
    case FieldRole::used_mark:
      return load_i16(at);
    case FieldRole::epoch_day:
    case FieldRole::day_number:
    case FieldRole::degrees:
    case FieldRole::radians:
    case FieldRole::plain:
    case FieldRole::narrowed:
    case FieldRole::narrowed_if_not_zero:
      return json_number(load_f64(at));
    case FieldRole::float_value:
      return json_number(load_f32(at));
    case FieldRole::revolution:
    case FieldRole::catalog_number:
      return load_i32(at);
  }
  return nullptr;
}

}  // namespace kepsync::dump
