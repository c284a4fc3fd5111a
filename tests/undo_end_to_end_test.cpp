// The built kepsync-undo on real files, after real runs of kepsync.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

namespace fs = std::filesystem;
using platform::FileBytes;
using testing::Orbit;
using testing::ProgramRun;
using testing::Satellite;
using testing::ScratchDirectory;

using testing::Files;
using testing::files_in;

ProgramRun undo(const ScratchDirectory& dir, const std::vector<std::string>& arguments) {
  testing::RunOptions options;
  options.program = testing::undo_program_path();
  return testing::run_program(dir.path(), arguments, options);
}

// A run's database and satellites, with records that the run refreshes.
struct Start {
  FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530).epoch(96, 100.0), Satellite("UO-11", 14781)});
  FileBytes database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("FO-29", "24278")});
};

// kepsync, then kepsync-undo twice: the undo gives back the database as it
// was before the run, byte for byte, and keeps the run's one as IT.BAK; the
// second undo gives the run's one back. Nothing else is left in the folder.
// Also through a symbolic link, which stays, to a database elsewhere.
TEST(UndoProgram, UndoThenRedoGivesBackBothVersions) {
  struct Case {
    const char* what;
    const char* database_path;
    const char* file;  // where the database's bytes lie
  };
  std::vector<Case> cases = {{"here", "it.orb", "it.orb"}, {"in a directory", "data/it.orb", "data/it.orb"}};
#ifndef _WIN32
  cases.push_back({"behind a symbolic link", "it.orb", "data/real.orb"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    Start start;
    fs::create_directory(dir / "data");
    dir.write("satel.dat", start.satellites);
    dir.write(c.file, start.database);
    if (std::string(c.file) != c.database_path) fs::create_symlink("data/real.orb", dir / c.database_path);

    ASSERT_EQ(testing::run_program(dir.path(), {"satel.dat", c.database_path}).status, 0);
    const FileBytes updated = *dir.read(c.file);
    ASSERT_NE(updated, start.database);
#ifndef _WIN32
    fs::permissions(dir / c.file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

    ProgramRun first = undo(dir, {c.database_path});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output,
              "\n'" + std::string(c.database_path) + "' restored from 'IT.BAK'; the replaced one is now 'IT.BAK'\n");
    EXPECT_EQ(dir.read(c.file), start.database);
    EXPECT_EQ(dir.read("IT.BAK"), updated);
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir / c.file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (std::string(c.file) != c.database_path) {
      EXPECT_TRUE(fs::is_symlink(dir / c.database_path));
    }
#endif

    ProgramRun second = undo(dir, {c.database_path});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(dir.read(c.file), updated);
    EXPECT_EQ(dir.read("IT.BAK"), start.database);
    EXPECT_FALSE(fs::exists(dir / "IT.$$$"));
    EXPECT_FALSE(fs::exists(dir / "IT.BK$"));
  }
}

// What the undo refuses leaves the folder exactly as it was, with no IT.$$$.
TEST(UndoProgram, RefusalsTouchNothing) {
  struct Case {
    const char* what;
    std::optional<FileBytes> backup;  // IT.BAK, if any
    std::vector<std::string> arguments;
    std::string message;
  };
  const Start start;
  const Case cases[] = {
      {"no IT.BAK", std::nullopt, {"it.orb"}, "\n'IT.BAK' file not found\n"},
      {"IT.BAK a satellite file", start.satellites, {"it.orb"}, "\n'IT.BAK' file is not a valuable IT.ORB data base\n"},
      {"no database", start.database, {"other.orb"}, "\n'other.orb' file not found\n"},
      {"the database as IT.BAK", start.database, {"IT.BAK"}, "\n'IT.BAK' and 'IT.BAK' are the same file\n"},
      {"a run's command line", start.database, {"satel.dat", "it.orb"}, "\nUsage: kepsync-undo IT.ORB\n"},
      {"no argument", start.database, {}, "\nUsage: kepsync-undo IT.ORB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("satel.dat", start.satellites);
    dir.write("it.orb", testing::orbit_database({Orbit("NOW", "1")}));
    if (c.backup) dir.write("IT.BAK", *c.backup);
    const Files before = files_in(dir.path());
    ProgramRun run = undo(dir, c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.message);
    EXPECT_EQ(files_in(dir.path()), before);
  }
}

#ifndef _WIN32
// While a run is held at the flush of its work file (strace delays it), an
// undo in the same folder is refused and changes nothing; the run then ends
// as if alone, and an undo after it restores the database.
TEST(UndoProgram, AnUndoWhileARunWorksIsRefused) {
  if (!testing::strace_at_hand()) GTEST_SKIP() << "needs strace, natively";
  ScratchDirectory dir;
  Start start;
  dir.write("satel.dat", start.satellites);
  dir.write("it.orb", start.database);
  const FileBytes old_backup = testing::orbit_database({Orbit("OLDEST", "1")});
  dir.write("IT.BAK", old_backup);

  ProgramRun during;
  Files before_undo, after_undo;
  testing::RunOptions options;
  options.act_after = "Updating";
  options.action = [&] {
    auto others = [&] {
      Files files = files_in(dir.path());
      files.erase("IT.$$$");  // the run may still be writing it
      return files;
    };
    before_undo = others();
    during = undo(dir, {"it.orb"});
    after_undo = others();
  };
  const ProgramRun run = testing::run_under_strace(dir.path(), testing::fsync_delayed(1, std::chrono::seconds(2)),
                                                   {"satel.dat", "it.orb"}, options);

  EXPECT_EQ(during.status, 1);
  EXPECT_EQ(during.output, "\n'IT.$$$' is in use by another run\n");
  EXPECT_EQ(after_undo, before_undo);
  EXPECT_EQ(before_undo.at("IT.BAK"), old_backup);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("IT.BAK"), start.database);
  EXPECT_EQ(undo(dir, {"it.orb"}).status, 0);
  EXPECT_EQ(dir.read("it.orb"), start.database);
}
#endif

}  // namespace
}  // namespace kepsync
