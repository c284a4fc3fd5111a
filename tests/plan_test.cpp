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

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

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
  // The map compares by name and content in one step, so a file that was added, removed or altered
  // makes two snapshots unequal.
  std::map<std::string, FileBytes> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    // The slash behind a directory's name keeps it apart from an empty file of the same name. A
    // file that cannot be read counts as empty.
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? FileBytes{} : testing::read_file(entry.path()).value_or(FileBytes{});
  }
  return files;
}

struct PlanRun {
  // What run_plan returned: 0 for a plan without remarks, 1 with warnings, 2 when the run would
  // fail. The exit status foretold for the program itself is plan["status"].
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
  run.exit = dump::exit_code(dump::run_plan(satellites, database, true, json_out, err));
  dump::run_plan(satellites, database, false, text_out, err);
  fs::current_path(previous);
  EXPECT_EQ(err.str(), "");
  run.plan = json::parse(json_out.str());
  run.text = text_out.str();
  return run;
}

std::optional<FileBytes> read(const fs::path& path) { return testing::read_file(path); }

FileBytes record_at(const FileBytes& database, std::size_t index) {
  // Record 1, for example, covers bytes 482 to 640, as 323 + 159 = 482. The caller must know that
  // the record lies wholly in the database, since nothing is checked here.
  auto begin = database.begin() + static_cast<std::ptrdiff_t>(orb_header_size + index * orb_record_size);
  return FileBytes(begin, begin + static_cast<std::ptrdiff_t>(orb_record_size));
}

std::string text_at(const FileBytes& record, std::size_t offset) {
  // The text is copied into a string of its own, so it may outlive the record it was taken from.
  return std::string(field_text(&record[offset], orb::text_size));
}

// The files a run starts from and the exit expected of its plan. The list in situations() fills
// the fields by position, so their order cannot change without changing every entry there.
struct Situation {
  const char* what;
  FileBytes satellites;
  // Without a value no database file is written, which is not the same as an empty one.
  std::optional<FileBytes> database;
  std::optional<FileBytes> backup;  // an IT.BAK of an earlier run
  bool backup_is_directory = false;
  std::optional<FileBytes> temporary;  // an IT.$$$ left behind
  std::string database_directory;      // "" the current one
  // Compared with PlanRun::exit, so a run that ends with status 255 still has a 2 here.
  int plan_exit = 0;
  // Stands last with a default, so just the entry that needs it has to name it.
  bool satellites_missing = false;
};

// GoogleTest finds this through the parameter's namespace and prints the short name instead of the
// bytes of the files.
void PrintTo(const Situation& s, std::ostream* os) { *os << s.what; }

// Satellite i gets catalog number 1000 + i and epoch day 100 + i. S-3 is thus 1003 on day 103, and
// even the 199th stays in the year with day 298.
FileBytes satellites_of(std::size_t n) {
  std::vector<SatelRecord> records;
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back(Satellite("S-" + std::to_string(i), static_cast<std::int32_t>(1000 + i))
                          .epoch(125, 100.0 + static_cast<double>(i)));
  }
  return testing::satellite_file(records);
}

// The example has to be in the directory that the build names, as the result is dereferenced
// without a test.
FileBytes example_file(const char* name) { return *testing::read_file(fs::path(KEPSYNC_EXAMPLE_DIR) / name); }

// A database of several of the run's blocks, with the records that the
// satellites go into lying across the blocks' edges (the blocks are of 256
// KiB: records 1646, 3295 and 4944 each begin in one block and end in the
// next), and a short last record that a satellite refreshes.
struct Files {
  FileBytes satellites;
  FileBytes database;
};
Files across_blocks() {
  std::vector<OrbRecord> records;
  for (int r = 0; r < 5000; ++r) {
    Orbit orbit("R-" + std::to_string(r), std::to_string(100000 + r));
    orbit.f64(orb::epoch, epoch_day_number(125, 150.0));
    records.push_back(orbit);
  }
  records[3295] = Orbit("OLD-FREE", "0");
  records[4944] = Orbit("R-4944", "104944").f64(orb::epoch, epoch_day_number(125, 300.0));
  records.push_back(Orbit("LAST", "105000"));
  FileBytes database = testing::orbit_database(records);
  database.resize(database.size() - 4);
  FileBytes satellites = testing::satellite_file({
      Satellite("A", 101646).epoch(125, 200.0),
      Satellite("FREE", 7).epoch(125, 201.0),
      Satellite("OLDER", 104944).epoch(125, 100.0),
      Satellite("A AGAIN", 101646).epoch(125, 210.0),
      Satellite("NOWHERE", 9).epoch(125, 202.0),
      Satellite("LAST", 105000).epoch(125, 203.0),
      Satellite("EDGE", 101647).epoch(125, 204.0),
  });
  return {satellites, database};
}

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
      {"a_database_across_block_edges", across_blocks().satellites, across_blocks().database, std::nullopt, false,
       FileBytes{'x'}, "", 1},
  };
}

// What the real run printed after the date and time line.
std::string after_date(const std::string& output) {
  // The date and time differ from run to run, so the text up to them is cut off before anything is
  // compared.
  std::string marked = testing::without_date_line(output);
  std::size_t at = marked.find("\n<date>\n");
  // The marker with its two line feeds is 8 characters long. Output without a date line is
  // returned whole.
  return at == std::string::npos ? marked : marked.substr(at + 8);
}

// The plan agrees with what the program then does to the files.
// The database's file is the one a symbolic link names, when it is one.
void expect_agreement(const fs::path& dir, const std::string& satellite_path, const std::string& database_path,
                      const FileBytes& satellites_bytes, const std::optional<FileBytes>& database_bytes,
                      const std::string& database_file = "", bool satellites_missing = false) {
  const std::string database_name = database_file.empty() ? database_path : database_file;
  const std::vector<std::string> names = {"IT.$$$", "IT.BAK", "IT.BK$", database_name};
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
  // A device or a FIFO is read by the run alone.
  if (satellites_missing || fs::is_regular_file(dir / satellite_path)) {
    EXPECT_EQ(read(dir / satellite_path), satellites_missing ? std::nullopt : std::optional(satellites_bytes));
  }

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
    // The path stays relative, as a user would type it, while the backup and work file are looked
    // for in the current directory.
    database_path = s.database_directory + "/it.orb";
  }
  if (!s.satellites_missing) dir.write("satel.dat", s.satellites);
  if (s.database) dir.write(database_path, *s.database);
  if (s.backup) dir.write("IT.BAK", *s.backup);
  if (s.backup_is_directory) {
    fs::create_directory(dir / "IT.BAK");
    // The file inside keeps the directory from being removed as an empty one.
    dir.write("IT.BAK/keep", {'k'});
  }
  if (s.temporary) dir.write("IT.$$$", *s.temporary);
  // This plan is made for its exit alone. expect_agreement makes its own again, which works
  // because a plan leaves the files as they are.
  PlanRun planned = plan_in(dir.path(), "satel.dat", database_path);
  EXPECT_EQ(planned.exit, s.plan_exit) << planned.text;
  expect_agreement(dir.path(), "satel.dat", database_path, s.satellites, s.database, "", s.satellites_missing);
}

// The names serve as test names too, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Situations, PlanAgainstRun, ::testing::ValuesIn(situations()),
                         [](const auto& test) { return std::string(test.param.what); });

// What the plan says in each situation, beyond agreeing with the run.
TEST(Plan, NamesWhatIsLeftOutAndWhy) {
  ScratchDirectory dir;
  dir.write("satel.dat", example_file("satel.dat"));
  dir.write("it.orb", example_file("it.orb"));
  json plan = plan_in(dir.path(), "satel.dat", "it.orb").plan;
  // The size is asserted first because the next lines use element 0.
  ASSERT_EQ(plan["not_applied"].size(), 1U);
  EXPECT_EQ(plan["not_applied"][0]["name"], "CAS-4A");
  EXPECT_EQ(plan["not_applied"][0]["why"], "no_record");
  bool overwrites = false;
  // A free record may still carry an old name, and the plan has to say which name is lost. One
  // entry among the filled ones is enough here.
  for (const json& fill : plan["filled"]) overwrites = overwrites || fill["overwrites"] == "OSCAR-OLD";
  EXPECT_TRUE(overwrites);
}

TEST(Plan, WarnsOfWhatTheRunDoesWithoutAWord) {
  struct Case {
    const char* what;
    FileBytes satellites;
    FileBytes database;
    // The kind must match exactly, while the text is a part of the warning's sentence.
    std::string kind;
    std::string text;
  };
  // The epoch of 70000 is later than that of the first case's satellite, which makes it go back.
  // The free record gives the satellites with number 5 a place.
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
    // Each case gets a directory of its own, so no file of one reaches the next.
    ScratchDirectory dir;
    dir.write("satel.dat", c.satellites);
    dir.write("it.orb", c.database);
    PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
    EXPECT_EQ(planned.exit, 1) << c.what;
    bool found = false;
    for (const json& w : planned.plan["warnings"]) {
      // Kind and text must be in the same warning; further warnings beside it do not matter.
      found = found || (w["kind"] == c.kind && w["text"].get<std::string>().find(c.text) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.what << "\n" << planned.text;
    EXPECT_NE(planned.text.find(c.text), std::string::npos) << planned.text;
  }
}

// The files given the wrong way round: a satellite file that begins with the
// orbit database's signature, whether the database lacks it, has it too or
// is missing. The plan says so first, in its one warning, shows no line for
// any satellite (the database's records read as satellites mean nothing)
// and exits 2, in text and JSON alike.
TEST(Plan, SwappedArgumentsAreSaidFirstAndAlone) {
  const FileBytes database = testing::orbit_database(
      {Orbit("AO-7", "7530").f64(orb::epoch, 60000.0), Orbit("MIR", "16609"), Orbit("", ""), Orbit("", "")});
  const FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530), Satellite("UO-11", 14781)});
  struct Case {
    const char* what;
    std::optional<FileBytes> second;  // what the second argument names
  };
  for (const Case& c : {Case{"a satellite file as the database", satellites}, Case{"two orbit databases", database},
                        Case{"no database", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("it.orb", database);
    if (c.second) dir.write("satel.dat", *c.second);
    PlanRun planned = plan_in(dir.path(), "it.orb", "satel.dat");

    const std::string warning =
        "'it.orb' begins with the orbit database's signature \"0.85b\": are the two arguments swapped?";
    EXPECT_EQ(planned.exit, 2);
    EXPECT_TRUE(planned.text.starts_with("kepsync it.orb satel.dat, run here now, would:\n\nwarning: " + warning +
                                         "\n\nend with exit status "))
        << planned.text;
    for (const char* line : {"\nrefresh record", "\nfill free record", "\nnot apply satellite"}) {
      EXPECT_EQ(planned.text.find(line), std::string::npos) << line << "\n" << planned.text;
    }
    const json& plan = planned.plan;
    ASSERT_EQ(plan["warnings"].size(), 1U);
    EXPECT_EQ(plan["warnings"][0]["kind"], "satellites_are_a_database");
    EXPECT_EQ(plan["warnings"][0]["text"], warning);
    EXPECT_TRUE(plan["refreshed"].empty() && plan["filled"].empty() && plan["not_applied"].empty()) << plan.dump(2);
    EXPECT_EQ(plan["plan_exit"], 2);
  }
}

// A directory that may not be written to: the plan still works and writes
// nothing; as root, where the permissions do not hold, the run agrees all the same.
TEST(Plan, ChangesNothingInAReadOnlyDirectory) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  dir.write("it.orb", example_file("it.orb"));
  // The permissions are taken away after the files are written. The owner can still list the
  // directory and open its files, but cannot create, rename or delete there.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"));
  // Given back so that the scratch directory can be emptied at the end.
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
  // The link's target is relative and counts from the directory of the link, not from the current
  // one.
  fs::create_symlink("data/real.orb", dir / "it.orb");
  // The plan names the resolved file by its full path, so links in the path of the scratch
  // directory have to be resolved here as well.
  const std::string target = fs::canonical(dir / "data/real.orb").string();
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  EXPECT_EQ(planned.exit, 0) << planned.text;
  EXPECT_EQ(planned.plan["files"]["replaced"], json({target}));
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"), target);
  // A rename onto the link's own name would have put a plain file in its place, leaving the old
  // data under data/real.orb.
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

// Sets or clears attribute flags (FS_IMMUTABLE_FL, FS_APPEND_FL) of a file or
// directory; false where the filesystem or the user cannot.
bool set_flags(const fs::path& path, int flag, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// An IT.BAK that cannot be deleted (chattr +i): the plan reads the attribute
// and the run leaves the database as it is.
TEST(Plan, BackupThatCannotBeDeleted) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  dir.write("it.orb", example_file("it.orb"));
  dir.write("IT.BAK", {'o', 'l', 'd'});
  if (!set_flags(dir / "IT.BAK", FS_IMMUTABLE_FL, true))
    GTEST_SKIP() << "no immutable files here (needs root and ext4 or alike)";
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  expect_agreement(dir.path(), "satel.dat", "it.orb", satellites, example_file("it.orb"));
  set_flags(dir / "IT.BAK", FS_IMMUTABLE_FL, false);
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

// Layouts where the file system decides the run's end: the plan reads what
// decides it, and ends as the run does.
TEST(Plan, FileSystemFactsDecideAsInTheRun) {
  struct Case {
    const char* what;
    int status;
    const char* message;  // the end of the run's message
    const char* checked;  // in the plan's text
    // Sets the layout up; false, with why, where it cannot be had here.
    std::function<bool(const ScratchDirectory&, std::string& why)> prepare;
    std::function<void(const ScratchDirectory&)> undo = [](const ScratchDirectory&) {};
    std::string database_path = "it.orb";
  };
  auto flag = [](const char* name, int which) {
    return [=](const ScratchDirectory& d, std::string& why) {
      if (std::string(name) == "IT.$$$") d.write(name, {'x'});
      why = "no attribute flags here (needs root and ext4 or alike)";
      return set_flags(d / name, which, true);
    };
  };
  auto unflag = [](const char* name, int which) {
    return [=](const ScratchDirectory& d) { set_flags(d / name, which, false); };
  };
  const std::vector<Case> cases = {
      {"an immutable database", 255, "not replaced: the new data base is left in 'IT.$$$'\n",
       "'it.orb' is immutable or append-only", flag("it.orb", FS_IMMUTABLE_FL), unflag("it.orb", FS_IMMUTABLE_FL)},
      {"an append-only database", 255, "not replaced: the new data base is left in 'IT.$$$'\n",
       "'it.orb' is immutable or append-only", flag("it.orb", FS_APPEND_FL), unflag("it.orb", FS_APPEND_FL)},
      {"an append-only current directory", 255, "not replaced: the new data base is left in 'IT.$$$'\n",
       "the current directory is append-only", flag(".", FS_APPEND_FL), unflag(".", FS_APPEND_FL)},
      {"an immutable leftover work file", 1, "'IT.$$$' cannot be created\n", "'IT.$$$' is immutable or append-only",
       flag("IT.$$$", FS_IMMUTABLE_FL), unflag("IT.$$$", FS_IMMUTABLE_FL)},
      {"the database on a bind mount of this filesystem", 255, "not replaced: the new data base is left in 'IT.$$$'\n",
       "the database's directory lies on another mount",
       [](const ScratchDirectory& d, std::string& why) {
         fs::create_directory(d / "data");
         fs::create_directory(d / "view");
         fs::rename(d / "it.orb", d / "data/it.orb");
         why = "no bind mount here (needs root)";
         return testing::bind_mount(d / "data", d / "view");
       },
       [](const ScratchDirectory& d) { testing::unmount(d / "view"); }, "view/it.orb"},
      {"/dev/zero as the satellite file", 1, "cannot handle more than 198 satellites\n",
       "'/dev/zero' delivers more than 198 satellites",
       [](const ScratchDirectory&, std::string& why) {
         why = "no /dev/zero";
         return fs::exists("/dev/zero");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const FileBytes satellites = example_file("satel.dat");
    dir.write("satel.dat", satellites);
    dir.write("it.orb", example_file("it.orb"));
    std::string why;
    if (!c.prepare(dir, why)) {
      c.undo(dir);
      std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
      continue;
    }
    const std::string satellite_path = std::string(c.what).starts_with("/dev/zero") ? "/dev/zero" : "satel.dat";
    PlanRun planned = plan_in(dir.path(), satellite_path, c.database_path);
    EXPECT_EQ(planned.exit, 2) << planned.text;
    EXPECT_EQ(planned.plan["run_status"], c.status) << planned.text;
    EXPECT_TRUE(planned.plan["message_text"].get<std::string>().ends_with(c.message)) << planned.text;
    EXPECT_NE(planned.text.find(std::string("checked: ") + c.checked), std::string::npos) << planned.text;
    expect_agreement(dir.path(), satellite_path, c.database_path, satellites, example_file("it.orb"));
    c.undo(dir);
  }
}

// A FIFO at IT.$$$: the run removes it and puts its own work file there,
// which then becomes the database.
TEST(Plan, AFifoAtTheWorkFilesName) {
  ScratchDirectory dir;
  dir.write("satel.dat", example_file("satel.dat"));
  dir.write("it.orb", example_file("it.orb"));
  ASSERT_EQ(::mkfifo((dir / "IT.$$$").c_str(), 0600), 0);
  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  EXPECT_EQ(planned.exit, 0) << planned.text;
  EXPECT_EQ(planned.plan["files"]["deleted"], json({"IT.$$$"}));
  EXPECT_NE(planned.text.find("checked: 'IT.$$$' is no regular file: the run removes it"), std::string::npos);
  testing::ProgramRun run = testing::run_program(dir.path(), {"satel.dat", "it.orb"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "IT.$$$")));
  EXPECT_EQ(read(dir / "IT.BAK"), example_file("it.orb"));
}

// A FIFO, or a pipe on standard input, as the satellite file: reading it
// would take its data from the run, so the plan says it did not, and exits
// 1; the run, fed, refreshes the database.
TEST(Plan, AFifoOrAPipeAsTheSatelliteFileIsNotRead) {
  for (const std::string satellite_path : {"satel.fifo", "/dev/stdin"}) {
    SCOPED_TRACE(satellite_path);
    ScratchDirectory dir;
    const FileBytes satellites = example_file("satel.dat");
    dir.write("it.orb", example_file("it.orb"));
    int pipe_ends[2] = {-1, -1};
    int saved_input = -1;
    if (satellite_path == "/dev/stdin") {
      ASSERT_EQ(::pipe(pipe_ends), 0);
      saved_input = ::dup(STDIN_FILENO);
      ::dup2(pipe_ends[0], STDIN_FILENO);
      ::close(pipe_ends[0]);
    } else {
      ASSERT_EQ(::mkfifo((dir / satellite_path).c_str(), 0600), 0);
    }
    PlanRun planned = plan_in(dir.path(), satellite_path, "it.orb");
    EXPECT_EQ(planned.exit, 1) << planned.text;
    EXPECT_EQ(planned.plan["run_status"], 0) << planned.text;
    EXPECT_NE(
        planned.text.find("not checked: '" + satellite_path + "' is a FIFO or a pipe, which the plan does not read"),
        std::string::npos)
        << planned.text;
    EXPECT_EQ(planned.plan["files"]["created"], json({"IT.BAK"}));
    EXPECT_EQ(planned.plan["files"]["replaced"], json({"it.orb"}));

    // The run, fed by a writer of its own.
    std::thread writer([&] {
      int fd = satellite_path == "/dev/stdin" ? pipe_ends[1] : ::open((dir / satellite_path).c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t done = 0; done < satellites.size();) {
        ssize_t put = ::write(fd, satellites.data() + done, satellites.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
    if (satellite_path == "/dev/stdin") writer.join();
    testing::ProgramRun run = testing::run_program(dir.path(), {satellite_path, "it.orb"});
    if (writer.joinable()) writer.join();
    if (saved_input >= 0) {
      ::dup2(saved_input, STDIN_FILENO);
      ::close(saved_input);
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("AO-7"), std::string::npos) << run.output;
    EXPECT_EQ(read(dir / "IT.BAK"), example_file("it.orb"));
  }
}

// A database behind a symbolic link whose file's absolute name is longer
// than the system takes: the run cannot tell where to put the new database
// and leaves it in IT.$$$; so does the plan.
TEST(Plan, ALinkedDatabaseBeyondTheLongestPath) {
  ScratchDirectory dir;
  const FileBytes satellites = example_file("satel.dat");
  dir.write("satel.dat", satellites);
  // 24 directories of 200-byte names, one inside the other, reached by two
  // links of 12 each, each link shorter than the longest path.
  const std::string part(200, 'd');
  std::string half;
  for (int i = 0; i < 12; ++i) half += part + "/";
  int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int depth = 1; depth <= 24; ++depth) {
    ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0);
    int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    if (depth == 12) {
      ASSERT_EQ(::symlinkat((half + "real.orb").c_str(), at, "hop"), 0);
    }
  }
  const FileBytes database = example_file("it.orb");
  int file = ::openat(at, "real.orb", O_WRONLY | O_CREAT, 0644);
  ::close(at);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, database.data(), database.size()), static_cast<ssize_t>(database.size()));
  ::close(file);
  ASSERT_EQ(::symlink((half + "hop").c_str(), (dir / "it.orb").c_str()), 0);

  PlanRun planned = plan_in(dir.path(), "satel.dat", "it.orb");
  EXPECT_EQ(planned.exit, 2) << planned.text;
  EXPECT_EQ(planned.plan["run_status"], 255) << planned.text;
  EXPECT_NE(planned.text.find("checked: 'it.orb' is a symbolic link whose file's full name cannot be told"),
            std::string::npos)
      << planned.text;
  EXPECT_EQ(planned.plan["files"]["created"], json({"IT.$$$"}));
  testing::ProgramRun run = testing::run_program(dir.path(), {"satel.dat", "it.orb"});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(run.output.ends_with(planned.plan["message_text"].get<std::string>())) << run.output;
  EXPECT_TRUE(fs::exists(dir / "IT.$$$"));
  EXPECT_FALSE(fs::exists(dir / "IT.BAK"));
  // Deeper than the longest path: removed with the file tree's own walk.
  EXPECT_EQ(std::system(("rm -rf '" + (dir / part).string() + "'").c_str()), 0);
}

// Not root, the database another user's in a sticky directory: the run may
// neither replace it nor remove the backup's new name.
TEST(Plan, AnotherUsersDatabaseInAStickyDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  ScratchDirectory dir;
  dir.write("satel.dat", example_file("satel.dat"));
  dir.write("it.orb", example_file("it.orb"));
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(dir / "satel.dat", fs::perms::all);
  fs::permissions(dir / "it.orb", fs::perms::all);
  const std::pair<unsigned, unsigned> nobody = {65534, 65534};
  ASSERT_EQ(::chown((dir / "it.orb").c_str(), 65533, 65533), 0);
  testing::RunOptions as_nobody;
  as_nobody.user = nobody;
  as_nobody.program = KEPSYNC_DUMP_PROGRAM;
  testing::ProgramRun plan = testing::run_program(dir.path(), {"--plan", "satel.dat", "it.orb"}, as_nobody);
  EXPECT_EQ(plan.status, 2) << plan.output << plan.errors;
  EXPECT_NE(plan.output.find("checked: 'it.orb' belongs to another user in a sticky directory"), std::string::npos)
      << plan.output;
  EXPECT_NE(plan.output.find("end with exit status 255"), std::string::npos) << plan.output;
  EXPECT_NE(plan.output.find("create IT.$$$, IT.BK$\n"), std::string::npos) << plan.output;
  as_nobody.program.reset();
  testing::ProgramRun run = testing::run_program(dir.path(), {"satel.dat", "it.orb"}, as_nobody);
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(fs::exists(dir / "IT.BK$"));
  EXPECT_FALSE(fs::exists(dir / "IT.BAK"));
}

// Text and JSON as the plan gave them when it ran on in-memory copies of
// the files, for a database of several blocks with its changes across the
// blocks' edges: the free space on the disk is the only thing that moves.
// With KEPSYNC_KEEP_PLAN_INPUTS set to a directory, the inputs are copied
// there, for a plan of them by another build.
TEST(Plan, ADatabaseAcrossBlockEdgesAsItWasPlanned) {
  ScratchDirectory dir;
  const Files files = across_blocks();
  dir.write("satel.dat", files.satellites);
  dir.write("it.orb", files.database);
  if (const char* keep = std::getenv("KEPSYNC_KEEP_PLAN_INPUTS")) {
    fs::copy(dir / "satel.dat", fs::path(keep) / "satel.dat", fs::copy_options::overwrite_existing);
    fs::copy(dir / "it.orb", fs::path(keep) / "it.orb", fs::copy_options::overwrite_existing);
  }
  auto steady = [](const std::string& text) {
    static const std::regex free_space("[0-9]+ bytes free");
    return std::regex_replace(text, free_space, "N bytes free");
  };
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::ostringstream text, json_text, err;
  const int text_exit = dump::exit_code(dump::run_plan("satel.dat", "it.orb", false, text, err));
  const int json_exit = dump::exit_code(dump::run_plan("satel.dat", "it.orb", true, json_text, err));
  fs::current_path(previous);
  EXPECT_EQ(text_exit, 1);
  EXPECT_EQ(json_exit, 1);
  EXPECT_EQ(err.str(), "");
  const fs::path expected(KEPSYNC_EXPECTED_DIR);
  auto expected_text = [&](const char* name) {
    std::optional<FileBytes> bytes = testing::read_file(expected / name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  EXPECT_EQ(steady(text.str()), steady(expected_text("plan_across_blocks.txt")));
  EXPECT_EQ(steady(json_text.str()), steady(expected_text("plan_across_blocks.json")));
}

// A database without an end: the run reads its first block, finds no
// signature and stops, and so does the plan, with what it read of it.
TEST(Plan, AnEndlessDatabase) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  ScratchDirectory dir;
  dir.write("satel.dat", example_file("satel.dat"));
  PlanRun planned = plan_in(dir.path(), "satel.dat", "/dev/zero");
  EXPECT_EQ(planned.exit, 2) << planned.text;
  EXPECT_EQ(planned.plan["run_status"], 1);
  EXPECT_EQ(planned.plan["message"], "'/dev/zero' file is not a valuable IT.ORB data base");
  EXPECT_EQ(planned.plan["files"]["created"], json::array({"IT.$$$"}));
  testing::ProgramRun run = testing::run_program(dir.path(), {"satel.dat", "/dev/zero"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with(planned.plan["message_text"].get<std::string>())) << run.output;
}

// The plan's checks on the in-memory system, whose facts a test sets: what
// each fact makes of the run, and a fact the system cannot tell is a plan
// that exits 1.
TEST(Plan, ChecksTheFactsTheSystemTells) {
  struct Case {
    const char* what;
    std::function<void(platform::MemorySystem&)> prepare;
    int status;
    int exit;
    const char* line;  // in the plan's text
  };
  auto with = [](const char* path, const std::function<void(platform::FileSystemFacts&)>& change) {
    return [=](platform::MemorySystem& m) {
      platform::FileSystemFacts facts = m.file_system_facts(path);
      change(facts);
      m.set_facts(path, facts);
    };
  };
  const std::vector<Case> cases = {
      {"nothing in the way", [](platform::MemorySystem&) {}, 0, 0, "checked: the disk has room"},
      {"FAT", [](platform::MemorySystem& m) { m.set_hard_links(false); }, 0, 0,
       "checked: the filesystem keeps no hard links: the backup is made by copying"},
      {"an immutable database", with("it.orb", [](auto& f) { f.immutable = true; }), 255, 2,
       "checked: 'it.orb' is immutable or append-only (chattr)"},
      {"an append-only directory", with(".", [](auto& f) { f.append_only = true; }), 255, 2,
       "checked: the current directory is append-only"},
      {"a directory that cannot be written", with(".", [](auto& f) { f.writable = false; }), 1, 2,
       "checked: the current directory cannot be written to\nchecked: the disk"},
      {"flags not told", with("it.orb", [](auto& f) { f.immutable.reset(); }), 0, 1,
       "not checked: the attribute flags of 'it.orb'"},
      {"rights not told", with(".", [](auto& f) { f.writable.reset(); }), 0, 1,
       "not checked: whether the current directory can be written to"},
      {"locks not told", with(".", [](auto& f) { f.locked.reset(); }), 0, 1,
       "not checked: whether another run holds the lock on 'IT.$$$'"},
      {"a full disk", with(".", [](auto& f) { f.free_bytes = 100; }), 0, 1,
       "not checked: whether the disk has room for the new database: 100 bytes free"},
      {"a lock held", with(".", [](auto& f) { f.locked = true; }), 1, 2,
       "checked: another run holds the lock on 'IT.$$$' now"},
      {"a FIFO as the satellite file", with("satel.dat", [](auto& f) { f.target = platform::EntryKind::fifo; }), 0, 1,
       "not checked: 'satel.dat' is a FIFO or a pipe, which the plan does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemorySystem memory;
    memory.add_file("satel.dat", example_file("satel.dat"));
    memory.add_file("it.orb", example_file("it.orb"));
    c.prepare(memory);
    std::string trouble;
    std::optional<dump::Plan> plan =
        dump::make_plan(memory, dump::read_plan_input(memory, "satel.dat", "it.orb"), trouble);
    ASSERT_TRUE(plan.has_value()) << trouble;
    const std::string text = dump::plan_text(*plan);
    EXPECT_EQ(plan->status, c.status) << text;
    EXPECT_EQ(dump::exit_code(dump::plan_exit_status(*plan)), c.exit) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kepsync
