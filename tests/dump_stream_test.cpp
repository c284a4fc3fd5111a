// kepsync-dump on files larger than the block it reads at a time: the dump
// and --diff read them block by block and write, in text and in JSON, what a
// reading of the whole file at once writes; a read that fails on the way
// says so; an input that does not end is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "dump/diff.h"
#include "dump/dump.h"
#include "dump/input.h"
#include "dump/json_output.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using dump::FileKind;
using platform::FileBytes;
using platform::MemorySystem;
using testing::Orbit;
using testing::Satellite;

// A block larger than any file here: the whole file read at once.
constexpr std::size_t whole_file = std::size_t{1} << 30;

// Distinct records, every fifth one free, each with an epoch of its own.
FileBytes numbered_database(std::size_t count) {
  std::vector<OrbRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    records.push_back(i % 5 == 3 ? OrbRecord(Orbit("", ""))
                                 : OrbRecord(Orbit("SAT " + n, std::to_string(10000 + i))
                                                 .f64(orb::epoch, 60000.0 + static_cast<double>(i) / 7.0)));
  }
  return testing::orbit_database(records);
}

FileBytes numbered_satellites(std::size_t count) {
  std::vector<SatelRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(Satellite("S" + std::to_string(i), static_cast<std::int32_t>(i))
                          .epoch(125, 1.0 + static_cast<double>(i % 300)));
  }
  return testing::satellite_file(records);
}

// 1,700 records are beyond the block of 256 KiB. The last record 1,646 ends
// 155 bytes after byte 262,037, across the block's edge at 262,144.
constexpr std::size_t beyond_block = 1700;
constexpr std::size_t across_edge = orb_header_size + 1646 * orb_record_size + 155;

struct LargeFile {
  const char* what;
  FileBytes bytes;
};

std::vector<LargeFile> large_files() {
  const FileBytes database = numbered_database(beyond_block);
  const FileBytes satellites = numbered_satellites(2000);
  return {
      {"database", database},
      {"database_with_a_partial_record", testing::resized(database, database.size() - orb_record_size + 151)},
      {"database_with_dropped_bytes", testing::resized(database, database.size() + 150)},
      {"partial_record_across_the_block_edge", testing::resized(database, across_edge)},
      {"satellites_with_a_partial_record", testing::resized(satellites, satellites.size() + 133)},
      {"satellites_with_dropped_bytes", testing::resized(satellites, satellites.size() + 10)},
  };
}

std::istringstream stream_of(const FileBytes& bytes) {
  return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// Records as the reader gives them at each block size, against the file
// split whole as kepsync reads it.
TEST(RecordReader, GivesTheRecordsOfTheWholeFileAtEveryBlockSize) {
  for (const LargeFile& file : large_files()) {
    SCOPED_TRACE(file.what);
    const FileKind kind = has_orb_signature(file.bytes) ? FileKind::orbits : FileKind::satellites;
    std::string error;
    const std::optional<dump::RecordFile> split = dump::split_records(file.bytes, kind, error);
    ASSERT_TRUE(split) << error;
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{137}, std::size_t{158}, std::size_t{159},
                              std::size_t{160}, std::size_t{4096}, copy_block_size, whole_file}) {
      SCOPED_TRACE(block);
      std::unique_ptr<dump::Input> input = dump::Input::held(file.bytes);
      dump::RecordReader reader(*input, block);
      ASSERT_TRUE(reader.start(std::nullopt, error)) << error;
      EXPECT_EQ(reader.kind(), kind);
      EXPECT_EQ(reader.header(), split->header);
      std::size_t index = 0;
      while (const std::uint8_t* record = reader.next()) {
        ASSERT_LT(index, split->records.size());
        const FileBytes& expected = split->records[index];
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record)) << "record " << index;
        ++index;
      }
      EXPECT_FALSE(reader.failed());
      EXPECT_EQ(index, split->records.size());
      EXPECT_EQ(reader.layout().partial, split->partial);
      EXPECT_EQ(reader.layout().dropped, split->dropped);
      if (split->dropped > 0) {
        EXPECT_EQ(reader.layout().trailing_offset, split->trailing_offset);
        const std::span<const std::uint8_t> tail = reader.trailing();
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.bytes.end() - static_cast<std::ptrdiff_t>(split->dropped),
                               file.bytes.end()));
      }
    }
  }
}

struct Command {
  int status = 0;
  std::string out;
  std::string err;
};

Command run(MemorySystem& system, const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  Command result;
  result.status = dump::run_dump(arguments, out, err, nullptr, &system);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The text of a JSON document as json_text lays it out, whole.
std::string laid_out(const std::string& document) { return dump::json_text(nlohmann::json::parse(document)) + "\n"; }

// The command reads a file beyond its block, reads come short, and the
// output is that of the whole file read at once: text in each form, one
// JSON document and an array of several.
TEST(DumpStreaming, ALargeFileIsPrintedAsTheWholeFileReadAtOnce) {
  for (const LargeFile& file : large_files()) {
    SCOPED_TRACE(file.what);
    for (bool short_reads : {false, true}) {
      MemorySystem system;
      system.add_file("f", file.bytes);
      system.add_file("g", numbered_database(3));
      if (short_reads) {
        for (int call = 2; call < 40; call += 3) system.fail_call(call, MemorySystem::Fault::short_io);
      }
      for (const std::vector<std::string>& options :
           {std::vector<std::string>{}, std::vector<std::string>{"--raw"}, std::vector<std::string>{"--brief"}}) {
        dump::Options whole;
        whole.raw = !options.empty() && options[0] == "--raw";
        whole.brief = !options.empty() && options[0] == "--brief";
        whole.block_size = whole_file;
        std::istringstream in = stream_of(file.bytes);
        std::ostringstream expected, ignored;
        ASSERT_TRUE(dump::dump_file(in, "f", whole, expected, ignored));
        std::vector<std::string> arguments = options;
        arguments.push_back("f");
        const Command text = run(system, arguments);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(text.out == expected.str()) << "the text differs";
      }
      std::istringstream in = stream_of(file.bytes);
      std::ostringstream ignored;
      dump::Options whole;
      whole.block_size = whole_file;
      const nlohmann::json expected = dump::dump_json(in, "f", whole, ignored);
      const Command json = run(system, {"--json", "f"});
      EXPECT_EQ(json.status, 0) << json.err;
      EXPECT_TRUE(json.out == laid_out(json.out)) << "the layout differs from json_text's";
      EXPECT_EQ(nlohmann::json::parse(json.out), expected);
      const Command several = run(system, {"--json", "g", "f", "none"});
      EXPECT_EQ(several.status, 1);
      EXPECT_TRUE(several.out == laid_out(several.out)) << "the layout differs from json_text's";
      EXPECT_EQ(nlohmann::json::parse(several.out)[1], expected);
    }
  }
}

// --diff of large databases that differ in records on both sides of block
// edges, in length, in their tails and not at all.
TEST(DumpStreaming, ALargeDiffIsTheDiffOfTheWholeFiles) {
  const FileBytes base = numbered_database(beyond_block);
  FileBytes changed = base;
  for (std::size_t record : {std::size_t{0}, std::size_t{1645}, std::size_t{1646}, std::size_t{1699}}) {
    changed[orb_header_size + record * orb_record_size + orb::inclination + 3] ^= 0x10;
  }
  const FileBytes longer = numbered_database(beyond_block + 300);
  const FileBytes cut = testing::resized(base, across_edge);
  FileBytes other_tail = testing::resized(base, base.size() + 100);
  FileBytes tail = other_tail;
  tail.back() ^= 1;
  struct Pair {
    const FileBytes& old_file;
    const FileBytes& new_file;
    int status;
  };
  for (const Pair& pair : {Pair{base, base, 0}, Pair{base, changed, 1}, Pair{base, longer, 1}, Pair{longer, cut, 1},
                           Pair{cut, changed, 1}, Pair{other_tail, tail, 1}, Pair{tail, tail, 0}}) {
    MemorySystem system;
    system.add_file("old", pair.old_file);
    system.add_file("new", pair.new_file);
    std::string error;
    const std::optional<dump::DiffResult> expected =
        dump::diff_databases("old", pair.old_file, "new", pair.new_file, error, whole_file);
    ASSERT_TRUE(expected) << error;
    EXPECT_EQ(expected->same, pair.status == 0);
    const Command text = run(system, {"--diff", "old", "new"});
    EXPECT_EQ(text.status, pair.status) << text.err;
    EXPECT_EQ(text.out, expected->text);
    const Command json = run(system, {"--diff", "--json", "old", "new"});
    EXPECT_EQ(json.status, pair.status) << json.err;
    EXPECT_EQ(json.out, laid_out(json.out));
    EXPECT_EQ(nlohmann::json::parse(json.out), expected->json);
  }
}

// A read that fails on the way: what was printed stays, the message names
// the file, and a document stays one, with error after the records read.
TEST(DumpStreaming, AReadThatFailsOnTheWayIsReported) {
  const FileBytes database = numbered_database(2 * beyond_block);
  auto prepared = [&] {
    auto system = std::make_unique<MemorySystem>();
    system->add_file("it.orb", database);
    system->add_file("new.orb", database);
    // Call 1 opens the file, 2 reads its first block, 3 its second.
    system->fail_call(3, MemorySystem::Fault::error);
    return system;
  };
  MemorySystem whole;
  whole.add_file("it.orb", database);
  const Command full = run(whole, {"it.orb"});
  const Command text = run(*prepared(), {"it.orb"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "kepsync-dump: cannot read 'it.orb'\n");
  EXPECT_GT(text.out.size(), 100000U);
  EXPECT_TRUE(full.out.starts_with(text.out));
  const Command json = run(*prepared(), {"--json", "it.orb"});
  EXPECT_EQ(json.status, 1);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["error"], "cannot read 'it.orb'");
  EXPECT_GT(document["records"].size(), 1000U);
  EXPECT_LT(document["records"].size(), 2 * beyond_block);
  const Command diff = run(*prepared(), {"--diff", "it.orb", "new.orb"});
  EXPECT_EQ(diff.status, 2);
  EXPECT_EQ(diff.err, "kepsync-dump: cannot read 'it.orb'\n");
  const Command diff_json = run(*prepared(), {"--diff", "--json", "it.orb", "new.orb"});
  EXPECT_EQ(diff_json.status, 2);
  EXPECT_EQ(nlohmann::json::parse(diff_json.out)["error"], "cannot read 'it.orb'");
}

// A regular file is read up to the size it had when it was opened: one cut
// short meanwhile fails where it ends.
TEST(DumpStreaming, AFileCutShortWhileItIsReadFails) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "kepsync-dump-cut.orb";
  const FileBytes database = numbered_database(2 * beyond_block);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(database.data()), static_cast<std::streamsize>(database.size()));
  std::string error;
  dump::Input::Failure failure = dump::Input::Failure::none;
  std::unique_ptr<dump::Input> input = dump::Input::open(dump::native_system(), path.string(), nullptr, error, failure);
  ASSERT_TRUE(input) << error;
  EXPECT_EQ(input->size(), database.size());
  std::filesystem::resize_file(path, 300000);
  dump::RecordReader reader(*input);
  ASSERT_TRUE(reader.start(std::nullopt, error)) << error;
  std::size_t records = 0;
  while (reader.next() != nullptr) ++records;
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(records, (300000 - orb_header_size) / orb_record_size);
  input.reset();
  std::filesystem::remove(path);
}

// An input that is not a regular file is read into memory up to its limit;
// one that goes on beyond it is refused, with status 3 for the dump and 2
// for --diff, before anything of it is printed.
TEST(DumpStreaming, AnInputWithoutAnEndIsRefused) {
  const std::string endless = "it is not a regular file, and it goes on beyond 4194304 bytes";
  struct Case {
    std::vector<std::string> arguments;
    std::size_t input;  // bytes on standard input
    int status;
    std::string err;  // "" for none
  };
  const std::string longest(dump::unsized_input_limit, '\0');
  std::vector<Case> cases = {
      {{"--brief", "-"}, dump::unsized_input_limit, 0, ""},
      {{"--brief", "-"}, dump::unsized_input_limit + 1, 3, "kepsync-dump: cannot read '-': " + endless + "\n"},
      {{"--diff", "-", "db"}, dump::unsized_input_limit + 1, 2, "kepsync-dump: cannot read '-': " + endless + "\n"},
  };
#ifndef _WIN32
  cases.push_back({{"/dev/zero"}, 0, 3, "kepsync-dump: cannot read '/dev/zero': " + endless + "\n"});
  cases.push_back({{"--json", "/dev/zero", "db"}, 0, 3, "kepsync-dump: cannot read '/dev/zero': " + endless + "\n"});
  cases.push_back({{"--diff", "db", "/dev/zero"}, 0, 2, "kepsync-dump: cannot read '/dev/zero': " + endless + "\n"});
#endif
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kepsync-dump-endless";
  std::filesystem::create_directories(dir);
  const FileBytes database = numbered_database(3);
  const std::string db = (dir / "db").string();
  std::ofstream(db, std::ios::binary)
      .write(reinterpret_cast<const char*>(database.data()), static_cast<std::streamsize>(database.size()));
  for (Case c : cases) {
    for (std::string& argument : c.arguments) {
      if (argument == "db") argument = db;
    }
    SCOPED_TRACE(c.arguments.back());
    std::istringstream in(longest.substr(0, std::min(c.input, longest.size())) +
                          std::string(c.input > longest.size() ? 1 : 0, '\0'));
    std::ostringstream out, err;
    EXPECT_EQ(dump::run_dump(c.arguments, out, err, &in), c.status);
    EXPECT_EQ(err.str(), c.err);
    if (c.arguments[0] == "--json") {
      const nlohmann::json documents = nlohmann::json::parse(out.str());
      EXPECT_EQ(documents[0],
                nlohmann::json({{"file", "/dev/zero"}, {"error", "cannot read '/dev/zero': " + endless}}));
      EXPECT_EQ(documents[1]["records"].size(), 3U);
    } else if (c.status != 0) {
      EXPECT_EQ(out.str(), "");
    }
  }
  std::filesystem::remove_all(dir);
}

#ifndef _WIN32
// A FIFO that delivers a database and ends is shown as the file itself.
TEST(DumpStreaming, AFifoThatEndsIsShownAsItsFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kepsync-dump-fifo";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "it.orb").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileBytes database = numbered_database(beyond_block);
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(database.data()), static_cast<std::streamsize>(database.size()));
  });
  std::ostringstream out, err, expected;
  const int status = dump::run_dump({fifo}, out, err);
  writer.join();
  std::istringstream in = stream_of(database);
  ASSERT_TRUE(dump::dump_file(in, fifo, {}, expected, err));
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_TRUE(out.str() == expected.str());
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace kepsync
