/*
 * Runs the whole program on an in-memory file system and compares the files it leaves with the
 * bytes expected. Each test supplies one satellite that matches no record, so any difference in
 * the new database comes from reading and writing it, not from an update. The tests cover how a
 * cut last record is treated, which signatures are accepted, how a short header is filled up and
 * whether arbitrary bytes survive.
 */
#include <gtest/gtest.h>

#include "orbit_db/orb_record.h"
#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

// Records whose catalog numbers match no satellite, so that each goes out
// as it came in.
std::vector<OrbRecord> unmatched_records(int count) {
  std::vector<OrbRecord> records;
  // Numbers start at 90000, so i = 2 gives OLD-2 with 90002, well away from the satellite's 1.
  for (int i = 0; i < count; ++i) records.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(90000 + i)));
  return records;
}

// A record with an empty or 0 catalog number would be filled with this satellite, so the databases
// here must not hold one.
void add_satellite_file(MemorySystem& system) {
  system.add_file("satel.dat", testing::satellite_file({Satellite("NOWHERE", 1)}));
}

// A database of 323 + 159 * k + m bytes: k records, and one more when m is
// 151 or more, whose missing bytes are those of the record before it.
struct SizeCase {
  std::size_t whole;
  std::size_t tail;
  std::size_t written;  // records in the new database
};

class OrbDatabaseSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OrbDatabaseSize, CopiesWholeRecordsAndLongTails) {
  const SizeCase& c = GetParam();
  // One record more than the whole ones, so that the tail is cut from real record data. For {2,
  // 158, 3}, three records make 800 bytes and the resize leaves 799.
  std::vector<OrbRecord> records = unmatched_records(static_cast<int>(c.whole) + 1);
  FileBytes database = testing::orbit_database(records);
  database.resize(orb_header_size + orb_record_size * c.whole + c.tail);
  MemorySystem system;
  add_satellite_file(system);
  system.add_file("it.orb", database);

  testing::MemoryRun run = testing::run_in_memory(system);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "\nUpdating 'it.orb' data base\n");
  FileBytes expected(database.begin(),
                     database.begin() + static_cast<std::ptrdiff_t>(orb_header_size + orb_record_size * c.whole));
  if (c.written > c.whole) {
    // For {1, 155, 2} the second record gets its first 155 bytes from records[1] and its last 4
    // from records[0]. With no record before it, a default OrbRecord supplies the rest.
    OrbRecord last = c.whole > 0 ? records[c.whole - 1] : OrbRecord{};
    std::copy_n(records[c.whole].bytes.begin(), c.tail, last.bytes.begin());
    expected = testing::joined(expected, testing::record_bytes(last));
  }
  EXPECT_EQ(system.file("it.orb"), expected);
  // The backup keeps the input at its cut length, including a tail that the new database drops.
  EXPECT_EQ(system.file("IT.BAK"), database);
}

// Tails of 150 and 151 bytes lie on either side of the limit: the first is dropped, the second
// becomes a record.
INSTANTIATE_TEST_SUITE_P(Sizes, OrbDatabaseSize,
                         ::testing::Values(SizeCase{0, 0, 0}, SizeCase{3, 0, 3}, SizeCase{0, 150, 0},
                                           SizeCase{0, 151, 1}, SizeCase{1, 155, 2}, SizeCase{2, 1, 2},
                                           SizeCase{2, 158, 3}),
                         [](const auto& test) {
                           return std::to_string(test.param.whole) + "_records_and_" + std::to_string(test.param.tail) +
                                  "_bytes";
                         });

TEST(OrbSignature, OnlyTheExactFiveBytesPass) {
  FileBytes valid = testing::orbit_database({});
  struct Case {
    const char* what;
    FileBytes database;
    bool passes;
  };
  FileBytes lower_case = valid;
  lower_case[4] = 'B';
  FileBytes other_letter = valid;
  other_letter[4] = 'c';
  FileBytes with_nul = valid;
  with_nul[1] = 0;
  FileBytes blank_before = testing::joined({' '}, valid);
  // Seven bytes pass although the header is far from complete, since only the first five are
  // compared.
  FileBytes anything_behind = {'0', '.', '8', '5', 'b', 'x', 'y'};
  for (const Case& c : {Case{"valid", valid, true}, Case{"anything behind", anything_behind, true},
                        Case{"upper-case letter", lower_case, false}, Case{"another letter", other_letter, false},
                        Case{"a NUL", with_nul, false}, Case{"a blank before", blank_before, false},
                        Case{"empty", {}, false}, Case{"four bytes", {'0', '.', '8', '5'}, false}}) {
    SCOPED_TRACE(c.what);
    MemorySystem system;
    add_satellite_file(system);
    system.add_file("it.orb", c.database);
    testing::MemoryRun run = testing::run_in_memory(system);
    if (c.passes) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, "\nUpdating 'it.orb' data base\n");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "\n'it.orb' file is not a valuable IT.ORB data base\n");
      EXPECT_EQ(system.file("it.orb"), c.database);
      // An empty work file must exist here, as a missing one would not compare equal to empty
      // bytes. The refusal thus comes after its creation but before any backup.
      EXPECT_EQ(system.file("IT.$$$"), FileBytes{});
      EXPECT_FALSE(system.file("IT.BAK"));
    }
  }
}

TEST(OrbHeader, ShortHeaderIsWrittenInFullWithZeros) {
  FileBytes database = {'0', '.', '8', '5', 'b', 1, 2, 3};
  MemorySystem system;
  add_satellite_file(system);
  system.add_file("it.orb", database);
  EXPECT_EQ(testing::run_in_memory(system).status, 0);
  FileBytes expected = database;
  // The 8 bytes given grow to the 323 of a full header, with 315 zeros behind them.
  expected.resize(orb_header_size, 0);
  EXPECT_EQ(system.file("it.orb"), expected);
}

TEST(OrbRecordIo, EveryByteTravelsThroughTheBuffer) {
  // Control characters and byte 26 in every field are ordinary data, and a
  // record that nothing is applied to goes out byte for byte.
  OrbRecord record =
      Orbit("CR\r\x1a", "424242").raw(orb::bytes_124_127, {13, 10, 26, 0}).raw(orb::bytes_150_158, {0xFF, 0, 0xFF});
  // With the record in twice, a reader that stopped at byte 26 would lose the rest of the first
  // and all of the second.
  FileBytes database = testing::orbit_database({record, record});
  MemorySystem system;
  add_satellite_file(system);
  system.add_file("it.orb", database);
  EXPECT_EQ(testing::run_in_memory(system).status, 0);
  EXPECT_EQ(system.file("it.orb"), database);
}

}  // namespace
}  // namespace kepsync
