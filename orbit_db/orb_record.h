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

#include "platform/block_io.h"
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

static_assert(std::accumulate(orb_header_widths.begin(), orb_header_widths.end(), std::size_t{0}) ==
              orb_header_size);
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
inline constexpr std::array<std::size_t, 19> orb_field_widths = {
    20, 20, 20, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 2, 2, 8, 6, 9};

namespace orb {
inline constexpr std::size_t text_size = 20;
inline constexpr std::size_t name = 0;            // text: the satellite name
inline constexpr std::size_t catalog_text = 20;   // text: the catalog number in decimal
inline constexpr std::size_t upper_name = 40;     // text: the name in upper case
inline constexpr std::size_t epoch = 60;          // double: day number of the epoch
}  // namespace orb

// The one orbit record buffer. Every byte travels through it; it is never
// cleared between records, so a short last record keeps the bytes of the
// record before it.
struct OrbRecord {
  std::array<std::uint8_t, orb_record_size> bytes{};

  double f64_at(std::size_t offset) const { return load_f64(&bytes[offset]); }
  void set_f64_at(std::size_t offset, double value) { store_f64(&bytes[offset], value); }
  void set_text(std::size_t offset, const std::string& text);  // whole field, NUL-filled
};

// Scratch space for the header: the signature and each block pass through it.
using OrbHeaderBuffer = std::array<std::uint8_t, std::ranges::max(orb_header_widths)>;

// Reads the first five bytes of the database and tests them against the
// signature. Prints "Updating" on success, the rejection on failure.
bool check_orb_signature(platform::System& system, BlockReader& database,
                         const std::string& database_path, OrbHeaderBuffer& buffer);
// Copies the rest of the header after a passed signature: 5, 157 and 161
// bytes, each written at full width. Bytes that a short read did not deliver
// are written as zeros.
void copy_orb_header(BlockReader& database, BlockWriter& temporary, OrbHeaderBuffer& buffer);
// Reads one record, one request per field. Returns the last request's result:
// 1 to 9 when the record is accepted, 0 at the end of the file, -1 on an error.
std::int64_t read_orb_record(BlockReader& database, OrbRecord& record);
// Writes every byte of the record, one request per field. Returns the last
// request's result: 9, or -1.
std::int64_t write_orb_record(BlockWriter& temporary, const OrbRecord& record);

}  // namespace kepsync
