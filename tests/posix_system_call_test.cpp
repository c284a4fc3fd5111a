// The POSIX System on real files, with single system calls made to fail or
// to answer otherwise through the table of system calls: the branches of the
// work file's creation and of the lock that otherwise only a race reaches.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "platform/posix_system.h"
#include "platform/posix_system_calls.h"
#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync {
namespace {

using platform::real_system_calls;
using platform::SystemCallOverrides;
using platform::SystemCalls;
using Failure = SystemCallOverrides::Failure;

// A run of kepsync in a scratch directory, the current one while it lasts,
// with the overrides that the case sets; what it prints is caught in the
// write row.
class PosixSystemCallTest : public ::testing::Test {
 protected:
  PosixSystemCallTest() : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    dir_.write("satel.dat", testing::satellite_file({testing::Satellite("AO-7", 7530)}));
    dir_.write("it.orb", database_);
  }
  ~PosixSystemCallTest() override { std::filesystem::current_path(before_); }
  PosixSystemCallTest(const PosixSystemCallTest&) = delete;
  PosixSystemCallTest& operator=(const PosixSystemCallTest&) = delete;

  int run(SystemCallOverrides& overrides) {
    overrides.answer<&SystemCalls::write>([this](int fd, const void* data, std::size_t n) -> ssize_t {
      n = std::min(n, write_limit_);
      if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return real_system_calls.write(fd, data, n);
      (fd == STDOUT_FILENO ? output_ : errors_).append(static_cast<const char*>(data), n);
      return static_cast<ssize_t>(n);
    });
    platform::PosixSystem system;
    return exit_status(run_kepsync(system, {"kepsync", "satel.dat", "it.orb"}));
  }

  const platform::FileBytes database_ = testing::orbit_database({testing::Orbit("AO-7", "7530")});
  std::filesystem::path before_;
  testing::ScratchDirectory dir_;
  std::string output_;
  std::string errors_;
  // The most bytes that one write takes.
  std::size_t write_limit_ = SIZE_MAX;
};

// How a case leaves the database.
enum class Database { updated, untouched };

struct Case {
  const char* name;
  // A file left at IT.$$$ by an earlier run, before the run.
  bool leftover;
  std::function<void(SystemCallOverrides&)> set;
  int status;
  Database database;
  // Standard error: empty where the run succeeds, else the failure's line.
  std::string errors;
};

const std::string cannot_create = "\n'IT.$$$' cannot be created\n";
const std::string in_use = "\n'IT.$$$' is in use by another run\n";

TEST_F(PosixSystemCallTest, WorkFileAndLockBranches) {
  const std::string lock_held =
      "kepsync: lock 'IT.$$$': another run holds the lock on the current directory; let it finish, then run kepsync "
      "again\n";
  auto create_failed = [](const std::string& why) { return "kepsync: create 'IT.$$$': " + why + "\n"; };
  // An lstat of IT.$$$ that finds it reports another inode, as when another
  // run renamed it and made a new one in its place: times such reports.
  auto changes_under_the_run = [](int times) {
    return [times](SystemCallOverrides& o) {
      o.answer<&SystemCalls::lstat>([times, reported = 0](const char* path, struct stat* st) mutable {
        const int result = real_system_calls.lstat(path, st);
        if (result == 0 && std::string(path) == "IT.$$$" && reported < times) {
          ++reported;
          ++st->st_ino;
        }
        return result;
      });
    };
  };
  // An fstat of the work file once the run has written it answers as change
  // says: the file held open seems another than IT.$$$ names.
  auto once_written = [](void (*change)(struct stat&)) {
    return [change](SystemCallOverrides& o) {
      o.answer<&SystemCalls::fstat>([change](int fd, struct stat* st) {
        const int result = real_system_calls.fstat(fd, st);
        struct stat named {};
        if (result == 0 && st->st_size > 0 && real_system_calls.lstat("IT.$$$", &named) == 0 &&
            named.st_ino == st->st_ino) {
          change(*st);
        }
        return result;
      });
    };
  };
  const std::string work_file_changed =
      "kepsync: check 'IT.$$$': it no longer names the file this run wrote, or not alone (another program removed, "
      "replaced or linked it); let the other program finish, then run kepsync again; IT.BAK is left as it was\n";
  const Case cases[] = {
      {"lstat of IT.$$$ fails", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::lstat>(Failure(EACCES).on_path("IT.$$$")); }, 1,
       Database::untouched, create_failed("Permission denied")},
      {"IT.$$$ changes once between its lock and its check", false, changes_under_the_run(1), 0, Database::updated, ""},
      {"IT.$$$ changes at every look", false, changes_under_the_run(1000), 1, Database::untouched,
       create_failed("Resource temporarily unavailable")},
      {"another run holds the directory's lock", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::flock>(Failure(EWOULDBLOCK).at_call(1)); }, 1,
       Database::untouched, lock_held},
      {"another run holds the work file's lock", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::flock>(Failure(EWOULDBLOCK).at_call(2)); }, 1,
       Database::untouched, lock_held},
      {"a filesystem without locks", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::flock>(Failure(ENOLCK)); }, 0, Database::updated, ""},
      {"the directory cannot be opened for its lock", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::open>(Failure(EACCES).at_call(1).on_path(".")); }, 0,
       Database::updated, ""},
      {"a leftover cannot be truncated", true,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::ftruncate>(Failure(EIO)); }, 1, Database::untouched,
       create_failed("Input/output error")},
      {"a leftover cannot be opened", true,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::open>(Failure(EIO).on_path("IT.$$$")); }, 1,
       Database::untouched, create_failed("Input/output error")},
      {"a leftover this user may not write is removed", true,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::open>(Failure(EACCES).at_call(1).on_path("IT.$$$")); }, 0,
       Database::updated, ""},
      {"a leftover this user may not write, held by another run", true,
       [](SystemCallOverrides& o) {
         o.fail<&SystemCalls::open>(Failure(EACCES).at_call(1).on_path("IT.$$$"));
         o.fail<&SystemCalls::flock>(Failure(EWOULDBLOCK).at_call(2));
       },
       1, Database::untouched, lock_held},
      {"a leftover this user may not write or remove", true,
       [](SystemCallOverrides& o) {
         o.fail<&SystemCalls::open>(Failure(EACCES).at_call(1).on_path("IT.$$$"));
         o.fail<&SystemCalls::unlink>(Failure(EPERM).on_path("IT.$$$"));
       },
       1, Database::untouched, create_failed("Permission denied")},
      {"identify_open finds another file than IT.$$$ names", false, once_written([](struct stat& st) { ++st.st_ino; }),
       255, Database::untouched, work_file_changed},
      {"identify_open finds a second name of the work file", false,
       once_written([](struct stat& st) { ++st.st_nlink; }), 255, Database::untouched, work_file_changed},
      {"the work file is renamed over the database in vain", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::rename>(Failure(EIO).on_path("IT.$$$")); }, 255,
       Database::untouched, "kepsync: replace 'it.orb': Input/output error; IT.BAK now holds the database as it is\n"},
      {"the backup cannot take IT.BAK's name", false,
       [](SystemCallOverrides& o) { o.fail<&SystemCalls::rename>(Failure(EIO).on_path("IT.BK$")); }, 255,
       Database::untouched,
       "kepsync: replace 'IT.BAK': Input/output error; IT.BAK cannot be replaced: move it away, or make it and its "
       "folder writable, and run kepsync again; IT.BAK is left as it was\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("IT.$$$");
    std::filesystem::remove("IT.BAK");
    dir_.write("it.orb", database_);
    if (c.leftover) dir_.write("IT.$$$", platform::FileBytes(700, 'x'));
    output_.clear();
    errors_.clear();
    int status = 0;
    {
      SystemCallOverrides overrides;
      c.set(overrides);
      status = run(overrides);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(dir_.read("it.orb") == database_, c.database == Database::untouched);
    EXPECT_EQ(errors_, c.errors);
    // The backup is made where the run got as far as that, and holds the
    // database as it was.
    const bool backed_up = c.status == 0 || c.errors.ends_with("IT.BAK now holds the database as it is\n");
    EXPECT_EQ(dir_.read("IT.BAK"), backed_up ? std::optional(database_) : std::nullopt);
    if (c.errors == lock_held) {
      EXPECT_NE(output_.find(in_use), std::string::npos) << output_;
    }
    if (c.errors.starts_with("kepsync: create")) {
      EXPECT_NE(output_.find(cannot_create), std::string::npos) << output_;
    }
  }
}

// Reads and writes that move fewer bytes than asked, and calls that a signal
// interrupts, are gone on with: the run prints and writes what it would
// without them.
TEST_F(PosixSystemCallTest, ShortTransfersAndInterruptedCallsChangeNothing) {
  int status = 0;
  {
    SystemCallOverrides none;
    status = run(none);
  }
  const std::string output = output_;
  const std::optional<platform::FileBytes> updated = dir_.read("it.orb");
  ASSERT_EQ(status, 0);
  ASSERT_NE(updated, database_);

  const std::pair<const char*, std::function<void(SystemCallOverrides&)>> cases[] = {
      {"reads of 7 bytes at most",
       [](SystemCallOverrides& o) {
         o.answer<&SystemCalls::read>([](int fd, void* data, std::size_t n) {
           return real_system_calls.read(fd, data, std::min<std::size_t>(n, 7));
         });
       }},
      {"writes of 5 bytes at most, the printed ones too", [this](SystemCallOverrides&) { write_limit_ = 5; }},
      {"open interrupted", [](SystemCallOverrides& o) { o.fail<&SystemCalls::open>(Failure(EINTR).at_call(1)); }},
      {"flock interrupted", [](SystemCallOverrides& o) { o.fail<&SystemCalls::flock>(Failure(EINTR).at_call(1)); }},
      {"read interrupted", [](SystemCallOverrides& o) { o.fail<&SystemCalls::read>(Failure(EINTR).at_call(1)); }},
      {"write interrupted", [](SystemCallOverrides& o) { o.fail<&SystemCalls::write>(Failure(EINTR).at_call(1)); }},
      {"fsync interrupted", [](SystemCallOverrides& o) { o.fail<&SystemCalls::fsync>(Failure(EINTR).at_call(1)); }},
  };
  for (const auto& [name, set] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove("IT.BAK");
    dir_.write("it.orb", database_);
    output_.clear();
    errors_.clear();
    {
      SystemCallOverrides overrides;
      set(overrides);
      status = run(overrides);
      write_limit_ = SIZE_MAX;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output_, output);
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(dir_.read("it.orb"), updated);
    EXPECT_EQ(dir_.read("IT.BAK"), database_);
  }
}

}  // namespace
}  // namespace kepsync
