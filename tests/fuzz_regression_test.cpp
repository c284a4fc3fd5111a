// Inputs on which fuzz_update once found a fault, each written as the case
// that the fuzz target decodes (fuzz/update_case.h): the setting, the files,
// the failed call and the power loss. fuzz/make_seeds.cpp writes the same
// cases as the seeds regression-*, which the checked-in corpus keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/update_case.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using fuzz::UpdateCase;
using platform::FileBytes;
using platform::FileImage;
using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

constexpr std::uint8_t error_fault = 1;    // setting bits 0-2
constexpr std::uint8_t no_hard_links = 8;  // setting bit 3
constexpr std::uint8_t old_backup = 16;    // setting bit 4
constexpr std::uint8_t in_directory = 32;  // setting bit 5

// Call n (counted from 1) of a trace, without its number, such as
// "flush_directory_of IT.BAK"; empty when the run made fewer calls.
std::string call_at(const std::vector<std::string>& trace, int n) {
  if (n < 1 || static_cast<std::size_t>(n) > trace.size()) return "";
  const std::string& line = trace[static_cast<std::size_t>(n - 1)];
  return line.substr(line.find(' ') + 1);
}

struct BackupFlushCase {
  const char* name;
  std::uint8_t setting;
  // As the fuzz input counts them: the call that fails, and the call after
  // which the power goes, each counted from 0 in the run without fault.
  std::uint8_t fault_call;
  std::uint8_t power_loss_call;
};

void PrintTo(const BackupFlushCase& c, std::ostream* out) { *out << c.name; }

class BackupDirectoryFlushFails : public ::testing::TestWithParam<BackupFlushCase> {};

// The database in another directory than the current one, where IT.BAK is
// made: the flush of the current directory after the backup is made fails,
// and the power goes right after the database's directory is flushed. That
// flush puts the renamed database on stable storage; the backup must be
// there before it, or the failure must stop the run before the rename.
TEST_P(BackupDirectoryFlushFails, PowerLossNeverLeavesTheNewDatabaseWithoutItsBackup) {
  UpdateCase c;
  c.setting = static_cast<std::uint8_t>(error_fault | in_directory | GetParam().setting);
  c.fault_call = GetParam().fault_call;
  c.power_loss_call = GetParam().power_loss_call;
  c.satellites = testing::satellite_file(
      {Satellite("AO-7", 7530), Satellite("UO-11", 14781).epoch(99, 1.5), Satellite("fo-29", 24278).epoch(2, 300.25)});
  c.database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("OLD-1", "50001"),
                                        Orbit("NONAME", "0"), Orbit("UO-11", "  14781x")});
  ASSERT_EQ(c.database_path(), "data/it.orb");

  ASSERT_EQ(c.fault(), fuzz::Fault::error);

  // The numbers still name these calls of the run without fault; when the
  // program's calls change, the numbers here and in the seed change with them.
  MemorySystem clean = c.system();
  ASSERT_EQ(testing::run_in_memory(clean, "satel.dat", c.database_path()).status, 0);
  const FileBytes updated = *clean.file(c.database_path());
  ASSERT_NE(updated, c.database);
  const int failed = c.fault_call + 1;
  const int power_loss = c.power_loss_call + 1;
  ASSERT_EQ(call_at(clean.trace(), failed), "flush_directory_of IT.BAK");
  ASSERT_EQ(call_at(clean.trace(), power_loss), "flush_directory_of data/it.orb");

  MemorySystem system = c.system();
  system.fail_call(failed, MemorySystem::Fault::error);
  system.power_loss_after(power_loss);
  testing::MemoryRun run = testing::run_in_memory(system, "satel.dat", c.database_path());
  SCOPED_TRACE(run.output);

  // A run that stopped sooner loses power after its last call.
  FileImage image = system.power_loss_image() ? *system.power_loss_image() : system.stable_files();
  ASSERT_TRUE(image.count(c.database_path()));
  const FileBytes& database = image[c.database_path()];
  ASSERT_TRUE(database == c.database || database == updated);
  if (database == updated) {
    EXPECT_TRUE(image["IT.BAK"] == c.database) << "the new database is on stable storage without its backup";
  }

  // Before the rename, the failed flush is a failed replacement.
  EXPECT_EQ(run.status, -1);
  EXPECT_TRUE(system.file(c.database_path()) == c.database) << "the database is replaced";
  EXPECT_TRUE(system.file("IT.$$$") == updated) << "IT.$$$ does not hold the new database";
}

INSTANTIATE_TEST_SUITE_P(Backups, BackupDirectoryFlushFails,
                         ::testing::Values(BackupFlushCase{"linked", 0, 30, 35},  // the seed
                                           BackupFlushCase{"linked_over_an_old_backup", old_backup, 30, 35},
                                           BackupFlushCase{"copied_without_hard_links", no_hard_links, 41, 46}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kepsync
