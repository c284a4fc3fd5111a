// The orbit database of the tracking program: a 323-byte header whose first
// five bytes are the signature "0.85b", then 159-byte records back to back up
// to the end of the file. No count of records is stored anywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "platform/record_layout.h"
#include "platform/system.h"

namespace kepsync {

inline constexpr std::size_t orb_header_size = 323;
inline constexpr std::size_t orb_record_size = 159;
inline constexpr char orb_signature[] = "0.85b";

// The header, one row per read and write request: the signature, then two
// blocks that are copied unchanged.
inline constexpr FieldTable<3> orb_header_fields = {{
    {0, 5, "signature", FieldRole::text, ""},
    {5, 157, "", FieldRole::carried, ""},
    {162, 161, "", FieldRole::carried, ""},
}};
static_assert(fields_fill(orb_header_fields, orb_header_size), "each header block begins where the one before it ends");

inline constexpr std::array<std::size_t, orb_header_fields.size()> orb_header_widths = widths_of(orb_header_fields);
inline constexpr std::array<std::size_t, orb_header_fields.size()> orb_header_offsets = offsets_of(orb_header_fields);
inline constexpr std::size_t orb_signature_size = row_named(orb_header_fields, "signature").width;
static_assert(sizeof orb_signature == orb_signature_size + 1);

// The record, one row per field and read or write request, in the order of
// the file. The elements carry the names of the values that the tracking
// program keeps there; kepsync writes them by their place alone.
inline constexpr FieldTable<19> orb_fields = {{
    {0, 20, "name", FieldRole::text, ""},           // the satellite name
    {20, 20, "catalog text", FieldRole::text, ""},  // the catalog number in decimal
    {40, 20, "upper name", FieldRole::text, ""},    // the name in upper case
    {60, 8, "epoch", FieldRole::day_number, "day number"},
    {68, 8, "mean anomaly", FieldRole::radians, "radians"},
    {76, 8, "mean motion", FieldRole::plain, "revolutions a day"},
    {84, 8, "inclination", FieldRole::radians, "radians"},
    {92, 8, "eccentricity", FieldRole::plain, ""},
    {100, 8, "argument of perigee", FieldRole::radians, "radians"},
    {108, 8, "right ascension of the ascending node", FieldRole::radians, "radians"},
    {116, 4, "drag", FieldRole::float_value, ""},
    {120, 4, "decay", FieldRole::float_value, "revolutions a day per day"},
    {124, 4, "", FieldRole::carried, ""},
    {128, 4, "revolution number", FieldRole::revolution, ""},
    {132, 2, "", FieldRole::carried, ""},
    {134, 2, "", FieldRole::carried, ""},
    {136, 8, "", FieldRole::carried, ""},
    {144, 6, "", FieldRole::carried, ""},
    {150, 9, "", FieldRole::carried, ""},
}};
static_assert(fields_fill(orb_fields, orb_record_size), "each field begins where the one before it ends");

// Where the fields that the code reads and writes begin.
namespace orb {
inline constexpr std::size_t text_size = row_named(orb_fields, "name").width;
inline constexpr std::size_t name = row_named(orb_fields, "name").offset;
inline constexpr std::size_t catalog_text = row_named(orb_fields, "catalog text").offset;
inline constexpr std::size_t upper_name = row_named(orb_fields, "upper name").offset;
inline constexpr std::size_t epoch = row_named(orb_fields, "epoch").offset;
inline constexpr std::size_t mean_anomaly = row_named(orb_fields, "mean anomaly").offset;
inline constexpr std::size_t mean_motion = row_named(orb_fields, "mean motion").offset;
inline constexpr std::size_t inclination = row_named(orb_fields, "inclination").offset;
inline constexpr std::size_t eccentricity = row_named(orb_fields, "eccentricity").offset;
inline constexpr std::size_t argument_of_perigee = row_named(orb_fields, "argument of perigee").offset;
inline constexpr std::size_t ascending_node = row_named(orb_fields, "right ascension of the ascending node").offset;
inline constexpr std::size_t drag = row_named(orb_fields, "drag").offset;
inline constexpr std::size_t decay = row_named(orb_fields, "decay").offset;
inline constexpr std::size_t bytes_124_127 = carried_at(orb_fields, 124);
inline constexpr std::size_t revolution = row_named(orb_fields, "revolution number").offset;
inline constexpr std::size_t bytes_132_133 = carried_at(orb_fields, 132);
inline constexpr std::size_t bytes_150_158 = carried_at(orb_fields, 150);
}  // namespace orb

// The width of the request that begins at offset; 0 where none begins.
constexpr std::size_t orb_field_width(std::size_t offset) { return width_at(orb_fields, offset); }

// The texts that the record's code reads and writes are all as wide, and
// the epoch is a double.
static_assert(orb_field_width(orb::catalog_text) == orb::text_size &&
              orb_field_width(orb::upper_name) == orb::text_size);
static_assert(orb_field_width(orb::epoch) == 8);

// A short last record is still taken for a record when the request for its
// last field delivers at least one byte, that is when the file holds 151 of
// its bytes or more; the bytes it lacks keep those of the record before it,
// and it is written out whole. A shorter rest is left out of the new database.
inline constexpr std::size_t orb_shortest_partial_record = orb_fields.back().offset + 1;

// The one orbit record buffer. Every byte travels through it; it is never
// cleared between records, so a short last record keeps the bytes of the
// record before it.
struct OrbRecord {
  std::array<std::uint8_t, orb_record_size> bytes{};

  double f64_at(std::size_t offset) const { return load_f64(&bytes[offset]); }
  void set_f64_at(std::size_t offset, double value) { store_f64(&bytes[offset], value); }
  void set_text(std::size_t offset, const std::string& text);  // whole field, NUL-filled
};

// Whether the first bytes of a file, as many as were read, begin with the
// signature.
bool has_orb_signature(ConstBytes start);
// Tests the first bytes of the database, as many as were read, against the
// signature. Prints "Updating" on success, the rejection on failure.
bool check_orb_signature(platform::System& system, ConstBytes start, const std::string& database_path);

}  // namespace kepsync
