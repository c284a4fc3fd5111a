#include "orbit_db/merge.h"

#include <cstring>
#include <string>

#include "orbit_db/apply_satellite.h"

namespace kepsync {

std::int32_t catalog_value(const OrbRecord& record) { return catalog_value(record.bytes.data()); }

std::int32_t catalog_value(const std::uint8_t* record) {
  const std::uint8_t* text = record + orb::catalog_text;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < orb::text_size ? text[k] : std::uint8_t{0}; };
  while ((at(i) >= 9 && at(i) <= 13) || at(i) == ' ') ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  std::uint32_t value = 0;
  while (at(i) >= '0' && at(i) <= '9') value = value * 10U + static_cast<std::uint32_t>(at(i++) - '0');
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

bool is_occupied(const OrbRecord& record, std::int32_t catalog) {
  return record.bytes[orb::name] != 0 && catalog != 0;
}

void fill_free_record(OrbRecord& record, const SatelRecord& satellite) {
  std::string_view name = satellite.name();  // 18 bytes at most, so the NUL fits
  std::memcpy(&record.bytes[orb::name], name.data(), name.size());
  record.bytes[orb::name + name.size()] = 0;

  std::string number = std::to_string(satellite.catalog_number());
  std::memcpy(&record.bytes[orb::catalog_text], number.data(), number.size());
  record.bytes[orb::catalog_text + number.size()] = 0;

  for (std::size_t i = 0; i < name.size(); ++i) {
    record.bytes[orb::upper_name + i] = static_cast<std::uint8_t>(upper_case(name[i]));
  }
  record.bytes[orb::upper_name + name.size()] = 0;
}

MergeLookup::MergeLookup(const SatelliteTable& table) {
  for (int slot = 0; slot < table.satellite_count(); ++slot) {
    catalogs_.set(low_bits(table.entry(slot).catalog_number()));
  }
}

int MergeLookup::first_unused(const SatelliteTable& table) {
  while (unused_from_ < table.satellite_count() && table.entry(unused_from_).used()) ++unused_from_;
  return unused_from_;
}

void merge_record(platform::System& system, SatelliteTable& table, MergeLookup& lookup,
                  OrbRecord& record) {
  int count = table.satellite_count();
  // Read once per record, before the record is compared with the table.
  std::int32_t catalog = catalog_value(record);
  if (is_occupied(record, catalog)) {
    if (!lookup.may_match(catalog)) return;
    for (int slot = 0; slot < count; ++slot) {
      if (table.entry(slot).catalog_number() == catalog) apply_satellite(system, table, slot, record);
    }
    return;
  }
  int slot = lookup.first_unused(table);
  if (slot < count) {
    fill_free_record(record, table.entry(slot));
    apply_satellite(system, table, slot, record);
  }
}

}  // namespace kepsync
