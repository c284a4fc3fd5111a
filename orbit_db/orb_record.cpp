#include "orbit_db/orb_record.h"

#include <algorithm>
#include <cstring>

namespace kepsync {

void OrbRecord::set_text(std::size_t offset, const std::string& text) {
  std::fill_n(&bytes[offset], orb::text_size, std::uint8_t{0});
  std::memcpy(&bytes[offset], text.data(), std::min(text.size(), orb::text_size));
}

bool check_orb_signature(platform::System& system, BlockReader& database, const std::string& database_path,
                         OrbHeaderBuffer& buffer) {
  std::int64_t got = database.read(buffer.data(), orb_signature_size);
  bool valid = got == static_cast<std::int64_t>(orb_signature_size) &&
               std::memcmp(buffer.data(), orb_signature, orb_signature_size) == 0;
  if (!valid) {
    system.print("\n'" + database_path + "' file is not a valuable IT.ORB data base\n");
    return false;
  }
  system.print("\nUpdating '" + database_path + "' data base\n");
  return true;
}

void copy_orb_header(BlockReader& database, BlockWriter& temporary, OrbHeaderBuffer& buffer) {
  temporary.write(buffer.data(), orb_header_widths[0]);
  for (std::size_t i = 1; i < orb_header_widths.size(); ++i) {
    std::size_t width = orb_header_widths[i];
    std::fill_n(buffer.begin(), width, std::uint8_t{0});
    database.read(buffer.data(), width);
    temporary.write(buffer.data(), width);
  }
}

std::int64_t read_orb_record(BlockReader& database, OrbRecord& record) {
  return read_fields(database, orb_field_widths, record.bytes);
}

std::int64_t write_orb_record(BlockWriter& temporary, const OrbRecord& record) {
  return write_fields(temporary, orb_field_widths, record.bytes);
}

}  // namespace kepsync
