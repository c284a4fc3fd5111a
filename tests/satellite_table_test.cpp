#include <gtest/gtest.h>

#include <cerrno>

#include "platform/memory_system.h"
#include "satellite/satellite_table.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::MemorySystem;
using testing::FileBytes;
using testing::Satellite;

// Name, catalog number, drag and the last carried byte all depend on i, so a record loaded into
// the wrong entry shows. i + 1 stays distinct in a byte for up to 255 records; the tests here ask
// for at most 199.
std::vector<SatelRecord> numbered_satellites(int count) {
  std::vector<SatelRecord> records;
  for (int i = 0; i < count; ++i) {
    // The carried bytes behind the used mark differ from record to record, so
    // that a short last record shows whose bytes it took.
    records.push_back(Satellite("SAT-" + std::to_string(i), 10000 + i)
                          .f64(satel::drag, i * 0.25)
                          .raw(satel::used_mark + 2, {0xA5, 0x5A, 0xC3, static_cast<std::uint8_t>(i + 1)}));
  }
  return records;
}

// What one load leaves behind, kept together so that a faulty load can be compared with a clean
// one.
struct Loaded {
  LoadResult result;
  SatelliteTable table;
  std::string output;
};

// The database is only named, for the message about too many satellites; no test here adds an
// it.orb. The output is all that the system has printed so far, so use a fresh system for each
// load.
void load(MemorySystem& system, Loaded& loaded) {
  loaded.result = load_satellites(system, loaded.table, "satel.dat", "it.orb");
  loaded.output = system.output();
}

// A file of 138 * k + m bytes: k whole records, and one more when m is 133 or
// more, whose missing bytes are those of the record before it.
struct SizeCase {
  std::size_t whole;
  // Bytes after the whole records, fewer than a record's 138.
  std::size_t tail;
  // The number of satellites expected in the table.
  int loaded;
};

class SatelliteFileSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SatelliteFileSize, AcceptsWholeRecordsAndLongTails) {
  const SizeCase& c = GetParam();
  // One record more than the whole ones, to supply the bytes of the tail.
  std::vector<SatelRecord> records = numbered_satellites(static_cast<int>(c.whole) + 1);
  FileBytes file = testing::satellite_file(records);
  // For {2, 135}, three records of 414 bytes in all are cut to 2 * 138 + 135 = 411.
  file.resize(satel_record_size * c.whole + c.tail);
  MemorySystem system;
  system.add_file("satel.dat", file);

  Loaded loaded;
  load(system, loaded);

  EXPECT_FALSE(loaded.result.fatal);
  EXPECT_EQ(loaded.output, "");
  // The entries are read only if the count is right, hence the ASSERT.
  ASSERT_EQ(loaded.result.satellite_count, c.loaded);
  for (std::size_t i = 0; i < c.whole; ++i) {
    EXPECT_EQ(loaded.table.entry(static_cast<int>(i)).bytes, records[i].bytes) << "record " << i;
  }
  if (static_cast<std::size_t>(c.loaded) > c.whole) {
    // The tail overlays a copy of the record before it: for {2, 135}, bytes 0 to 134 come from
    // record 2, and 135 to 137 stay those of record 1. With no record before, the rest is that of
    // an empty SatelRecord.
    SatelRecord expected = c.whole > 0 ? records[c.whole - 1] : SatelRecord{};
    std::copy_n(records[c.whole].bytes.begin(), c.tail, expected.bytes.begin());
    EXPECT_EQ(loaded.table.entry(static_cast<int>(c.whole)).bytes, expected.bytes);
  }
}

// The sizes lie on both sides of the step from 132 to 133 bytes, and at a full table of 198, where
// a tail of 132 is still ignored.
INSTANTIATE_TEST_SUITE_P(Sizes, SatelliteFileSize,
                         ::testing::Values(SizeCase{0, 0, 0}, SizeCase{0, 1, 0}, SizeCase{0, 132, 0},
                                           SizeCase{0, 133, 1}, SizeCase{0, 137, 1}, SizeCase{1, 0, 1},
                                           SizeCase{2, 100, 2}, SizeCase{2, 135, 3}, SizeCase{198, 0, 198},
                                           SizeCase{198, 132, 198}),
                         [](const auto& test) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ: {2, 135} becomes 2_records_and_135_bytes.
                           return std::to_string(test.param.whole) + "_records_and_" + std::to_string(test.param.tail) +
                                  "_bytes";
                         });

TEST(LoadSatellites, A199thRecordEndsTheRunNamingTheDatabase) {
  // A tail of 133 bytes already counts as a record, so it must end the run just as a whole 199th
  // record does.
  for (std::size_t extra : {std::size_t{133}, satel_record_size}) {
    MemorySystem system;
    system.add_file("satel.dat", testing::resized(testing::satellite_file(numbered_satellites(198)),
                                                  198 * satel_record_size + extra));
    Loaded loaded;
    load(system, loaded);
    EXPECT_TRUE(loaded.result.fatal);
    EXPECT_EQ(loaded.output, "\n'it.orb' cannot handle more than 198 satellites\n");
  }
}

// Only a file that does not exist is no failure. A directory, or a file
// whose open fails for any other reason, gives the same message and is
// fatal, its cause told.
TEST(LoadSatellites, OnlyAMissingFileIsNotFoundWithoutFailure) {
  struct Case {
    const char* path;
    bool fatal;
    const char* cause;
  };
  for (const Case& c : {Case{"missing.dat", false, ""}, Case{"folder", true, "kepsync: open 'folder': error 21\n"},
                        Case{"satel.dat", true, "kepsync: open 'satel.dat': error 13\n"}}) {
    SCOPED_TRACE(c.path);
    MemorySystem system;
    system.add_directory("folder");
    system.add_file("satel.dat", testing::satellite_file(numbered_satellites(2)));
    // The open of the file there fails, as with EACCES.
    if (std::string(c.path) == "satel.dat") system.fail_call(1, MemorySystem::Fault::error, EACCES);
    SatelliteTable table;
    LoadResult result = load_satellites(system, table, c.path, "it.orb");
    EXPECT_EQ(result.fatal, c.fatal);
    EXPECT_EQ(result.satellite_count, 0);
    EXPECT_EQ(system.output(), std::string("\n'") + c.path + "' file not found\n");
    EXPECT_EQ(result.failure ? failure_line(system, *result.failure) : "", c.cause);
  }
}

TEST(LoadSatellites, ExhaustedMemoryNamesTheSatellitesHeld) {
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file(numbered_satellites(5)));
  // Too little for the five records in the file; the message gives the 3 held, not the 5 wanted.
  system.limit_memory(3);
  Loaded loaded;
  load(system, loaded);
  EXPECT_TRUE(loaded.result.fatal);
  EXPECT_EQ(loaded.output, "\nNot enough memory for 3 satellites in satel.dat\n");
}

TEST(LoadSatellites, KeepsUsedMarksAndDuplicatesAsLoaded) {
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file({Satellite("A", 7).used_mark(-1), Satellite("B", 7).used_mark(1),
                                                        Satellite("C", 8).raw(satel::used_mark, {0xFF, 0xFE})}));
  Loaded loaded;
  load(system, loaded);
  ASSERT_EQ(loaded.result.satellite_count, 3);
  // Of the three marks only -1 counts as used. 1 does not, nor does FF FE, which shares just its
  // first byte with -1.
  EXPECT_TRUE(loaded.table.entry(0).used());
  EXPECT_FALSE(loaded.table.entry(1).used());
  EXPECT_FALSE(loaded.table.entry(2).used());
  EXPECT_EQ(loaded.table.entry(1).catalog_number(), 7);
}

TEST(LoadSatellites, ReadsEachRecordAsTheFieldRequests) {
  // The name carries 18 bytes without a NUL; carriage returns and byte 26
  // are ordinary data.
  SatelRecord record =
      Satellite("", 1)
          .raw(satel::name, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R'})
          .raw(satel::bytes_28_29, {13, 10, 26, 0});
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file({record}));
  Loaded loaded;
  load(system, loaded);
  ASSERT_EQ(loaded.result.satellite_count, 1);
  EXPECT_EQ(loaded.table.entry(0).name(), "ABCDEFGHIJKLMNOPQR");
  // Reading in text mode could drop the 13 or stop at the 26, which this comparison of all bytes
  // would show.
  EXPECT_EQ(loaded.table.entry(0).bytes, record.bytes);
}

// Every call of a load made to fail in turn: an open that fails is "not
// found", a read error is never taken for the end of the file, and a short
// read changes nothing.
TEST(LoadSatellites, FailingEachCallInTurn) {
  FileBytes file = testing::satellite_file(numbered_satellites(198));
  // The faultless load gives the number of calls to go through, their names and the table to
  // expect.
  MemorySystem clean;
  clean.add_file("satel.dat", file);
  Loaded expected;
  load(clean, expected);
  ASSERT_EQ(expected.result.satellite_count, 198);

  for (int n = 1; n <= clean.calls(); ++n) {
    for (auto fault : {MemorySystem::Fault::error, MemorySystem::Fault::short_io}) {
      MemorySystem system;
      system.add_file("satel.dat", file);
      // Calls count from 1 but the trace from 0, hence n - 1 below. Up to the fault both loads
      // make the same calls, so the clean trace names the one that fails.
      system.fail_call(n, fault);
      Loaded loaded;
      load(system, loaded);
      const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
      SCOPED_TRACE(call);
      bool is_open = testing::call_name(call) == "open_read";
      bool is_read = testing::call_name(call) == "read";
      if (fault == MemorySystem::Fault::error && is_open) {
        EXPECT_EQ(loaded.output, "\n'satel.dat' file not found\n");
        EXPECT_EQ(loaded.result.satellite_count, 0);
      } else if (fault == MemorySystem::Fault::error && is_read) {
        EXPECT_TRUE(loaded.result.fatal);
        EXPECT_EQ(loaded.output, "\nCannot read 'satel.dat'\n");
      } else {
        // Left are the short faults and errors in calls other than the open and the reads: the
        // load must end as if nothing had happened.
        EXPECT_FALSE(loaded.result.fatal);
        ASSERT_EQ(loaded.result.satellite_count, 198);
        for (int i = 0; i < 198; ++i) EXPECT_EQ(loaded.table.entry(i).bytes, expected.table.entry(i).bytes);
      }
      // Loading must leave the file itself as it was, with any fault.
      EXPECT_EQ(system.file("satel.dat"), file);
    }
  }
}

}  // namespace
}  // namespace kepsync
