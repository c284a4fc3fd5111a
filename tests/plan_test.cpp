// kepsync-dump --plan against the built program on real files: for each
// situation the plan is made first, in the directory the program then runs
// in, and what the program does must be what the plan said. The plan itself
// must change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "dump/plan.h"
#include "orbit_db/apply_satellite.h"
#include "orbit_db/log_line.h"
#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileBytes;
using testing::Orbit;
using testing::Satellite;
using testing::ScratchDirectory;

// Every file under a directory, by its path relative to it, with its bytes,
// and the directories as empty entries.
std::map<std::string, FileBytes> snapshot(const fs::path& root) {
  std::map<std::string, FileBytes> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? FileBytes{} : testing::read_file(entry.path()).value_or(FileBytes{});
  }
  return files;
}

struct PlanRun {
  int exit = 0;
  json plan;
  std::string text;
};

// Makes the plan with the current directory set to dir, as the command does.
PlanRun plan_in(const fs::path& dir, const std::string& satellites, const std::string& database) {
  fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::ostringstream json_out, text_out, err;
  PlanRun run;
  run.exit = dump::run_plan(satellites, database, true, json_out, err);
  dump::run_plan(satellites, database, false, text_out, err);
  fs::current_path(previous);
  EXPECT_EQ(err.str(), "");
  run.plan = json::parse(json_out.str());
  run.text = text_out.str();
  return run;
}

std::optional<FileBytes> read(const fs::path& path) { return testing::read_file(path); }

FileBytes record_at(const FileBytes& database, std::size_t index) {
  auto begin = database.begin() + static_cast<std::ptrdiff_t>(orb_header_size + index * orb_record_size);
  return FileBytes(begin, begin + static_cast<std::ptrdiff_t>(orb_record_size));
}

std::string text_at(const FileBytes& record, std::size_t offset) {
  return std::string(field_text(&record[offset], orb::text_size));
}

struct Situation {
  const char* what;
  FileBytes satellites;
  std::optional<FileBytes> database;
  std::optional<FileBytes> backup;  // an IT.BAK of an earlier run
  bool backup_is_directory = false;
  std::optional<FileBytes> temporary;  // an IT.$$$ left behind
  std::string database_directory;      // "" the current one
  int plan_exit = 0;
  bool satellites_missing = false;
};

void PrintTo(const Situation& s, std::ostream* os) { *os << s.what; }

FileBytes satellites_of(std::size_t n) {
  std::vector<SatelRecord> records;
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back(Satellite("S-" + std::to_string(i), static_cast<std::int32_t>(1000 + i))
                          .epoch(125, 100.0 + static_cast<double>(i)));
  }
  return testing::satellite_file(records);
}

FileBytes example_file(const char* name) { return *testing::read_file(fs::path(KEPSYNC_EXAMPLE_DIR) / name); }

std::vector<Situation> situations() {
  const FileBytes two =
      testing::satellite_file({Satellite("AO-7", 7530).epoch(125, 318.5), Satellite("UO-11", 14781).epoch(125, 318.9)});
  const FileBytes database =
      testing::orbit_database({Orbit("AO-7", "7530").f64(orb::epoch, 60000.0), Orbit("MIR", "16609"), Orbit("", "")});
  return {
      {"the_bundled_example", example_file("satel.dat"), example_file("it.orb"), std::nullopt, false, std::nullopt, "",
       0},
      {"more_satellites_than_free_records", satellites_of(5),
       testing::orbit_database({Orbit("", ""), Orbit("S-3", "1003"), Orbit("", "")}), std::nullopt, false, std::nullopt,
       "", 0},
      {"a_named_free_record_is_written_over", two,
       testing::orbit_database({Orbit("AO-7", "7530"), Orbit("OSCAR-OLD-NAME", "0")}), std::nullopt, false,
       std::nullopt, "", 0},
      {"an_older_epoch_is_a_warning", testing::satellite_file({Satellite("ISS", 25544).epoch(125, 100.0)}),
       testing::orbit_database({Orbit("ISS", "25544").f64(orb::epoch, epoch_day_number(125, 172.52))}), std::nullopt,
       false, std::nullopt, "", 1},
      {"duplicates_are_all_applied",
       testing::satellite_file({Satellite("AO-7", 7530).epoch(125, 300.0),
                                Satellite("AO-7 NEW", 7530).epoch(125, 310.0),
                                Satellite("FO-29", 24278).epoch(125, 320.0)}),
       database, std::nullopt, false, std::nullopt, "", 1},
      {"a_satellite_marked_used_is_not_placed",
       testing::satellite_file({Satellite("USED", 4242).used_mark(-1), Satellite("AO-7", 7530).epoch(125, 318.0)}),
       database, std::nullopt, false, std::nullopt, "", 0},
      {"199_satellites_end_the_run", satellites_of(199), database, std::nullopt, false, std::nullopt, "", 2},
      {"198_satellites_are_taken", satellites_of(198), database, std::nullopt, false, std::nullopt, "", 0},
      {"a_wrong_signature_ends_the_run", two, testing::resized(testing::satellite_file({Satellite("X", 1)}), 600),
       std::nullopt, false, std::nullopt, "", 2},
      {"the_arguments_swapped", database, two, std::nullopt, false, std::nullopt, "", 2},
      {"a_missing_database", two, std::nullopt, std::nullopt, false, std::nullopt, "", 2},
      {"a_partial_trailing_record", testing::resized(two, 2 * satel_record_size + 135),
       testing::resized(database, database.size() + 155), std::nullopt, false, std::nullopt, "", 1},
      {"a_short_trailing_record_is_dropped", two, testing::resized(database, database.size() + 100), std::nullopt,
       false, std::nullopt, "", 1},
      {"an_old_backup_and_a_work_file_left_behind", two, database, testing::orbit_database({Orbit("OLD", "1")}), false,
       FileBytes{'x'}, "", 0},
      {"a_backup_that_is_a_directory", two, database, std::nullopt, true, std::nullopt, "", 2},
      {"the_database_in_another_directory", two, database, std::nullopt, false, std::nullopt, "data", 0},
      {"no_satellite_at_all", FileBytes{}, database, std::nullopt, false, std::nullopt, "", 2},
      {"a_missing_satellite_file", FileBytes{}, database, std::nullopt, false, std::nullopt, "", 2, true},
  };
}

// What the real run printed after the date and time line.
std::string after_date(const std::string& output) {
  std::string marked = testing::without_date_line(output);
  std::size_t at = marked.find("\n<date>\n");
  return at == std::string::npos ? marked : marked.substr(at + 8);
}

// The plan agrees with what the program then does to the files.
// The database's file is the one a symbolic link names, when it is one.
void expect_agreement(const fs::path& dir, const std::string& satellite_path, const std::string& database_path,
                      const FileBytes& satellites_bytes, const std::optional<FileBytes>& database_bytes,
                      const std::string& database_file = "", bool satellites_missing = false) {
  const std::string database_name = database_file.empty() ? database_path : database_file;
  const std::vector<std::string> names = {"IT.$$$", "IT.BAK", database_name};
  std::map<std::string, std::optional<FileBytes>> before;
  std::map<std::string, std::uint64_t> inode_before;
  for (const std::string& name : names) {
    before[name] = read(dir / name);
    struct stat info {};
    inode_before[name] = ::stat((dir / name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  const std::map<std::string, FileBytes> files_before = snapshot(dir);

  PlanRun planned = plan_in(dir, satellite_path, database_path);
  const json& plan = planned.plan;
  EXPECT_EQ(snapshot(dir), files_before) << "the plan changed a file";

  testing::ProgramRun run = testing::run_program(dir, {satellite_path, database_path});
  std::string output = after_date(run.output);
  EXPECT_EQ(plan["run_status"], run.status) << output;
  if (plan["message_text"].is_null()) {
    EXPECT_TRUE(plan["message"].is_null());
    // Messages begin with a line feed; the one that opens the merge is no ending.
    std::string rest = output;
    std::size_t updating = rest.find("\nUpdating '");
    if (updating != std::string::npos) rest.erase(updating, rest.find('\n', updating + 1) + 1 - updating);
    EXPECT_FALSE(rest.starts_with("\n") || rest.find("\n\n") != std::string::npos) << output;
  } else {
    const std::string message = plan["message_text"].get<std::string>();
    EXPECT_TRUE(output.ends_with(message)) << output;
    // The same without the line feeds that frame it.
    EXPECT_EQ(plan["message"], message.substr(1, message.size() - 2));
  }
  EXPECT_EQ(plan["plan_exit"], planned.exit);

  // The files it creates, replaces and deletes, and no other change.
  std::set<std::string> created, replaced, deleted;
  for (const std::string& name : names) {
    std::optional<FileBytes> after = read(dir / name);
    struct stat info {};
    std::uint64_t inode = ::stat((dir / name).c_str(), &info) == 0 ? info.st_ino : 0;
    if (before[name] && !after) deleted.insert(name);
    if (!before[name] && after) created.insert(name);
    if (before[name] && after && (before[name] != after || inode != inode_before[name])) replaced.insert(name);
  }
  EXPECT_EQ(plan["files"]["created"].get<std::set<std::string>>(), created);
  EXPECT_EQ(plan["files"]["replaced"].get<std::set<std::string>>(), replaced);
  EXPECT_EQ(plan["files"]["deleted"].get<std::set<std::string>>(), deleted);
  EXPECT_EQ(read(dir / satellite_path), satellites_missing ? std::nullopt : std::optional(satellites_bytes));

  // The records that changed and how, and the log line of each application.
  std::optional<FileBytes> updated =
      replaced.contains(database_name) ? read(dir / database_name) : read(dir / "IT.$$$");
  std::set<std::size_t> planned_records;
  std::size_t log_lines = 0;
  std::string error;
  std::vector<FileBytes> satellites = dump::split_records(satellites_bytes, dump::FileKind::satellites, error)->records;
  auto expect_line = [&](std::size_t record, int slot) {
    ASSERT_TRUE(updated.has_value());
    FileBytes bytes = record_at(*updated, record);
    SatelRecord satellite;
    std::copy_n(satellites.at(static_cast<std::size_t>(slot)).begin(), satel_record_size, satellite.bytes.begin());
    std::string line = format_log_line(text_at(bytes, orb::name), text_at(bytes, orb::catalog_text),
                                       satellite.epoch_year(), satellite.epoch_day());
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
    ++log_lines;
  };
  for (const json& refresh : plan["refreshed"]) {
    std::size_t record = refresh["record"];
    planned_records.insert(record);
    expect_line(record, refresh["satellite"]);
  }
  for (const json& fill : plan["filled"]) {
    std::size_t record = fill["record"];
    planned_records.insert(record);
    expect_line(record, fill["satellite"]);
    FileBytes bytes = record_at(*updated, record);
    EXPECT_EQ(text_at(bytes, orb::catalog_text), std::to_string(fill["catalog"].get<std::int32_t>()));
  }
  // Each refreshed record ends with the epoch of the last satellite applied
  // to it; each filled one holds its satellite's name.
  std::map<std::size_t, double> last_epoch;
  for (const json& refresh : plan["refreshed"])
    last_epoch[refresh["record"]] = refresh["epoch_day_number"][1].get<double>();
  for (const auto& [record, epoch] : last_epoch) {
    FileBytes bytes = record_at(*updated, record);
    EXPECT_EQ(load_f64(&bytes[orb::epoch]), epoch) << "record " << record;
  }
  for (const json& fill : plan["filled"]) {
    FileBytes bytes = record_at(*updated, fill["record"]);
    std::string name = dump::escaped_text(&bytes[orb::name], orb::text_size);
    EXPECT_TRUE(name.starts_with(fill["name"].get<std::string>())) << name;
  }
  std::size_t printed = 0;
  for (std::size_t at = 0; (at = output.find(" cat:", at)) != std::string::npos; ++at) ++printed;
  EXPECT_EQ(printed, log_lines) << "every log line is planned";
  if (updated && database_bytes && updated->size() >= orb_header_size && plan["records"].get<std::size_t>() > 0) {
    for (std::size_t r = 0; r < plan["records"].get<std::size_t>(); ++r) {
      if (planned_records.contains(r) || orb_header_size + (r + 1) * orb_record_size > database_bytes->size()) continue;
      EXPECT_EQ(record_at(*updated, r), record_at(*database_bytes, r)) << "record " << r << " changed unplanned";
    }
    EXPECT_EQ(plan["unchanged"].get<std::size_t>(), plan["records"].get<std::size_t>() - planned_records.size());
  }

  // The text form tells the same.
  std::set<std::size_t> refreshed_records;
  for (const json& refresh : plan["refreshed"]) refreshed_records.insert(refresh["record"].get<std::size_t>());
  auto counted = [](std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
  };
  const std::string summary = counted(refreshed_records.size(), "record") + " refreshed, " +
                              counted(plan["filled"].size(), "free record") + " filled, " +
                              counted(plan["not_applied"].size(), "satellite") + " not applied, " +
                              counted(plan["warnings"].size(), "warning") + "\n";
  EXPECT_TRUE(planned.text.ends_with(summary)) << planned.text;
  EXPECT_NE(planned.text.find("end with exit status " + std::to_string(run.status)), std::string::npos);
  for (const json& n : plan["not_applied"]) {
    EXPECT_NE(planned.text.find("not apply satellite " + std::to_string(n["satellite"].get<int>()) + " "),
              std::string::npos);
  }
}

class PlanAgainstRun : public ::testing::TestWithParam<Situation> {};

TEST_P(PlanAgainstRun, TheProgramDoesWhatThePlanSays) {
  const Situation& s = GetParam();
  ScratchDirectory dir;
  std::string database_path = "it.orb";
  if (!s.database_directory.empty()) {
    fs::create_directory(dir / s.database_directory);
    database_path = s.database_directory + "/it.orb";
  }
  if (!s.satellites_missing) dir.write("satel.dat", s.satellites);
  if (s.database) dir.write(database_path, *s.database);
  if (s.backup) dir.write("IT.BAK", *s.backup);
  if (s.backup_is_directory) {
    fs::create_directory(dir / "IT.BAK");
    dir.write("IT.BAK/keep", {'k'});
  }
  if (s.temporary) dir.write("IT.$$$", *s.temporary);
  PlanRun planned = plan_in(dir.path(), "satel.dat", database_path);
  EXPECT_EQ(planned.exit, s.plan_exit) << planned.text;
  expect_agreement(dir.path(), "satel.dat", database_path, s.satellites, s.database, "", s.satellites_missing);
}

INSTANTIATE_TEST_SUITE_P(Situations, PlanAgainstRun, ::testing::ValuesIn(situations()),
                         [](const auto& test) { return std::string(test.param.what); });

// What the plan says in each situation, beyond agreeing with the run.
TEST(Plan, NamesWhatIsLeftOutAndWhy) {
  ScratchDirectory dir;
  dir.write("satel.dat", example_file("satel.dat"));
  dir.write("it.orb", example_file("it.orb"));
  json plan = plan_in(dir.path(), "satel.dat", "it.orb").plan;
  ASSERT_EQ(plan["not_applied"].size(), 1U);
  EXPECT_EQ(plan["not_applied"][0]["name"], "CAS-4A");
  EXPECT_EQ(plan["not_applied"][0]["why"], "no_record");
  bool overwrites = false;
  for (const json& fill : plan["filled"]) overwrites = overwrites || fill["overwrites"] == "OSCAR-OLD";
  EXPECT_TRUE(overwrites);
}

TEST(Plan, WarnsOfWhatTheRunDoesWithoutAWord) {
  struct Case {
    const char* what;
    FileBytes satellites;
    FileBytes database;
    std::string kind;
    std::string text;
  };
  const FileBytes database = testing::orbit_database({Orbit("ISS", "25544").f64(orb::epoch, 70000.0), Orbit("", "")});
  for (const Case& c : {
           Case{"older epoch", testing::satellite_file({Satellite("ISS", 25544).epoch(125, 100.0)}), database,
                "older_epoch", "goes back in time"},
           Case{"duplicates", testing::satellite_file({Satellite("A", 5), Satellite("B", 5)}), database,
                "duplicate_catalog", "the last one applied decides"},
           Case{"a NaN", testing::satellite_file({Satellite("N", 5).f64(satel::inclination, std::nan(""))}), database,
                "implausible_elements", "inclination is not a number"},
           Case{"an angle", testing::satellite_file({Satellite("N", 5).f64(satel::argument_of_perigee, 1000.0)}),
                database, "implausible_elements", "argument of perigee 1000 degrees outside -360 to 720"},
           Case{"an epoch day", testing::satellite_file({Satellite("N", 5).epoch(125, 400.0)}), database,
                "implausible_elements", "epoch day 400.00000000 outside 0 to 367"},
           Case{"mean motion", testing::satellite_file({Satellite("N", 5).f64(satel::mean_motion, -1.0)}), database,
                "implausible_elements", "mean motion -1 is negative"},
           Case{"cut download", testing::resized(testing::satellite_file({Satellite("N", 5)}), 200), database,
                "satellite_file_length", "its last 62 bytes are no satellite and are left out"},
       }) {
    ScratchDirectory dir;
    dir.write("satel.dat", c.satellites);
    dir.write("it.orb", c.database);
    PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
    EXPECT_EQ(planned.exit, 1) << c.what;
    bool found = false;
    for (const json& w : planned.plan["warnings"]) {
      found = found || (w["kind"] == c.kind && w["text"].get<std::string>().find(c.text) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.what << "\n" << planned.text;
    EXPECT_NE(planned.text.find(c.text), std::string::npos) << planned.text;
  }
}

// A directory that may not be written to: the plan still works and writes
// nothing; as root, where the permissions do not hold, the run agrees all the same.
TEST(Plan, ChangesNothingInAReadOnlyDirectory) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  dir.write("it.orb", example_file("it.orb"));
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"));
  fs::permissions(dir.path(), fs::perms::owner_all);
}

// Another run holds the work file's lock: the plan sees it in the kernel's
// list of locks, without taking one itself.
TEST(Plan, AnotherRunHoldingTheLock) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  dir.write("it.orb", example_file("it.orb"));
  dir.write("IT.$$$", {});
  int fd = ::open((dir / "IT.$$$").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  EXPECT_EQ(planned.exit, 2);
  EXPECT_EQ(planned.plan["message_text"], "\n'IT.$$$' is in use by another run\n");
  EXPECT_EQ(planned.plan["message"], "'IT.$$$' is in use by another run");
  EXPECT_NE(planned.text.find("checked: another run holds the lock on 'IT.$$$' now"), std::string::npos)
      << planned.text;
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"));
  ::close(fd);
  EXPECT_EQ(plan_in(dir.path(), "satel.dat", "it.orb").exit, 0);
}

// A database behind a symbolic link is refreshed where the link points, and
// the link stays.
TEST(Plan, DatabaseBehindASymbolicLink) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  fs::create_directory(dir / "data");
  dir.write("data/real.orb", example_file("it.orb"));
  fs::create_symlink("data/real.orb", dir / "it.orb");
  const std::string target = fs::canonical(dir / "data/real.orb").string();
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  EXPECT_EQ(planned.exit, 0) << planned.text;
  EXPECT_EQ(planned.plan["files"]["replaced"], json({target}));
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"), target);
  EXPECT_TRUE(fs::is_symlink(dir / "it.orb"));
}

// Where the run refuses an input that names a work file's entry, or fails on
// one that is there but cannot be opened, the plan says the same status and
// message, and the same files changed (none, or an empty IT.$$$).
TEST(Plan, RefusalsAndInputsThatCannotBeOpened) {
  struct Case {
    const char* what;
    const char* database_path;
    void (*prepare)(const ScratchDirectory&);
    const char* message;
  };
  const Case cases[] = {
      {"the database given as IT.BAK, a symbolic link to it", "IT.BAK",
       [](const ScratchDirectory& d) { fs::create_symlink("it.orb", d / "IT.BAK"); },
       "\n'IT.BAK' and 'IT.BAK' are the same file\n"},
      {"the database's links pass through IT.BAK", "it.orb",
       [](const ScratchDirectory& d) {
         fs::rename(d / "it.orb", d / "real.orb");
         fs::create_symlink("real.orb", d / "IT.BAK");
         fs::create_symlink("IT.BAK", d / "it.orb");
       },
       "\n'it.orb' and 'IT.BAK' are the same file\n"},
      {"a directory as the database", "folder", [](const ScratchDirectory& d) { fs::create_directory(d / "folder"); },
       "\n'folder' file not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const FileBytes satellites = example_file("satel.dat");
    dir.write("satel.dat", satellites);
    dir.write("it.orb", example_file("it.orb"));
    c.prepare(dir);
    PlanRun planned = plan_in(dir.path(), "satel.dat", c.database_path);
    EXPECT_EQ(planned.exit, 2) << planned.text;
    EXPECT_EQ(planned.plan["run_status"], 1);
    EXPECT_EQ(planned.plan["message_text"], c.message);
    expect_agreement(dir.path(), "satel.dat", c.database_path, satellites, std::nullopt);
  }
}

// An IT.BAK that cannot be deleted (chattr +i): the plan reads the attribute
// and the run leaves the database as it is.
bool set_immutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(Plan, BackupThatCannotBeDeleted) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  dir.write("it.orb", example_file("it.orb"));
  dir.write("IT.BAK", {'o', 'l', 'd'});
  if (!set_immutable(dir / "IT.BAK", true)) GTEST_SKIP() << "no immutable files here (needs root and ext4 or alike)";
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"));
  set_immutable(dir / "IT.BAK", false);
  EXPECT_EQ(planned.exit, 2);
  EXPECT_EQ(planned.plan["run_status"], 255);
  EXPECT_NE(planned.text.find("'IT.BAK' is immutable"), std::string::npos) << planned.text;
}

// /dev/shm is a tmpfs: the backup link and the rename fail there.
TEST(Plan, DatabaseOnAnotherFilesystem) {
  ScratchDirectory dir;
  std::string why;
  std::unique_ptr<ScratchDirectory> elsewhere = testing::scratch_on_another_filesystem(dir, why);
  if (!elsewhere) GTEST_SKIP() << why;
  const fs::path& other = elsewhere->path();
  const FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530)});
  const FileBytes database = testing::orbit_database({Orbit("AO-7", "7530")});
  dir.write("satel.dat", satellites);
  dir.write("IT.BAK", {'o', 'l', 'd'});
  testing::write_file(other / "it.orb", database);
  const std::string database_path = (other / "it.orb").string();
  PlanRun planned = plan_in(dir.path(), "satel.dat", database_path);
  EXPECT_EQ(planned.exit, 2);
  EXPECT_EQ(planned.plan["run_status"], 255);
  EXPECT_NE(planned.text.find("another filesystem"), std::string::npos) << planned.text;
  expect_agreement(dir.path(), "satel.dat", database_path, satellites, database);
}

}  // namespace
}  // namespace kepsync
