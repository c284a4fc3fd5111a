/*
 * Updates orbit records one at a time from the table of loaded satellites. A lookup built once
 * from the table keeps a copy of its catalog numbers, so these must not change during the pass. An
 * occupied record takes the elements of the slots with its number, or stays as it is when there
 * are none; a free one receives the next satellite not yet used. Applying a satellite marks it
 * used, so the order of the records decides which satellites fill free ones.
 */
#include "orbit_db/merge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "orbit_db/apply_satellite.h"

namespace kepsync {

// A record lacking either a name or a nonzero number counts as free, and its old texts may be
// overwritten.
bool is_occupied(const OrbRecord& record, std::int32_t catalog) { return record.bytes[orb::name] != 0 && catalog != 0; }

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

MergeLookup::MergeLookup(const SatelliteTable& table) : count_(table.satellite_count()) {
  for (int slot = 0; slot < count_; ++slot) {
    std::int32_t number = table.entry(slot).catalog_number();
    numbers_[static_cast<std::size_t>(slot)] = number;
    catalogs_.set(low_bits(number));
    // The own spelling of a number of one to seven digits, followed by a NUL.
    if (number > 0 && number < 10000000) {
      std::uint8_t text[8] = {};
      std::size_t digits = 0;
      // 25544 counts five digits, then fills text[4] down to text[0]; the zeros left behind end
      // the key.
      for (std::int32_t rest = number; rest != 0; rest /= 10) ++digits;
      for (std::int32_t rest = number; rest != 0; rest /= 10) {
        text[--digits] = static_cast<std::uint8_t>('0' + rest % 10);
      }
      spellings_.set(spelling_bits(short_catalog_key(text)));
    }
    by_number_[static_cast<std::size_t>(slot)] = static_cast<std::int16_t>(slot);
  }
  // By number, and by slot for one number.
  std::sort(by_number_.begin(), by_number_.begin() + count_, [this](std::int16_t a, std::int16_t b) {
    std::int32_t number_a = numbers_[static_cast<std::size_t>(a)];
    std::int32_t number_b = numbers_[static_cast<std::size_t>(b)];
    return number_a != number_b ? number_a < number_b : a < b;
  });
}

// Gives an empty range, first equal to last, for a number the table lacks.
std::pair<const std::int16_t*, const std::int16_t*> MergeLookup::slots_of(std::int32_t catalog) const {
  auto number_of = [this](std::int16_t slot) { return numbers_[static_cast<std::size_t>(slot)]; };
  const std::int16_t* begin = by_number_.data();
  const std::int16_t* end = begin + count_;
  const std::int16_t* first =
      std::partition_point(begin, end, [&](std::int16_t slot) { return number_of(slot) < catalog; });
  const std::int16_t* last =
      std::partition_point(first, end, [&](std::int16_t slot) { return number_of(slot) == catalog; });
  return {first, last};
}

// The cursor only moves forward, so a used mark cleared behind it goes unnoticed. Returns the
// satellite count when none is left.
int MergeLookup::first_unused(const SatelliteTable& table) {
  while (unused_from_ < table.satellite_count() && table.entry(unused_from_).used()) ++unused_from_;
  return unused_from_;
}

void merge_record(LogLines& log, SatelliteTable& table, MergeLookup& lookup, OrbRecord& record) {
  int count = table.satellite_count();
  // Read once per record, before the record is compared with the table.
  std::int32_t catalog = catalog_value(record);
  if (is_occupied(record, catalog)) {
    if (!lookup.may_match(catalog)) return;
    auto [first, last] = lookup.slots_of(catalog);
    // Duplicates apply in slot order: with numbers 5, 3, 5 a record numbered 5 takes slot 0, then
    // slot 2 over it.
    for (const std::int16_t* slot = first; slot != last; ++slot) {
      apply_satellite(log, table, lookup.day_numbers(), *slot, record);
    }
    return;
  }
  int slot = lookup.first_unused(table);
  if (slot < count) {
    // The texts go in first, because apply_satellite takes its log line's name and number from the
    // record.
    fill_free_record(record, table.entry(slot));
    apply_satellite(log, table, lookup.day_numbers(), slot, record);
  }
}

}  // namespace kepsync
