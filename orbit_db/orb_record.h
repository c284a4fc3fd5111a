// The orbit database of the tracking program: a 323-byte header whose first
// five bytes are the signature "0.85b", then 159-byte records back to back up
// to the end of the file. No count of records is stored anywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>

#include "platform/bytes.h"
#include "platform/system.h"

namespace kepsync {

inline constexpr std::size_t orb_header_size = 323;
inline constexpr std::size_t orb_record_size = 159;
inline constexpr char orb_signature[] = "0.85b";
inline constexpr std::size_t orb_signature_size = 5;

// The header as three requests: the signature, then two blocks that are
// copied unchanged.
inline constexpr std::array<std::size_t, 3> orb_header_widths = {5, 157, 161};

// Where each header request begins. The blocks are never interpreted and are
// named by their byte range.
namespace orb_header {
inline constexpr std::size_t signature = 0;
inline constexpr std::size_t bytes_5_161 = 5;
inline constexpr std::size_t bytes_162_322 = 162;
}  // namespace orb_header

// The offset of each request of orb_header_widths, in the same order.
inline constexpr std::array<std::size_t, orb_header_widths.size()> orb_header_offsets = {
    orb_header::signature, orb_header::bytes_5_161, orb_header::bytes_162_322};

static_assert(std::accumulate(orb_header_widths.begin(), orb_header_widths.end(), std::size_t{0}) == orb_header_size);
static_assert(
    [] {
      std::size_t at = 0;
      for (std::size_t i = 0; i < orb_header_widths.size(); ++i) {
        if (orb_header_offsets[i] != at) return false;
        at += orb_header_widths[i];
      }
      return true;
    }(),
    "each header block begins where the one before it ends");
static_assert(orb_header_widths[0] == orb_signature_size && sizeof orb_signature == orb_signature_size + 1);

// One read or write request per field, in the order of the record: three
// texts of 20 bytes, seven doubles, two floats, 4 raw bytes, 4 raw bytes, then
// carried bytes in requests of 2, 2, 8, 6 and 9.
inline constexpr std::array<std::size_t, 19> orb_field_widths = {20, 20, 20, 8, 8, 8, 8, 8, 8, 8,
                                                                 4,  4,  4,  4, 2, 2, 8, 6, 9};

// Where each field begins. The elements carry the names of the values that
// the tracking program keeps there; kepsync writes them by their place alone.
// Fields that it never interprets are named by their byte range.
namespace orb {
inline constexpr std::size_t text_size = 20;
inline constexpr std::size_t name = 0;                   // text: the satellite name
inline constexpr std::size_t catalog_text = 20;          // text: the catalog number in decimal
inline constexpr std::size_t upper_name = 40;            // text: the name in upper case
inline constexpr std::size_t epoch = 60;                 // double: day number of the epoch
inline constexpr std::size_t mean_anomaly = 68;          // double, radians
inline constexpr std::size_t mean_motion = 76;           // double
inline constexpr std::size_t inclination = 84;           // double, radians
inline constexpr std::size_t eccentricity = 92;          // double
inline constexpr std::size_t argument_of_perigee = 100;  // double, radians
inline constexpr std::size_t ascending_node = 108;       // double, radians
inline constexpr std::size_t drag = 116;                 // float
inline constexpr std::size_t decay = 120;                // float
inline constexpr std::size_t bytes_124_127 = 124;
inline constexpr std::size_t revolution = 128;  // 4 bytes
inline constexpr std::size_t bytes_132_133 = 132;
inline constexpr std::size_t bytes_134_135 = 134;
inline constexpr std::size_t bytes_136_143 = 136;
inline constexpr std::size_t bytes_144_149 = 144;
inline constexpr std::size_t bytes_150_158 = 150;
}  // namespace orb

// The offset of each request of orb_field_widths, in the same order.
inline constexpr std::array<std::size_t, orb_field_widths.size()> orb_field_offsets = {
    orb::name,           orb::catalog_text,  orb::upper_name,
    orb::epoch,          orb::mean_anomaly,  orb::mean_motion,
    orb::inclination,    orb::eccentricity,  orb::argument_of_perigee,
    orb::ascending_node, orb::drag,          orb::decay,
    orb::bytes_124_127,  orb::revolution,    orb::bytes_132_133,
    orb::bytes_134_135,  orb::bytes_136_143, orb::bytes_144_149,
    orb::bytes_150_158};

static_assert(std::accumulate(orb_field_widths.begin(), orb_field_widths.end(), std::size_t{0}) == orb_record_size);
static_assert(
    [] {
      std::size_t at = 0;
      for (std::size_t i = 0; i < orb_field_widths.size(); ++i) {
        if (orb_field_offsets[i] != at) return false;
        at += orb_field_widths[i];
      }
      return true;
    }(),
    "each field begins where the one before it ends");

// The width of the request that begins at offset; 0 where none begins.
constexpr std::size_t orb_field_width(std::size_t offset) {
  for (std::size_t i = 0; i < orb_field_offsets.size(); ++i) {
    if (orb_field_offsets[i] == offset) return orb_field_widths[i];
  }
  return 0;
}

// The fields that the record's code reads and writes.
static_assert(orb_field_width(orb::name) == orb::text_size && orb_field_width(orb::catalog_text) == orb::text_size);
static_assert(orb_field_width(orb::upper_name) == orb::text_size && orb_field_width(orb::epoch) == 8);

// A short last record is still taken for a record when the request for its
// last field delivers at least one byte, that is when the file holds 151 of
// its bytes or more; the bytes it lacks keep those of the record before it,
// and it is written out whole. A shorter rest is left out of the new database.
inline constexpr std::size_t orb_shortest_partial_record = orb_field_offsets.back() + 1;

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
