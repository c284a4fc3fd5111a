// kepsync-undo on the in-memory system: the database and IT.BAK change
// places, and whatever fails and whenever the power goes, both versions stay
// whole under some name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/block_io.h"
#include "platform/memory_system.h"
#include "tests/fault_loops.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::FileImage;
using platform::MemorySystem;
using testing::Gap;
using testing::here;
using testing::Layout;
using testing::Orbit;

// The database that a run made and the one it replaced, kept as IT.BAK: of
// other sizes, and each larger than a block of a copy, so that the copy of
// IT.BAK and a copied backup take more than one read.
struct UndoScenario {
  static constexpr std::size_t full_size = copy_block_size / orb_record_size + 600;

  Layout layout;
  FileBytes current;   // the database now
  FileBytes previous;  // IT.BAK
  FileBytes user_file = {'t', 'h', 'e', 's', 'i', 's'};

  explicit UndoScenario(const Layout& where = here, std::size_t count = full_size) : layout(where) {
    std::vector<OrbRecord> now;
    std::vector<OrbRecord> before;
    for (std::size_t i = 0; i < count; ++i) {
      now.push_back(Orbit("NEW-" + std::to_string(i), std::to_string(50000 + i)));
      before.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
    }
    current = testing::orbit_database(now);
    previous = testing::resized(testing::orbit_database(before), 323 + (count - 1) * 159 + 152);
  }

  std::string database_path() const { return layout.database_path; }
  MemorySystem system() const { return layout.system({}, current, previous, user_file); }

  testing::MemoryRun run(MemorySystem& s) const { return testing::run_undo_in_memory(s, database_path()); }

  std::string restored_message() const {
    return "\n'" + database_path() + "' restored from 'IT.BAK'; the replaced one is now 'IT.BAK'\n";
  }
  std::string not_replaced_message() const {
    return "\n'" + database_path() + "' not replaced: the new data base is left in 'IT.$$$'\n";
  }
  std::string backup_made_message() const {
    return "\n'" + database_path() +
           "' not replaced: 'IT.BAK' now holds it as well, and the old 'IT.BAK' is only in 'IT.$$$'\n";
  }

  void expect_no_harm(const MemorySystem& s) const { layout.expect_no_harm(s, user_file); }

  // What is wrong with the files that a power loss leaves, or nothing: both
  // versions whole under some name, the database's name holding one of them
  // (but where the undo said its change may not survive a power loss, or in
  // the gap above), IT.BAK's version in the database's place only with the
  // replaced database as IT.BAK, and IT.BAK never partial.
  std::string image_fault(const FileImage& image, bool may_be_incomplete = false, Gap gap = Gap::none,
                          bool backup_unsure = false) const {
    auto size = [](const std::optional<FileBytes>& bytes) {
      return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("missing");
    };
    if (std::string harm = layout.harm_in(image, user_file); !harm.empty()) return harm;
    const std::optional<FileBytes> now = layout.in(image, layout.database_file());
    const std::optional<FileBytes> backup = layout.in(image, "IT.BAK");
    auto somewhere = [&](const FileBytes& version) {
      return now == version || backup == version || layout.in(image, "IT.$$$") == version ||
             layout.in(image, "IT.BK$") == version;
    };
    if (!somewhere(current)) return "the database's version is nowhere whole";
    if (!somewhere(previous) && !may_be_incomplete) return "IT.BAK's version is nowhere whole";
    if (now != current && now != previous && !may_be_incomplete && gap != Gap::database) {
      return "the database's name holds neither version: " + size(now);
    }
    if (now == previous && backup != current) return "restored without the replaced one as IT.BAK: " + size(backup);
    if (backup != previous && backup != current && !((gap == Gap::backup || backup_unsure) && now == current)) {
      return "IT.BAK is neither version whole: " + size(backup);
    }
    return "";
  }
};

class UndoFaults : public ::testing::TestWithParam<Layout> {};

// Each call of an undo is made to fail in turn. The status says what became
// of the files: swapped (0), as they were (1, or 1 with the swap made but
// not known to be durable), or not swapped with IT.BAK's version in IT.$$$
// (255, and the message tells whether IT.BAK is still as it was).
TEST_P(UndoFaults, FailingEachCallInTurn) {
  UndoScenario scenario(GetParam());
  const std::string database_path = scenario.database_path();
  testing::fail_each_call_in_turn(scenario, [&](const testing::FailedCall& failed, const MemorySystem& system,
                                                const testing::MemoryRun& run) {
    const std::optional<FileBytes> database = system.file(database_path);
    const std::optional<FileBytes> backup = scenario.layout.in(system.files(), "IT.BAK");
    switch (run.status) {
      case 0:
        EXPECT_EQ(run.output, scenario.restored_message());
        EXPECT_EQ(database, scenario.previous);
        EXPECT_EQ(backup, scenario.current);
        EXPECT_FALSE(system.file("IT.$$$"));
        break;
      case 1:
        if (database == scenario.previous) {
          EXPECT_EQ(backup, scenario.current);
          EXPECT_EQ(run.output, "\n'" + database_path + "' replaced, but the change may not survive a power loss\n");
          break;
        }
        EXPECT_EQ(database, scenario.current);
        EXPECT_EQ(backup, scenario.previous);
        EXPECT_TRUE(run.output.starts_with("\nCannot ") || run.output == "\n'IT.$$$' cannot be created\n")
            << run.output;
        break;
      case -1:
        EXPECT_EQ(database, scenario.current);
        EXPECT_EQ(system.file("IT.$$$"), scenario.previous);
        if (backup == scenario.previous) {
          EXPECT_EQ(run.output, scenario.not_replaced_message());
        } else {
          EXPECT_TRUE(testing::backup_renamed_before(failed.clean, failed.n + 1));
          EXPECT_EQ(backup, scenario.current);
          EXPECT_EQ(run.output, scenario.backup_made_message());
        }
        break;
      default:
        ADD_FAILURE() << "status " << run.status;
    }
  });
}

// A power loss right after each call: what was neither flushed nor a
// flushed directory entry is gone.
TEST_P(UndoFaults, PowerLossAfterEachCall) {
  UndoScenario scenario(GetParam());
  testing::power_loss_after_each_call(scenario, [&](const FileImage& image) {
    EXPECT_EQ(scenario.layout.in(image, scenario.layout.database_file()), scenario.previous);
    EXPECT_EQ(scenario.layout.in(image, "IT.BAK"), scenario.current);
    EXPECT_FALSE(scenario.layout.in(image, "IT.$$$"));
  });
}

// Each call failed in turn, in each way it can fail, and the power lost
// after that call and after each later one. Only an undo that says its
// change may not survive a power loss may leave the database incomplete.
TEST_P(UndoFaults, FailingEachCallThenPowerLossAfterEachLaterCall) {
  testing::fail_each_call_then_power_loss_after_each_later_call(UndoScenario(GetParam(), 40));
}

INSTANTIATE_TEST_SUITE_P(Layouts, UndoFaults, ::testing::ValuesIn(testing::fault_layouts()),
                         [](const auto& test) { return std::string(test.param.name); });

// A second undo is a redo, the database keeps its permission bits, and a
// copied IT.BAK gets them too.
TEST(Undo, ASecondUndoIsARedoAndTheBitsStay) {
  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    UndoScenario scenario(Layout{"here", "it.orb", hard_links}, 20);
    MemorySystem system = scenario.system();
    system.set_mode("it.orb", 0640);
    system.set_mode("IT.BAK", 0600);
    EXPECT_EQ(scenario.run(system).output, scenario.restored_message());
    EXPECT_EQ(system.file("it.orb"), scenario.previous);
    EXPECT_EQ(system.file("IT.BAK"), scenario.current);
    EXPECT_EQ(system.mode("it.orb"), 0640u);
    EXPECT_EQ(system.mode("IT.BAK"), 0640u);
    EXPECT_EQ(scenario.run(system).status, 0);
    EXPECT_EQ(system.file("it.orb"), scenario.current);
    EXPECT_EQ(system.file("IT.BAK"), scenario.previous);
    EXPECT_EQ(system.mode("it.orb"), 0640u);
    FileImage expected = {{"IT.BAK", scenario.previous}, {"it.orb", scenario.current}};
    EXPECT_EQ(system.files(), expected);
  }
}

// Every refusal changes nothing, and those found before the lock do not
// even create IT.$$$.
TEST(Undo, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    void (*prepare)(MemorySystem&);
    const char* database_path;
    const char* message;
  };
  const Case cases[] = {
      {"no IT.BAK", [](MemorySystem& s) { s.remove_entry("IT.BAK"); }, "it.orb", "'IT.BAK' file not found"},
      {"IT.BAK of another kind",
       [](MemorySystem& s) {
         s.add_file("IT.BAK", {'0', '.', '8', '5', 'a', 'x'});
       },
       "it.orb", "'IT.BAK' file is not a valuable IT.ORB data base"},
      {"IT.BAK shorter than the signature",
       [](MemorySystem& s) {
         s.add_file("IT.BAK", {'0', '.', '8', '5'});
       },
       "it.orb", "'IT.BAK' file is not a valuable IT.ORB data base"},
      {"an empty IT.BAK", [](MemorySystem& s) { s.add_file("IT.BAK", {}); }, "it.orb",
       "'IT.BAK' file is not a valuable IT.ORB data base"},
      {"no database", [](MemorySystem&) {}, "other.orb", "'other.orb' file not found"},
      {"the database as IT.BAK", [](MemorySystem&) {}, "./IT.BAK", "'./IT.BAK' and 'IT.BAK' are the same file"},
      {"the database as IT.$$$", [](MemorySystem& s) { s.add_link("it.orb", "IT.$$$"); }, "IT.$$$",
       "'IT.$$$' and 'IT.$$$' are the same file"},
      {"the database as a link to IT.BAK", [](MemorySystem& s) { s.add_symlink("link.orb", "IT.BAK"); }, "link.orb",
       "'link.orb' and 'IT.BAK' are the same file"},
      {"IT.BAK a second name of the database",
       [](MemorySystem& s) {
         s.remove_entry("IT.BAK");
         s.add_link("it.orb", "IT.BAK");
       },
       "it.orb", "'it.orb' and 'IT.BAK' are the same file"},
      {"another run at work",
       [](MemorySystem& s) {
         s.add_file("IT.$$$", {'h', 'e', 'l', 'd'});
         s.hold_lock("IT.$$$");
       },
       "it.orb", "'IT.$$$' is in use by another run"},
      {"another run at work, its IT.$$$ removed", [](MemorySystem& s) { s.hold_directory_lock(""); }, "it.orb",
       "'IT.$$$' is in use by another run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UndoScenario scenario(here, 3);
    MemorySystem system = scenario.system();
    c.prepare(system);
    const FileImage before = system.files();
    testing::MemoryRun run = testing::run_undo_in_memory(system, c.database_path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, std::string("\n") + c.message + "\n");
    EXPECT_EQ(system.files(), before);
  }
}

TEST(Undo, OnWindowsTheBackupNameInAnotherCaseIsTheBackupItself) {
  UndoScenario scenario(Layout{"windows", "it.orb", true, true}, 3);
  MemorySystem system = scenario.system();
  const FileImage before = system.files();
  testing::MemoryRun run = testing::run_undo_in_memory(system, "It.Bak");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\n'It.Bak' and 'IT.BAK' are the same file\n");
  EXPECT_EQ(system.files(), before);
}

TEST(Undo, AWrongCommandLineGivesTheUsage) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"kepsync-undo"},
                                             {"kepsync-undo", "satel.dat", "it.orb"},
                                             {"kepsync-undo", "--help"},
                                             {"kepsync-undo", ""}}) {
    UndoScenario scenario(here, 3);
    MemorySystem system = scenario.system();
    const FileImage before = system.files();
    EXPECT_EQ(run_kepsync_undo(system, arguments), RunStatus::failure);
    EXPECT_EQ(system.output(), "\nUsage: kepsync-undo IT.ORB\n");
    EXPECT_EQ(system.calls(), 0);
    EXPECT_EQ(system.files(), before);
  }
}

// While an undo works, another program gives its IT.$$$ a second name,
// removes it, or puts another file in its place, right before the final
// rename: the undo never renames that over the database. A second run or
// undo meanwhile finds the directory locked.
TEST(Undo, TheLockAndTheWorkFileCannotBeGotAround) {
  struct Change {
    const char* what;
    void (*make)(MemorySystem&);
  };
  const Change changes[] = {
      {"a second name", [](MemorySystem& s) { s.add_link("IT.$$$", "snap"); }},
      {"removed", [](MemorySystem& s) { s.remove_entry("IT.$$$"); }},
      {"replaced by another file",
       [](MemorySystem& s) {
         s.remove_entry("IT.$$$");
         s.add_file("IT.$$$", {'j', 'u', 'n', 'k'});
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    UndoScenario scenario(here, 20);
    MemorySystem clean = scenario.system();
    scenario.run(clean);
    int at = 0;
    for (int i = 0; i < clean.calls(); ++i) {
      if (testing::call_name(clean.trace()[static_cast<std::size_t>(i)]) == "identify_open") at = i + 1;
    }
    MemorySystem system = scenario.system();
    testing::MemoryRun second_run;
    testing::MemoryRun second_undo;
    system.before_call(at, [&](MemorySystem& s) {
      change.make(s);
      s.add_file("satel.dat", testing::satellite_file({testing::Satellite("AO-7", 7530)}));
      MemorySystem other = s;
      second_run = testing::run_in_memory(other, "satel.dat", "it.orb");
      EXPECT_EQ(other.files(), s.files());
      other = s;
      // IT.BAK is a second name of the database by now: the undo finds
      // nothing to undo before it tries the lock.
      second_undo = testing::run_undo_in_memory(other);
      EXPECT_EQ(other.files(), s.files());
    });
    testing::MemoryRun run = scenario.run(system);
    EXPECT_EQ(second_run.output, "\n'IT.$$$' is in use by another run\n");
    EXPECT_EQ(second_undo.output, "\n'it.orb' and 'IT.BAK' are the same file\n");
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, scenario.backup_made_message());
    EXPECT_EQ(system.file("it.orb"), scenario.current);
    EXPECT_EQ(system.file("IT.BAK"), scenario.current);
  }
}

}  // namespace
}  // namespace kepsync
