// The built program on real files: standard output, exit status and what it
// leaves on disk.
#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

using testing::Orbit;
using testing::run_program;
using testing::Satellite;
using testing::ScratchDirectory;
using testing::without_date_line;

// Each test builds its inputs in a fresh scratch directory, runs the program there with a given
// argument list, then checks the captured output and the files left behind. Successive tests stop
// the run at different points, from the argument count through the satellite file to the database
// signature, and one follows it to a finished update. Where the whole output is compared, the
// banner below comes first and the varying date line is replaced by a fixed mark.
const std::string opening =
    "\nKEPSYNC version 1.0\n"
    "Update program for InstantTrack using KORVEX BBS satellites data base\n";

TEST(Program, UsageWithFewerThanTwoArguments) {
  // Covers zero arguments and one; the named file does not exist, yet usage is printed rather than
  // a not-found message.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"satel.dat"}}) {
    ScratchDirectory dir;
    testing::ProgramRun run = run_program(dir.path(), arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, opening + "\nUsage: KEPSYNC satel.dat it.orb\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(Program, UpdatesTheDatabaseAndKeepsTheOldOneAsBackup) {
  ScratchDirectory dir;
  platform::FileBytes satellites =
      testing::satellite_file({Satellite("AO-7", 7530).epoch(96, 100.0), Satellite("UO-11", 14781)});
  // The second orbit is blank and UO-11 has no entry, so the run must take in a new satellite
  // without changing the file's size.
  platform::FileBytes database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", "")});
  dir.write("satel.dat", satellites);
  dir.write("it.orb", database);

  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_date_line(run.output), opening +
                                               "\n<date>\n\nUpdating 'it.orb' data base\n"
                                               "AO-7              cat:7530     96 100.00000000\n"
                                               "UO-11             cat:14781    96 123.45678901\n");
  EXPECT_EQ(dir.read("satel.dat"), satellites);
  EXPECT_EQ(dir.read("IT.BAK"), database);
  EXPECT_EQ(dir.read("it.orb")->size(), database.size());
  // Guards against a run that prints the updates but writes the old bytes back.
  EXPECT_NE(dir.read("it.orb"), database);
  EXPECT_FALSE(std::filesystem::exists(dir / "IT.$$$"));
}

TEST(Program, MissingSatelliteFileEndsWithStatusZeroAndTouchesNothing) {
  ScratchDirectory dir;
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});
  // A missing input shows only in the output; the status is the same as after a successful update.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_date_line(run.output), opening + "\n<date>\n\n'satel.dat' file not found\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A directory is there but is no file to read: the message of a missing
// file, and status 1, as for any input that cannot be opened. Only one that
// does not exist ends with status 0.
TEST(Program, DirectoryAsAnInputEndsWithStatusOne) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir / "folder");
  dir.write("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"folder", "it.orb"}, std::vector<std::string>{"satel.dat", "folder"}}) {
    testing::ProgramRun run = run_program(dir.path(), arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("\n'folder' file not found\n")) << run.output;
#ifndef _WIN32
    EXPECT_EQ(run.errors, "kepsync: open 'folder': Is a directory\n");
#endif
  }
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "missing.orb"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.ends_with("\n'missing.orb' file not found\n"));
  EXPECT_EQ(run.errors, "");
}

TEST(Program, The199thSatelliteEndsWithStatusOneBeforeAnyFileIsCreated) {
  ScratchDirectory dir;
  std::vector<SatelRecord> many(198, Satellite("X", 1));
  platform::FileBytes satellites = testing::resized(testing::satellite_file(many), 27457);
  dir.write("satel.dat", satellites);
  // it.orb was never written, so the limit message, not a not-found one, proves the count is
  // checked before the database is needed.
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(without_date_line(run.output), opening + "\n<date>\n\n'it.orb' cannot handle more than 198 satellites\n");
  // The default-constructed iterator marks the end, so the distance counts directory entries:
  // satel.dat alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Program, EmptySatelliteFilePrintsNothingMore) {
  ScratchDirectory dir;
  dir.write("satel.dat", {});
  // The absent it.orb goes unreported when there are no satellites, and a third argument changes
  // nothing.
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb", "ignored"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_date_line(run.output), opening + "\n<date>\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Program, WrongSignatureEndsWithStatusOneAndAnEmptyWorkFile) {
  ScratchDirectory dir;
  dir.write("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
  platform::FileBytes database = testing::orbit_database({Orbit("AO-7", "7530")});
  // One altered signature byte is enough for rejection.
  database[4] = 'B';
  dir.write("it.orb", database);
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("\n'it.orb' file is not a valuable IT.ORB data base\n"));
  EXPECT_EQ(dir.read("it.orb"), database);
  // An existing but empty work file is expected, so it is created before the signature is rejected
  // and stays behind.
  EXPECT_EQ(dir.read("IT.$$$"), platform::FileBytes{});
}

}  // namespace
}  // namespace kepsync
