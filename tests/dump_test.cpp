// kepsync-dump: what it prints of each kind of file, its partial-record
// notes, and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "dump/diff.h"
#include "dump/dump.h"
#include "dump/json_output.h"
#include "dump/plan.h"
#include "dump/shortest_number.h"
#include "orbit_db/apply_satellite.h"
#include "platform/bit_cast.h"
#include "tests/fixtures.h"
#include "tools/record_files.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using testing::Orbit;
using testing::Satellite;

// A field's line in a dump: its name in a column as wide as the longest name.
std::string field(const std::string& name, const std::string& value) {
  // Pads the name to the 37 characters of the longest one and adds a space, so "name" is followed
  // by 34 spaces. A name longer than that would wrap the unsigned subtraction and make the
  // std::string constructor throw.
  return "  " + name + std::string(std::string("right ascension of the ascending node").size() - name.size(), ' ') +
         " " + value + "\n";
}

// Expected texts get their digits from the same function as the dump, so these cases check where a
// number stands and in which unit, not how its digits are chosen.
std::string shortest(double value) { return dump::shortest_text(value); }

// One file with the options to dump it under and the texts expected. "what" also becomes the name
// of the test, so it has to be unique and made of letters, digits and underscores.
struct DumpCase {
  const char* what;
  FileBytes file;
  dump::Options options;
  bool readable;
  std::vector<std::string> printed;  // each somewhere in the output
  std::string message;               // on standard error, when not readable
};

// gtest finds this by the type's namespace when it prints a parameter. Without it, a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.what; }

dump::Options with(dump::Kind kind, bool raw = false, bool brief = false) {
  dump::Options options;
  options.kind = kind;
  options.raw = raw;
  options.brief = brief;
  return options;
}

// Two records of 138 bytes, 276 in all. The fields not set here keep the fixture's own values, and
// the cases rely on some of them, such as the inclination 98.6543 and the bytes bc bd at 28-29.
const FileBytes satellites =
    testing::satellite_file({Satellite("AO-7", 7530).epoch(96, 100.25), Satellite("UO-11", 14781).used_mark(-1)});
// An occupied record, a free one, and one whose name holds a control character and whose catalog
// text begins with a space. With the header of 323 bytes and three records of 159 the file ends at
// byte 800, where the cases with a tail begin theirs.
const FileBytes database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("CR\r", " 42")});

// The tails stand on both sides of the length at which one counts as a record: 133 bytes count and
// 132 do not in a satellite file, 151 count and 150 do not in a database. For 133 bytes after two
// records, the third spans bytes 276-413 and its last five, 133-137, come from the record before.
// A database of 800 bytes with 150 more reports the trailing bytes 800-949.
std::vector<DumpCase> cases() {
  using dump::Kind;
  return {
      {"satellite_file_with_its_fields_in_units",
       satellites,
       {},
       true,
       {"satellite file", "record 0, bytes 0-137\n", field("name", "\"AO-7\""), field("epoch year", "1996 (stored 96)"),
        field("epoch day", "100.25000000 = day number " + dump::day_number_text(epoch_day_number(96, 100.25))),
        field("inclination", "98.6543 degrees = " + shortest(degrees_to_radians(98.6543)) + " radians"),
        field("revolution number", "2018915346 (bytes 12 34 56 78)"), field("catalog number", "7530"),
        field("used mark", "-1 (used)"), "\n2 records\n"},
       ""},
      {"orbit_database_with_occupied_and_free_records",
       database,
       {},
       true,
       {"orbit database, signature \"0.85b\"", "record 0, bytes 323-481: occupied by \"AO-7\", catalog number 7530\n",
        "record 1, bytes 482-640: free\n", field("catalog text", "\" 42\""), field("name", "\"CR\\x0d\""),
        "\n3 records\n"},
       ""},
      {"sat_forces_a_database_to_be_read_as_satellites",
       database,
       with(Kind::satellites),
       true,
       {"satellite file", "  name                                  \"0.85b"},
       ""},
      {"orb_refuses_a_file_without_the_signature",
       satellites,
       with(Kind::orbits),
       false,
       {},
       "is not an orbit database: it does not begin with \"0.85b\""},
      {"a_header_cut_short_is_malformed",
       testing::resized(testing::orbit_database({}), 105),
       {},
       false,
       {},
       "is not a whole orbit database: its header ends after 105 of 323 bytes"},
      {"a_long_satellite_tail_counts_as_a_record_with_the_bytes_before",
       testing::resized(satellites, 2 * satel_record_size + 133),
       {},
       true,
       {"record 2, bytes 276-413, partial: 133 of 138 bytes; kepsync takes it as a record, bytes 133-137 "
        "from the record before\n",
        "\n3 records\n"},
       ""},
      {"a_short_satellite_tail_is_dropped",
       testing::resized(satellites, 2 * satel_record_size + 132),
       {},
       true,
       {"trailing bytes 276-407: not a record; kepsync drops them\n", "\n2 records\n"},
       ""},
      {"a_long_database_tail_counts_as_a_record",
       testing::resized(database, database.size() + 151),
       with(Kind::detect, false, true),
       true,
       {"partial: 151 of 159 bytes", "4 records\n"},
       ""},
      {"a_short_database_tail_is_dropped",
       testing::resized(database, database.size() + 150),
       {},
       true,
       {"trailing bytes 800-949: not a record", "\n3 records\n"},
       ""},
      {"raw_shows_every_request_in_hex",
       satellites,
       with(Kind::detect, true),
       true,
       {field("raw 0-17", "41 4f 2d 37 00 00").substr(0, 56), field("raw 28-29", "bc bd"),
        field("raw 132-137", "00 00 00 00 00 00")},
       ""},
      {"brief_gives_one_line_per_record",
       database,
       with(Kind::detect, false, true),
       true,
       {"\n0     \"AO-7\"                 cat \"7530\"    occupied ",
        "\n1     \"\"                     cat \"\"        free "},
       ""},
      {"an_empty_file_is_a_satellite_file_without_records", {}, {}, true, {"satellite file\n\n0 records\n"}, ""},
  };
}

// Carries the parameter and nothing else. Its tests run in the suite "Files/Dump", which gtest
// keeps apart from the plain TEST(Dump, ...) below.
class Dump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Dump, PrintsWhatKepsyncSees) {
  const DumpCase& c = GetParam();
  // dump_file takes a stream, so no file is needed. The "f" passed with it is only the name that
  // messages show.
  std::istringstream in(std::string(c.file.begin(), c.file.end()));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(dump::dump_file(in, "f", c.options, out, err), c.readable);
  // Each text is looked for on its own, so neither their order nor what stands between them is
  // checked. A text that depends on its place in a line carries its own line break.
  for (const std::string& text : c.printed)
    EXPECT_NE(out.str().find(text), std::string::npos) << text << "\n" << out.str();
  if (c.readable) {
    EXPECT_EQ(err.str(), "");
  } else {
    // The message has to follow the program's name and the quoted file name directly, so this also
    // pins the form of the beginning of the line.
    EXPECT_NE(err.str().find("kepsync-dump: 'f' " + c.message), std::string::npos) << err.str();
  }
}

// The second argument turns each case's "what" into its test name. gtest refuses names that repeat
// or hold other characters than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Dump, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.what); });

// Counting line breaks also shows that the brief form has no blank line, unlike the full form,
// which puts one after the title, and that the free record gets a line like the others.
TEST(Dump, BriefPrintsOneLinePerRecord) {
  std::istringstream in(std::string(database.begin(), database.end()));
  std::ostringstream out, err;
  ASSERT_TRUE(dump::dump_file(in, "f", with(dump::Kind::detect, false, true), out, err));
  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + 1);  // title, records, count
}

// The command line on real files: statuses 0, 1 and 2.
TEST(DumpCommand, StatusTellsWhetherEveryFileWasPrinted) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kepsync-dump-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::string good = (dir / "satel.dat").string();
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before run_dump opens it. Binary mode keeps Windows from changing bytes that look like line
  // ends.
  std::ofstream(good, std::ios::binary)
      .write(reinterpret_cast<const char*>(satellites.data()), static_cast<std::streamsize>(satellites.size()));
  std::string missing = (dir / "none").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  // A file that cannot be opened does not stop the ones after it: with the missing name first, the
  // good file is still printed and the status is 1. Status 2 is for a command line that cannot be
  // followed, including an empty one, whose usage text goes to standard error and not to the
  // output as with --help.
  for (const Case& c :
       {Case{{"--help"}, 0, "Usage: kepsync-dump", ""}, Case{{good}, 0, "2 records", ""},
        Case{{missing, good}, 1, "2 records", "cannot open '" + missing + "': no such file"},
        Case{{dir.string()}, 1, "", "it is a directory"}, Case{{"--orb", good}, 1, "", "is not an orbit database"},
        Case{{"--frobnicate", good}, 2, "", "unknown option '--frobnicate'"}, Case{{}, 2, "", "Usage: kepsync-dump"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(dump::run_dump(c.arguments, out, err), c.status);
    EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    // The empty string is found in any text, so the search above proves nothing for it. An
    // expected error of "" is therefore compared as a whole.
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "");
    }
  }
  std::filesystem::remove_all(dir);
}

// The bundled example, and what a run of kepsync makes of it in memory.
struct Example {
  // Members are initialized in the order of their declaration and before the constructor's body,
  // so both files are loaded by the time the body hands them to the memory system.
  FileBytes satellites = read_example("satel.dat");
  FileBytes database = read_example("it.orb");
  FileBytes updated;

  // A file that cannot be opened gives empty bytes here and no error of its own. It shows up
  // later, in the run or in the tests that look at the records.
  static FileBytes read_example(const char* name) {
    std::ifstream in(std::filesystem::path(KEPSYNC_EXAMPLE_DIR) / name, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs kepsync on copies held in memory, so the example files on disk stay as they are. If the
  // run leaves no it.orb, "updated" is empty, and the tests that use it fail on its contents.
  Example() {
    platform::MemorySystem system;
    system.add_file("satel.dat", satellites);
    system.add_file("it.orb", database);
    EXPECT_EQ(testing::run_in_memory(system).status, 0);
    updated = system.file("it.orb").value_or(FileBytes{});
  }
};

// Built at the first call and shared from then on, so kepsync runs once however many tests use the
// result. Being local to the function, it does not depend on the order in which the file's global
// objects are initialized.
const Example& example() {
  static const Example shared;
  return shared;
}

std::string as_text(const FileBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Dumps bytes with the default options, so the kind of file is detected. Going through the text
// means that the callers' exact comparisons also cover the way numbers are written.
nlohmann::json dumped(const FileBytes& bytes) {
  std::istringstream in(as_text(bytes));
  std::ostringstream err;
  nlohmann::json document = dump::dump_json(in, "f", {}, err);
  EXPECT_FALSE(document.contains("error")) << err.str();
  // Read back from its text, as a script would.
  return nlohmann::json::parse(dump::json_text(document));
}

// AO-7 of examples/satellites.txt: each value under the element's name, in
// degrees in the satellite file and in radians in the database.
TEST(DumpElementNames, TheExamplesValuesAppearUnderTheirNames) {
  // "angle" chooses both the key's suffix and the conversion: "inclination" is looked up as
  // inclination_deg in the satellite file and as inclination_rad in the database. Other elements
  // have the same key and value in both.
  struct Value {
    const char* name;
    double value;
    bool angle;
  };
  const Value values[] = {{"inclination", 101.9917, true},    {"right_ascension_of_the_ascending_node", 318.4162, true},
                          {"eccentricity", 0.0012195, false}, {"argument_of_perigee", 172.8890, true},
                          {"mean_anomaly", 187.2318, true},   {"mean_motion_rev_per_day", 12.53694862, false}};
  nlohmann::json satellite_file = dumped(example().satellites);
  nlohmann::json orbits = dumped(example().updated);
  ASSERT_EQ(satellite_file["records"][0]["name"], "AO-7");
  ASSERT_EQ(orbits["records"][0]["name"], "AO-7");
  const nlohmann::json& sat = satellite_file["records"][0]["fields"];
  const nlohmann::json& orb = orbits["records"][0]["fields"];
  for (const Value& v : values) {
    const std::string name = v.name;
    // Compared for equality and not within a tolerance: the JSON digits have to read back to the
    // very double that the file holds. The expected radians come from degrees_to_radians, so they
    // are rounded in one way only.
    EXPECT_EQ(sat[v.angle ? name + "_deg" : name].get<double>(), v.value) << v.name;
    EXPECT_EQ(orb[v.angle ? name + "_rad" : name].get<double>(), v.angle ? degrees_to_radians(v.value) : v.value)
        << v.name;
  }
  // The satellite file's value reads back as this double. The database holds a float, and the next
  // check expects the same short digits from it, not the longer ones of the float widened to a
  // double.
  EXPECT_EQ(sat["decay_rev_per_day2"].get<double>(), -3.7e-07);
  // The float's own digits, which read back to the same float.
  EXPECT_EQ(orb["decay_rev_per_day2"].get<double>(), -3.7e-07);
  EXPECT_EQ(static_cast<float>(orb["decay_rev_per_day2"].get<double>()), -3.7e-07f);
  EXPECT_EQ(sat["revolution_number"], 33501);
  EXPECT_EQ(orb["revolution_number"], 33501);
  // The stored year counts from 1900, so 125 is 2025. The database has one day number in place of
  // year and day: year 125 with day 318.52931766 becomes about 60993.52931766.
  EXPECT_EQ(sat["epoch_year"], 125);
  EXPECT_EQ(sat["epoch_day"].get<double>(), 318.52931766);
  EXPECT_EQ(orb["epoch_day_number"].get<double>(), epoch_day_number(125, 318.52931766));
  EXPECT_EQ(satellite_file["records"][4]["fields"]["drag"].get<double>(), 0.000045);  // SO-50
  EXPECT_EQ(orbits["records"][0]["state"], "occupied");
  // A number, although the database stores the catalog number as text.
  EXPECT_EQ(orbits["records"][0]["catalog"], 7530);

  std::istringstream in(as_text(example().satellites));
  std::ostringstream out, err;
  ASSERT_TRUE(dump::dump_file(in, "satel.dat", {}, out, err));
  // The text form gives an angle in both units on one line, while the JSON of a satellite file has
  // it under its _deg key.
  EXPECT_NE(out.str().find(field("right ascension of the ascending node",
                                 "318.4162 degrees = " + shortest(degrees_to_radians(318.4162)) + " radians")),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(field("mean motion", "12.53694862 revolutions a day")), std::string::npos);
}

// Numbers read back to the same bits; NaN and infinities as strings; names
// with bytes outside printable ASCII escaped.
TEST(DumpJson, ValuesReadBackExactly) {
  // One third has no finite binary or decimal form, so it reads back equal only if enough digits
  // were written.
  const double third = 1.0 / 3.0;
  const SatelRecord first = Satellite("A\x01\\", 1)
                                .f64(satel::inclination, third)
                                .f64(satel::ascending_node, std::nan(""))
                                .f64(satel::eccentricity, -0.0);
  // JSON has no notation for infinities or NaN. The checks below expect the strings "inf", "-inf"
  // and "nan" in place of numbers.
  const SatelRecord second = Satellite("B", -2).f64(satel::inclination, INFINITY).f64(satel::ascending_node, -INFINITY);
  FileBytes file = testing::satellite_file({first, second});
  // 135 bytes after two whole records are enough for a third one, as 133 would be, so the document
  // has three records and only the last is marked partial.
  nlohmann::json document = dumped(testing::resized(file, file.size() + 135));
  EXPECT_EQ(document["kind"], "satellites");
  ASSERT_EQ(document["records"].size(), 3U);
  const nlohmann::json& a = document["records"][0];
  // The backslash of the name is escaped too, as \x5c. Otherwise a name that really contains the
  // four characters \x01 could not be told from one with the byte 1.
  EXPECT_EQ(a["name"], "A\\x01\\x5c");
  EXPECT_EQ(a["fields"]["inclination_deg"].get<double>(), third);
  EXPECT_EQ(a["fields"]["right_ascension_of_the_ascending_node_deg"], "nan");
  // Negative zero compares equal to zero, so a lost sign would pass a test for equality. The sign
  // bit shows it.
  EXPECT_TRUE(std::signbit(a["fields"]["eccentricity"].get<double>()));
  EXPECT_EQ(document["records"][1]["catalog"], -2);
  EXPECT_EQ(document["records"][1]["fields"]["inclination_deg"], "inf");
  EXPECT_EQ(document["records"][1]["fields"]["right_ascension_of_the_ascending_node_deg"], "-inf");
  EXPECT_FALSE(a["partial"].get<bool>());
  EXPECT_TRUE(document["records"][2]["partial"].get<bool>());
  EXPECT_EQ(a["fields"]["bytes_28_29"], "bc bd");
}

// Two databases and what their comparison has to report. "status" is the exit status that --diff
// would give, 0 for equal files and 1 for different ones; "changed" is a number of records, while
// "added" and "removed" list record indexes.
struct DiffCase {
  const char* what;
  FileBytes old_file;
  FileBytes new_file;
  int status;
  std::string summary;
  std::size_t changed;
  std::vector<std::size_t> added, removed;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.what; }

// The number of records in a summary is that of the longer file: four against three gives "4
// records", of which 1 changed, 2 unchanged and 1 removed. The last case compares the example with
// what kepsync made of it, so it also runs kepsync through example().
std::vector<DiffCase> diff_cases() {
  const FileBytes base = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("MIR", "16609")});
  const FileBytes one =
      testing::orbit_database({Orbit("AO-7", "7530").f64(orb::epoch, 60000.5), Orbit("", ""), Orbit("MIR", "16609")});
  const FileBytes many = testing::orbit_database(
      {Orbit("AO-7", "7530").f64(orb::epoch, 60000.5), Orbit("UO-11", "14781"), Orbit("MIR", "16610")});
  const FileBytes longer = testing::joined(base, testing::record_bytes(Orbit("NEW", "1")));
  FileBytes header = base;
  // Flips one bit in the header behind the five bytes of the signature, so the file still counts
  // as a database. No record differs, yet the files are not the same: the status is 1 with 0
  // records changed.
  header[10] ^= 1;
  return {
      {"no_change", base, base, 0, "3 records: 0 changed, 3 unchanged\n", 0, {}, {}},
      {"one_change", base, one, 1, "3 records: 1 changed, 2 unchanged\n", 1, {}, {}},
      {"many_changes", base, many, 1, "3 records: 3 changed, 0 unchanged\n", 3, {}, {}},
      {"a_record_added", base, longer, 1, "4 records: 0 changed, 3 unchanged, 1 added\n", 0, {3}, {}},
      {"a_record_removed", longer, one, 1, "4 records: 1 changed, 2 unchanged, 1 removed\n", 1, {}, {3}},
      {"only_the_header", base, header, 1, "3 records: 0 changed, 3 unchanged\n", 0, {}, {}},
      {"the_example_before_and_after",
       example().database,
       example().updated,
       1,
       "14 records: 11 changed, 3 unchanged\n",
       11,
       {},
       {}},
  };
}

// Carries the parameter only. Its suite is "Pairs/Diff", apart from the plain TEST(Diff, ...)
// further down.
class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, ComparesRecordByRecord) {
  const DiffCase& c = GetParam();
  std::string error;
  std::optional<dump::DiffResult> result = dump::diff_databases("old", c.old_file, "new", c.new_file, error);
  ASSERT_TRUE(result.has_value()) << error;
  EXPECT_EQ(result->same, c.status == 0);
  // The summary has to be the last line of the text, with nothing after it.
  EXPECT_TRUE(result->text.ends_with(c.summary)) << result->text;
  // Written out and parsed again, so the checks see what a reader of the output would get.
  nlohmann::json json = nlohmann::json::parse(result->json.dump());
  EXPECT_EQ(json["same"].get<bool>(), c.status == 0);
  EXPECT_EQ(json["changed"].size(), c.changed);
  EXPECT_EQ(json["added"].get<std::vector<std::size_t>>(), c.added);
  EXPECT_EQ(json["removed"].get<std::vector<std::size_t>>(), c.removed);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Diff, ::testing::ValuesIn(diff_cases()),
                         [](const auto& test) { return std::string(test.param.what); });

// Each changed field as it was and as it is, under its name.
TEST(Diff, ShowsEachChangedFieldBeforeAndAfter) {
  std::string error;
  std::optional<dump::DiffResult> result =
      dump::diff_databases("IT.BAK", example().database, "it.orb", example().updated, error);
  ASSERT_TRUE(result.has_value());
  // Record 5 begins at 323 + 5 * 159 = 1118 and its 159 bytes end at 1276. The state before is
  // added in brackets because the record went from free to occupied.
  EXPECT_NE(result->text.find("record 5, bytes 1118-1276: occupied by \"UO-11\", catalog number 14781  (was free)\n"),
            std::string::npos)
      << result->text;
  // "changed" lists only the records that differ, so a position in it is not a record index: the
  // entry at position 2 is record 4.
  const nlohmann::json& iss = result->json["changed"][2];
  EXPECT_EQ(iss["index"], 4);
  EXPECT_EQ(iss["name"], nlohmann::json({"ISS", "ISS"}));
  EXPECT_EQ(iss["catalog"], nlohmann::json({25544, 25544}));
  // A changed field is a pair, the value before at 0 and the value after at 1. Fields that stayed
  // the same are left out, as the missing "name" below shows.
  EXPECT_EQ(iss["fields"]["epoch_day_number"][1].get<double>(), epoch_day_number(125, 319.58264375));
  EXPECT_EQ(iss["fields"]["inclination_rad"][1].get<double>(), degrees_to_radians(51.6396));
  EXPECT_FALSE(iss["fields"].contains("name"));
  // A record that passed from one satellite to another: both names and both catalog numbers
  // appear, with 0 as the number before.
  const nlohmann::json& filled = result->json["changed"][4];
  EXPECT_EQ(filled["name"], nlohmann::json({"OSCAR-OLD", "AO-27"}));
  EXPECT_EQ(filled["catalog"], nlohmann::json({0, 22825}));
}

// The command line: files, standard input, the diff's statuses, --version.
TEST(DumpCommand, DiffStatusesStandardInputAndVersion) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kepsync-dump-diff-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  // Writes a file into the test's directory and returns its full path, which the cases use as an
  // argument.
  auto write = [&](const char* name, const FileBytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  std::string before = write("IT.BAK", example().database);
  std::string after = write("it.orb", example().updated);
  std::string satellite_path = write("satel.dat", example().satellites);
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  // With --diff, status 1 means only that the files differ; a file that cannot be read, one that
  // is no database and a wrong number of files all give 2. The argument "-" stands for the stream
  // handed to run_dump, here filled from the case's "input".
  for (const Case& c :
       {Case{{"--diff", before, before}, "", 0, "14 records: 0 changed, 14 unchanged\n", ""},
        Case{{"--diff", before, after}, "", 1, "14 records: 11 changed, 3 unchanged\n", ""},
        Case{{"--diff", "--json", before, "-"}, as_text(example().updated), 1, "\"same\": false", ""},
        Case{{"--diff", before, satellite_path}, "", 2, "", "is not an orbit database"},
        Case{{"--diff", before, (dir / "none").string()}, "", 2, "", "no such file"},
        Case{{"--diff", before}, "", 2, "", "--diff takes two files"},
        Case{{"--brief", "-"}, as_text(example().satellites), 0, "\n11    \"CAS-4A\"", ""},
        Case{{"--json", "-"}, as_text(example().satellites), 0, "\"kind\": \"satellites\"", ""},
        Case{{"--version"}, "", 0, "kepsync-dump 1.0\n", ""}, Case{{"--help"}, "", 0, "  --plan ", ""}}) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(dump::run_dump(c.arguments, out, err, &in), c.status) << c.arguments[0] << err.str();
    EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "");
    }
  }
  std::filesystem::remove_all(dir);
}

// A scratch directory of its own for the command-line cases below.
struct Directory {
  std::filesystem::path path;
  // The name depends only on "what" and gtest's seed, so it can come up again, as "plan" does
  // several times in one test. Removing the directory first makes sure that files left from an
  // earlier use, such as a work file, cannot change a result.
  explicit Directory(const std::string& what)
      : path(std::filesystem::temp_directory_path() /
             ("kepsync-dump-" + what + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  // The form with an error code does not throw. An exception leaving a destructor would end the
  // whole test program.
  ~Directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string write(const std::string& name, const FileBytes& bytes) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (path / name).string();
  }
};

struct Command {
  int status = 0;
  std::string out;
  std::string err;
};

// The whole command, with the current directory set to dir, as a plan needs.
Command command(const std::vector<std::string>& arguments, const std::filesystem::path& dir = {}) {
  // The current directory belongs to the whole process, so it is put back right after the run.
  // With an empty dir it stays as it was, and the arguments then have to be full paths.
  std::filesystem::path previous = std::filesystem::current_path();
  if (!dir.empty()) std::filesystem::current_path(dir);
  std::ostringstream out, err;
  Command result;
  result.status = dump::run_dump(arguments, out, err);
  std::filesystem::current_path(previous);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The keys that kepsync-dump(1) lists for each mode ("dump", "diff",
// "plan"), each with the types it may hold.
using KeyTypes = std::map<std::string, std::set<std::string>>;

// Reads the roff source of the page. An entry takes three lines, .TP, then .B with the key, then a
// description that begins with the types. Keys are collected only under the three headings named
// below.
std::map<std::string, KeyTypes> man_page_keys() {
  std::ifstream page(std::filesystem::path(KEPSYNC_SOURCE_DIR) / "man" / "kepsync-dump.1");
  std::map<std::string, KeyTypes> modes;
  std::string mode;
  std::vector<std::string> lines;
  for (std::string line; std::getline(page, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(".SS ") || line.starts_with(".SH ")) {
      // Any other section or subsection heading sets the mode to empty, so entries after it, such
      // as those of the options, are not taken for keys.
      mode = line == ".SS \"JSON keys of the dump\""     ? "dump"
             : line == ".SS \"JSON keys of \\-\\-diff\"" ? "diff"
             : line == ".SS \"JSON keys of \\-\\-plan\"" ? "plan"
                                                         : "";
    }
    if (mode.empty() || line != ".TP" || i + 2 >= lines.size() || !lines[i + 1].starts_with(".B ")) continue;
    const std::string key = lines[i + 1].substr(3);
    const std::string& description = lines[i + 2];
    // The types end at the first comma, colon or full stop. A description without one of these is
    // taken whole, since substr accepts npos as a length.
    std::string types = description.substr(0, description.find_first_of(",:."));
    std::set<std::string>& known = modes[mode][key];
    // Splits the types at " or ". For "integer or null" the separator is found at 7, "integer" is
    // stored, the search goes on at 7 + 4 = 11, and "null" is stored as the last one.
    for (std::size_t at = 0;;) {
      std::size_t next = types.find(" or ", at);
      known.insert(types.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) break;
      at = next + 4;
    }
  }
  return modes;
}

// "integer" and "number" are told apart by how the value was written: 7530 parses as an integer
// and 60000.0 as a floating-point number. A whole-valued float printed without its ".0" would
// therefore be reported here as the wrong type.
std::string json_type(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "number";
  if (value.is_string()) return "string";
  return value.is_array() ? "array" : "object";
}

// Every key path of a document, "records[].fields.name" and so on, with the
// types found under it.
void collect(const nlohmann::json& value, const std::string& path, KeyTypes& found) {
  // The items of an array of objects are listed by their keys alone.
  if (!path.empty() && !(path.ends_with("[]") && value.is_object())) {
    // Types add up over all documents of a mode, so a key that is null in one record and an
    // integer in another ends with both.
    found[path].insert(json_type(value));
    // NaN and the infinities are numbers written as strings.
    if (value == "nan" || value == "inf" || value == "-inf") found[path].insert("number");
  }
  if (value.is_object()) {
    // An object's key is joined with a dot and an array's items add "[]". In {"records": [{"name":
    // "AO-7"}]} this finds "records" as an array and "records[].name" as a string, with no entry
    // for "records[]" itself.
    for (const auto& [key, item] : value.items()) collect(item, path.empty() ? key : path + "." + key, found);
  } else if (value.is_array()) {
    for (const nlohmann::json& item : value) collect(item, path + "[]", found);
  }
}

// The documents of each mode: every kind of file, a failed one, a diff with
// every kind of change, plans with every kind of entry.
TEST(DumpJson, EveryKeyIsTheManPagesAndTheManPageListsEveryKey) {
  const std::map<std::string, KeyTypes> listed = man_page_keys();
  // The comparisons at the end go through the listed modes. If the page's headings no longer
  // matched, there would be nothing to go through and the test would pass without checking
  // anything.
  ASSERT_EQ(listed.size(), 3U) << "no JSON key list of each mode in kepsync-dump(1)";
  Directory dir("keys");
  // Two whole records and five bytes, too few to count as a third, so that the keys for dropped
  // trailing bytes appear in a document.
  const std::string satellite_file = dir.write("satel.dat", testing::resized(example().satellites, 2 * 138 + 5));
  const std::string database_file = dir.write("it.orb", example().database);
  const std::string updated = dir.write("new.orb", example().updated);
  // One record more than the example. Compared in both directions, it gives a document with a
  // removed record and one with an added record.
  const std::string longer =
      dir.write("longer.orb", testing::joined(example().database, testing::record_bytes(Orbit("X", "1"))));
  const std::string none = (dir.path / "none").string();

  std::map<std::string, std::vector<std::vector<std::string>>> runs = {
      {"dump", {{"--json", satellite_file}, {"--json", database_file, none}}},
      {"diff",
       {{"--diff", "--json", database_file, updated},
        {"--diff", "--json", longer, database_file},
        {"--diff", "--json", database_file, longer},
        {"--diff", "--json", database_file, none}}},
  };
  std::map<std::string, KeyTypes> found;
  for (const auto& [mode, argument_lists] : runs) {
    for (const std::vector<std::string>& arguments : argument_lists) {
      Command run = command(arguments);
      // Several files give an array of their documents.
      nlohmann::json documents = nlohmann::json::parse(run.out);
      // A single document is wrapped in an array, so that one loop serves both forms.
      if (!documents.is_array()) documents = nlohmann::json::array({documents});
      for (const nlohmann::json& document : documents) collect(document, "", found[mode]);
    }
  }
  // Plans: the example; a leftover work file; an older epoch and a cut
  // database; no database at all.
  struct PlanCase {
    // The files put into the directory before a plan is made. An empty database means that no
    // it.orb is written at all; work_file adds an IT.$$$ as an earlier run might leave it.
    FileBytes satellites;
    FileBytes database;
    bool work_file;
  };
  const PlanCase plans[] = {
      {example().satellites, example().database, true},
      {testing::satellite_file({Satellite("ISS", 25544).epoch(125, 100.0)}),
       testing::resized(testing::orbit_database({Orbit("ISS", "25544").f64(orb::epoch, 70000.0)}), 323 + 159 + 7),
       false},
      {example().satellites, {}, false},
  };
  // Each directory is removed at the end of its turn, before the next one with the same name is
  // made, so no case sees the files of another.
  for (const PlanCase& c : plans) {
    Directory here("plan");
    here.write("satel.dat", c.satellites);
    if (!c.database.empty()) here.write("it.orb", c.database);
    if (c.work_file) here.write("IT.$$$", {'x'});
    Command run = command({"--plan", "--json", "satel.dat", "it.orb"}, here.path);
    collect(nlohmann::json::parse(run.out), "", found["plan"]);
  }
#ifndef _WIN32
  {
    // A FIFO as the satellite file is never read: a fact not checked.
    Directory here("plan");
    here.write("it.orb", example().database);
    ASSERT_EQ(::mkfifo((here.path / "satel.dat").c_str(), 0600), 0);
    Command run = command({"--plan", "--json", "satel.dat", "it.orb"}, here.path);
    collect(nlohmann::json::parse(run.out), "", found["plan"]);
  }
#endif
  // The document for a plan that could not be made comes from a function of its own. It is called
  // directly so that its keys are collected as well.
  collect(dump::plan_error_json("satel.dat", "it.orb", "no plan"), "", found["plan"]);

  // A changed field of the diff stands under its key of the orbit dump.
  KeyTypes& diff = found["diff"];
  // A diff names fields by the keys of the dump, and the page lists them once, under a star. So
  // "changed[].fields.inclination_rad" is checked against the dump's
  // "records[].fields.inclination_rad", and its types are then added to "changed[].fields.*".
  for (auto it = diff.begin(); it != diff.end();) {
    const std::string prefix = "changed[].fields.";
    std::string path = it->first;
    if (!path.starts_with(prefix) || path.size() == prefix.size()) {
      ++it;
      continue;
    }
    std::string key = path.substr(prefix.size());
    // The items of a before-and-after pair have a path ending in "[]". It is cut off for the
    // lookup in the dump's keys and put back behind the star.
    const bool items = key.ends_with("[]");
    if (items) key.resize(key.size() - 2);
    EXPECT_TRUE(listed.at("dump").contains("records[].fields." + key)) << path;
    // Inserting into a std::map leaves "it" valid, and a star sorts before letters and digits, so
    // the new entry lands behind the loop and is not visited. The types have to be copied before
    // the erase, which destroys the entry that they come from.
    diff[prefix + "*" + (items ? "[]" : "")].insert(it->second.begin(), it->second.end());
    it = diff.erase(it);
  }

  // Checked in both directions: each key and type found has to be on the page, and each key on the
  // page has to be found. A type that the page lists but no document showed is not reported.
  for (const auto& [mode, keys] : listed) {
    for (const auto& [key, types] : found[mode]) {
      // ASSERT and not EXPECT, as keys.at below would throw for a key that the page does not have.
      ASSERT_TRUE(keys.contains(key)) << mode << ": " << key << " is not in kepsync-dump(1)";
      for (const std::string& type : types) {
        // Where a number is NaN or infinite it is a string, and the string "nan" no number.
        if (type == "string" && types.contains("number") && !keys.at(key).contains("string")) continue;
        EXPECT_TRUE(keys.at(key).contains(type)) << mode << ": " << key << " holds a " << type;
      }
    }
    for (const auto& [key, types] : keys) {
#ifdef _WIN32
      // Only a FIFO, which Windows has not, makes a plan here with a fact
      // it cannot check.
      if (key == "file_system.unchecked[]") continue;
#endif
      EXPECT_TRUE(found[mode].contains(key)) << mode << ": " << key << " of kepsync-dump(1) is in no document";
    }
  }
}

// Names and paths of any bytes come out as valid UTF-8, escaped as the names
// in records are, in every mode; a failed document is still one object.
TEST(DumpJson, PathsThatAreNotUtf8AndFailedDocuments) {
  Directory dir("bytes");
#if !defined(_WIN32)
  // Windows names are UTF-16: its bytes are always a valid WTF-8 sequence.
  const std::string odd = "db\xff\\.orb";
  // The byte 0xff cannot occur in UTF-8, and the JSON library refuses to write a string that holds
  // it. As a value of its own the name has its backslash escaped too, so the original bytes can be
  // told from the text.
  const std::string escaped = "db\\xff\\x5c.orb";
  // In a sentence, a backslash stays as it is.
  const std::string in_sentence = "db\\xff\\.orb";
#else
  const std::string odd = "db.orb";
  const std::string escaped = "db.orb";
  const std::string in_sentence = "db.orb";
#endif
  dir.write(odd, example().database);
  dir.write("satel.dat", example().satellites);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string key;
    std::string value;
    std::string error;  // "" when the document has no error
    std::size_t keys;   // of a document with an error: the file's names and the error
  };
  // An error document holds only names and the error: "file" and "error" make 2 keys, "old", "new"
  // and "error" make 3. The "--" ends the options before the name. A plan for a missing database
  // ends with status 2 but is no error document, so its "error" is expected to be absent.
  for (const Case& c : {
           Case{{"--json", odd}, 0, "file", escaped, "", 0},
           Case{{"--json", "--", "no" + odd},
                1,
                "file",
                "no" + escaped,
                "cannot open 'no" + in_sentence + "': no such file",
                2},
           Case{{"--json", "--orb", "satel.dat"}, 1, "file", "satel.dat", "is not an orbit database", 2},
           Case{{"--diff", "--json", odd, odd}, 0, "old", escaped, "", 0},
           Case{{"--diff", "--json", odd, "satel.dat"}, 2, "old", escaped, "'satel.dat' is not an orbit database", 3},
           Case{{"--plan", "--json", "satel.dat", odd}, 0, "database", escaped, "", 0},
           Case{{"--plan", "--json", "satel.dat", "no" + odd}, 2, "database", "no" + escaped, "", 0},
       }) {
    Command run = command(c.arguments, dir.path);
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(run.status, c.status) << run.err;
    nlohmann::json document = nlohmann::json::parse(run.out);
    ASSERT_TRUE(document.is_object()) << run.out;
    EXPECT_EQ(document[c.key], c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(document.contains("error")) << run.out;
    } else {
      EXPECT_NE(document["error"].get<std::string>().find(c.error), std::string::npos) << run.out;
      EXPECT_EQ(document.size(), c.keys) << run.out;
    }
    // Such a plan carries what kepsync would say. "message" is the bare sentence and
    // "message_text" the same with the line breaks around it. plan_exit repeats the command's own
    // status 2, while run_status is 0.
    if (c.arguments[0] == "--plan" && c.status == 2) {
      EXPECT_EQ(document["message"], "'no" + in_sentence + "' file not found");
      EXPECT_EQ(document["message_text"], "\n'no" + in_sentence + "' file not found\n");
      EXPECT_EQ(document["plan_exit"], 2);
      EXPECT_EQ(document["run_status"], 0);
    }
  }
  // Several files: one document each, in order, the failed one included.
  Command run = command({"--json", "none", "satel.dat"}, dir.path);
  EXPECT_EQ(run.status, 1);
  nlohmann::json documents = nlohmann::json::parse(run.out);
  ASSERT_EQ(documents.size(), 2U);
  EXPECT_EQ(documents[0], nlohmann::json({{"file", "none"}, {"error", "cannot open 'none': no such file"}}));
  EXPECT_EQ(documents[1]["kind"], "satellites");
  EXPECT_EQ(run.err, "kepsync-dump: cannot open 'none': no such file\n");
}

// Numbers in their shortest digits: a float in its own, not in those of the
// double it widens to; a double where the JSON library's own digits are
// longer; a whole number as a floating-point one.
TEST(DumpJson, NumbersInTheirShortestDigits) {
  const double longer_in_the_library = 0.01681232583407259;
  FileBytes file =
      testing::orbit_database({Orbit("A", "1").f64(orb::inclination, longer_in_the_library).f64(orb::epoch, 60000.0)});
  // The decay is a four-byte float in the record, so its bits are written into the file's bytes
  // directly, lowest byte first. The first record begins right after the header, so no record
  // offset is added.
  const auto decay = kepsync::bit_cast<std::uint32_t>(-3.2e-07F);
  for (std::size_t i = 0; i < 4; ++i) {
    file[orb_header_size + orb::decay + i] = static_cast<std::uint8_t>(decay >> (8 * i));
  }
  std::istringstream in(as_text(file));
  std::ostringstream err;
  const std::string text = dump::json_text(dump::dump_json(in, "f", {}, err));
  // Looked for in the text, because a parsed number no longer shows how many digits it was written
  // with. The comma at the end of each pattern matters: without it, a longer run of digits
  // beginning the same way would be found too.
  for (const char* expected : {"\"decay_rev_per_day2\": -3.2e-07,", "\"inclination_rad\": 0.01681232583407259,",
                               "\"epoch_day_number\": 60000.0,", "\"drag\": 756.8466,"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(static_cast<float>(document["records"][0]["fields"]["decay_rev_per_day2"].get<double>()), -3.2e-07F);
  EXPECT_EQ(document["records"][0]["fields"]["inclination_rad"].get<double>(), longer_in_the_library);
}

// The text forms: the plural forms, the calendar year beside the stored one,
// day numbers to the digits the epoch holds, and every digit where two values
// differ beyond them.
TEST(DumpText, PluralsYearsAndDigits) {
  Directory dir("text");
  // The two epochs agree to eight decimals, and both show as 60993.52931766 there. They are still
  // different doubles, so the diff reports a change and has to print enough digits to show it.
  const FileBytes one = testing::orbit_database({Orbit("AO-7", "7530").f64(orb::epoch, 60993.529317659995)});
  const FileBytes near = testing::orbit_database({Orbit("AO-7", "7530").f64(orb::epoch, 60993.52931766)});
  const std::string a = dir.write("a.orb", one);
  const std::string b = dir.write("b.orb", near);
  const std::string sat = dir.write("s.dat", testing::satellite_file({Satellite("OLD", 5).epoch(50, 1.5)}));
  struct Case {
    std::vector<std::string> arguments;
    std::string printed;
  };
  // The stored year 50 is shown three ways: as 1950, as stored, and as the year 1993 that the day
  // number is counted from. The same brief line also has to carry the day number that
  // epoch_day_number gives for year 50 and day 1.5.
  for (const Case& c : {
           Case{{"--brief", a}, "occupied  epoch 60993.52931766 (2025, day 318.52931766)\n"},
           Case{{"--brief", a}, "\n1 record\n"},
           Case{{"--brief", sat},
                " epoch 1950 (stored 50), counted as 1993, day 1.50000000 = day number " +
                    dump::day_number_text(epoch_day_number(50, 1.5)) + "\n"},
           Case{{sat}, "  epoch year                            1950 (stored 50), counted as 1993\n"},
           Case{{"--diff", a, b}, "60993.529317659995 (2025, day 318.52931766)\n"},
           Case{{"--diff", a, b}, "-> 60993.52931766 (2025, day 318.52931766)\n"},
           Case{{"--diff", a, b}, "\n1 record: 1 changed, 0 unchanged\n"},
           Case{{"--help"}, "  --        end of the options"},
       }) {
    Command run = command(c.arguments);
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << c.printed << "\n" << run.out;
  }
  // The plan on the example names the satellite left out in the singular,
  // and each satellite's year beside the stored one.
  Directory here("plan-text");
  here.write("satel.dat", example().satellites);
  here.write("it.orb", example().database);
  Command plan = command({"--plan", "satel.dat", "it.orb"}, here.path);
  // The 4 refreshed and 7 filled records are the 11 that the diff of the example reports as
  // changed. The warnings keep their plural at 0, while the one satellite left out is singular.
  EXPECT_TRUE(plan.out.ends_with("\n4 records refreshed, 7 free records filled, 1 satellite not applied, 0 warnings\n"))
      << plan.out;
  EXPECT_NE(plan.out.find("-> 60993.52931766 (2025, day 318.52931766), the satellite's epoch year 2025 (stored 125)\n"),
            std::string::npos)
      << plan.out;
}

#if defined(__cpp_lib_to_chars)
// Where the standard library lacks the floating-point std::to_chars, numbers
// are written from printf's digits: they must come out as std::to_chars
// writes them, in both notations, at the edges of each range and on random
// bit patterns.
TEST(ShortestNumber, PrintfDigitsGiveWhatToCharsGives) {
  // Called without a precision, std::to_chars writes the fewest digits that read back to the same
  // value. The lambda is generic so that a float uses the float overload and is not widened first.
  // 64 characters are ample, as a double's shortest form takes at most 24.
  auto expected = [](auto value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  };
  // Chosen by hand: both zeros, the smallest and largest values, the special ones, and numbers
  // near the point where fixed and scientific notation change places, such as 0.001 against
  // 0.0001.
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.0,
                                 -2.5,
                                 0.1,
                                 1e22,
                                 1e23,
                                 123456789012345680000.0,
                                 1e-7,
                                 5e-324,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 60993.529317659995,
                                 318.52931766,
                                 1e16,
                                 123456.0,
                                 1234567.0,
                                 0.001,
                                 0.0001};
  std::vector<float> floats = {0.0F,   -0.0F,           1.0F,      0.1F,        3.4028235e38F,
                               1e-45F, 1.17549435e-38F, -3.2e-07F, 16777216.0F, std::numeric_limits<float>::infinity()};
  // The seed is fixed, so every run tests the same values and a failure can be repeated.
  std::mt19937_64 random(20270103);
  for (int i = 0; i < 20000; ++i) {
    // One draw gives up to three values: all 64 bits as a double, the low 32 as a float, and the
    // top 53, which a double holds exactly, scaled by a power of two from -110 to 9.
    const std::uint64_t bits = random();
    const double d = kepsync::bit_cast<double>(bits);
    // Random NaN patterns differ in sign and payload, which the text need not show in the same
    // way. The list above has one plain NaN for this case.
    if (!std::isnan(d)) doubles.push_back(d);
    const float f = kepsync::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isnan(f)) floats.push_back(f);
    // Values of everyday size, where fixed and scientific notation compete.
    doubles.push_back(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 120) - 110));
  }
  // A failure also prints the value in hexadecimal, which is exact and does not depend on the
  // decimal digits under test.
  for (double d : doubles) EXPECT_EQ(dump::shortest_text_by_printf(d), expected(d)) << std::hexfloat << d;
  for (float f : floats) EXPECT_EQ(dump::shortest_text_by_printf(f), expected(f)) << std::hexfloat << f;
}
#endif

}  // namespace
}  // namespace kepsync
