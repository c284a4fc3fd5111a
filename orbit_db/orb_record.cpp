/*
 * Writes NUL-padded texts into a record and checks a database's signature, printing the verdict.
 */
#include "orbit_db/orb_record.h"

#include <algorithm>
#include <cstring>

#include "messages/catalogue.h"

namespace kepsync {

void OrbRecord::set_text(std::size_t offset, const std::string& text) {
  std::fill_n(&bytes[offset], orb::text_size, std::uint8_t{0});
  // A longer text is cut at 20 bytes; one of 20 or more leaves no NUL.
  std::memcpy(&bytes[offset], text.data(), std::min(text.size(), orb::text_size));
}

bool has_orb_signature(ConstBytes start) {
  // The size is tested first, so memcmp never reads beyond a short start.
  return start.size() >= orb_signature_size && std::memcmp(start.data(), orb_signature, orb_signature_size) == 0;
}

bool check_orb_signature(platform::System& system, ConstBytes start, const std::string& database_path) {
  if (!has_orb_signature(start)) {
    system.print(messages::not_an_orbit_database(database_path));
    return false;
  }
  system.print(messages::updating(database_path));
  return true;
}

}  // namespace kepsync
