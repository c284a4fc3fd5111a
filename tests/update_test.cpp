// The database stage as a whole, on the in-memory system: where the files
// end up, whatever fails and whenever the power goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orbit_db/log_line.h"
#include "orbit_db/update.h"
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
using testing::Satellite;

// Satellites and a database with matching, unmatched and free records, a
// short last record, and a backup of an earlier run. The full size is larger
// than one block of the database pass, so that a record lies across the edge
// of a block.
struct Scenario {
  static constexpr std::size_t full_size = copy_block_size / orb_record_size + 600;

  Layout layout;
  FileBytes satellites;
  FileBytes database;
  FileBytes old_backup = {'o', 'l', 'd'};
  FileBytes user_file = {'t', 'h', 'e', 's', 'i', 's'};
  FileBytes updated;  // the new database of a clean run

  explicit Scenario(const Layout& where = here, std::size_t count = full_size) : layout(where) {
    satellites =
        testing::satellite_file({Satellite("AO-7", 7530), Satellite("UO-11", 14781), Satellite("FO-29", 24278)});
    std::vector<OrbRecord> records;
    for (std::size_t i = 0; i < count; ++i)
      records.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
    records[10] = Orbit("AO-7", "7530");
    records[count / 2] = Orbit("", "");
    records[count - 1] = Orbit("UO-11", "14781");
    database = testing::resized(testing::orbit_database(records), 323 + count * 159 + 152);
    MemorySystem clean = system();
    EXPECT_EQ(run(clean).status, 0);
    updated = *clean.file(layout.database_path);
    EXPECT_NE(updated, database);
  }

  std::string database_path() const { return layout.database_path; }
  MemorySystem system() const { return layout.system({{"satel.dat", satellites}}, database, old_backup, user_file); }

  testing::MemoryRun run(MemorySystem& s) const { return testing::run_in_memory(s, "satel.dat", database_path()); }

  // What no run may do, whatever fails: change the satellite file, write
  // through a leftover link into the file it names, or put a file in place of
  // the database's symbolic link.
  void expect_no_harm(const MemorySystem& s) const {
    EXPECT_EQ(s.file("satel.dat"), satellites);
    layout.expect_no_harm(s, user_file);
  }

  // What is wrong with the files that a power loss leaves, or nothing: the
  // database's file must hold a complete database, old or new (unless the
  // run said it may not, or in the gap of Windows on FAT, where the old one
  // must be whole in IT.BAK), and the new one only with the old one as
  // IT.BAK; no other file may change.
  std::string image_fault(const FileImage& image, bool may_be_incomplete = false, Gap gap = Gap::none,
                          bool backup_unsure = false) const {
    const bool in_gap = gap == Gap::database;
    auto size = [](const std::optional<FileBytes>& bytes) {
      return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("missing");
    };
    if (layout.in(image, "satel.dat") != satellites) return "the satellite file changed";
    if (std::string harm = layout.harm_in(image, user_file); !harm.empty()) return harm;
    std::optional<FileBytes> now = layout.in(image, layout.database_file());
    std::optional<FileBytes> backup = layout.in(image, "IT.BAK");
    if (in_gap && now != database && now != updated && backup != database) {
      return "neither the database nor IT.BAK holds a complete database: IT.BAK " + size(backup);
    }
    if (now != database && now != updated && !may_be_incomplete && !in_gap) {
      return "no complete database: " + layout.database_file() + " " + size(now);
    }
    if (now == updated && backup != database) return "the new database without its backup: IT.BAK " + size(backup);
    // IT.BAK is the old backup until the new one is whole.
    if (backup != old_backup && backup != database && !((gap == Gap::backup || backup_unsure) && now == database)) {
      return "IT.BAK is neither the old backup nor the whole database: " + size(backup);
    }
    return "";
  }
};

// A run that fails says why in one line on standard error, after its
// message: "kepsync: STEP 'PATH': CAUSE", and perhaps a hint. One that
// succeeds says nothing there.
void expect_cause_told(int status, const std::string& errors) {
  if (status == 0) {
    EXPECT_EQ(errors, "");
    return;
  }
  EXPECT_TRUE(errors.starts_with("kepsync: ") && errors.find("': ") != std::string::npos &&
              errors.find('\n') == errors.size() - 1)
      << "status " << status << ", standard error: " << errors;
}

class UpdateFaults : public ::testing::TestWithParam<Layout> {};

// Each call of a whole run is made to fail in turn. Whatever fails, the
// satellite file is untouched, the database path holds the old or the new
// database in full, and the status says which.
TEST_P(UpdateFaults, FailingEachCallInTurn) {
  Scenario scenario(GetParam());
  const std::string database_path = scenario.database_path();
  testing::fail_each_call_in_turn(scenario, [&](const testing::FailedCall& failed, const MemorySystem& system,
                                                const testing::MemoryRun& run) {
    expect_cause_told(run.status, system.errors());
    std::optional<FileBytes> database = system.file(database_path);
    ASSERT_TRUE(database == scenario.database || database == scenario.updated);
    std::optional<FileBytes> backup = system.file("IT.BAK");
    switch (run.status) {
      case 0:
        if (database == scenario.updated) {
          EXPECT_EQ(backup, scenario.database);
          EXPECT_FALSE(system.file("IT.$$$"));
        } else {
          ADD_FAILURE() << "status 0 with the database as it was: " << run.output;
        }
        break;
      case 1:
        if (database == scenario.updated) {
          // Replaced, but a flush after the rename failed: the one status 1
          // with the new database in place, and the backup beside it.
          EXPECT_EQ(backup, scenario.database);
          EXPECT_FALSE(system.file("IT.$$$"));
          EXPECT_TRUE(
              run.output.ends_with("\n'" + database_path + "' replaced, but the change may not survive a power loss\n"))
              << run.output;
          break;
        }
        EXPECT_EQ(backup, scenario.old_backup);
        // An input that is there but cannot be opened fails, its cause on
        // standard error.
        if (run.output.ends_with("' file not found\n")) {
          EXPECT_TRUE(system.errors().starts_with("kepsync: open '")) << system.errors();
          break;
        }
        EXPECT_TRUE(run.output.find("Cannot") != std::string::npos ||
                    run.output.find("Not enough memory") != std::string::npos ||
                    run.output == "\n'IT.$$$' cannot be created\n" ||
                    run.output == "\n'" + database_path + "' file is not a valuable IT.ORB data base\n")
            << run.output;
        break;
      case -1:
        // The copy was complete, but could not take the database's name.
        // IT.BAK is as it was, unless the new backup had taken its name
        // before the fault: then it is the whole database.
        EXPECT_EQ(database, scenario.database);
        EXPECT_EQ(system.file("IT.$$$"), scenario.updated);
        if (testing::backup_renamed_before(failed.clean, failed.n)) {
          EXPECT_TRUE(backup == scenario.old_backup || backup == scenario.database);
        } else {
          EXPECT_EQ(backup, scenario.old_backup);
        }
        EXPECT_TRUE(
            run.output.ends_with("\n'" + database_path + "' not replaced: the new data base is left in 'IT.$$$'\n"));
        break;
      default:
        ADD_FAILURE() << "status " << run.status;
    }
  });
}

// A power loss right after each call. The database path is never absent:
// it holds a complete database, and the new one only with its backup. Once
// the run is over, everything it did is on stable storage.
TEST_P(UpdateFaults, PowerLossAfterEachCall) {
  Scenario scenario(GetParam());
  testing::power_loss_after_each_call(scenario, [&](const FileImage& image) {
    EXPECT_EQ(scenario.layout.in(image, scenario.layout.database_file()), scenario.updated);
    EXPECT_FALSE(scenario.layout.in(image, "IT.$$$"));
  });
}

// No moment after a fault leaves the database incomplete or the new one
// without its backup. The database takes one block, so that each of the
// runs (three to five hundred a layout, some three thousand in all) takes
// well under a millisecond.
TEST_P(UpdateFaults, FailingEachCallThenPowerLossAfterEachLaterCall) {
  testing::fail_each_call_then_power_loss_after_each_later_call(Scenario(GetParam(), 40));
}

INSTANTIATE_TEST_SUITE_P(Layouts, UpdateFaults, ::testing::ValuesIn(testing::fault_layouts()),
                         [](const auto& test) { return std::string(test.param.name); });

// What a run without fault prints, and the new database it leaves.
std::pair<std::string, FileBytes> clean_run(const FileBytes& satellites, const FileBytes& database) {
  MemorySystem system;
  system.add_file("satel.dat", satellites);
  system.add_file("it.orb", database);
  testing::MemoryRun result = testing::run_in_memory(system);
  EXPECT_EQ(result.status, 0);
  return {result.output, *system.file("it.orb")};
}

// A database of count records named and numbered by their place, but for
// the records given. Built record by record: one beyond the large blocks'
// start is some 66 MB.
FileBytes numbered_database(std::size_t count, const std::map<std::size_t, OrbRecord>& given) {
  FileBytes database = testing::orb_header();
  database.reserve(323 + count * 159);
  for (std::size_t i = 0; i < count; ++i) {
    auto found = given.find(i);
    const FileBytes bytes = testing::record_bytes(
        found != given.end() ? found->second : Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
    database.insert(database.end(), bytes.begin(), bytes.end());
  }
  return database;
}

// A record gets the same bytes and the same log line wherever it lies: in
// a database of three records, or across two edges of the blocks of a large
// one (first_edge < second_edge, offsets in the file), followed by a short
// last record.
void expect_records_across_edges_merged_as_any_other(std::size_t first_edge, std::size_t second_edge) {
  const FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530), Satellite("UO-11", 14781)});
  const std::vector<OrbRecord> changed = {Orbit("AO-7", "7530"), Orbit("", "").raw(150, {1, 2, 3}),
                                          Orbit("TAIL", "777").raw(140, {9, 9})};
  auto run = [&](const FileBytes& database) { return clean_run(satellites, database); };
  const std::size_t short_tail = 7;
  const auto small = run(testing::resized(testing::orbit_database(changed), 323 + 3 * 159 - short_tail));

  const std::size_t first_index = (first_edge - 323) / orb_record_size;
  const std::size_t second_index = (second_edge - 323) / orb_record_size;
  FileBytes large = numbered_database(
      second_index + 2, {{first_index, changed[0]}, {second_index, changed[1]}, {second_index + 1, changed[2]}});
  large.resize(large.size() - short_tail);
  for (auto [index, edge] : {std::pair{first_index, first_edge}, std::pair{second_index, second_edge}}) {
    ASSERT_LT(323 + index * orb_record_size, edge);
    ASSERT_GT(323 + (index + 1) * orb_record_size, edge);
  }

  const auto large_run = run(large);
  // What it should have become, made in place.
  FileBytes expected = testing::resized(std::move(large), 323 + (second_index + 2) * 159);
  auto put = [&](std::size_t index, std::size_t small_index) {
    std::copy_n(small.second.begin() + static_cast<std::ptrdiff_t>(323 + small_index * 159), 159,
                expected.begin() + static_cast<std::ptrdiff_t>(323 + index * 159));
  };
  put(first_index, 0);
  put(second_index, 1);
  put(second_index + 1, 2);
  EXPECT_EQ(large_run.first, small.first);
  EXPECT_EQ(large_run.second, expected);
}

// The database pass reads blocks at offsets that are multiples of the
// block size, and completes a record across an edge from the next block.
TEST(Update, RecordsAcrossTheEdgesOfBlocksAreMergedAsAnyOther) {
  expect_records_across_edges_merged_as_any_other(copy_block_size, 2 * copy_block_size);
}

// In a large database the blocks grow: across the end of the last small
// block, where the first large one begins, and across the end of that one.
TEST(Update, RecordsAcrossTheEdgesOfTheLargeBlocksAreMergedAsAnyOther) {
  expect_records_across_edges_merged_as_any_other(large_database_from, large_database_from + large_block_size);
}

// Where the blocks grow, a failed read or write ends the run as anywhere
// else, with the database as it was; a short read changes nothing, and a
// short write is a failed one (as when a file-size limit cuts it short): the
// write of the last small block, the read of the first large one, and its
// write.
TEST(Update, FaultsWhereTheBlocksGrowEndAsAnywhere) {
  const FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530)});
  const std::size_t count = (large_database_from + large_block_size) / orb_record_size + 10;
  const FileBytes database = numbered_database(count, {{count - 5, Orbit("AO-7", "7530")}});
  auto system_with_files = [&] {
    auto system = std::make_unique<MemorySystem>();
    system->add_file("satel.dat", satellites);
    system->add_file("it.orb", database);
    return system;
  };

  auto clean = system_with_files();
  ASSERT_EQ(testing::run_in_memory(*clean).status, 0);
  const FileBytes updated = *clean->file("it.orb");
  ASSERT_FALSE(updated == database);
  // The calls by what the trace says of them: "N read SIZE", "N write SIZE".
  int last_small_write = 0;
  int first_large_read = 0;
  int first_large_write = 0;
  for (const std::string& line : clean->trace()) {
    const auto space = line.find(' ');
    const int n = std::stoi(line.substr(0, space));
    const std::string what = line.substr(space + 1);
    if (what.rfind("read ", 0) == 0 && std::stoull(what.substr(5)) > copy_block_size && first_large_read == 0) {
      first_large_read = n;
    }
    if (what == "write " + std::to_string(copy_block_size) && first_large_read == 0) last_small_write = n;
    if (what == "write " + std::to_string(large_block_size) && first_large_write == 0) first_large_write = n;
  }
  clean.reset();
  ASSERT_LT(0, last_small_write);
  ASSERT_LT(last_small_write, first_large_read);
  ASSERT_LT(first_large_read, first_large_write);

  for (int call : {last_small_write, first_large_read, first_large_write}) {
    for (MemorySystem::Fault fault : {MemorySystem::Fault::error, MemorySystem::Fault::short_io}) {
      SCOPED_TRACE(call);
      SCOPED_TRACE(static_cast<int>(fault));
      auto system = system_with_files();
      system->fail_call(call, fault);
      const testing::MemoryRun run = testing::run_in_memory(*system);
      // The files are compared as a whole; printed they would be 66 MB.
      if (call == first_large_read && fault == MemorySystem::Fault::short_io) {
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(system->file("it.orb") == updated);
        continue;
      }
      const std::string message = call == first_large_read ? "\nCannot read 'it.orb': it is left unchanged\n"
                                                           : "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n";
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.output.ends_with(message)) << run.output;
      EXPECT_TRUE(system->file("it.orb") == database);
      EXPECT_FALSE(system->file("IT.BAK"));
    }
  }
}

// A short last record near the edge of the first block: cut before the
// edge, ending at it (the next read finds nothing), or across it, once left
// out and once completed by the merged record before it. Each ends as it
// does at the end of a database of two records.
TEST(Update, AShortLastRecordAtTheEdgeOfABlockEndsAsAnyOther) {
  const FileBytes satellites = testing::satellite_file({Satellite("AO-7", 7530), Satellite("UO-11", 14781)});
  auto run = [&](const FileBytes& database) { return clean_run(satellites, database); };
  const OrbRecord before_tail = Orbit("AO-7", "7530").raw(152, {4, 5, 6, 7});
  const OrbRecord tail = Orbit("UO-11", "14781").raw(140, {9, 9});
  const std::size_t tail_index = (copy_block_size - 323) / orb_record_size;
  const std::size_t tail_offset = 323 + tail_index * orb_record_size;
  const std::size_t before_edge = copy_block_size - tail_offset;
  ASSERT_LT(before_edge, orb_shortest_partial_record);
  for (std::size_t kept : {before_edge - 1, before_edge, before_edge + 1, orb_shortest_partial_record - 1,
                           orb_shortest_partial_record, orb_record_size - 1}) {
    SCOPED_TRACE(kept);
    std::vector<OrbRecord> records;
    for (std::size_t i = 0; i + 1 < tail_index; ++i) {
      records.push_back(Orbit("OLD-" + std::to_string(i), std::to_string(50000 + i)));
    }
    records.push_back(before_tail);
    records.push_back(tail);
    const FileBytes large = testing::resized(testing::orbit_database(records), tail_offset + kept);
    const auto small = run(testing::resized(testing::orbit_database({before_tail, tail}), 323 + 159 + kept));

    FileBytes expected = large;
    expected.resize(tail_offset - orb_record_size);
    expected.insert(expected.end(), small.second.begin() + 323, small.second.end());
    const auto large_run = run(large);
    EXPECT_EQ(large_run.first, small.first);
    EXPECT_EQ(large_run.second, expected);
  }
}

// The prints of a run that carried log lines: each one's text, and the
// names of the file-system calls right before and right after it.
struct LogPrint {
  std::string text;
  std::string call_before;
  std::string call_after;
};

std::vector<LogPrint> log_prints(const MemorySystem& system) {
  auto call = [&](int n) {
    return n >= 1 && n <= system.calls() ? testing::call_name(system.trace()[static_cast<std::size_t>(n - 1)]) : "";
  };
  std::vector<LogPrint> found;
  std::size_t at = 0;
  for (const MemorySystem::Printed& printed : system.prints()) {
    std::string text = system.output().substr(at, printed.size);
    at += printed.size;
    if (text.find(" cat:") != std::string::npos) {
      found.push_back({std::move(text), call(printed.after_call), call(printed.after_call + 1)});
    }
  }
  return found;
}

std::size_t lines_in(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// The first word of each line: the record's name.
std::vector<std::string> line_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
    names.push_back(text.substr(at, text.find(' ', at) - at));
  return names;
}

// The log lines of a block reach standard output in one write, after the
// block was read and before it is written to IT.$$$: those of a record
// across the block's end with the block's own, and those of the last block,
// which ends the file, before it too.
TEST(Update, TheLogLinesOfABlockGoOutInOneWriteBeforeTheBlock) {
  const FileBytes satellites = testing::satellite_file(
      {Satellite("AO-7", 7530), Satellite("UO-11", 14781), Satellite("FO-29", 24278), Satellite("RS-12", 21089)});
  const std::size_t first_edge = (copy_block_size - 323) / orb_record_size;
  const std::size_t second_edge = (2 * copy_block_size - 323) / orb_record_size;
  const FileBytes database = numbered_database(second_edge + 60, {{5, Orbit("AO-7", "7530")},
                                                                  {first_edge, Orbit("UO-11", "14781")},
                                                                  {first_edge + 10, Orbit("FO-29", "24278")},
                                                                  {second_edge + 10, Orbit("", "")}});
  MemorySystem system;
  system.add_file("satel.dat", satellites);
  system.add_file("it.orb", database);
  ASSERT_EQ(testing::run_in_memory(system).status, 0);

  const std::vector<LogPrint> prints = log_prints(system);
  ASSERT_EQ(prints.size(), 3U);
  const std::vector<std::vector<std::string>> names = {{"AO-7", "UO-11"}, {"FO-29"}, {"RS-12"}};
  for (std::size_t block = 0; block < prints.size(); ++block) {
    SCOPED_TRACE(prints[block].text);
    EXPECT_EQ(prints[block].call_before, "read");
    EXPECT_EQ(prints[block].call_after, "write");
    EXPECT_EQ(line_names(prints[block].text), names[block]);
  }
}

// A database of a real one's size has all its lines in one write, however
// long they are: here 198 satellites, each line of the longest form (names
// and catalog texts of 20 bytes, a year of six characters, a day of 309
// digits). Lines that outgrow the room of the gathered lines go out in
// pieces, all of them still before the block.
TEST(Update, TheLinesOfARealDatabaseGoOutInOneWrite) {
  const std::string twenty = "NAME-OF-TWENTY-BYTES";
  ASSERT_EQ(twenty.size(), orb::text_size);
  std::vector<SatelRecord> satellites;
  std::map<std::size_t, OrbRecord> matched;
  for (int i = 0; i < satellite_table_slots; ++i) {
    satellites.push_back(Satellite("S" + std::to_string(i), 1000 + i).epoch(-32768, -0x1.fffffffffffffp1023));
    std::string catalog = std::to_string(1000 + i);
    matched.emplace(static_cast<std::size_t>(i), Orbit(twenty, std::string(20 - catalog.size(), '0') + catalog));
  }
  MemorySystem system;
  system.add_file("satel.dat", testing::satellite_file(satellites));
  system.add_file("it.orb", numbered_database(200, matched));
  const testing::MemoryRun run = testing::run_in_memory(system);
  ASSERT_EQ(run.status, 0);
  const std::vector<LogPrint> prints = log_prints(system);
  ASSERT_EQ(prints.size(), 1U);
  EXPECT_EQ(lines_in(prints[0].text), std::size_t{satellite_table_slots});
  EXPECT_EQ(prints[0].text.size(), std::size_t{satellite_table_slots} * 373);
  EXPECT_EQ(prints[0].call_after, "write");

  // One satellite refreshing every record of a database of one block, each
  // line as long.
  const std::size_t records = (copy_block_size - 323) / orb_record_size;
  std::map<std::size_t, OrbRecord> all;
  for (std::size_t i = 0; i < records; ++i) all.emplace(i, Orbit(twenty, "7530"));
  MemorySystem busy;
  busy.add_file("satel.dat", testing::satellite_file({Satellite("AO-7", 7530).epoch(-32768, -0x1.fffffffffffffp1023)}));
  busy.add_file("it.orb", numbered_database(records, all));
  const testing::MemoryRun busy_run = testing::run_in_memory(busy);
  ASSERT_EQ(busy_run.status, 0);
  const std::vector<LogPrint> pieces = log_prints(busy);
  ASSERT_GT(pieces.size(), 1U);
  std::string joined;
  for (const LogPrint& piece : pieces) {
    EXPECT_LE(piece.text.size(), LogLines::capacity);
    EXPECT_EQ(piece.call_before, "read");
    EXPECT_EQ(piece.call_after, "write");
    joined += piece.text;
  }
  EXPECT_EQ(lines_in(joined), records);
  EXPECT_TRUE(busy_run.output.starts_with("\nUpdating 'it.orb' data base\n" + joined));
}

TEST(Update, WithoutHardLinksTheBackupIsACopy) {
  Scenario scenario(Layout{"here_without_hard_links", "it.orb", false});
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

// What a run finds while another holds the directory's lock is that run's
// doing: its backup gives its database a second name for a moment, which
// the same-file check could take for an alias. The run is told the truth,
// that another run is at work, and nothing changes.
TEST(Update, AnotherRunAtWorkIsToldBeforeAnyAlias) {
  Scenario scenario;
  MemorySystem system = scenario.system();
  ASSERT_TRUE(system.link("it.orb", "IT.$$$").ok());
  system.hold_directory_lock("");
  FileImage before = system.files();
  testing::MemoryRun run = scenario.run(system);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\n'IT.$$$' is in use by another run\n");
  EXPECT_EQ(system.files(), before);
}

TEST(Update, LeftoverWorkFileThatIsASecondNameIsNeverWrittenThrough) {
  Scenario scenario;
  MemorySystem system = scenario.system();
  system.add_file("thesis.txt", {'t', 'e', 'x', 't'});
  ASSERT_TRUE(system.link("thesis.txt", "IT.$$$").ok());
  EXPECT_EQ(scenario.run(system).status, 0);
  EXPECT_EQ(system.file("thesis.txt"), (FileBytes{'t', 'e', 'x', 't'}));
  EXPECT_EQ(system.file("it.orb"), scenario.updated);
  EXPECT_FALSE(system.file("IT.$$$"));
}

TEST(Update, DatabaseOnAnotherDrive) {
  // With hard links and without: the database is unchanged, IT.BAK is as it
  // was, and IT.$$$ holds the new one.
  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links);
    Scenario scenario;
    MemorySystem system;
    system.set_hard_links(hard_links);
    system.add_drive("D:");
    system.add_file("satel.dat", scenario.satellites);
    system.add_file("D:/it.orb", scenario.database);
    system.add_file("IT.BAK", scenario.old_backup);
    testing::MemoryRun run = testing::run_in_memory(system, "satel.dat", "D:/it.orb");
    EXPECT_EQ(run.status, -1);
    EXPECT_TRUE(run.output.ends_with("\n'D:/it.orb' not replaced: the new data base is left in 'IT.$$$'\n"));
    EXPECT_EQ(system.file("D:/it.orb"), scenario.database);
    EXPECT_EQ(system.file("IT.BAK"), scenario.old_backup);
    EXPECT_FALSE(system.file("IT.BK$"));
    EXPECT_EQ(system.file("IT.$$$"), scenario.updated);
  }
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
  for (const Case& c :
       {Case{"satel.dat", "./satel.dat", "'satel.dat' and './satel.dat'"},
        Case{"satel.dat", "IT.$$$", "'IT.$$$' and 'IT.$$$'"}, Case{"./IT.$$$", "it.orb", "'./IT.$$$' and 'IT.$$$'"},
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

// A database path whose links pass through the entry IT.BAK: deleting it
// would leave the user's link dangling. Refused as its own spelling.
TEST(Update, ADatabaseLinkThroughTheBackupsEntryIsRefused) {
  Scenario scenario;
  MemorySystem system;
  system.add_file("satel.dat", scenario.satellites);
  system.add_directory("data");
  system.add_file("data/real.orb", scenario.database);
  system.add_symlink("IT.BAK", "data/real.orb");
  system.add_symlink("it.orb", "IT.BAK");
  testing::MemoryRun run = scenario.run(system);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\n'it.orb' and 'IT.BAK' are the same file\n");
  EXPECT_EQ(system.symlink("IT.BAK"), "data/real.orb");
  EXPECT_EQ(system.file("data/real.orb"), scenario.database);
}

// On Windows the backup's name in other letters is the backup's own entry:
// deleting IT.BAK would take the database given as It.Bak with it.
TEST(Update, OnWindowsTheBackupNameInAnotherCaseIsTheInputItself) {
  Scenario scenario(Layout{"windows", "it.orb", true, true});
  MemorySystem system = scenario.system();
  FileImage before = system.files();
  testing::MemoryRun run = testing::run_in_memory(system, "satel.dat", "It.Bak");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\n'It.Bak' and 'IT.BAK' are the same file\n");
  EXPECT_EQ(system.files(), before);
}

TEST(Update, DatabaseThatIsAHardLinkOfTheBackupIsUpdated) {
  // An earlier run stopped between making the backup link and the rename.
  // A rename between two names of one file would do nothing: IT.BAK is the
  // backup as it is, and no IT.BK$ is left.
  for (bool leftover : {false, true}) {
    Scenario scenario;
    MemorySystem system = scenario.system();
    ASSERT_TRUE(system.remove("IT.BAK").ok());
    ASSERT_TRUE(system.link("it.orb", "IT.BAK").ok());
    if (leftover) {
      ASSERT_TRUE(system.link("it.orb", "IT.BK$").ok());
    }
    EXPECT_EQ(scenario.run(system).status, 0);
    EXPECT_EQ(system.file("it.orb"), scenario.updated);
    EXPECT_EQ(system.file("IT.BAK"), scenario.database);
    EXPECT_FALSE(system.file("IT.BK$"));
  }
}

// A leftover IT.BK$ of every kind: only its name goes, whatever it names,
// and the run makes its backup as always.
TEST(Update, LeftoverBackupOfAnyKindIsReplacedWithoutHarm) {
  struct Case {
    const char* what;
    void (*plant)(MemorySystem&);
  };
  const Case cases[] = {
      {"a partial copy",
       [](MemorySystem& s) {
         s.add_file("IT.BK$", {'p', 'a', 'r'});
       }},
      {"a symbolic link to a user's file", [](MemorySystem& s) { s.add_symlink("IT.BK$", "thesis.txt"); }},
      {"a second name of a user's file", [](MemorySystem& s) { s.add_link("thesis.txt", "IT.BK$"); }},
      {"a dangling symbolic link", [](MemorySystem& s) { s.add_symlink("IT.BK$", "nowhere"); }},
  };
  for (bool hard_links : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (hard_links ? "" : ", no hard links"));
      Scenario scenario(Layout{"here", "it.orb", hard_links});
      MemorySystem system = scenario.system();
      system.add_file("thesis.txt", scenario.user_file);
      c.plant(system);
      EXPECT_EQ(scenario.run(system).status, 0);
      EXPECT_EQ(system.file("it.orb"), scenario.updated);
      EXPECT_EQ(system.file("IT.BAK"), scenario.database);
      EXPECT_EQ(system.file("thesis.txt"), scenario.user_file);
      EXPECT_FALSE(system.file("IT.BK$"));
      EXPECT_FALSE(system.symlink("IT.BK$"));
    }
  }
}

// While a run works, another program gives its IT.$$$ a second name,
// removes it, or puts another file in its place, at a chosen moment: before
// the backup is made, or after it, before the final rename. The run
// never renames a file over the database that it did not write, nor one
// that has another name: it ends as a failed replacement, the database as
// it was. A second run meanwhile finds the directory locked, the name gone
// or not, and changes nothing.
TEST(Update, TheLockAndTheWorkFileCannotBeGotAround) {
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
  struct Moment {
    const char* what;
    int occurrence;  // the change is made right before this identification of the open work file
  };
  // The second comes right before the final rename.
  const Moment moments[] = {{"before the backup", 1}, {"after the backup", 2}};
  for (bool windows : {false, true}) {
    for (const Change& change : changes) {
      for (const Moment& moment : moments) {
        SCOPED_TRACE(std::string(change.what) + " " + moment.what + (windows ? " on Windows" : ""));
        Scenario scenario(Layout{"here", "it.orb", true, windows});
        MemorySystem clean = scenario.system();
        scenario.run(clean);
        int at = 0;
        for (int i = 0, seen = 0; i < clean.calls() && at == 0; ++i) {
          if (testing::call_name(clean.trace()[static_cast<std::size_t>(i)]) == "identify_open" &&
              ++seen == moment.occurrence) {
            at = i + 1;
          }
        }
        ASSERT_NE(at, 0);

        MemorySystem system = scenario.system();
        testing::MemoryRun second;
        system.before_call(at, [&](MemorySystem& s) {
          change.make(s);
          MemorySystem other = s;  // what a second run finds now
          second = testing::run_in_memory(other, "satel.dat", "it.orb");
          EXPECT_EQ(other.files(), s.files());
        });
        testing::MemoryRun run = scenario.run(system);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.output, "\n'IT.$$$' is in use by another run\n");
        EXPECT_EQ(run.status, -1);
        EXPECT_TRUE(run.output.ends_with("\n'it.orb' not replaced: the new data base is left in 'IT.$$$'\n"))
            << run.output;
        EXPECT_EQ(system.file("it.orb"), scenario.database);
        const std::optional<FileBytes> backup = scenario.layout.in(system.files(), "IT.BAK");
        if (std::string(moment.what) == "before the backup") {
          EXPECT_EQ(backup, scenario.old_backup);
        } else {
          EXPECT_EQ(backup, scenario.database);
        }
        EXPECT_FALSE(system.file("IT.BK$"));
      }
    }
  }
}

// The number of the first call of a run whose trace line begins with what
// (after its number), such as "write" or "link it.orb IT.BK$"; 0 if none.
int first_call(const MemorySystem& run, const std::string& what) {
  for (int i = 0; i < run.calls(); ++i) {
    const std::string& line = run.trace()[static_cast<std::size_t>(i)];
    if (line.substr(line.find(' ') + 1).starts_with(what)) return i + 1;
  }
  return 0;
}

// Every kind of failure of a run, with its message on standard output, its
// status and the one line on standard error that tells the cause: the
// call, the path, the system's words (here the in-memory system's "error N",
// N the code a fault was given) and, where the user can act, a hint and
// what became of IT.BAK.
TEST(Update, EveryFailureTellsItsCauseOnStandardError) {
  struct Case {
    const char* what;
    Layout layout;
    // Sets the failure up on the system, given the trace of a clean run.
    std::function<void(MemorySystem&, const MemorySystem& clean)> make;
    int status;
    const char* output_end;  // the last message of standard output
    const char* cause;       // standard error, without "kepsync: " and the line feed
  };
  auto fail = [](const char* call, std::int64_t code, MemorySystem::Fault fault = MemorySystem::Fault::error) {
    return [=](MemorySystem& s, const MemorySystem& clean) {
      const int n = first_call(clean, call);
      ASSERT_NE(n, 0) << call;
      s.fail_call(n, fault, code);
    };
  };
  const std::string not_replaced = "\n'it.orb' not replaced: the new data base is left in 'IT.$$$'\n";
  const Layout fat{"without hard links", "it.orb", false};
  const Case cases[] = {
      {"the satellite file cannot be opened", here, fail("open_read satel.dat", EACCES), 1,
       "\n'satel.dat' file not found\n", "open 'satel.dat': error 13"},
      {"a read of the satellite file fails", here, fail("read", EIO), 1, "\nCannot read 'satel.dat'\n",
       "read 'satel.dat': error 5"},
      {"no memory for a satellite", here, [](MemorySystem& s, const MemorySystem&) { s.limit_memory(1); }, 1,
       "\nNot enough memory for 1 satellites in satel.dat\n", "load 'satel.dat': not enough memory"},
      {"more than 198 satellites", here,
       [](MemorySystem& s, const MemorySystem&) {
         std::vector<SatelRecord> many(199, Satellite("X", 1));
         s.add_file("satel.dat", testing::satellite_file(many));
       },
       1, "\n'it.orb' cannot handle more than 198 satellites\n",
       "load 'satel.dat': more than 198 satellites, the most an orbit database run takes"},
      {"the satellite file as IT.BAK", here,
       [](MemorySystem& s, const MemorySystem&) {
         s.remove_entry("satel.dat");
         s.add_symlink("satel.dat", "IT.BAK");
         s.add_file("IT.BAK", testing::satellite_file({Satellite("AO-7", 7530)}));
       },
       1, "\n'satel.dat' and 'IT.BAK' are the same file\n",
       "check 'satel.dat': the same file as 'IT.BAK'; give each file its own path, away from the work files "
       "IT.$$$, IT.BK$ and IT.BAK"},
      {"another run holds the lock", here, [](MemorySystem& s, const MemorySystem&) { s.hold_directory_lock(""); }, 1,
       "\n'IT.$$$' is in use by another run\n",
       "lock 'IT.$$$': another run holds the lock on the current directory; let it finish, then run kepsync again"},
      {"IT.$$$ is a directory", here, [](MemorySystem& s, const MemorySystem&) { s.add_directory("IT.$$$"); }, 1,
       "\n'IT.$$$' cannot be created\n", "create 'IT.$$$': error 21"},
      {"the database cannot be opened", here, fail("open_read it.orb", EMFILE), 1, "\n'it.orb' file not found\n",
       "open 'it.orb': error 24"},
      {"the database lacks the signature", here,
       [](MemorySystem& s, const MemorySystem&) {
         s.add_file("it.orb", {'0', '.', '8', '5', 'B'});
       },
       1, "\n'it.orb' file is not a valuable IT.ORB data base\n",
       "check 'it.orb': it does not begin with the orbit database's signature 0.85b; the satellite file goes "
       "first, the orbit database second"},
      {"the database's first read fails", here,
       [](MemorySystem& s, const MemorySystem& clean) {
         s.fail_call(first_call(clean, "open_read it.orb") + 1, MemorySystem::Fault::error, EIO);
       },
       1, "\n'it.orb' file is not a valuable IT.ORB data base\n", "read 'it.orb': error 5"},
      {"a full disk", here, fail("write", ENOSPC), 1, "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n",
       "write 'IT.$$$': error 28; the disk is full: free some space and run kepsync again"},
      {"a write that comes up short", here, fail("write", ENOSPC, MemorySystem::Fault::short_io), 1,
       "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n",
       "write 'IT.$$$': error 28; the disk is full: free some space and run kepsync again"},
#ifdef EDQUOT  // not in every C library (mingw-w64 lacks it)
      {"a quota", here, fail("write", EDQUOT), 1, "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n",
       "write 'IT.$$$': error 122; the disk quota is used up: free some space and run kepsync again"},
#endif
      {"a file size limit", here, fail("write", EFBIG), 1, "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n",
       "write 'IT.$$$': error 27; the file would be larger than the system allows here (a file size limit)"},
      {"the flush of IT.$$$ fails", here, fail("flush", EIO), 1,
       "\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n", "flush 'IT.$$$': error 5"},
      {"the database on another drive", Layout{"on drive D:", "D:/it.orb"},
       [](MemorySystem& s, const MemorySystem&) { s.add_drive("D:"); }, -1,
       "\n'D:/it.orb' not replaced: the new data base is left in 'IT.$$$'\n",
       "check 'D:/it.orb': it lies on another filesystem than the current directory; run it from the "
       "database's folder (or give IT.BAK's folder as the current one); IT.BAK is left as it was"},
      {"the link meets another filesystem", here, fail("link", EXDEV), -1, not_replaced.c_str(),
       "link 'it.orb': error 18; run it from the database's folder (or give IT.BAK's folder as the current "
       "one); IT.BAK is left as it was"},
      {"IT.BAK cannot be replaced", here, fail("rename_replace IT.BK$ IT.BAK", EPERM), -1, not_replaced.c_str(),
       "replace 'IT.BAK': error 1; IT.BAK cannot be replaced: move it away, or make it and its folder writable, "
       "and run kepsync again; IT.BAK is left as it was"},
      {"the copied backup meets a full disk", fat,
       [](MemorySystem& s, const MemorySystem& clean) {
         // The first write after IT.BK$ was created.
         const int created = first_call(clean, "create_new IT.BK$");
         for (int n = created + 1; n <= clean.calls(); ++n) {
           if (testing::call_name(clean.trace()[static_cast<std::size_t>(n - 1)]) == "write") {
             s.fail_call(n, MemorySystem::Fault::error, ENOSPC);
             return;
           }
         }
       },
       -1, not_replaced.c_str(),
       "write 'IT.BK$': error 28; the disk is full: free some space and run kepsync again; IT.BAK is left as it "
       "was"},
      {"IT.$$$ replaced by another program", here,
       [](MemorySystem& s, const MemorySystem& clean) {
         s.before_call(first_call(clean, "identify_open"), [](MemorySystem& other) {
           other.remove_entry("IT.$$$");
           other.add_file("IT.$$$", {'j', 'u', 'n', 'k'});
         });
       },
       -1, not_replaced.c_str(),
       "check 'IT.$$$': it no longer names the file this run wrote, or not alone (another program removed, "
       "replaced or linked it); let the other program finish, then run kepsync again; IT.BAK is left as it was"},
      {"the final rename fails", here, fail("rename_open_file IT.$$$", EIO), -1, not_replaced.c_str(),
       "replace 'it.orb': error 5; IT.BAK now holds the database as it is"},
      {"the directory flush after the final rename fails", here,
       [](MemorySystem& s, const MemorySystem& clean) {
         s.fail_call(first_call(clean, "rename_open_file IT.$$$") + 2, MemorySystem::Fault::error, EIO);
       },
       1, "\n'it.orb' replaced, but the change may not survive a power loss\n",
       "flush directory of 'it.orb': error 5; IT.BAK holds the old database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario(c.layout, 40);
    MemorySystem clean = scenario.system();
    MemorySystem system = scenario.system();
    scenario.run(clean);
    c.make(system, clean);
    testing::MemoryRun run = scenario.run(system);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.output.ends_with(c.output_end)) << run.output;
    EXPECT_EQ(system.errors(), std::string("kepsync: ") + c.cause + "\n");
  }
}

}  // namespace
}  // namespace kepsync
