/*
 * Checks how one satellite record is written into one orbit record, from the epoch's day number to
 * the line that is logged. The conversions are tested first by themselves, then through applied(),
 * which sends a satellite through an in-memory file and the real loader before applying it.
 * Results are mostly compared exactly, often bit by bit, because the output must match an
 * evaluation whose sums are rounded as the extended format rounds them. The slow year-by-year loop
 * is the reference for the bulk day number, and the fixture classes build the input records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "arith/extended_arith.h"
#include "decimal/fixed_decimal.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/log_line.h"
#include "platform/bit_cast.h"
#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

// Lets a test name a double by its exact bits, where a decimal literal would hide which
// neighbouring value is meant.
double from_bits(std::uint64_t bits) { return kepsync::bit_cast<double>(bits); }
// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
std::uint64_t bits_of(double value) { return kepsync::bit_cast<std::uint64_t>(value); }

// The day number is 48987 plus the day plus the length of each year from 93 up to the one before
// the epoch's. Year 96, day 60.25 gives 48987 + 3 * 365 + 60.25 = 50142.25. Years up to 93 add
// nothing, so 0, 1 and -5 give the same 48997 for day 10. The year is not reduced either: 1994
// counts 1901 years on from 93.
TEST(EpochDayNumber, CountsYearsFrom93) {
  struct Case {
    std::int16_t year;
    double day;
    double epoch;
  };
  for (const Case& c :
       {Case{93, 1.0, 48988.0}, Case{94, 123.5, 49475.5}, Case{96, 60.25, 50142.25}, Case{97, 1.0, 50449.0},
        Case{99, 365.99999999, 51543.99999999}, Case{92, 200.5, 49187.5}, Case{0, 10.0, 48997.0},
        Case{1, 10.0, 48997.0}, Case{-5, 10.0, 48997.0}, Case{100, 1.0, 51544.0}, Case{1994, 123.5, 743450.5}}) {
    EXPECT_EQ(epoch_day_number(c.year, c.day), c.epoch) << c.year << " " << c.day;
  }
}

TEST(EpochDayNumber, RoundsEachSumAsTheExtendedFormatDoes) {
  // A sum chosen so that rounding twice differs from rounding once. The exact sum lies just above
  // the midpoint of two doubles, so a plain double addition would end in E227. Rounding to the
  // 64-bit significand first drops that excess and leaves an exact tie, which then goes to the
  // even neighbour, E226.
  EXPECT_EQ(bits_of(epoch_day_number(93, from_bits(0x401981A2BC44D002))), 0x40E7EC2C0D15E226U);
  EXPECT_EQ(epoch_day_number(95, INFINITY), INFINITY);
  EXPECT_EQ(epoch_day_number(95, -INFINITY), -INFINITY);
}

// The years at the ends of the field's range, and days far from a real
// one's: each sum of a year is rounded to double, so a day with many
// fraction bits loses some of them on the way to year 32767. The values are
// those of the computation one year at a time.
TEST(EpochDayNumber, KeepsItsValuesAtTheEndsOfTheRange) {
  struct Case {
    std::int16_t year;
    double day;
    double epoch;
  };
  for (const Case& c :
       {Case{32767, 1.0, 11983166.0}, Case{32767, 0.5, 11983165.5}, Case{32767, 123.45678901, 11983288.456789009},
        Case{32767, 365.99999999, 11983530.999999989}, Case{32767, -1e6, 10983165.0}, Case{32767, 1e300, 1e300},
        Case{-32768, 123.45678901, 49110.456789010001}, Case{2000, 123.45678901, 745641.45678900997},
        Case{10000, 0.00000001, 3667518.0000000102}}) {
    EXPECT_EQ(epoch_day_number(c.year, c.day), c.epoch) << c.year << " " << c.day;
  }
  // A NaN compares unequal to everything, itself included, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(epoch_day_number(32767, std::numeric_limits<double>::quiet_NaN())));
}

// The day number one year at a time, each sum rounded as the extended
// format stores it: the computation that epoch_day_number does in bulk.
double day_number_year_by_year(std::int16_t epoch_year, double epoch_day) {
  double day = epoch_day;
  // The epoch's own year is not added, only those before it: year 97 adds 365 + 365 + 365 + 366 =
  // 1461. The order matters, as each sum is rounded before the next; adding the total at once
  // could give other last bits.
  for (int year = 93; year < epoch_year; ++year) day = extended_add(day, year % 4 == 0 ? 366.0 : 365.0);
  return extended_add(day, 48987.0);
}

TEST(EpochDayNumber, MatchesTheComputationYearByYear) {
  // The fixed seed gives the same sequence of random numbers on each run.
  std::mt19937_64 random(32767);
  auto below = [&random](std::uint64_t n) { return random() % n; };
  for (int i = 0; i < 3000; ++i) {
    // Every third round takes one of the last hundred years, 32668 to 32767, where the most sums
    // pile up; the others draw from the whole 16-bit range, negative years included.
    auto year = static_cast<std::int16_t>(i % 3 == 0 ? 32767 - static_cast<int>(below(100))
                                                     : static_cast<int>(below(65536)) - 32768);
    double day = 0.0;
    switch (i % 6) {
      case 0:
        day = static_cast<double>(below(36700000000)) / 1e8;
        break;  // a real one's
      case 1:
        // A whole number of up to 53 bits, which a double holds exactly, scaled down by as much as
        // 2^79, so that many fraction bits are lost in the sums.
        day = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(below(80)));
        break;
      case 2:
        // At or a little below a power of two: adding years can carry the sum across it, where the
        // spacing of doubles doubles.
        day = std::ldexp(1.0, static_cast<int>(below(60))) - static_cast<double>(below(800)) / 4;
        break;
      case 3:
        // Negative days, down to about -2.86 million; most sevenths have no finite binary
        // fraction, so their low bits are in use.
        day = -static_cast<double>(below(20000000)) / 7;
        break;
      case 4:
        // Any bit pattern at all, infinities and NaNs among them.
        day = from_bits(random());
        break;
      default:
        day = std::nextafter(std::ldexp(1.0, static_cast<int>(below(54))), 0.0);
        // The largest double below a power of two, with all its significand bits set, so that a
        // sum is likely to round.
        break;
    }
    double want = day_number_year_by_year(year, day);
    double got = epoch_day_number(year, day);
    // Stops at the first mismatch and prints the day in hexadecimal, which shows it without
    // rounding.
    ASSERT_EQ(bits_of(got), bits_of(want)) << "year " << year << ", day " << std::hexfloat << day;
  }
}

TEST(DegreesToRadians, GivesTheBitsOfTheExtendedEvaluation) {
  for (const testing::AngleCase& angle : testing::degrees_to_radians_cases) {
    EXPECT_EQ(bits_of(degrees_to_radians(angle.degrees)), angle.radians_bits) << angle.degrees;
  }
  // Angles are not reduced: 720 degrees is 4 pi.
  EXPECT_EQ(bits_of(degrees_to_radians(720.0)), 0x402921FB54442D18U);
}

// Applies one satellite to one record and returns the record.
OrbRecord applied(const SatelRecord& satellite, const OrbRecord& record, std::string* output = nullptr) {
  // The satellite goes through a file and the loader, so the table entry is built as in a run. The
  // caller's record stays as it was, since a copy is changed, and the output is taken only after
  // the log is printed.
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file({satellite}));
  SatelliteTable table;
  load_satellites(system, table, "satel.dat", "it.orb");
  OrbRecord result = record;
  LogLines log(system);
  DayNumbers day_numbers;
  apply_satellite(log, table, day_numbers, 0, result);
  log.print();
  EXPECT_TRUE(table.entry(0).used());
  if (output) *output = system.output();
  return result;
}

// By the byte numbers of the layout, not the offset names that the moves are
// written with, so that a wrong name cannot pass.
TEST(ApplySatellite, WritesEachFieldFromItsSource) {
  // Nearly every source field gets a value of its own, so a swap of two fields shows. The used
  // mark starts at 3, so applied() also sees it change to -1.
  SatelRecord satellite = Satellite("IGNORED", 7530)
                              .epoch(96, 60.25)
                              .f64(68, 90.0)
                              .f64(84, 14.29)
                              .f64(36, 360.0)
                              .f64(52, 0.0012)
                              .f64(60, -90.0)
                              .f64(44, 28.4699)
                              .f64(104, 0.5)
                              .f64(92, 0.1)
                              .raw(100, {0xFF, 0xFF, 0xFF, 0xFF})
                              .used_mark(3);
  OrbRecord before = Orbit("AO-7", "7530");
  OrbRecord after = applied(satellite, before);

  EXPECT_EQ(after.f64_at(60), 50142.25);
  EXPECT_EQ(bits_of(after.f64_at(68)), 0x3FF921FB54442D18U);
  EXPECT_EQ(after.f64_at(76), 14.29);
  EXPECT_EQ(bits_of(after.f64_at(84)), 0x401921FB54442D18U);
  EXPECT_EQ(after.f64_at(92), 0.0012);
  EXPECT_EQ(bits_of(after.f64_at(100)), 0xBFF921FB54442D18U);
  EXPECT_EQ(bits_of(after.f64_at(108)), 0x3FDFCD1A5D333099U);
  EXPECT_EQ(load_f32(&after.bytes[116]), 0.5F);
  EXPECT_EQ(std::vector<std::uint8_t>(after.bytes.begin() + 120, after.bytes.begin() + 124),
            (std::vector<std::uint8_t>{0xCD, 0xCC, 0xCC, 0x3D}));
  // The revolution number is moved as it stands: four 0xFF bytes arrive unchanged.
  EXPECT_EQ(std::vector<std::uint8_t>(after.bytes.begin() + 128, after.bytes.begin() + 132),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // The texts and bytes 124-127 and 132-158 are the record's own.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 60}, {124, 128}, {132, 159}}) {
    for (std::size_t i = from; i < to; ++i) EXPECT_EQ(after.bytes[i], before.bytes[i]) << "byte " << i;
  }
}

// The day number is worked out once per satellite and kept with the epoch it
// came from: every record the satellite refreshes gets the same bytes as one
// conversion of its own, and an entry whose epoch changes gets the new one's.
TEST(ApplySatellite, KeepsTheDayNumberOfEachSatellitesEpoch) {
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file({Satellite("FAR", 1).epoch(32767, 123.45678901),
                                                        Satellite("NEAR", 2).epoch(99, 1.5)}));
  SatelliteTable table;
  load_satellites(system, table, "satel.dat", "it.orb");
  DayNumbers day_numbers;
  EXPECT_FALSE(day_numbers.kept(0, table.entry(0)).has_value());
  LogLines log(system);
  // The slots alternate, so a day number kept for one satellite must survive the use of the other.
  for (int slot : {0, 1, 0, 1, 0}) {
    OrbRecord expected = Orbit("R", "1");
    write_elements(table.entry(slot), expected);
    OrbRecord record = Orbit("R", "1");
    apply_satellite(log, table, day_numbers, slot, record);
    EXPECT_EQ(record.bytes, expected.bytes) << "slot " << slot;
  }
  EXPECT_EQ(day_numbers.kept(0, table.entry(0)), std::optional<double>(11983288.456789009));
  EXPECT_EQ(day_numbers.kept(1, table.entry(1)), std::optional<double>(51179.5));

  table.entry(0).set_epoch_day(1.0);
  // A kept day number counts only while the entry's epoch is the one it came from. The day is
  // changed here and the year further down, since either alone must bring a new conversion.
  EXPECT_FALSE(day_numbers.kept(0, table.entry(0)).has_value());
  OrbRecord record = Orbit("R", "1");
  apply_satellite(log, table, day_numbers, 0, record);
  EXPECT_EQ(record.f64_at(orb::epoch), 11983166.0);
  table.entry(0).set_epoch_year(99);
  apply_satellite(log, table, day_numbers, 0, record);
  EXPECT_EQ(record.f64_at(orb::epoch), 51179.0);
}

TEST(ApplySatellite, NarrowsTheFloatsAsIeeeDoes) {
  struct Case {
    double source_104;
    double source_92;
    std::uint32_t bits_116;  // keep: the record's own value
    std::uint32_t bits_120;
  };
  constexpr std::uint32_t keep = 0xDEADBEEF;
  double nan = std::numeric_limits<double>::quiet_NaN();
  // At 104, a zero of either sign or a NaN leaves the record's value alone. The zero test applies
  // to the double, before narrowing: 1e-50 is not zero, so it is written, though as a float it
  // becomes 0. The value from 92 is written in each case, -0.0 and NaN included.
  for (const Case& c :
       {Case{0.0, 0.0, keep, 0x00000000}, Case{-0.0, -0.0, keep, 0x80000000}, Case{nan, 0.1, keep, 0x3DCCCCCD},
        Case{1e-50, 1e-50, 0x00000000, 0x00000000}, Case{-1e-50, 1.0, 0x80000000, 0x3F800000},
        Case{1e300, -1e300, 0x7F800000, 0xFF800000}, Case{INFINITY, nan, 0x7F800000, 0x7FC00000}}) {
    OrbRecord record = Orbit("X", "1").raw(116, {0xEF, 0xBE, 0xAD, 0xDE});
    OrbRecord after = applied(Satellite("X", 1).f64(104, c.source_104).f64(92, c.source_92), record);
    EXPECT_EQ(load_le(&after.bytes[116], 4), c.bits_116) << c.source_104;
    EXPECT_EQ(load_le(&after.bytes[120], 4), c.bits_120) << c.source_92;
  }
}

TEST(ApplySatellite, PrintsTheRecordsTextsAndTheSatellitesEpoch) {
  std::string output;
  applied(Satellite("OTHER", 12345).epoch(94, 123.456789012), Orbit("SAT-1", "12345"), &output);
  // The name and catalog text come from the orbit record, so "OTHER" does not appear; the
  // satellite gives only the epoch.
  EXPECT_EQ(output, "SAT-1             cat:12345    94 123.45678901\n");
  EXPECT_EQ(output.size(), 47U);
}

TEST(LogLine, FormatsEachPiece) {
  struct Case {
    std::string name;
    std::string catalog;
    std::int16_t year;
    double day;
    const char* line;
  };
  // The name is padded to 17 characters, the catalog text to 8 and the year to two digits with
  // zeros; longer texts are not cut. Exact ties go to the even digit: 0.001953125 is 2^-9 and
  // prints as 0.00195312. The double nearest 0.000000005 is no tie but lies slightly above, so it
  // rounds up.
  for (const Case& c : {
           Case{"", "", 5, 100.0, "                  cat:         05 100.00000000\n"},
           Case{"SEVENTEEN-LETTERS", "123456789", 1, 0.001953125, "SEVENTEEN-LETTERS cat:123456789 01 0.00195312\n"},
           Case{"A-NAME-OF-20-BYTES!!", "12", -5, 123.001953125, "A-NAME-OF-20-BYTES!! cat:12       -5 123.00195312\n"},
           Case{"N", "7", 123, -0.0, "N                 cat:7        123 -0.00000000\n"},
           Case{"N", "7", 99, 0.000000005, "N                 cat:7        99 0.00000001\n"},
           Case{"N", "7", 99, 2.5e-9, "N                 cat:7        99 0.00000000\n"},
           Case{"N", "7", 99, 1e22, "N                 cat:7        99 10000000000000000000000.00000000\n"},
           Case{"N", "7", 99, -INFINITY, "N                 cat:7        99 -inf\n"},
           Case{"N", "7", 0, 1.5, "N                 cat:7        00 1.50000000\n"},
           Case{"N", "7", -1, 1.5, "N                 cat:7        -1 1.50000000\n"},
           Case{"N", "7", 10, 1.5, "N                 cat:7        10 1.50000000\n"},
           Case{"N", "7", 32767, 1.5, "N                 cat:7        32767 1.50000000\n"},
           Case{"N", "7", -32768, 1.5, "N                 cat:7        -32768 1.50000000\n"},
       }) {
    EXPECT_EQ(format_log_line(c.name, c.catalog, c.year, c.day), c.line);
  }
}

// The longest line of all, 373 characters: texts of 20, the year -32768 and
// the day of largest magnitude, whose 309 digits take the exact way.
TEST(LogLine, HoldsTheLongestLineWhole) {
  const std::string name(20, 'N');
  const std::string catalog(20, '9');
  const double day = -std::numeric_limits<double>::max();
  const std::string line = format_log_line(name, catalog, -32768, day);
  EXPECT_EQ(line, name + " cat:" + catalog + " -32768 " + format_fixed_exactly(day, 8) + "\n");
  // 20 + 5 for " cat:" + 20 + 1 + 6 for the year + 1 + 319 for the day + 1 for the newline. The
  // day has a sign, 309 digits, the point and 8 decimals.
  EXPECT_EQ(line.size(), 373U);
}

TEST(LogLine, NeverReadsATextPastItsField) {
  // Both texts fill their 20 bytes and leave no room for a NUL, so only the field's width can end
  // them. The X of the upper-case name must not turn up in the line.
  OrbRecord record =
      Orbit("", "")
          .raw(orb::name,
               {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'})
          .raw(orb::catalog_text,
               {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'})
          .raw(orb::upper_name, {'X', 0});
  std::string output;
  applied(Satellite("S", 1).epoch(99, 1.0), record, &output);
  EXPECT_EQ(output, "ABCDEFGHIJKLMNOPQRST cat:12345678901234567890 99 1.00000000\n");
}

}  // namespace
}  // namespace kepsync
