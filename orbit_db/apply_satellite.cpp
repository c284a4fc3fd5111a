#include "orbit_db/apply_satellite.h"
#include "arith/double_bits.h"
#include "platform/bit_cast.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "arith/extended_arith.h"

namespace kepsync {

namespace {

constexpr std::int16_t first_year_counted = 93;
constexpr double day_number_offset = 48987.0;
// The double nearest to pi.
constexpr double pi = 0x1.921fb54442d18p+1;  // bits 0x400921FB54442D18

void store_float(OrbRecord& record, std::size_t offset, float value) { store_f32(&record.bytes[offset], value); }

}  // namespace

namespace {

int days_in_year(int year) { return year % 4 == 0 ? 366 : 365; }

// The days of the count years from year on, for a year of at least 1.
std::int64_t days_in_years(int year, int count) {
  auto leap_years_before = [](int y) { return (y - 1) / 4; };  // of the years 1 to y - 1
  return std::int64_t{365} * count + leap_years_before(year + count) - leap_years_before(year);
}

}  // namespace

double epoch_day_number(std::int16_t epoch_year, double epoch_day) {
  // Each sum is rounded to double before the next year is added, as the
  // tracking program's own arithmetic does. A sum rounds only where it
  // reaches the next power of two: below 2^52 the day is a multiple of its
  // last bit, and so is every whole number of days, so that a sum that stays
  // under the next power of two is exact. The years up to that point are
  // added at once, and the year that crosses it on its own: a few dozen
  // steps for any year in place of one per year.
  double day = epoch_day;
  int year = first_year_counted;
  while (year < epoch_year) {
    if (day >= 1.0 && day < 0x1p52) {
      // The power of two above the day, exact: the day lies between half
      // of it and it.
      const int biased = double_bits::biased_exponent(double_bits::of(day));
      const auto power =
          kepsync::bit_cast<double>(double_bits::compose(false, static_cast<std::uint64_t>(biased) + 1, 0));
      const double room = power - day;
      // The most years whose days stay below room. Any run of n years has
      // 365.25 n days, give or take one, so room / 365.25 is at most a step
      // or two away from it.
      const int most = epoch_year - year;
      const double estimate = room / 365.25;
      int count = estimate >= most ? most : static_cast<int>(estimate);
      while (count > 0 && static_cast<double>(days_in_years(year, count)) >= room) --count;
      while (count < most && static_cast<double>(days_in_years(year, count + 1)) < room) ++count;
      day += static_cast<double>(days_in_years(year, count));
      year += count;
      if (year == epoch_year) break;
    }
    day = extended_add(day, days_in_year(year));
    ++year;
  }
  return extended_add(day, day_number_offset);
}

double degrees_to_radians(double degrees) { return extended_mul_div(degrees, pi, 180.0); }

namespace {

// Writes element i of element_moves. The moves are known when compiling:
// each becomes the few loads and stores of its own conversion.
template <std::size_t i>
void write_element(const SatelRecord& satellite, OrbRecord& record) {
  constexpr ElementMove move = element_moves[i];
  if constexpr (move.conversion == FieldRole::degrees) {
    record.set_f64_at(move.to, degrees_to_radians(satellite.f64_at(move.from)));
  } else if constexpr (move.conversion == FieldRole::narrowed_if_not_zero) {
    // Zero and NaN both leave the record's own value: the comparison with
    // zero counts an unordered result as equal.
    double source = satellite.f64_at(move.from);
    if (source != 0.0 && !std::isnan(source)) store_float(record, move.to, narrow_to_float(source));
  } else if constexpr (move.conversion == FieldRole::narrowed) {
    store_float(record, move.to, narrow_to_float(satellite.f64_at(move.from)));
  } else {
    // A plain double, or the revolution's four bytes: copied as they are.
    static_assert(move.conversion == FieldRole::plain || move.conversion == FieldRole::revolution);
    std::memcpy(&record.bytes[move.to], &satellite.bytes[move.from], satel_field_width(move.from));
  }
}

template <std::size_t... i>
void write_moved_elements(const SatelRecord& satellite, OrbRecord& record, std::index_sequence<i...> /*moves*/) {
  (write_element<i>(satellite, record), ...);
}

// write_elements with the epoch's day number already worked out.
void write_converted_elements(const SatelRecord& satellite, double day_number, OrbRecord& record) {
  record.set_f64_at(orb::epoch, day_number);
  write_moved_elements(satellite, record, std::make_index_sequence<element_moves.size()>{});
}

// The day number of the satellite's epoch, worked out at its first application.
double day_number_of(DayNumbers& day_numbers, int slot, const SatelRecord& satellite) {
  if (std::optional<double> kept = day_numbers.kept(slot, satellite)) return *kept;
  double day_number = epoch_day_number(satellite.epoch_year(), satellite.epoch_day());
  day_numbers.keep(slot, satellite, day_number);
  return day_number;
}

}  // namespace

std::optional<double> DayNumbers::kept(int slot, const SatelRecord& satellite) const {
  const Kept& kept = kept_.at(static_cast<std::size_t>(slot));
  // Compared by their bits, so that a NaN day finds its own day number too.
  if (kept.kept && kept.epoch_year == satellite.epoch_year() &&
      kept.epoch_day_bits == double_bits::of(satellite.epoch_day())) {
    return kept.day_number;
  }
  return std::nullopt;
}

void DayNumbers::keep(int slot, const SatelRecord& satellite, double day_number) {
  kept_.at(static_cast<std::size_t>(slot)) = {true, satellite.epoch_year(), double_bits::of(satellite.epoch_day()),
                                              day_number};
}

void write_elements(const SatelRecord& satellite, OrbRecord& record) {
  write_converted_elements(satellite, epoch_day_number(satellite.epoch_year(), satellite.epoch_day()), record);
}

void apply_satellite(LogLines& log, SatelliteTable& table, DayNumbers& day_numbers, int slot, OrbRecord& record) {
  SatelRecord& satellite = table.entry(slot);
  write_converted_elements(satellite, day_number_of(day_numbers, slot, satellite), record);
  // Marked only once every field of the record is written.
  satellite.set_used_mark(-1);

  log.add(LogLine(field_text(&record.bytes[orb::name], orb::text_size),
                  field_text(&record.bytes[orb::catalog_text], orb::text_size), satellite.epoch_year(),
                  satellite.epoch_day()));
}

}  // namespace kepsync
