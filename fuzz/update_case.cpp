/*
 * Turns a flat byte string into an UpdateCase and back, and builds the in-memory files that a case
 * describes. Encoding writes the layout that decoding reads, so the two must change together.
 */
#include "fuzz/update_case.h"

#include <algorithm>

namespace kepsync::fuzz {

namespace {
constexpr std::size_t prefix_size = 5;
}

Fault UpdateCase::fault() const {
  std::uint8_t kind = setting & 0x07;
  // The mask lets 5 to 7 through, which no enumerator has: setting 0x0E gives 6 and so none.
  return kind <= static_cast<std::uint8_t>(Fault::memory) ? static_cast<Fault>(kind) : Fault::none;
}

platform::MemorySystem UpdateCase::system() const {
  platform::MemorySystem system;
  system.set_hard_links(hard_links());
  // The name must match the directory part that database_path() returns.
  if (database_path().find('/') != std::string::npos) system.add_directory("data");
  system.add_file(satellite_path, satellites);
  system.add_file(database_path(), database);
  if (has_old_backup()) system.add_file("IT.BAK", old_backup);
  return system;
}

UpdateCase decode_update_case(const std::uint8_t* data, std::size_t size) {
  std::uint8_t prefix[prefix_size] = {};
  std::copy_n(data, std::min(size, prefix_size), prefix);
  UpdateCase c;
  c.setting = prefix[0];
  c.fault_call = prefix[1];
  c.power_loss_call = prefix[2];
  const std::uint8_t* rest = data + std::min(size, prefix_size);
  std::size_t left = size - std::min(size, prefix_size);
  // Bytes 2C 01 ask for 300; with 200 left, the satellite file takes them all and the database is
  // empty.
  std::size_t satellite_size = std::min(left, std::size_t{prefix[3]} | std::size_t{prefix[4]} << 8);
  c.satellites.assign(rest, rest + satellite_size);
  c.database.assign(rest + satellite_size, rest + left);
  return c;
}

FileBytes encode_update_case(const UpdateCase& c) {
  // Cut to what two bytes can count, or decoding would take the excess for database bytes.
  std::size_t satellite_size = std::min<std::size_t>(c.satellites.size(), 0xFFFF);
  FileBytes out = {c.setting, c.fault_call, c.power_loss_call, static_cast<std::uint8_t>(satellite_size & 0xFF),
                   static_cast<std::uint8_t>(satellite_size >> 8)};
  out.insert(out.end(), c.satellites.begin(), c.satellites.begin() + static_cast<std::ptrdiff_t>(satellite_size));
  out.insert(out.end(), c.database.begin(), c.database.end());
  return out;
}

}  // namespace kepsync::fuzz
