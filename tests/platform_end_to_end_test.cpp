// The built program on real files where the platforms differ: the console's
// line ends, names outside ASCII, another drive, and names that differ only
// in case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

using testing::native_path;
using testing::Orbit;
using testing::run_program;
using testing::Satellite;
using testing::ScratchDirectory;
using testing::system_path;
using testing::without_date_line;

const std::string opening =
    "\nKEPSYNC version 1.0\n"
    "Update program for InstantTrack using KORVEX BBS satellites data base\n";

TEST(Program, OutputLinesEndAsThePlatformsDo) {
#ifdef _WIN32
  const std::string line_end = "\r\n";  // standard output is in text mode
#else
  const std::string line_end = "\n";
#endif
  ScratchDirectory dir;
  dir.write("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
  dir.write("it.orb", testing::orbit_database({Orbit("AO-7", "7530")}));
  testing::ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});
  EXPECT_EQ(run.status, 0);
  std::string expected;
  for (char c : run.output) {
    if (c == '\n') {
      expected += line_end;
    } else {
      expected.push_back(c);
    }
  }
  EXPECT_EQ(run.console_bytes, expected);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 8);
}

// On Windows the names travel as UTF-16 and the messages give them back as
// the UTF-8 bytes they are given as here.
TEST(Program, NamesOutsideAsciiOpenTheirFilesAndPrintAsGiven) {
  struct Case {
    std::string satellites;
    std::string database;
  };
  for (const Case& c : {Case{"sat\xC3\xA9lite.dat", "\xC3\xB3rbita \xE2\x82\xAC.orb"},
                        Case{"\xF0\x9F\x9B\xB0.dat", "\xCE\xA3\xCE\x91\xCE\xA4.orb"}}) {
    ScratchDirectory dir;
    platform::FileBytes database = testing::orbit_database({Orbit("AO-7", "7530")});
    dir.write(c.satellites, testing::satellite_file({Satellite("AO-7", 7530)}));
    dir.write(c.database, database);
    testing::ProgramRun run = run_program(dir.path(), {c.satellites, c.database});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\nUpdating '" + c.database + "' data base\n"), std::string::npos) << run.output;
    EXPECT_EQ(dir.read("IT.BAK"), database);
    EXPECT_NE(dir.read(c.database), database);
  }
}

// A Windows name can hold half of a surrogate pair, which is no UTF-16 text;
// it still reaches the message unchanged, as its WTF-8 bytes.
TEST(Program, UnpairedSurrogateInANameReachesTheMessageUnchanged) {
  ScratchDirectory dir;
  const std::string name = "lone \xED\xA0\x80 half.dat";
  testing::ProgramRun run = run_program(dir.path(), {name, "it.orb"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(without_date_line(run.output), opening + "\n<date>\n\n'" + name + "' file not found\n");
}

// kepsync-dump takes its names as kepsync does, on Windows as UTF-16: a name
// outside the system's code page opens its file, and half of a surrogate
// pair reaches the message unchanged.
TEST(Dump, NamesOutsideAsciiOpenTheirFilesAndPrintAsGiven) {
  testing::RunOptions dump;
  dump.program = native_path(KEPSYNC_DUMP_PROGRAM);
  for (const std::string& name :
       {std::string("\xCE\xA3\xCE\x91\xCE\xA4.orb"), std::string("\xF0\x9F\x9B\xB0 \xE2\x82\xAC.orb")}) {
    ScratchDirectory dir;
    dir.write(name, testing::orbit_database({Orbit("AO-7", "7530")}));
    testing::ProgramRun run = run_program(dir.path(), {"--brief", name}, dump);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.starts_with("== " + name + ": orbit database")) << run.output;
    EXPECT_NE(run.output.find("\"AO-7\""), std::string::npos) << run.output;
  }
  ScratchDirectory dir;
  dir.write("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
  const std::string name = "lone \xED\xA0\x80 half.orb";
  testing::ProgramRun run = run_program(dir.path(), {"--plan", "satel.dat", name}, dump);
  EXPECT_NE(run.output.find("\n  '" + name + "' file not found\n"), std::string::npos) << run.output;
}

// KEPSYNC_TEST_OTHER_DRIVE names a directory on another drive (on POSIX,
// another filesystem) than the temporary directory.
TEST(Program, DatabaseOnAnotherDriveIsLeftUnchangedAndTheNewOneInTheWorkFile) {
  const char* other_drive = std::getenv("KEPSYNC_TEST_OTHER_DRIVE");
  if (other_drive == nullptr || *other_drive == '\0') {
    GTEST_SKIP() << "set KEPSYNC_TEST_OTHER_DRIVE to a directory on another drive";
  }
  platform::FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530), Satellite("UO-11", 14781)});
  platform::FileBytes database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", "")});

  ScratchDirectory same_drive;
  same_drive.write("satel.dat", satellites);
  same_drive.write("it.orb", database);
  ASSERT_EQ(run_program(same_drive.path(), {"satel.dat", "it.orb"}).status, 0);

  ScratchDirectory here;
  ScratchDirectory there(native_path(other_drive));
  here.write("satel.dat", satellites);
  here.write("IT.BAK", {'o', 'l', 'd'});
  there.write("it.orb", database);
  std::string database_path = system_path(there / "it.orb");
  testing::ProgramRun run = run_program(here.path(), {"satel.dat", database_path});

  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(run.output.ends_with("\n'" + database_path + "' not replaced: the new data base is left in 'IT.$$$'\n"))
      << run.output;
#ifndef _WIN32
  // Standard error is captured on POSIX only.
  EXPECT_EQ(run.errors, "kepsync: check '" + database_path +
                            "': it lies on another filesystem than the current directory; run it from the database's "
                            "folder (or give IT.BAK's folder as the current one); IT.BAK is left as it was\n");
#endif
  EXPECT_EQ(there.read("it.orb"), database);
  EXPECT_EQ(here.read("IT.$$$"), same_drive.read("it.orb"));
  // The old backup stays as it was.
  EXPECT_EQ(here.read("IT.BAK"), (platform::FileBytes{'o', 'l', 'd'}));
  EXPECT_FALSE(here.read("IT.BK$"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(there.path()), {}), 1);
}

// Where names differ only in case they name one file: the backup's name, in
// any case, is then the input itself and must not be deleted.
TEST(Program, BackupNameInAnotherCaseIsTheInputItself) {
  ScratchDirectory dir;
  platform::FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530)});
  dir.write("it.bak", satellites);
  if (!std::filesystem::exists(dir / "IT.BAK")) GTEST_SKIP() << "names are case-sensitive here";
  dir.write("it.orb", testing::orbit_database({Orbit("AO-7", "7530")}));
  testing::ProgramRun run = run_program(dir.path(), {"it.bak", "it.orb"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("\n'it.bak' and 'IT.BAK' are the same file\n")) << run.output;
  EXPECT_EQ(dir.read("it.bak"), satellites);
}

}  // namespace
}  // namespace kepsync
