// The loops that prove a run and an undo safe on the in-memory system, in
// every layout of the files: each call of a clean run failed in turn, the
// power lost after each call, and a call failed and the power lost after it
// and after each later call. A scenario holds a Layout as layout and gives
//   MemorySystem system() const                 the files before the program runs
//   MemoryRun run(MemorySystem&) const          the program run on them
//   std::string database_path() const           as the command line gives it
//   void expect_no_harm(const MemorySystem&) const
//   std::string image_fault(const FileImage&, bool may_be_incomplete, Gap, bool backup_unsure) const
// where image_fault says what is wrong with the files a power loss leaves,
// or nothing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/memory_system.h"
#include "tests/fixtures.h"

namespace kepsync::testing {

using platform::FileImage;
using platform::MemorySystem;

// Windows on FAT: a file renamed over is closed first (Windows renames over
// no open file), so the rename frees its clusters while the entry on the
// disk may still name them, until the directory reaches the disk. Windows
// offers no way to keep them through the rename. In that moment, after a
// rename and before the next directory flush, the file renamed over may read
// as nothing whole: the old database after the final rename (it is then
// whole in IT.BAK, a flushed copy), the old IT.BAK after the new backup's
// rename (the database is then as it was).
enum class Gap { none, database, backup };

// Where the files lie, and on what kind of system.
struct Layout {
  const char* name;
  const char* database_path;  // as the command line gives it
  bool hard_links = true;     // without them, a FAT filesystem: the new backup is a copy
  // Windows' rules, with the files' names in another case than the
  // program's: the database as IT.ORB, the backup as it.bak.
  bool windows = false;
  // The database path is a symbolic link to this file, which holds the database.
  const char* database_link_target = nullptr;
  // IT.$$$ is a symbolic link left behind, to a file of the user's.
  bool leftover_link = false;

  // Where the database's bytes lie.
  std::string database_file() const;
  // A system of this kind with the inputs, the database and IT.BAK in their
  // places, and the user's file behind a leftover link.
  MemorySystem system(const FileImage& inputs, const FileBytes& database, const FileBytes& backup,
                      const FileBytes& user_file) const;
  // A file of an image, its name found as the system finds names.
  std::optional<FileBytes> in(const FileImage& image, const std::string& file) const;
  // Whether the first calls of the system leave it in the gap above.
  Gap windows_fat_gap(const MemorySystem& system, int calls) const;

  // What no program may do, whatever fails: write through a leftover link
  // into the file it names, or put a file in place of the database's
  // symbolic link. The second says how an image shows it, or nothing.
  void expect_no_harm(const MemorySystem& system, const FileBytes& user_file) const;
  std::string harm_in(const FileImage& image, const FileBytes& user_file) const;
};

void PrintTo(const Layout& layout, std::ostream* out);

inline const Layout here{"here", "it.orb"};

// The layouts the loops run in: here and with the database in another
// directory, with and without hard links, under Windows' rules, with a
// leftover symbolic link as IT.$$$, and with the database behind a symbolic
// link.
std::vector<Layout> fault_layouts();

// Whether the program's new backup took the name IT.BAK before call n.
bool backup_renamed_before(const MemorySystem& system, int n);
// Whether a failure of the call may lose what was written: a flush, or the
// close of a file that was written.
bool may_lose_writes(const std::string& call);
// The faults that a call can meet: any call can fail, a read or a write can
// come up short, and a link can meet a filesystem without hard links.
std::vector<MemorySystem::Fault> faults_of(const std::string& call);
const char* fault_name(MemorySystem::Fault fault);

// The call that a run of fail_each_call_in_turn failed.
struct FailedCall {
  const MemorySystem& clean;  // the clean run, whose calls are failed
  int n;                      // the number of the call, from 1
  const std::string& call;    // its line of the clean run's trace
  MemorySystem::Fault fault;
};

// Each call of a clean run is made to fail in turn, with an error, by coming
// up short, and a link by meeting no hard links. Whatever fails, no harm is
// done, and a flush or the close of a written file that fails never ends
// with status 0; check(FailedCall, system, run) judges the rest.
template <typename Scenario, typename Check>
void fail_each_call_in_turn(const Scenario& scenario, Check check) {
  MemorySystem clean = scenario.system();
  ASSERT_EQ(scenario.run(clean).status, 0);
  for (int n = 1; n <= clean.calls(); ++n) {
    const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
    for (auto fault : {MemorySystem::Fault::error, MemorySystem::Fault::short_io, MemorySystem::Fault::unsupported}) {
      if (fault == MemorySystem::Fault::unsupported && call_name(call) != "link") continue;
      SCOPED_TRACE(call + " " + fault_name(fault));
      MemorySystem system = scenario.system();
      system.fail_call(n, fault);
      const MemoryRun run = scenario.run(system);

      scenario.expect_no_harm(system);
      // Such a failure may have lost what was written: the program never
      // says it succeeded.
      if (fault == MemorySystem::Fault::error && may_lose_writes(call)) {
        EXPECT_NE(run.status, 0) << run.output;
      }
      check(FailedCall{clean, n, call, fault}, system, run);
    }
  }
}

// A power loss right after each call: what was written but not flushed is
// gone, and so are directory changes not flushed (on FAT, also the size of a
// file whose entry changed since the file was last flushed). No image may be
// at fault; at_the_end(image) judges the one after the last call, when all
// that the program did is on stable storage.
template <typename Scenario, typename AtTheEnd>
void power_loss_after_each_call(const Scenario& scenario, AtTheEnd at_the_end) {
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  for (int n = 1; n <= clean.calls(); ++n) {
    SCOPED_TRACE(clean.trace()[static_cast<std::size_t>(n - 1)]);
    MemorySystem system = scenario.system();
    system.power_loss_after(n);
    scenario.run(system);
    ASSERT_TRUE(system.power_loss_image());
    const FileImage& image = *system.power_loss_image();
    EXPECT_EQ(scenario.image_fault(image, false, scenario.layout.windows_fat_gap(system, n)), "");
    if (n == clean.calls()) at_the_end(image);
  }
}

// Each call failed in turn, in each way it can fail, and the power lost
// after that call and after each later one: whatever the program did with
// the fault, no image is at fault, and one that ends with status 0 has put
// on stable storage what it leaves. Only a program that says that its change
// may not survive a power loss (a flush failed after the final rename, when
// nothing can be undone) may leave an incomplete database, from the moment
// of the fault on.
template <typename Scenario>
void fail_each_call_then_power_loss_after_each_later_call(const Scenario& scenario) {
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  std::vector<std::string> failures;
  for (int n = 1; n <= clean.calls(); ++n) {
    const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
    for (MemorySystem::Fault fault : faults_of(call)) {
      MemorySystem faulty = scenario.system();
      faulty.fail_call(n, fault);
      const MemoryRun outcome = scenario.run(faulty);
      const bool said_so =
          outcome.output.find("' replaced, but the change may not survive a power loss\n") != std::string::npos;
      // Without hard links (FAT) the new backup's rename frees the old
      // IT.BAK's clusters, which the entry on the disk names until the
      // directory is flushed. When a flush or close of the new backup, or
      // that directory flush, fails after the rename, nothing makes the new
      // IT.BAK durable, and after a power loss it may read as nothing whole;
      // the database has not been replaced.
      const bool backup_unsure =
          !scenario.layout.hard_links && fault == MemorySystem::Fault::error && backup_renamed_before(clean, n) &&
          !std::any_of(clean.trace().begin(), clean.trace().begin() + (n - 1), is_final_rename) &&
          may_lose_writes(call);
      for (int m = n; m <= faulty.calls(); ++m) {
        MemorySystem system = scenario.system();
        system.fail_call(n, fault);
        system.power_loss_after(m);
        scenario.run(system);
        std::string problem = scenario.image_fault(*system.power_loss_image(), said_so,
                                                   scenario.layout.windows_fat_gap(system, m), backup_unsure);
        if (problem.empty() && m == faulty.calls() && outcome.status == 0 &&
            scenario.layout.in(*system.power_loss_image(), scenario.layout.database_file()) !=
                system.file(scenario.database_path())) {
          problem = "status 0, but what the program left is not on stable storage";
        }
        if (!problem.empty()) {
          failures.push_back(call + " " + fault_name(fault) + ", power lost after " +
                             faulty.trace()[static_cast<std::size_t>(m - 1)] + ": " + problem);
        }
      }
    }
  }
  std::string list;
  for (const std::string& failure : failures) list += "\n  " + failure;
  EXPECT_TRUE(failures.empty()) << failures.size() << " power-loss images at fault:" << list;
}

}  // namespace kepsync::testing
