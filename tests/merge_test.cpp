/*
 * Checks how the satellites of a satel.dat are merged into the records of an orbit database, from
 * one field up to a whole run. The reading of catalog numbers comes first, because both the match
 * and the question whether a record is free rest on it. A random test then holds the quick lookup
 * against a plain search through the numbers. The table of cases runs the program on an in-memory
 * system and compares its log and the database it leaves, and the last tests call fill_free_record
 * directly to see which bytes it writes and which it keeps. Each test builds its own data, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <random>

#include <algorithm>

#include "orbit_db/apply_satellite.h"
#include "orbit_db/merge.h"
#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

// White space and then one sign may stand in front, digits count up to the first other byte, and a
// text without digits there gives 0, so "- 5" is 0. Longer numbers wrap modulo 2^32 into a signed
// 32-bit value: 4294967297 is 2^32 + 1 and reads as 1, 2147483648 becomes the lowest negative
// value, and twenty nines leave 1661992959.
TEST(CatalogValue, ReadsTheNumberAsTheTrackingProgramDoes) {
  struct Case {
    std::vector<std::uint8_t> text;
    std::int32_t value;
  };
  auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  for (const Case& c :
       {Case{text("25544"), 25544}, Case{text("  25544"), 25544}, Case{text("\t\n\v\f\r 7"), 7}, Case{text("+12"), 12},
        Case{text("-12"), -12}, Case{text("123abc"), 123}, Case{text("abc123"), 0}, Case{text(""), 0},
        Case{text("0"), 0}, Case{text("-0"), 0}, Case{text("- 5"), 0}, Case{text("4294967297"), 1},
        Case{text("2147483648"), -2147483647 - 1},
        Case{text("99999999999999999999"), static_cast<std::int32_t>(1661992959)}, Case{{'1', '2', 0, '3'}, 12},
        Case{text("1234567"), 1234567}, Case{text("12345678"), 12345678}, Case{text("-1234567 8"), -1234567},
        // Digits up to the end of the field, then more in upper_name that are never read.
        Case{text(std::string(14, ' ') + "123456" + "7X"), 123456},
        Case{text(std::string(20, '9') + "9"), static_cast<std::int32_t>(1661992959)}}) {
    OrbRecord record;
    // The copy is not held to the field's 20 bytes, so the two longest texts run on into the next
    // field on purpose. Fourteen blanks and 123456 fill the field exactly; reading on would give
    // 1234567 instead.
    std::copy(c.text.begin(), c.text.end(), record.bytes.begin() + orb::catalog_text);
    EXPECT_EQ(catalog_value(record), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

// A record is passed over only when no entry has its catalog number: by the
// spellings of the numbers for a text of one to seven digits, by the value
// for every other text. Random texts near the table's numbers' spellings, with
// zeros and signs in front, blanks, more digits, other bytes behind or among
// them, of every value, and values that wrap around 2^32 onto a number of the
// table.
TEST(MergeLookup, PassesOverOnlyRecordsThatNoEntryMatches) {
  // The numbers sit at the edges of the spelling rule: one digit, the largest of seven digits, one
  // of eight, a negative one, and one near the top of the 32-bit range that still leaves room for
  // the + 1 below.
  const std::vector<std::int32_t> numbers = {1, 7, 25544, 1234567, 9999999, 12345678, -12, 2000000000};
  std::vector<SatelRecord> satellites;
  for (std::int32_t number : numbers) satellites.push_back(Satellite("S", number));
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file(satellites));
  SatelliteTable table;
  load_satellites(system, table, "satel.dat", "it.orb");
  // Built from the loaded table, so it has to come after load_satellites.
  MergeLookup lookup(table);

  // A fixed seed makes a failing text come back on the next run of the same build.
  std::mt19937_64 random(7530);
  // The three long pieces are 2^32 + 1, 2^32 + 7 and 2^32 - 12, which wrap to 1, 7 and -12. Put
  // before "-12", the first gives "4294967297-12", where the digits end at the sign and the value
  // is 1, a number of the table.
  const std::string pieces[] = {
      "0", "00", "+", "-", " ", "\t", "1", "9", "A", std::string(1, '\0'), "4294967297", "4294967303", "4294967284"};
  // Gives 0 to n - 1; n must not be zero, as it is the divisor.
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int passed_over = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (below(2) == 0) text += pieces[below(std::size(pieces))];
    // Moves the number by -1, 0 or 1, so near misses come up as often as hits: 9999999 may become
    // 10000000, which has one digit too many for the spellings.
    text += std::to_string(numbers[below(numbers.size())] + static_cast<std::int32_t>(below(3)) - 1);
    // The text has at least one character here, so below gets no zero. The erasing can leave it
    // empty, which is why the insertion further down asks for size() + 1 places.
    if (below(2) == 0) text.erase(below(text.size()), 1);
    if (below(2) == 0) text += pieces[below(std::size(pieces))];
    // Any byte at all behind the digits, or among them.
    if (below(4) == 0) text.insert(below(text.size() + 1), 1, static_cast<char>(below(256)));
    // Two pieces of ten characters, a number of ten and one more byte make up to 31, so the text
    // is cut to the field to keep it out of upper_name.
    text.resize(std::min<std::size_t>(text.size(), orb::text_size));
    // One record in eight has no name and is therefore free, whatever its catalog text says.
    OrbRecord record = Orbit(below(8) == 0 ? "" : "X", "");
    std::copy(text.begin(), text.end(), record.bytes.begin() + orb::catalog_text);

    std::int32_t catalog = catalog_value(record);
    bool matched = std::find(numbers.begin(), numbers.end(), catalog) != numbers.end();
    // The truth is worked out without the lookup. A nameless record, or one whose value is 0, is
    // not occupied and takes an unused entry, and nothing in this loop uses the entries up.
    bool changes = is_occupied(record, catalog) ? matched : true;  // a free record takes an entry
    bool passes_over = lookup.leaves_unchanged(table, record.bytes.data());
    // Only one direction is an error: a record passed over that a satellite would have changed.
    // Failing to pass over an unmatched record is allowed here, and the count after the loop keeps
    // that from becoming the rule.
    if (passes_over) {
      ++passed_over;
      ASSERT_FALSE(changes) << "text '" << text << "', value " << catalog;
    }
  }
  // Most texts match nothing, and are passed over.
  EXPECT_GT(passed_over, 100000);
}

// What one record of the new database holds: the satellite applied last
// (its epoch shows it), and the texts; or the record exactly as it was.
struct Expected {
  // Index into the case's satellites. When several apply to one record, this is the last of them;
  // the log has to show the others.
  int satellite;  // unchanged when negative
  std::string name;
  std::string catalog_text;
};
// Rows with this value leave the texts empty, since the record is then compared whole with its
// input and the texts are not looked at.
constexpr int unchanged = -1;

// A log line: the record's name and catalog text, and the satellite applied.
struct Line {
  // For a free record these are the texts after filling: a nameless record with catalog text 555
  // that takes UO-11 is logged as UO-11 and 14781. A matched record keeps its own, even where the
  // satellite's name differs.
  std::string name;
  std::string catalog_text;
  std::size_t satellite;
};

// One run of the program: what goes in, and the log and records that must come out.
struct MergeCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* what;
  std::vector<SatelRecord> satellites;
  std::vector<OrbRecord> records;
  // In the order of the records, and within one record in the order of the satellites.
  std::vector<Line> log;
  // Needs one row for each record, as the test indexes both with the same number.
  std::vector<Expected> result;
};

// Satellite i has the epoch day 10 + i, so the record's epoch tells which
// satellite was applied last.
std::vector<SatelRecord> with_epochs(std::vector<SatelRecord> satellites) {
  for (std::size_t i = 0; i < satellites.size(); ++i) {
    satellites[i].set_epoch_year(96);
    satellites[i].set_epoch_day(10.0 + static_cast<double>(i));
  }
  return satellites;
}

// Pads the name to 17 characters and the catalog text to 8, without cutting longer ones. Satellite
// 2 ends its line with "96 12.00000000".
std::string log_line(const std::string& name, const std::string& catalog, std::size_t satellite) {
  char line[100];
  std::snprintf(line, sizeof line, "%-17s cat:%-8s 96 %.8f\n", name.c_str(), catalog.c_str(),
                10.0 + static_cast<double>(satellite));
  return line;
}

class Merge : public ::testing::TestWithParam<MergeCase> {};

// The whole output is compared, so an extra, missing or misplaced log line fails as surely as a
// wrong record does.
TEST_P(Merge, AppliesTheRightSatellitesToTheRightRecords) {
  const MergeCase& c = GetParam();
  std::vector<SatelRecord> satellites = with_epochs(c.satellites);
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file(satellites));
  system.add_file("it.orb", testing::orbit_database(c.records));

  testing::MemoryRun run = testing::run_in_memory(system);
  ASSERT_EQ(run.status, 0);

  std::string expected_output = "\nUpdating 'it.orb' data base\n";
  for (const Line& line : c.log) expected_output += log_line(line.name, line.catalog_text, line.satellite);
  EXPECT_EQ(run.output, expected_output);

  FileBytes database = *system.file("it.orb");
  // The merge neither adds nor drops records: a satellite that finds no place is left out. The
  // check is an ASSERT because the loop below copies from offsets that a shorter file would not
  // have.
  ASSERT_EQ(database.size(), orb_header_size + orb_record_size * c.records.size());
  for (std::size_t r = 0; r < c.records.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    OrbRecord out;
    std::copy_n(database.begin() + static_cast<std::ptrdiff_t>(orb_header_size + r * orb_record_size), orb_record_size,
                out.bytes.begin());
    const Expected& e = c.result[r];
    if (e.satellite == unchanged) {
      EXPECT_EQ(out.bytes, c.records[r].bytes);
      continue;
    }
    // The doubles are compared exactly, so the expected value is computed with epoch_day_number
    // and not written out as a rounded constant.
    EXPECT_EQ(out.f64_at(orb::epoch), epoch_day_number(96, 10.0 + e.satellite));
    EXPECT_EQ(field_text(&out.bytes[orb::name], orb::text_size), e.name);
    EXPECT_EQ(field_text(&out.bytes[orb::catalog_text], orb::text_size), e.catalog_text);
  }
}

// An entry can be matched any number of times but is placed in a free record only while unused. So
// B matched first leaves A and then C for the free records, and the fourth record stays as it was;
// A placed in a free record is still matched by a later 100; and an entry marked used in the file
// is matched but not placed. With 100 in slots 0 and 2, both apply and slot 2 remains. 5, 65541
// and 131077 are equal in their low 16 bits, so a comparison of those alone would match them
// wrongly.
INSTANTIATE_TEST_SUITE_P(
    Rules, Merge,
    ::testing::Values(MergeCase{"occupied_record_matches",
                                {Satellite("AO-7", 7530), Satellite("UO-11", 14781)},
                                {Orbit("AO-7", "7530")},
                                {{"AO-7", "7530", 0}},
                                {{0, "AO-7", "7530"}}},
                      MergeCase{"free_record_gets_the_first_unused_satellite",
                                {Satellite("AO-7", 7530), Satellite("UO-11", 14781)},
                                {Orbit("AO-7", "7530"), Orbit("", "555")},
                                {{"AO-7", "7530", 0}, {"UO-11", "14781", 1}},
                                {{0, "AO-7", "7530"}, {1, "UO-11", "14781"}}},
                      MergeCase{"name_with_catalog_zero_is_free",
                                {Satellite("FO-29", 24278)},
                                {Orbit("OLD NAME", "0"), Orbit("OLD", "abc")},
                                {{"FO-29", "24278", 0}},
                                {{0, "FO-29", "24278"}, {unchanged, "", ""}}},
                      MergeCase{"catalog_text_with_blanks_or_letters_behind",
                                {Satellite("ISS", 25544), Satellite("SO-50", 27607)},
                                {Orbit("ISS", "  25544"), Orbit("SO-50", "27607xyz")},
                                {{"ISS", "  25544", 0}, {"SO-50", "27607xyz", 1}},
                                {{0, "ISS", "  25544"}, {1, "SO-50", "27607xyz"}}},
                      MergeCase{"older_elements_replace_newer_ones",
                                {Satellite("A", 100)},
                                {Orbit("A", "100").f64(orb::epoch, 61000.0)},
                                {{"A", "100", 0}},
                                {{0, "A", "100"}}},
                      MergeCase{"every_matching_entry_applies_in_slot_order",
                                {Satellite("A", 100), Satellite("B", 200), Satellite("C", 100)},
                                {Orbit("X", "100")},
                                {{"X", "100", 0}, {"X", "100", 2}},
                                {{2, "X", "100"}}},
                      MergeCase{"placed_and_matched_later",
                                {Satellite("A", 100), Satellite("B", 200)},
                                {Orbit("", ""), Orbit("Z", "100")},
                                {{"A", "100", 0}, {"Z", "100", 0}},
                                {{0, "A", "100"}, {0, "Z", "100"}}},
                      MergeCase{"matched_and_never_placed",
                                {Satellite("A", 100), Satellite("B", 200)},
                                {Orbit("A", "100"), Orbit("", ""), Orbit("", "")},
                                {{"A", "100", 0}, {"B", "200", 1}},
                                {{0, "A", "100"}, {1, "B", "200"}, {unchanged, "", ""}}},
                      MergeCase{"marked_used_in_the_file_is_only_matched",
                                {Satellite("A", 100).used_mark(-1), Satellite("B", 200)},
                                {Orbit("", ""), Orbit("Q", "100")},
                                {{"B", "200", 1}, {"Q", "100", 0}},
                                {{1, "B", "200"}, {0, "Q", "100"}}},
                      MergeCase{"unmatched_records_and_satellites_stay_apart",
                                {Satellite("A", 100)},
                                {Orbit("Q", "300"), Orbit("R", "-100")},
                                {},
                                {{unchanged, "", ""}, {unchanged, "", ""}}},
                      MergeCase{"catalog_numbers_alike_in_their_low_bits_do_not_match",
                                {Satellite("A", 5), Satellite("B", 65536 + 5)},
                                {Orbit("Q", "131077"), Orbit("R", "65541")},
                                {{"R", "65541", 1}},
                                {{unchanged, "", ""}, {1, "R", "65541"}}},
                      MergeCase{"free_records_skip_satellites_used_out_of_order",
                                {Satellite("A", 100), Satellite("B", 200), Satellite("C", 300)},
                                {Orbit("B", "200"), Orbit("", ""), Orbit("", ""), Orbit("", "")},
                                {{"B", "200", 1}, {"A", "100", 0}, {"C", "300", 2}},
                                {{1, "B", "200"}, {0, "A", "100"}, {2, "C", "300"}, {unchanged, "", ""}}},
                      MergeCase{"negative_catalog_number",
                                {Satellite("N", -100)},
                                {Orbit("R", "-100"), Orbit("", "")},
                                {{"R", "-100", 0}},
                                {{0, "R", "-100"}, {unchanged, "", ""}}}),
    [](const auto& test) { return std::string(test.param.what); });

// Both old texts are longer than the new ones, so their tails show whether anything behind the new
// NUL was touched.
TEST(FillFreeRecord, TerminatesTheNewTextsAndKeepsTheBytesBehind) {
  OrbRecord record = Orbit("A-LONGER-OLD-NAME", "1234567890");
  fill_free_record(record, Satellite("ao-7 b", -42));

  // Takes all 20 bytes, NULs included, where field_text would end at the first NUL and hide the
  // tail.
  auto field = [&](std::size_t offset) {
    return std::string(record.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       record.bytes.begin() + static_cast<std::ptrdiff_t>(offset + orb::text_size));
  };
  using namespace std::string_literals;
  // Six new characters and a NUL cover "A-LONGE", so the old name goes on from its eighth
  // character. The s suffix keeps the NULs inside the literal.
  EXPECT_EQ(field(orb::name), "ao-7 b\0R-OLD-NAME\0\0\0"s);
  // The literal is split because "\0567" in one piece would be read as the octal escape \056
  // followed by 7. The new text and its NUL replace 1234, leaving 567890.
  EXPECT_EQ(field(orb::catalog_text),
            "-42\0"
            "567890\0\0\0\0\0\0\0\0\0\0"s);
  EXPECT_EQ(field(orb::upper_name), "AO-7 B\0R-OLD-NAME\0\0\0"s);
}

// The old name fills its 20 bytes with X and has no NUL, so without the one written behind the new
// letters, the text would read on into the old X's.
TEST(FillFreeRecord, NameOf18BytesGetsItsNulAtByte18) {
  OrbRecord record = Orbit("XXXXXXXXXXXXXXXXXXXX", "");
  SatelRecord satellite = Satellite("", 1).raw(
      satel::name, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r'});
  fill_free_record(record, satellite);
  EXPECT_EQ(field_text(&record.bytes[orb::name], orb::text_size), "abcdefghijklmnopqr");
  EXPECT_EQ(field_text(&record.bytes[orb::upper_name], orb::text_size), "ABCDEFGHIJKLMNOPQR");
  // Byte 18 holds the NUL; byte 19 must keep its old value, which rules out clearing the rest of
  // the field.
  EXPECT_EQ(record.bytes[orb::name + 19], 'X');
}

TEST(FillFreeRecord, EmptyNameLeavesTheNamesAndFillsTheCatalog) {
  // Puts old letters behind the NUL that already ends each empty name, where a fill that cleared
  // or copied the full field would destroy them.
  OrbRecord record = Orbit("", "").raw(orb::name + 1, {'O', 'L', 'D'}).raw(orb::upper_name + 1, {'O', 'L', 'D'});
  OrbRecord before = record;
  fill_free_record(record, Satellite("", 2024));
  EXPECT_EQ(field_text(&record.bytes[orb::catalog_text], orb::text_size), "2024");
  // The bounds are plain numbers and rely on the layout: name at 0 and upper_name at 40, each 20
  // bytes long. The first byte of each is left out.
  for (std::size_t i = 1; i < 20; ++i) EXPECT_EQ(record.bytes[i], before.bytes[i]);
  for (std::size_t i = 41; i < 60; ++i) EXPECT_EQ(record.bytes[i], before.bytes[i]);
}

// A named record without a catalog number is free too. An empty satellite
// name ends the names at their first byte, as any name ends them after its
// last: the old name is gone from both, its bytes behind stay.
TEST(FillFreeRecord, EmptyNameEndsTheOldNameOfANamedFreeRecord) {
  OrbRecord record = Orbit("KEEP", "");
  OrbRecord before = record;
  fill_free_record(record, Satellite("", 2024));
  EXPECT_EQ(record.bytes[orb::name], 0);
  EXPECT_EQ(record.bytes[orb::upper_name], 0);
  EXPECT_EQ(field_text(&record.bytes[orb::catalog_text], orb::text_size), "2024");
  // Only the K is replaced by the NUL; the remaining three letters, EEP, must still be there in
  // both fields.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(record.bytes[orb::name + i], before.bytes[orb::name + i]);
    EXPECT_EQ(record.bytes[orb::upper_name + i], before.bytes[orb::upper_name + i]);
  }
}

}  // namespace
}  // namespace kepsync
