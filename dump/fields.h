// The fields of the two record kinds as kepsync-dump names them, from the
// records' layouts: the names, roles and units that the dump, --diff and
// --plan share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbit_db/orb_record.h"
#include "platform/record_layout.h"
#include "satellite/satel_record.h"

namespace kepsync::dump {

enum class FileKind { satellites, orbits };

struct Field {
  std::size_t offset = 0;
  std::size_t width = 0;
  FieldRole role = FieldRole::carried;
  std::string name;  // the name of its row, or "bytes A-B" for a carried field
  std::string unit;  // "" when the value has none
  std::string key;   // its JSON key: the name in snake_case, with its unit
};

// The fields of a record, one per read request of kepsync, in file order.
const std::vector<Field>& record_fields(FileKind kind);
const Field& field_named(FileKind kind, const std::string& name);

std::size_t record_size(FileKind kind);
std::size_t first_record_offset(FileKind kind);
// A trailing partial record counts as a record when it holds at least this
// many bytes.
std::size_t shortest_partial(FileKind kind);

// The JSON key of a field: its name in snake_case, and the unit of its value
// where it has one ("inclination_deg", "mean_motion_rev_per_day",
// "bytes_112_119").
std::string json_key(const std::string& name, const std::string& unit);

// The value of a field in readable units, "" for a carried field. A day
// number is shown to eight decimals, as the epoch day is, unless exact asks
// for every digit of the double.
std::string field_value_text(const Field& field, const std::uint8_t* record, bool exact = false);
// The value as JSON: numbers as numbers (NaN and infinities as "nan", "inf",
// "-inf"), a float as its own shortest digits, texts escaped, carried bytes
// as hex.
nlohmann::json field_value_json(const Field& field, const std::uint8_t* record);

// A text field up to its first NUL, bytes other than printable ASCII and the
// backslash as \xNN.
std::string escaped_text(const std::uint8_t* field, std::size_t width);
// The same in double quotes, with " and \ escaped by a backslash.
std::string quoted(const std::uint8_t* field, std::size_t width);
// A path or name for JSON, escaped as text fields are: valid UTF-8 whatever
// its bytes.
std::string escaped_path(std::string_view path);
// A sentence for JSON (a message, a warning, a fact): bytes other than
// printable ASCII as \xNN, line feeds kept where asked; a backslash stays as
// it is, so that the quoted names in it read as in the text form.
std::string escaped_sentence(std::string_view text, bool keep_line_feeds = false);

// "1 record", "2 records": count and noun, the noun plural unless the count
// is 1.
std::string counted(std::uint64_t count, const std::string& noun, const std::string& plural = "");
// The text followed by blanks up to width characters; a longer one as it is.
std::string padded(const std::string& text, std::size_t width);
// The state of an orbit record in words: "free", or "occupied by "NAME",
// catalog number N".
std::string orbit_state(const std::uint8_t* record);
// "2025 (stored 125)": an epoch year of a satellite record, which counts from
// 1900, as the calendar year beside the stored one; ", counted as 1993" after
// it for a year that kepsync counts as its first.
std::string epoch_year_words(std::int16_t year);
// A day number to eight decimals, a hundred-millionth of a day, as the epoch
// day is shown, without trailing zeros: the digits of the epoch that it
// holds, without those that only its sum in binary adds (60993.52931766, not
// 60993.529317659995). Every digit for values that eight decimals cannot
// show.
std::string day_number_text(double day_number);

// The shortest text that reads back to the same double.
std::string number(double value);
std::string number(float value);
// A JSON number, or "nan", "inf", "-inf". A float becomes the double of its
// own shortest digits, so that it is written as those digits.
nlohmann::json json_number(double value);
nlohmann::json json_number(float value);
std::string hex(const std::uint8_t* bytes, std::size_t n);
std::string byte_range(std::uint64_t first, std::uint64_t width);
// " (2025, day 171.50412077)" for a day number in the years 1993 to 2100, else "".
std::string calendar(double day_number);

}  // namespace kepsync::dump
