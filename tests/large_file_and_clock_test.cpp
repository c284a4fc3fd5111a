// The POSIX System beyond the limits of 32-bit types: a database larger than
// 4 GiB, and dates after 2038-01-19 03:14:07 UTC, where a 32-bit time_t ends.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/block_io.h"
#include "platform/memory_system.h"
#include "platform/posix_clock.h"
#include "platform/posix_system.h"
#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::no_handle;
using testing::Orbit;
using testing::ScratchDirectory;
using testing::system_path;

// A database whose last record lies beyond 4 GiB: a header and one record,
// free (all-zero) records in a hole of the sparse file, and one record at
// the end.
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr std::uint64_t last_record_offset = orb_header_size + (four_gib / orb_record_size + 1) * orb_record_size;
const FileBytes head = testing::orbit_database({Orbit("AO-7", "7530")});
const FileBytes last_record = testing::record_bytes(OrbRecord(Orbit("FO-29", "24278")));
constexpr std::uint64_t database_size = last_record_offset + orb_record_size;

// Writes bytes at an offset of an open descriptor; false with errno set.
bool write_at(int fd, const FileBytes& bytes, std::uint64_t offset) {
  return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
}

// Makes the sparse database with the test's own calls; a message when the
// filesystem cannot hold a file of that size.
std::optional<std::string> make_sparse_database(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::string("cannot create ") + path + ": " + std::strerror(errno);
  std::optional<std::string> problem;
  if (::ftruncate(fd, static_cast<off_t>(database_size)) != 0 || !write_at(fd, head, 0) ||
      !write_at(fd, last_record, last_record_offset)) {
    problem = std::string("the filesystem of ") + path + " cannot hold a sparse file of " +
              std::to_string(database_size) + " bytes: " + std::strerror(errno);
  }
  ::close(fd);
  return problem;
}

// Reads a whole file through the System, keeping the bytes of its head and
// of its last record.
struct WholeRead {
  std::uint64_t size = 0;
  FileBytes first;
  FileBytes last;
};

// Appends to out the bytes of block (which starts at offset at) that lie in [from, to).
void keep(FileBytes& out, const std::vector<std::uint8_t>& block, std::size_t n, std::uint64_t at, std::uint64_t from,
          std::uint64_t to) {
  const std::uint64_t begin = std::max(at, from);
  const std::uint64_t end = std::min(at + n, to);
  if (begin >= end) return;
  const auto* data = block.data() + (begin - at);
  out.insert(out.end(), data, data + (end - begin));
}

WholeRead read_whole(platform::System& system, platform::Handle file) {
  WholeRead result;
  std::vector<std::uint8_t> block(io_block_size);
  for (;;) {
    const platform::Transfer got = system.read(file, block.data(), block.size());
    EXPECT_TRUE(got.ok()) << "read failed after " << result.size << " bytes";
    if (!got.ok() || got.count == 0) break;
    const std::size_t n = got.count;
    keep(result.first, block, n, result.size, 0, head.size());
    keep(result.last, block, n, result.size, last_record_offset, database_size);
    result.size += n;
  }
  return result;
}

TEST(LargeFile, ADatabaseOfMoreThanFourGibIsOpenedReadAndWrittenToTheEnd) {
  ScratchDirectory dir;
  const std::string original = system_path(dir / "it.orb");
  if (std::optional<std::string> problem = make_sparse_database(original)) GTEST_SKIP() << *problem;
  platform::PosixSystem system;

  const platform::FileIdentity identity = system.identify(original);
  EXPECT_TRUE(identity.exists);

  const platform::Opened opened = system.open_read(original);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(system.close(opened.handle).ok());

  // Writing past 4 GiB: the head through the System, the hole skipped by
  // moving the descriptor (PosixSystem's handle), the last record through
  // the System again; then all of it read back through the System.
  const std::string copy = system_path(dir / "IT.$$$");
  const platform::Opened work_file = system.create_work_file(copy);
  ASSERT_TRUE(work_file.ok());
  const platform::Handle created = work_file.handle;
  EXPECT_EQ(system.write(created, head.data(), head.size()).count, head.size());
  ASSERT_EQ(::lseek(created, static_cast<off_t>(last_record_offset), SEEK_SET), static_cast<off_t>(last_record_offset));
  EXPECT_EQ(system.write(created, last_record.data(), last_record.size()).count, last_record.size());
  EXPECT_TRUE(system.flush(created).ok());
  EXPECT_TRUE(system.close(created).ok());

  const platform::Opened reopened = system.open_read(copy);
  ASSERT_TRUE(reopened.ok());
  const WholeRead copied = read_whole(system, reopened.handle);
  EXPECT_TRUE(system.close(reopened.handle).ok());
  EXPECT_EQ(copied.size, database_size);
  EXPECT_EQ(copied.first, head);
  EXPECT_EQ(copied.last, last_record);

  // And the replacement's calls handle it like any other file.
  EXPECT_TRUE(system.link(original, system_path(dir / "IT.BAK")).ok());
  EXPECT_TRUE(system.rename_replace(copy, original).ok());
  EXPECT_FALSE(platform::same_file(system.identify(original), identity));
  EXPECT_TRUE(platform::same_file(system.identify(system_path(dir / "IT.BAK")), identity));
}

// Sets the time zone (TZ) for one test and puts the old one back after it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The date and time line of a run started at the moment, as the driver
// prints it from the clock's conversion.
std::string date_line_at(std::int64_t seconds_since_epoch) {
  platform::MemorySystem system;
  system.set_time(platform::local_time_at(seconds_since_epoch));
  run_kepsync(system, {"kepsync", "satel.dat", "it.orb"});
  const std::string& output = system.output();
  const std::size_t start = output.find("data base\n\n");
  if (start == std::string::npos) return output;
  const std::size_t line = start + std::strlen("data base\n\n");
  return output.substr(line, output.find('\n', line) - line);
}

TEST(Clock, TheDateLineGoesOnPastJanuary2038) {
  struct Case {
    const char* zone;
    std::int64_t seconds;
    const char* line;
  };
  // Central European time, with its summer-time rule, without a zone file.
  const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  for (const Case& c : {Case{"UTC0", 2147483647, "1/19/2038 - 3:14:7"}, Case{"UTC0", 2147483648, "1/19/2038 - 3:14:8"},
                        Case{cet, 2147483648, "1/19/2038 - 4:14:8"}, Case{cet, 2224756800, "7/1/2040 - 14:0:0"},
                        Case{"UTC0", 4294967296, "2/7/2106 - 6:28:16"}}) {
    TimeZone zone(c.zone);
    EXPECT_EQ(date_line_at(c.seconds), c.line) << c.zone << " at " << c.seconds;
  }
}

}  // namespace
}  // namespace kepsync
