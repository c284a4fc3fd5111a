// The merge rules for one orbit record: which loaded satellites refresh it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>

#include "orbit_db/apply_satellite.h"
#include "orbit_db/catalog_text.h"
#include "orbit_db/log_line.h"
#include "orbit_db/orb_record.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// A record is occupied when it has a name and a catalog value other than 0.
bool is_occupied(const OrbRecord& record, std::int32_t catalog);
inline bool is_occupied(const OrbRecord& record) { return is_occupied(record, catalog_value(record)); }

// The upper-case form of a name byte in upper_name: "a" to "z" become
// capitals, every other byte stays as it is.
inline char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Writes a satellite's name, catalog number and upper-case name into the
// texts of a free record, each ended by a NUL; later bytes keep their values.
void fill_free_record(OrbRecord& record, const SatelRecord& satellite);

// What the pass keeps between records so that a record costs no scan of the
// whole table: which catalog numbers the table holds, by their low 14 bits,
// each entry's catalog number, and the first slot that may not be used yet.
// Catalog numbers never change during a pass, and marks only ever become
// used, so the slots before that one stay used. The day numbers of the
// entries' epochs are kept with it (see DayNumbers).
class MergeLookup {
 public:
  explicit MergeLookup(const SatelliteTable& table);
  // False when no entry of the table has this catalog number.
  bool may_match(std::int32_t catalog) const { return catalogs_[low_bits(catalog)]; }
  // The first slot whose entry is not used, or satellite_count() when there is none.
  int first_unused(const SatelliteTable& table);
  // The slots whose entries have this catalog number, in slot order.
  std::pair<const std::int16_t*, const std::int16_t*> slots_of(std::int32_t catalog) const;
  DayNumbers& day_numbers() { return day_numbers_; }
  // Whether the record at these 159 bytes is an occupied one whose catalog
  // text is a number's own spelling that no entry's number has: told by the
  // first byte of its name and the spelling alone, with no conversion.
  bool passes_over(const std::uint8_t* record) const {
    if (record[orb::name] == 0) return false;
    std::uint64_t key = short_catalog_key(record + orb::catalog_text);
    return key != 0 && !spellings_[spelling_bits(key)];
  }
  // The first of the records from begin to end, 159 bytes apart, that
  // passes_over() does not pass over; end when there is none. A loop with
  // nothing else in it, for the most records of a pass.
  std::uint8_t* first_not_passed_over(std::uint8_t* begin, const std::uint8_t* end) const {
    while (begin != end && passes_over(begin)) begin += orb_record_size;
    return begin;
  }
  // Whether merge_record leaves the record at these 159 bytes as it is: an
  // occupied one whose catalog number no entry can have, or a free one when
  // every entry is used. Only the name's first byte and the catalog text
  // decide, so most records are passed over where they lie: an occupied one
  // whose text is a number's own spelling by the spellings alone, which
  // costs no conversion.
  bool leaves_unchanged(const SatelliteTable& table, const std::uint8_t* record) {
    if (passes_over(record)) return true;
    std::int32_t catalog = catalog_value(record);
    if (record[orb::name] != 0 && catalog != 0) return !may_match(catalog);
    return first_unused(table) == table.satellite_count();
  }

 private:
  // The sets of bits are kept small, 2 KiB each: a page of memory that a run
  // touches for the first time costs more than the full test of the few
  // records (at most 198 in 16,384) that a bit wrongly lets through.
  static constexpr int set_bits = 14;
  static std::size_t low_bits(std::int32_t catalog) {
    return static_cast<std::uint32_t>(catalog) & ((1U << set_bits) - 1);
  }
  // set_bits bits of a short catalog key, mixed by a multiplication.
  static std::size_t spelling_bits(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - set_bits));
  }
  std::bitset<std::size_t{1} << set_bits> catalogs_;
  // Which short keys the own spellings of the table's catalog numbers have.
  std::bitset<std::size_t{1} << set_bits> spellings_;
  std::array<std::int32_t, satellite_table_slots> numbers_{};
  // The slots ordered by catalog number, and in slot order for one number.
  std::array<std::int16_t, satellite_table_slots> by_number_{};
  int count_ = 0;
  int unused_from_ = 0;
  DayNumbers day_numbers_;
};

// Applies to an occupied record every satellite with its catalog number, in
// slot order; fills a free record with the first satellite not yet used. The
// lookup belongs to this table and this pass; the log lines go to log.
void merge_record(LogLines& log, SatelliteTable& table, MergeLookup& lookup, OrbRecord& record);

}  // namespace kepsync
