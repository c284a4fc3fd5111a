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
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::FileImage;
using platform::MemorySystem;
using testing::Orbit;

// Where the files lie, and on what kind of system.
struct Layout {
  const char* name;
  const char* database_path;  // as the command line gives it
  bool hard_links = true;     // without them, a FAT filesystem: the new IT.BAK is a copy
  // Windows' rules, with the files' names in another case than the undo's:
  // the database as IT.ORB, the backup as it.bak.
  bool windows = false;
  // The database path is a symbolic link to this file, which holds the database.
  const char* database_link_target = nullptr;
  // IT.$$$ is a symbolic link left behind, to a file of the user's.
  bool leftover_link = false;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

const Layout here{"here", "it.orb"};

std::string upper(std::string name) {
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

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
  // Where the database's bytes lie.
  std::string database_file() const {
    return layout.database_link_target ? layout.database_link_target : layout.database_path;
  }

  MemorySystem system() const {
    MemorySystem s;
    s.set_windows(layout.windows);
    s.set_hard_links(layout.hard_links);
    const std::string file = database_file();
    if (file.find('/') != std::string::npos) s.add_directory(file.substr(0, file.rfind('/')));
    s.add_file(layout.windows ? upper(file) : file, current);
    if (layout.database_link_target) s.add_symlink(layout.database_path, layout.database_link_target);
    s.add_file(layout.windows ? "it.bak" : "IT.BAK", previous);
    if (layout.leftover_link) {
      s.add_file("thesis.txt", user_file);
      s.add_symlink("IT.$$$", "thesis.txt");
    }
    return s;
  }

  testing::MemoryRun run(MemorySystem& s) const { return testing::run_undo_in_memory(s, database_path()); }

  std::optional<FileBytes> in(const FileImage& image, const std::string& name) const {
    for (const auto& [path, bytes] : image) {
      if (path == name || (layout.windows && upper(path) == upper(name))) return bytes;
    }
    return std::nullopt;
  }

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

  void expect_no_harm(const MemorySystem& s) const {
    if (layout.leftover_link) {
      EXPECT_EQ(s.file("thesis.txt"), user_file);
    }
    if (layout.database_link_target) {
      EXPECT_EQ(s.symlink(layout.database_path), layout.database_link_target);
    }
  }

  // Windows on FAT renames over no open file: the file renamed over loses
  // its clusters while the entry on the disk may still name them, until the
  // directory is flushed (see the run's tests).
  enum class Gap { none, database, backup };
  Gap windows_fat_gap(const MemorySystem& s, int calls) const {
    if (!layout.windows || layout.hard_links) return Gap::none;
    Gap gap = Gap::none;
    for (int i = 0; i < calls; ++i) {
      const std::string& line = s.trace()[static_cast<std::size_t>(i)];
      if (testing::is_final_rename(line)) gap = Gap::database;
      if (line.find(" IT.BK$ IT.BAK") != std::string::npos) gap = Gap::backup;
      if (testing::call_name(line) == "flush_directory_of") gap = Gap::none;
    }
    return gap;
  }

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
    if (layout.leftover_link && in(image, "thesis.txt") != user_file) return "the file behind IT.$$$ changed";
    if (layout.database_link_target && in(image, layout.database_path)) {
      return "a file in place of the database's link";
    }
    const std::optional<FileBytes> now = in(image, database_file());
    const std::optional<FileBytes> backup = in(image, "IT.BAK");
    auto somewhere = [&](const FileBytes& version) {
      return now == version || backup == version || in(image, "IT.$$$") == version || in(image, "IT.BK$") == version;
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

bool backup_renamed_before(const MemorySystem& s, int n) {
  for (int i = 0; i + 1 < n && i < s.calls(); ++i) {
    if (s.trace()[static_cast<std::size_t>(i)].find(" IT.BK$ IT.BAK") != std::string::npos) return true;
  }
  return false;
}

class UndoFaults : public ::testing::TestWithParam<Layout> {};

// Each call of an undo is made to fail in turn. The status says what became
// of the files: swapped (0), as they were (1, or 1 with the swap made but
// not known to be durable), or not swapped with IT.BAK's version in IT.$$$
// (255, and the message tells whether IT.BAK is still as it was).
TEST_P(UndoFaults, FailingEachCallInTurn) {
  UndoScenario scenario(GetParam());
  const std::string database_path = scenario.database_path();
  MemorySystem clean = scenario.system();
  ASSERT_EQ(scenario.run(clean).status, 0);
  for (int n = 1; n <= clean.calls(); ++n) {
    const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
    for (auto fault : {MemorySystem::Fault::error, MemorySystem::Fault::short_io, MemorySystem::Fault::unsupported}) {
      if (fault == MemorySystem::Fault::unsupported && testing::call_name(call) != "link") continue;
      SCOPED_TRACE(call + " fault " + std::to_string(static_cast<int>(fault)));
      MemorySystem system = scenario.system();
      system.fail_call(n, fault);
      testing::MemoryRun run = scenario.run(system);

      scenario.expect_no_harm(system);
      const std::optional<FileBytes> database = system.file(database_path);
      const std::optional<FileBytes> backup = scenario.in(system.files(), "IT.BAK");
      const std::string name = testing::call_name(call);
      if (fault == MemorySystem::Fault::error && (name == "flush" || name == "flush_after_rename" ||
                                                  name == "flush_directory_of" || call.ends_with("close written"))) {
        EXPECT_NE(run.status, 0) << run.output;
      }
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
            EXPECT_TRUE(backup_renamed_before(clean, n + 1));
            EXPECT_EQ(backup, scenario.current);
            EXPECT_EQ(run.output, scenario.backup_made_message());
          }
          break;
        default:
          ADD_FAILURE() << "status " << run.status;
      }
    }
  }
}

// A power loss right after each call: what was neither flushed nor a
// flushed directory entry is gone.
TEST_P(UndoFaults, PowerLossAfterEachCall) {
  UndoScenario scenario(GetParam());
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  for (int n = 1; n <= clean.calls(); ++n) {
    SCOPED_TRACE(clean.trace()[static_cast<std::size_t>(n - 1)]);
    MemorySystem system = scenario.system();
    system.power_loss_after(n);
    scenario.run(system);
    ASSERT_TRUE(system.power_loss_image());
    const FileImage& image = *system.power_loss_image();
    EXPECT_EQ(scenario.image_fault(image, false, scenario.windows_fat_gap(system, n)), "");
    if (n == clean.calls()) {
      EXPECT_EQ(scenario.in(image, scenario.database_file()), scenario.previous);
      EXPECT_EQ(scenario.in(image, "IT.BAK"), scenario.current);
      EXPECT_FALSE(scenario.in(image, "IT.$$$"));
    }
  }
}

std::vector<MemorySystem::Fault> faults_of(const std::string& call) {
  const std::string name = testing::call_name(call);
  std::vector<MemorySystem::Fault> faults = {MemorySystem::Fault::error};
  if (name == "read" || name == "write") faults.push_back(MemorySystem::Fault::short_io);
  if (name == "link") faults.push_back(MemorySystem::Fault::unsupported);
  return faults;
}

// Each call failed in turn, in each way it can fail, and the power lost
// after that call and after each later one. Only an undo that says its
// change may not survive a power loss may leave the database incomplete.
TEST_P(UndoFaults, FailingEachCallThenPowerLossAfterEachLaterCall) {
  UndoScenario scenario(GetParam(), 40);
  MemorySystem clean = scenario.system();
  scenario.run(clean);
  std::vector<std::string> failures;
  for (int n = 1; n <= clean.calls(); ++n) {
    const std::string& call = clean.trace()[static_cast<std::size_t>(n - 1)];
    for (MemorySystem::Fault fault : faults_of(call)) {
      MemorySystem faulty = scenario.system();
      faulty.fail_call(n, fault);
      const testing::MemoryRun outcome = scenario.run(faulty);
      const bool said_so =
          outcome.output.find("' replaced, but the change may not survive a power loss\n") != std::string::npos;
      const std::string name = testing::call_name(call);
      const bool backup_unsure =
          !scenario.layout.hard_links && fault == MemorySystem::Fault::error && backup_renamed_before(clean, n) &&
          !std::any_of(clean.trace().begin(), clean.trace().begin() + (n - 1), testing::is_final_rename) &&
          (name == "flush" || name == "flush_after_rename" || name == "flush_directory_of" ||
           call.ends_with("close written"));
      for (int m = n; m <= faulty.calls(); ++m) {
        MemorySystem system = scenario.system();
        system.fail_call(n, fault);
        system.power_loss_after(m);
        scenario.run(system);
        std::string problem = scenario.image_fault(*system.power_loss_image(), said_so,
                                                   scenario.windows_fat_gap(system, m), backup_unsure);
        if (problem.empty() && m == faulty.calls() && outcome.status == 0 &&
            scenario.in(*system.power_loss_image(), scenario.database_file()) !=
                system.file(scenario.database_path())) {
          problem = "status 0, but what the undo left is not on stable storage";
        }
        if (!problem.empty()) {
          failures.push_back(call + " fault " + std::to_string(static_cast<int>(fault)) + ", power lost after " +
                             faulty.trace()[static_cast<std::size_t>(m - 1)] + ": " + problem);
        }
      }
    }
  }
  std::string list;
  for (const std::string& failure : failures) list += "\n  " + failure;
  EXPECT_TRUE(failures.empty()) << failures.size() << " power-loss images at fault:" << list;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UndoFaults,
    ::testing::Values(here, Layout{"in_a_directory", "data/it.orb"}, Layout{"here_without_hard_links", "it.orb", false},
                      Layout{"in_a_directory_without_hard_links", "data/it.orb", false},
                      Layout{"windows", "it.orb", true, true},
                      Layout{"windows_in_a_directory", "data/it.orb", true, true},
                      Layout{"windows_without_hard_links", "it.orb", false, true},
                      Layout{"leftover_work_file_link", "it.orb", true, false, nullptr, true},
                      Layout{"database_link_into_a_directory", "it.orb", true, false, "data/real.orb"},
                      Layout{"database_link_without_hard_links", "it.orb", false, false, "data/real.orb"}),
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
