// Runs of the built program that overlap in one directory. They share IT.$$$
// and IT.BAK, so only one may work at a time: whatever the timing, the end is
// that of the runs one after another in some order, each run that was let in
// saying what it did, and every other run refused before it touched a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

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
using Command = std::vector<std::string>;

const std::string in_use = "\n'IT.$$$' is in use by another run\n";

// A database large enough that runs overlap, with records that each of
// three satellite files refreshes with elements of its own, and free
// records that they fill.
Files starting_files() {
  std::vector<OrbRecord> records;
  for (int i = 0; i < 100000; ++i) records.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
  records[10] = Orbit("AO-7", "7530");
  records[50000] = Orbit("", "");
  records[99990] = Orbit("UO-11", "14781");
  Files files;
  files["one.orb"] = testing::orbit_database(records);
  records[20] = Orbit("", "");
  files["two.orb"] = testing::orbit_database(records);
  for (int n = 1; n <= 3; ++n) {
    files["sat" + std::to_string(n) + ".dat"] = testing::satellite_file(
        {Satellite("AO-7", 7530).epoch(2026, 100.0 + n), Satellite("UO-11", 14781).epoch(2026, 200.0 + n),
         Satellite("NEW-" + std::to_string(n), 40000 + n)});
  }
  return files;
}

void write_files(const ScratchDirectory& dir, const Files& files) {
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// What runs that went one after another in this order ended with: each
// run's status and output, and the directory's files. Kept, as the same
// orders come up in trial after trial.
struct SerialEnd {
  std::vector<ProgramRun> runs;
  Files files;
};

class SerialRuns {
 public:
  explicit SerialRuns(Files start) : start_(std::move(start)) {}

  const SerialEnd& of(const std::vector<Command>& order) {
    auto known = ends_.find(order);
    if (known != ends_.end()) return known->second;
    ScratchDirectory dir;
    write_files(dir, start_);
    SerialEnd end;
    for (const Command& command : order) end.runs.push_back(testing::run_program(dir.path(), command));
    end.files = files_in(dir.path());
    return ends_[order] = end;
  }

 private:
  Files start_;
  std::map<std::vector<Command>, SerialEnd> ends_;
};

bool same_run(const ProgramRun& a, const ProgramRun& b) {
  return a.status == b.status && testing::without_date_line(a.output) == testing::without_date_line(b.output);
}

// Whether the overlapping runs ended as the runs they let in would have
// ended one after another in some order, every other run refused.
::testing::AssertionResult serial_end(SerialRuns& serial, const std::vector<Command>& commands,
                                      const std::vector<ProgramRun>& runs, const Files& files) {
  std::vector<std::size_t> let_in;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].status == 1 && runs[i].output.ends_with(in_use)) {
      // Refused at once: nothing else was done or said.
      if (runs[i].output.find("Updating") != std::string::npos) {
        return ::testing::AssertionFailure() << "run " << i << " was refused late:" << runs[i].output;
      }
    } else {
      let_in.push_back(i);
    }
  }
  std::sort(let_in.begin(), let_in.end());
  do {
    std::vector<Command> order;
    for (std::size_t i : let_in) order.push_back(commands[i]);
    const SerialEnd& end = serial.of(order);
    bool same = end.files == files;
    for (std::size_t k = 0; same && k < let_in.size(); ++k) same = same_run(end.runs[k], runs[let_in[k]]);
    if (same) return ::testing::AssertionSuccess();
  } while (std::next_permutation(let_in.begin(), let_in.end()));

  auto failure = ::testing::AssertionFailure() << "no order of the runs let in ends like this:";
  for (std::size_t i = 0; i < runs.size(); ++i)
    failure << "\nrun " << i << " status " << runs[i].status << ":" << runs[i].output;
  for (const auto& [name, bytes] : files) failure << "\n" << name << ": " << bytes.size() << " bytes";
  return failure;
}

TEST(Concurrency, OverlappingRunsEndAsSerialRunsOrAreRefused) {
  struct Case {
    const char* what;
    std::vector<Command> commands;
  };
  const Case cases[] = {
      {"two runs on one database", {{"sat1.dat", "one.orb"}, {"sat2.dat", "one.orb"}}},
      {"three runs on one database", {{"sat1.dat", "one.orb"}, {"sat2.dat", "one.orb"}, {"sat3.dat", "one.orb"}}},
      {"two databases in one directory", {{"sat1.dat", "one.orb"}, {"sat2.dat", "two.orb"}}},
      {"a run whose database does not exist", {{"sat1.dat", "missing.orb"}, {"sat2.dat", "one.orb"}}},
  };
#ifdef _WIN32
  const int trials = 3;  // each start of a program under wine is slow
#else
  const int trials = 8;
#endif
  const Files start = starting_files();
  SerialRuns serial(start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int refused = 0;
    for (int trial = 0; trial < trials; ++trial) {
      ScratchDirectory dir;
      write_files(dir, start);
      std::vector<ProgramRun> runs = testing::run_programs_together(dir.path(), c.commands);
      for (const ProgramRun& run : runs) refused += run.output.ends_with(in_use) ? 1 : 0;
      EXPECT_TRUE(serial_end(serial, c.commands, runs, files_in(dir.path()))) << "trial " << trial;
    }
    // Not a condition: how often the runs overlapped enough to meet the lock.
    std::cout << c.what << ": " << refused << " runs refused in " << trials << " trials\n";
  }
}

// The ways around a lock on the name IT.$$$ alone: while a run is held at a
// chosen call (strace delays it), its IT.$$$ gets a second name, is removed,
// or is replaced by another file, and a second run is started. The second
// run finds the directory locked and changes nothing; the first never
// renames over the database a file that it did not write, or one with
// another name: it ends as a failed replacement, the database as it was.
TEST(Concurrency, TheLockCannotBeGotAroundThroughTheWorkFilesName) {
  if (!testing::strace_at_hand()) GTEST_SKIP() << "needs strace, natively";
  struct Change {
    const char* what;
    void (*make)(const fs::path&);
  };
  const Change changes[] = {
      {"a second name", [](const fs::path& d) { fs::create_hard_link(d / "IT.$$$", d / "snap"); }},
      {"removed", [](const fs::path& d) { fs::remove(d / "IT.$$$"); }},
      {"replaced by another file",
       [](const fs::path& d) {
         fs::remove(d / "IT.$$$");
         testing::write_file(d / "IT.$$$", {'j', 'u', 'n', 'k'});
       }},
  };
  struct Moment {
    const char* what;
    int fsync;  // the run is held at this fsync: the work file's, or the directory's once IT.BAK is the new backup
  };
  const Moment moments[] = {{"before the backup", 1}, {"after the backup", 3}};
  const Files start = starting_files();
  for (const Change& change : changes) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE(std::string(change.what) + " " + moment.what);
      ScratchDirectory dir;
      write_files(dir, start);
      dir.write("IT.BAK", {'o', 'l', 'd'});
      const fs::path& d = dir.path();
      ProgramRun second;
      Files after_second, before_second;
      testing::RunOptions options;
      options.act_after = "Updating";
      options.action = [&] {
        if (moment.fsync == 3) {
          // The new backup takes IT.BAK's name right before the held call.
          for (int i = 0; i < 5000 && !fs::equivalent(d / "IT.BAK", d / "one.orb"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        change.make(d);
        // The first run may still be writing its work file, under either name.
        auto others = [&] {
          Files files = files_in(d);
          files.erase("IT.$$$");
          files.erase("snap");
          return files;
        };
        before_second = others();
        second = testing::run_program(d, {"sat2.dat", "one.orb"});
        after_second = others();
      };
      const ProgramRun first = testing::run_under_strace(
          d, testing::fsync_delayed(moment.fsync, std::chrono::seconds(3)), {"sat1.dat", "one.orb"}, options);

      EXPECT_EQ(second.status, 1) << second.output;
      EXPECT_TRUE(second.output.ends_with(in_use)) << second.output;
      EXPECT_EQ(after_second, before_second);
      EXPECT_EQ(first.status, 255) << first.output;
      EXPECT_TRUE(first.output.ends_with("\n'one.orb' not replaced: the new data base is left in 'IT.$$$'\n"))
          << first.output;
      EXPECT_EQ(dir.read("one.orb"), start.at("one.orb"));
      if (moment.fsync == 1) {
        EXPECT_EQ(dir.read("IT.BAK"), (FileBytes{'o', 'l', 'd'}));
      } else {
        EXPECT_EQ(dir.read("IT.BAK"), start.at("one.orb"));
      }
      EXPECT_FALSE(fs::exists(d / "IT.BK$"));
    }
  }
}

}  // namespace
}  // namespace kepsync
