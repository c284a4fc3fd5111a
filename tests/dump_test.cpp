// kepsync-dump: what it prints of each kind of file, its partial-record
// notes, and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dump/dump.h"
#include "orbit_db/apply_satellite.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using testing::Orbit;
using testing::Satellite;

std::string shortest(double value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

struct DumpCase {
  const char* what;
  FileBytes file;
  dump::Options options;
  bool readable;
  std::vector<std::string> printed;  // each somewhere in the output
  std::string message;               // on standard error, when not readable
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.what; }

dump::Options with(dump::Kind kind, bool raw = false, bool brief = false) {
  dump::Options options;
  options.kind = kind;
  options.raw = raw;
  options.brief = brief;
  return options;
}

const FileBytes satellites =
    testing::satellite_file({Satellite("AO-7", 7530).epoch(96, 100.25), Satellite("UO-11", 14781).used_mark(-1)});
const FileBytes database = testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("CR\r", " 42")});

std::vector<DumpCase> cases() {
  using dump::Kind;
  return {
      {"satellite_file_with_its_fields_in_units",
       satellites,
       {},
       true,
       {"satellite file", "record 0, bytes 0-137\n", "  name               \"AO-7\"\n",
        "  epoch year         96 (1996)\n", "  epoch day          100.25000000\n",
        "  epoch day number   " + shortest(epoch_day_number(96, 100.25)) + "\n",
        "  bytes 36-43        98.6543 degrees = " + shortest(degrees_to_radians(98.6543)) + " radians\n",
        "  bytes 100-103      12 34 56 78 (int32 2018915346)\n", "  catalog number     7530\n",
        "  used mark          -1 (used)\n", "\n2 records\n"},
       ""},
      {"orbit_database_with_occupied_and_free_records",
       database,
       {},
       true,
       {"orbit database, signature \"0.85b\"", "record 0, bytes 323-481: occupied by \"AO-7\", catalog number 7530\n",
        "record 1, bytes 482-640: free\n", "  catalog text       \" 42\"\n", "  name               \"CR\\x0d\"\n",
        "\n3 records\n"},
       ""},
      {"sat_forces_a_database_to_be_read_as_satellites", database, with(Kind::satellites), true,
       {"satellite file", "name               \"0.85b"}, ""},
      {"orb_refuses_a_file_without_the_signature", satellites, with(Kind::orbits), false, {},
       "is not an orbit database: it does not begin with \"0.85b\""},
      {"a_header_cut_short_is_malformed", testing::resized(testing::orbit_database({}), 105), {}, false, {},
       "is not a whole orbit database: its header ends after 105 of 323 bytes"},
      {"a_long_satellite_tail_counts_as_a_record_with_the_bytes_before",
       testing::resized(satellites, 2 * satel_record_size + 133),
       {},
       true,
       {"record 2, bytes 276-413, partial: 133 of 138 bytes; kepsync takes it as a record, bytes 133-137 "
        "from the record before\n",
        "\n3 records\n"},
       ""},
      {"a_short_satellite_tail_is_dropped", testing::resized(satellites, 2 * satel_record_size + 132), {}, true,
       {"trailing bytes 276-407: not a record; kepsync drops them\n", "\n2 records\n"}, ""},
      {"a_long_database_tail_counts_as_a_record",
       testing::resized(database, database.size() + 151),
       with(Kind::detect, false, true),
       true,
       {"partial: 151 of 159 bytes", "4 records\n"},
       ""},
      {"a_short_database_tail_is_dropped", testing::resized(database, database.size() + 150), {}, true,
       {"trailing bytes 800-949: not a record", "\n3 records\n"}, ""},
      {"raw_shows_every_request_in_hex",
       satellites,
       with(Kind::detect, true),
       true,
       {"  raw 0-17           41 4f 2d 37 00 00", "  raw 28-29          bc bd\n",
        "  raw 132-137        00 00 00 00 00 00\n"},
       ""},
      {"brief_gives_one_line_per_record",
       database,
       with(Kind::detect, false, true),
       true,
       {"\n0     \"AO-7\"                 cat \"7530\"    occupied ", "\n1     \"\"                     cat \"\"        free "},
       ""},
      {"an_empty_file_is_a_satellite_file_without_records", {}, {}, true, {"satellite file\n\n0 records\n"}, ""},
  };
}

class Dump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(Dump, PrintsWhatKepsyncSees) {
  const DumpCase& c = GetParam();
  std::istringstream in(std::string(c.file.begin(), c.file.end()));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(dump::dump_file(in, "f", c.options, out, err), c.readable);
  for (const std::string& text : c.printed) EXPECT_NE(out.str().find(text), std::string::npos) << text << "\n" << out.str();
  if (c.readable) {
    EXPECT_EQ(err.str(), "");
  } else {
    EXPECT_NE(err.str().find("kepsync-dump: 'f' " + c.message), std::string::npos) << err.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Dump, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.what); });

TEST(Dump, BriefPrintsOneLinePerRecord) {
  std::istringstream in(std::string(database.begin(), database.end()));
  std::ostringstream out, err;
  ASSERT_TRUE(dump::dump_file(in, "f", with(dump::Kind::detect, false, true), out, err));
  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + 1);  // title, records, count
}

// The command line on real files: statuses 0, 1 and 2.
TEST(DumpCommand, StatusTellsWhetherEveryFileWasPrinted) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("kepsync-dump-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::string good = (dir / "satel.dat").string();
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(satellites.data()),
                                              static_cast<std::streamsize>(satellites.size()));
  std::string missing = (dir / "none").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  for (const Case& c : {Case{{"--help"}, 0, "Usage: kepsync-dump", ""},
                        Case{{good}, 0, "2 records", ""},
                        Case{{missing, good}, 1, "2 records", "cannot open '" + missing + "': no such file"},
                        Case{{dir.string()}, 1, "", "it is a directory"},
                        Case{{"--orb", good}, 1, "", "is not an orbit database"},
                        Case{{"--frobnicate", good}, 2, "", "unknown option '--frobnicate'"},
                        Case{{}, 2, "", "Usage: kepsync-dump"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(dump::run_dump(c.arguments, out, err), c.status);
    EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kepsync
