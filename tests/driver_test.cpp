/*
 * Runs run_kepsync on a MemorySystem, which holds files, clock and output in memory, and checks
 * the status returned, the text printed and the files left. Files and clock are set before the
 * run, and a copy of files() taken first shows whether a run changed anything. A new system for
 * each run keeps cases apart. The last test ties the statuses to the numbers the process reports.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::MemorySystem;
using testing::Satellite;

// Printed before the arguments are checked, so it heads the usage message too.
const std::string opening =
    "\nKEPSYNC version 1.0\n"
    "Update program for InstantTrack using KORVEX BBS satellites data base\n";
const std::string usage = "\nUsage: KEPSYNC satel.dat it.orb\n";

TEST(Driver, FewerThanTwoArgumentsGiveTheUsageAndTouchNoFile) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"kepsync"}, std::vector<std::string>{"kepsync", "satel.dat"}}) {
    MemorySystem system;
    EXPECT_EQ(run_kepsync(system, arguments), RunStatus::failure);
    EXPECT_EQ(system.output(), opening + usage);
    // Output does not count as a call: the text above was written, yet the count must be 0.
    EXPECT_EQ(system.calls(), 0);
  }
}

TEST(Driver, DateAndTimeHaveNoLeadingZeros) {
  struct Case {
    platform::LocalTime time;
    const char* line;
  };
  // The initializer runs from year to second, while the line puts the month first: 1996, 7, 4, 9,
  // 5, 3 gives 7/4/1996 - 9:5:3.
  for (const Case& c :
       {Case{{1996, 7, 4, 9, 5, 3}, "\n7/4/1996 - 9:5:3\n"}, Case{{2026, 12, 31, 0, 0, 0}, "\n12/31/2026 - 0:0:0\n"},
        Case{{2000, 1, 1, 23, 59, 59}, "\n1/1/2000 - 23:59:59\n"}}) {
    MemorySystem system;
    system.set_time(c.time);
    EXPECT_EQ(run_kepsync(system, {"kepsync", "satel.dat", "it.orb"}), RunStatus::success);
    EXPECT_EQ(system.output(), opening + c.line + "\n'satel.dat' file not found\n");
  }
}

TEST(Driver, ArgumentsAfterTheSecondAreIgnored) {
  MemorySystem two;
  MemorySystem three;
  for (MemorySystem* system : {&two, &three}) {
    system->add_file("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
    system->add_file("it.orb", testing::orbit_database({testing::Orbit("AO-7", "7530")}));
  }
  EXPECT_EQ(run_kepsync(two, {"kepsync", "satel.dat", "it.orb"}), RunStatus::success);
  EXPECT_EQ(run_kepsync(three, {"kepsync", "satel.dat", "it.orb", "extra"}), RunStatus::success);
  EXPECT_EQ(two.output(), three.output());
  EXPECT_EQ(two.files(), three.files());
}

TEST(Driver, NoSatelliteEndsTheRunBeforeTheDatabase) {
  // A missing satellite file, or one too short to hold a satellite: status 0,
  // and the damaged database is not even opened.
  for (bool missing : {true, false}) {
    MemorySystem system;
    // One byte less than the shortest tail that counts as a record, so the file exists but yields
    // no satellite.
    if (!missing) system.add_file("satel.dat", testing::resized({}, satel_shortest_partial_record - 1));
    system.add_file("it.orb", {'b', 'a', 'd'});
    auto before = system.files();
    EXPECT_EQ(run_kepsync(system, {"kepsync", "satel.dat", "it.orb"}), RunStatus::success);
    EXPECT_EQ(system.files(), before);
    std::string expected = opening + "\n0/0/0 - 0:0:0\n";
    if (missing) expected += "\n'satel.dat' file not found\n";
    EXPECT_EQ(system.output(), expected);
  }
}

TEST(Driver, FatalLoadingEndsWithStatusOneAndNoFileCreated) {
  MemorySystem system;
  // One more than the 198 allowed. The message names it.orb although it was never added, and the
  // unchanged files show that it was not created.
  std::vector<SatelRecord> many(199, Satellite("X", 1));
  system.add_file("satel.dat", testing::satellite_file(many));
  auto before = system.files();
  EXPECT_EQ(run_kepsync(system, {"kepsync", "satel.dat", "it.orb"}), RunStatus::failure);
  EXPECT_EQ(system.files(), before);
  EXPECT_TRUE(system.output().ends_with("\n'it.orb' cannot handle more than 198 satellites\n"));
}

TEST(Driver, StatusValuesAsTheSystemReportsThem) {
  EXPECT_EQ(exit_status(RunStatus::success), 0);
  EXPECT_EQ(exit_status(RunStatus::failure), 1);
  EXPECT_EQ(exit_status(RunStatus::not_replaced), 255);
}

}  // namespace
}  // namespace kepsync
