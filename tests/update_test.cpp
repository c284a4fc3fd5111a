// The database stage as a whole, on the in-memory system: where the files
// end up, whatever fails and whenever the power goes.
#include <gtest/gtest.h>

#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::FileImage;
using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

// Satellites and a database of some 600 records, larger than one I/O block,
// with matching, unmatched and free records, and a backup of an earlier run.
struct Scenario {
  std::string database_path = "it.orb";
  bool hard_links = true;
  FileBytes satellites;
  FileBytes database;
  FileBytes old_backup = {'o', 'l', 'd'};
  FileBytes updated;  // the new database of a clean run

  explicit Scenario(const std::string& path = "it.orb", bool links = true) : database_path(path), hard_links(links) {
    satellites = testing::satellite_file(
        {Satellite("AO-7", 7530), Satellite("UO-11", 14781), Satellite("FO-29", 24278)});
    std::vector<OrbRecord> records;
    for (int i = 0; i < 600; ++i) records.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
    records[10] = Orbit("AO-7", "7530");
    records[300] = Orbit("", "");
    records[599] = Orbit("UO-11", "14781");
    database = testing::resized(testing::orbit_database(records), 323 + 600 * 159 + 152);
    MemorySystem clean = system();
    EXPECT_EQ(run(clean).status, 0);
    updated = *clean.file(database_path);
    EXPECT_NE(updated, database);
  }

  MemorySystem system() const {
    MemorySystem s;
    if (database_path.find('/') != std::string::npos) s.add_directory("data");
    s.add_file("satel.dat", satellites);
    s.add_file(database_path, database);
    s.add_file("IT.BAK", old_backup);
    s.set_hard_links(hard_links);
    return s;
  }

  testing::MemoryRun run(MemorySystem& s) const { return testing::run_in_memory(s, "satel.dat", database_path); }
};

struct Layout {
  const char* name;
  const char* database_path;
  bool hard_links;  // without them, a FAT filesystem: the backup is a copy
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class UpdateFaults : public ::testing::TestWithParam<Layout> {};

// Each call of a whole run is made to fail in turn. Whatever fails, the
// satellite file is untouched, the database path holds the old or the new
// database in full, and the status says which.
TEST_P(UpdateFaults, FailingEachCallInTurn) {
  Scenario scenario(GetParam().database_path, GetParam().hard_links);
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  for (int n = 1; n <= clean.calls(); ++n) {
    const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
    for (auto fault : {MemorySystem::Fault::error, MemorySystem::Fault::short_io, MemorySystem::Fault::unsupported}) {
      if (fault == MemorySystem::Fault::unsupported && testing::call_name(call) != "link") continue;
      SCOPED_TRACE(call + " fault " + std::to_string(static_cast<int>(fault)));
      MemorySystem system = scenario.system();
      system.fail_call(n, fault);
      testing::MemoryRun run = scenario.run(system);

      EXPECT_EQ(system.file("satel.dat"), scenario.satellites);
      std::optional<FileBytes> database = system.file(scenario.database_path);
      ASSERT_TRUE(database == scenario.database || database == scenario.updated);
      std::optional<FileBytes> backup = system.file("IT.BAK");
      switch (run.status) {
        case 0:
          if (database == scenario.updated) {
            EXPECT_EQ(backup, scenario.database);
            EXPECT_FALSE(system.file("IT.$$$"));
          } else {
            // Only an input that cannot be opened leaves the database as it was.
            EXPECT_TRUE(run.output == "\n'satel.dat' file not found\n" ||
                        run.output == "\n'" + scenario.database_path + "' file not found\n")
                << run.output;
            EXPECT_EQ(backup, scenario.old_backup);
          }
          break;
        case 1:
          EXPECT_EQ(database, scenario.database);
          EXPECT_EQ(backup, scenario.old_backup);
          EXPECT_TRUE(run.output.find("Cannot") != std::string::npos ||
                      run.output.find("Not enough memory") != std::string::npos ||
                      run.output == "\n'IT.$$$' cannot be created\n" ||
                      run.output == "\n'" + scenario.database_path + "' file is not a valuable IT.ORB data base\n")
              << run.output;
          break;
        case -1:
          // The copy was complete, but could not take the database's name.
          EXPECT_EQ(database, scenario.database);
          EXPECT_EQ(system.file("IT.$$$"), scenario.updated);
          EXPECT_TRUE(backup == std::nullopt || backup == scenario.old_backup || backup == scenario.database);
          EXPECT_TRUE(run.output.ends_with("\n'" + scenario.database_path +
                                           "' not replaced: the new data base is left in 'IT.$$$'\n"));
          break;
        default:
          ADD_FAILURE() << "status " << run.status;
      }
    }
  }
}

// A power loss right after each call: what was written but not flushed is
// gone, and so are directory changes not flushed (on FAT, also the size of
// a file whose entry changed since the file was last flushed). The database
// path is never absent: it holds a complete database, and the new one only
// with its backup.
TEST_P(UpdateFaults, PowerLossAfterEachCall) {
  Scenario scenario(GetParam().database_path, GetParam().hard_links);
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  for (int n = 1; n <= clean.calls(); ++n) {
    SCOPED_TRACE(clean.trace()[static_cast<std::size_t>(n - 1)]);
    MemorySystem system = scenario.system();
    system.power_loss_after(n);
    scenario.run(system);
    ASSERT_TRUE(system.power_loss_image());
    FileImage image = *system.power_loss_image();
    EXPECT_EQ(image["satel.dat"], scenario.satellites);
    ASSERT_TRUE(image.count(scenario.database_path));
    const FileBytes& database = image[scenario.database_path];
    ASSERT_TRUE(database == scenario.database || database == scenario.updated);
    if (database == scenario.updated) {
      EXPECT_EQ(image["IT.BAK"], scenario.database);
    }
    // Once the run is over, everything it did is on stable storage.
    if (n == clean.calls()) {
      EXPECT_EQ(database, scenario.updated);
      EXPECT_FALSE(image.count("IT.$$$"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UpdateFaults,
                         ::testing::Values(Layout{"here", "it.orb", true},
                                           Layout{"in_a_directory", "data/it.orb", true},
                                           Layout{"here_without_hard_links", "it.orb", false},
                                           Layout{"in_a_directory_without_hard_links", "data/it.orb", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Update, WithoutHardLinksTheBackupIsACopy) {
  Scenario scenario("it.orb", false);
  MemorySystem system = scenario.system();
  system.set_mode("it.orb", 0600);
  EXPECT_EQ(scenario.run(system).status, 0);
  EXPECT_EQ(system.file("it.orb"), scenario.updated);
  EXPECT_EQ(system.file("IT.BAK"), scenario.database);
  EXPECT_FALSE(system.file("IT.$$$"));
  EXPECT_FALSE(platform::same_file(system.identify("it.orb"), system.identify("IT.BAK")));
  // The copy is no more readable than the database was.
  EXPECT_EQ(system.mode("IT.BAK"), 0600u);
}

TEST(Update, TheNewDatabaseKeepsThePermissionBits) {
  Scenario scenario;
  MemorySystem system = scenario.system();
  system.set_mode("it.orb", 0660);
  EXPECT_EQ(scenario.run(system).status, 0);
  EXPECT_EQ(system.mode("it.orb"), 0660u);
}

TEST(Update, WorkFileInUseByAnotherRunChangesNothing) {
  // Also when the other run's database does not exist: its IT.$$$ is empty.
  for (const FileBytes& held : {FileBytes{}, FileBytes{'h', 'e', 'l', 'd'}}) {
    Scenario scenario;
    MemorySystem system = scenario.system();
    system.add_file("IT.$$$", held);
    system.hold_lock("IT.$$$");
    FileImage before = system.files();
    testing::MemoryRun run = scenario.run(system);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "\n'IT.$$$' is in use by another run\n");
    EXPECT_EQ(system.files(), before);
  }
}

TEST(Update, LeftoverWorkFileThatIsASecondNameIsNeverWrittenThrough) {
  Scenario scenario;
  MemorySystem system = scenario.system();
  system.add_file("thesis.txt", {'t', 'e', 'x', 't'});
  ASSERT_EQ(system.link("thesis.txt", "IT.$$$"), platform::LinkResult::ok);
  EXPECT_EQ(scenario.run(system).status, 0);
  EXPECT_EQ(system.file("thesis.txt"), (FileBytes{'t', 'e', 'x', 't'}));
  EXPECT_EQ(system.file("it.orb"), scenario.updated);
  EXPECT_FALSE(system.file("IT.$$$"));
}

TEST(Update, DatabaseOnAnotherDrive) {
  // IT.BAK is deleted, both renames fail, the database is unchanged and
  // IT.$$$ holds the new one.
  Scenario scenario;
  MemorySystem system;
  system.add_drive("D:");
  system.add_file("satel.dat", scenario.satellites);
  system.add_file("D:/it.orb", scenario.database);
  system.add_file("IT.BAK", scenario.old_backup);
  testing::MemoryRun run = testing::run_in_memory(system, "satel.dat", "D:/it.orb");
  EXPECT_EQ(run.status, -1);
  EXPECT_TRUE(run.output.ends_with("\n'D:/it.orb' not replaced: the new data base is left in 'IT.$$$'\n"));
  EXPECT_EQ(system.file("D:/it.orb"), scenario.database);
  EXPECT_FALSE(system.file("IT.BAK"));
  EXPECT_EQ(system.file("IT.$$$"), scenario.updated);
}

TEST(Update, BackupThatCannotBeDeletedReplacesNothing) {
  Scenario scenario;
  MemorySystem system;
  system.add_file("satel.dat", scenario.satellites);
  system.add_file("it.orb", scenario.database);
  system.add_directory("IT.BAK");
  EXPECT_EQ(scenario.run(system).status, -1);
  EXPECT_EQ(system.file("it.orb"), scenario.database);
  EXPECT_EQ(system.file("IT.$$$"), scenario.updated);
}

TEST(Update, MissingDatabaseLeavesAnEmptyWorkFile) {
  // An IT.$$$ of an earlier run is truncated all the same.
  Scenario scenario;
  MemorySystem system;
  system.add_file("satel.dat", scenario.satellites);
  system.add_file("IT.$$$", {'s', 't', 'a', 'l', 'e'});
  testing::MemoryRun run = scenario.run(system);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "\n'it.orb' file not found\n");
  EXPECT_EQ(system.file("IT.$$$"), FileBytes{});
}

TEST(Update, DatabaseOfOnlyAHeader) {
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file({Satellite("AO-7", 7530)}));
  system.add_file("it.orb", testing::orb_header());
  testing::MemoryRun run = testing::run_in_memory(system);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "\nUpdating 'it.orb' data base\n");
  EXPECT_EQ(system.file("it.orb"), testing::orb_header());
  EXPECT_EQ(system.file("IT.BAK"), testing::orb_header());
}

TEST(Update, WorkFileThatCannotBeCreated) {
  Scenario scenario;
  MemorySystem system = scenario.system();
  system.add_directory("IT.$$$");
  testing::MemoryRun run = scenario.run(system);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\n'IT.$$$' cannot be created\n");
  EXPECT_EQ(system.file("it.orb"), scenario.database);
  EXPECT_EQ(system.file("IT.BAK"), scenario.old_backup);
}

TEST(Update, NamesThatAliasAnInputStopTheRunBeforeAnyChange) {
  struct Case {
    const char* satellite_path;
    const char* database_path;
    const char* message;
  };
  for (const Case& c : {Case{"satel.dat", "./satel.dat", "'satel.dat' and './satel.dat'"},
                        Case{"satel.dat", "IT.$$$", "'IT.$$$' and 'IT.$$$'"},
                        Case{"./IT.$$$", "it.orb", "'./IT.$$$' and 'IT.$$$'"},
                        Case{"satel.dat", "IT.BAK", "'IT.BAK' and 'IT.BAK'"}}) {
    SCOPED_TRACE(c.message);
    Scenario scenario;
    MemorySystem system = scenario.system();
    system.add_file("IT.$$$", scenario.satellites);
    FileImage before = system.files();
    testing::MemoryRun run = testing::run_in_memory(system, c.satellite_path, c.database_path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, std::string("\n") + c.message + " are the same file\n");
    EXPECT_EQ(system.files(), before);
  }
}

TEST(Update, DatabaseThatIsAHardLinkOfTheBackupIsUpdated) {
  // An earlier run stopped between making the backup link and the rename.
  Scenario scenario;
  MemorySystem system = scenario.system();
  ASSERT_EQ(system.remove("IT.BAK"), 0);
  ASSERT_EQ(system.link("it.orb", "IT.BAK"), platform::LinkResult::ok);
  EXPECT_EQ(scenario.run(system).status, 0);
  EXPECT_EQ(system.file("it.orb"), scenario.updated);
  EXPECT_EQ(system.file("IT.BAK"), scenario.database);
}

}  // namespace
}  // namespace kepsync
