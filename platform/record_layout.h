// A record layout as data: one row per field, in the order of the record.
// Each file format writes its layout once, as such a table; the widths of
// its read and write requests, the offsets that the code names, the moves
// of the elements from one format to the other and the names and units that
// kepsync-dump shows are all taken from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kepsync {

// What a field holds, as far as kepsync interprets it.
enum class FieldRole {
  carried,               // not interpreted: copied as it is, named by its bytes
  text,                  // a fixed-width text that ends at its first NUL, if any
  epoch_year,            // int16: the year of the epoch
  epoch_day,             // double: the day of the year, with fraction
  day_number,            // double: the epoch as a day number (Modified Julian Date)
  degrees,               // double: an angle in degrees, converted to radians
  radians,               // double: an angle in radians
  plain,                 // double copied as it is
  narrowed,              // double narrowed to float
  narrowed_if_not_zero,  // double narrowed to float when it is neither zero nor NaN
  float_value,           // float
  revolution,            // int32 copied as four raw bytes
  catalog_number,        // int32
  used_mark,             // int16 in the first two bytes of its request
};

// One field, which is also one read or write request of its record.
struct FieldRow {
  std::size_t offset;
  std::size_t width;
  std::string_view name;  // "" for a carried field, which is named by its bytes
  FieldRole role;
  std::string_view unit;  // "" when the value has none
};

template <std::size_t n>
using FieldTable = std::array<FieldRow, n>;

// Whether the rows fill a record of size bytes: the first begins at 0, each
// begins where the one before it ends, and the last ends at size.
template <std::size_t n>
constexpr bool fields_fill(const FieldTable<n>& rows, std::size_t size) {
  std::size_t at = 0;
  for (const FieldRow& row : rows) {
    if (row.offset != at || row.width == 0) return false;
    at += row.width;
  }
  return at == size;
}

// The widths of the requests, in the order of the record.
template <std::size_t n>
constexpr std::array<std::size_t, n> widths_of(const FieldTable<n>& rows) {
  std::array<std::size_t, n> widths{};
  for (std::size_t i = 0; i < n; ++i) widths[i] = rows[i].width;
  return widths;
}

// The offsets of the requests, in the same order.
template <std::size_t n>
constexpr std::array<std::size_t, n> offsets_of(const FieldTable<n>& rows) {
  std::array<std::size_t, n> offsets{};
  for (std::size_t i = 0; i < n; ++i) offsets[i] = rows[i].offset;
  return offsets;
}

// The index of the row of the field of that name, or n where no row has it.
template <std::size_t n>
constexpr std::size_t index_named(const FieldTable<n>& rows, std::string_view name) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!name.empty() && rows[i].name == name) return i;
  }
  return n;
}

// The index of the row of the field that begins at offset, or n where none
// begins there.
template <std::size_t n>
constexpr std::size_t index_at(const FieldTable<n>& rows, std::size_t offset) {
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].offset == offset) return i;
  }
  return n;
}

// The two lookups below are evaluated when compiling only, so that a name or
// an offset that no row has is an error there. Each searches with a function
// of its own and throws only after it: GCC 10 reports a throw that follows a
// loop as reached even when the loop has returned.

// The row of the field of that name.
template <std::size_t n>
consteval FieldRow row_named(const FieldTable<n>& rows, std::string_view name) {
  const std::size_t at = index_named(rows, name);
  if (at == n) throw "no field of that name";
  return rows[at];
}

// The offset of the carried field that begins at offset: the offset itself,
// for the constants that name such a field by its bytes, checked against the
// table.
template <std::size_t n>
consteval std::size_t carried_at(const FieldTable<n>& rows, std::size_t offset) {
  const std::size_t at = index_at(rows, offset);
  if (at == n || rows[at].role != FieldRole::carried) throw "no carried field begins there";
  return offset;
}

// The width of the field that begins at offset; 0 where none begins.
template <std::size_t n>
constexpr std::size_t width_at(const FieldTable<n>& rows, std::size_t offset) {
  const std::size_t at = index_at(rows, offset);
  return at == n ? 0 : rows[at].width;
}

}  // namespace kepsync
