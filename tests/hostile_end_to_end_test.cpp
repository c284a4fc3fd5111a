// The built program on real files in the situations that careful users and
// attackers make: leftovers under the work file's name, closed standard
// streams, closed pipes and killed runs, other users' files, a database
// behind a symbolic link. The database is never lost, and nothing is
// written into a file the user did not name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "orbit_db/orb_record.h"
#include "platform/block_io.h"
#include "tests/fixtures.h"
#include "tests/program_runner.h"
#include "tests/safety_inputs.h"

namespace kepsync {
namespace {

namespace fs = std::filesystem;
using platform::FileBytes;
using testing::Orbit;
using testing::ProgramRun;
using testing::run_program;
using testing::RunOptions;
using testing::Satellite;
using testing::ScratchDirectory;

const testing::SafetyInputs& inputs() { return testing::safety_inputs(); }

// A refreshed database in place, the old one kept as IT.BAK, no work file.
void expect_refreshed(const ScratchDirectory& dir, const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("it.orb"), inputs().updated);
  EXPECT_FALSE(fs::is_symlink(dir / "it.orb"));
  EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "IT.$$$")));
}

bool running_as_root() { return ::geteuid() == 0; }

// Whether the program, built as the tests are, runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Whatever is left under the name IT.$$$ goes; a new file takes its place,
// and what the name pointed to stays as it was.
TEST(Hostile, LeftoverWorkFilesAreNeverWrittenThrough) {
  const FileBytes thesis = {'m', 'y', ' ', 't', 'h', 'e', 's', 'i', 's'};
  struct Case {
    const char* what;
    std::function<bool(const ScratchDirectory& dir, const fs::path& outside)> plant;  // false: cannot here
  };
  const Case cases[] = {
      {"a symbolic link to a file of another directory",
       [](const ScratchDirectory& dir, const fs::path& outside) {
         fs::create_symlink(outside / "thesis.txt", dir / "IT.$$$");
         return true;
       }},
      {"a dangling symbolic link",
       [](const ScratchDirectory& dir, const fs::path& outside) {
         fs::create_symlink(outside / "missing.txt", dir / "IT.$$$");
         return true;
       }},
      {"a symbolic link to a device",
       [](const ScratchDirectory& dir, const fs::path&) {
         fs::create_symlink("/dev/full", dir / "IT.$$$");
         return true;
       }},
      {"a hard link of another file",
       [](const ScratchDirectory& dir, const fs::path& outside) {
         std::error_code error;
         fs::create_hard_link(outside / "thesis.txt", dir / "IT.$$$", error);
         return !error;
       }},
      {"a FIFO",
       [](const ScratchDirectory& dir, const fs::path&) { return ::mkfifo((dir / "IT.$$$").c_str(), 0666) == 0; }},
      {"a socket",
       [](const ScratchDirectory& dir, const fs::path&) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string name = (dir / "IT.$$$").string();
         if (name.size() >= sizeof address.sun_path) return false;
         std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
         int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
         bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (socket >= 0) ::close(socket);
         return bound;
       }},
      {"a device",
       [](const ScratchDirectory& dir, const fs::path&) {
         return ::mknod((dir / "IT.$$$").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;  // /dev/full
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory outside;
    outside.write("thesis.txt", thesis);
    ScratchDirectory dir;
    inputs().write_to(dir);
    if (!c.plant(dir, outside.path())) {
      std::cout << "cannot make " << c.what << " here; case skipped\n";
      continue;
    }

    expect_refreshed(dir, run_program(dir.path(), {"satel.dat", "it.orb"}));
    EXPECT_EQ(outside.read("thesis.txt"), thesis);
    EXPECT_FALSE(fs::exists(outside / "missing.txt"));
  }
}

// A closed standard stream is opened on the null device before anything
// else, so that the work file never gets its number and the messages never
// land in the database. Once the reader of the output is gone, as with
// `kepsync S D | head -1` or before the first line, the output is dropped
// and the run goes on to the end.
TEST(Hostile, ClosedStreamsAndPipesNeitherStopTheRunNorTakeItsFiles) {
  struct Case {
    const char* what;
    std::vector<int> closed_streams;
    std::optional<std::string> stop_reading_after;
  };
  const Case cases[] = {
      {"standard input closed", {0}, std::nullopt},   {"standard output closed", {1}, std::nullopt},
      {"standard error closed", {2}, std::nullopt},   {"all three closed", {0, 1, 2}, std::nullopt},
      {"output read up to its first line", {}, "\n"}, {"output never read", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    inputs().write_to(dir);
    RunOptions options;
    options.closed_streams = c.closed_streams;
    options.stop_reading_after = c.stop_reading_after;
    expect_refreshed(dir, run_program(dir.path(), {"satel.dat", "it.orb"}, options));
  }
}

// The messages and the log lines of every block written are out when a run
// is killed while it copies the database: a block's lines go out before the
// block itself. Only the lines of the block it was working on may be lost,
// and the database is then as it was anyway.
TEST(Hostile, KilledRunLeavesItsMessages) {
  ScratchDirectory dir;
  dir.write("satel.dat", inputs().satellites);
  // The database comes through a FIFO: the run reads what is given, then
  // waits for more, still running, until it is killed. What is given goes
  // on beyond the first block of the pass: AO-7 is in that block, FO-29 in
  // the next, which never ends.
  ASSERT_EQ(::mkfifo((dir / "it.orb").c_str(), 0666), 0);
  const std::size_t first_block_records = copy_block_size / orb_record_size;
  std::vector<OrbRecord> records(first_block_records + 300, Orbit("FILLER", "99999"));
  records[0] = Orbit("AO-7", "7530");
  records[first_block_records + 100] = Orbit("FO-29", "24278");
  const FileBytes given = testing::orbit_database(records);
  // The program may be killed before it has read all that is given: the
  // feeder's write then fails, and must not stop the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> gave_up = false;
  std::thread feeder([&] {
    std::ofstream fifo(dir / "it.orb", std::ios::binary);
    fifo.write(reinterpret_cast<const char*>(given.data()), static_cast<std::streamsize>(given.size()));
    fifo.flush();
    // Held open until the program is gone, so that it never sees an end;
    // should it never print what the test waits for, the end comes after a
    // while, and the test fails instead of waiting for ever.
    for (int waited = 0; !fs::exists(dir / "done"); ++waited) {
      if (waited == 2000) {
        gave_up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  RunOptions options;
  options.kill_after = "AO-7";
  ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"}, options);
  dir.write("done", {});
  feeder.join();

  EXPECT_FALSE(gave_up) << "AO-7's line came only once the database had ended";
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_NE(run.output.find("\nUpdating 'it.orb' data base\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("AO-7"), std::string::npos) << run.output;
  // The block of FO-29 never ended, and nothing of it was written.
  EXPECT_EQ(run.output.find("FO-29"), std::string::npos) << run.output;
}

// Through a symbolic link the database is the file the link names: that
// file is refreshed and the link stays; messages name the path as given.
TEST(Hostile, DatabaseBehindASymbolicLinkIsRefreshedInPlace) {
  ScratchDirectory dir;
  dir.write("satel.dat", inputs().satellites);
  fs::create_directory(dir / "real");
  dir.write("real/IT.ORB", inputs().database);
  fs::create_symlink("real/IT.ORB", dir / "it.orb");

  ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nUpdating 'it.orb' data base\n"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_symlink(dir / "it.orb"));
  EXPECT_EQ(fs::read_symlink(dir / "it.orb"), "real/IT.ORB");
  EXPECT_EQ(dir.read("real/IT.ORB"), inputs().updated);
  EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
  EXPECT_FALSE(fs::exists(dir / "IT.$$$"));
}

TEST(Hostile, DatabaseBehindASymbolicLinkToAnotherFilesystemIsLeftUnchanged) {
  ScratchDirectory dir;
  std::string why;
  std::unique_ptr<ScratchDirectory> elsewhere = testing::scratch_on_another_filesystem(dir, why);
  if (!elsewhere) GTEST_SKIP() << why;
  const ScratchDirectory& other = *elsewhere;
  dir.write("satel.dat", inputs().satellites);
  other.write("IT.ORB", inputs().database);
  fs::create_symlink(other / "IT.ORB", dir / "it.orb");

  ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(run.output.ends_with("\n'it.orb' not replaced: the new data base is left in 'IT.$$$'\n")) << run.output;
  EXPECT_TRUE(fs::is_symlink(dir / "it.orb"));
  EXPECT_EQ(other.read("IT.ORB"), inputs().database);
  EXPECT_EQ(dir.read("IT.$$$"), inputs().updated);
}

constexpr unsigned nobody = 65534;
constexpr unsigned nogroup = 65534;

// A copy of the program that another user can run, wherever the build lies.
struct ProgramCopy {
  ScratchDirectory bin;
  fs::path path = bin / "kepsync";
  ProgramCopy() {
    fs::copy_file(testing::program_path(), path);
    fs::permissions(bin.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
};

// A directory that the user nobody owns, with the inputs in it.
void hand_to_nobody(const ScratchDirectory& dir) {
  ASSERT_EQ(::chown(dir.path().c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
}

// The database keeps its permission bits, and its owner and group where the
// user may give them; where not, the run goes on.
TEST(Hostile, TheDatabaseKeepsItsModeOwnerAndGroup) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* what;
    bool as_nobody;
    unsigned owner, group;
    mode_t mode;
    unsigned kept_group;
  };
  const Case cases[] = {
      {"root keeps another user's owner and group", false, nobody, nogroup, 0640, nogroup},
      {"a user keeps a shared group's bits", true, nobody, nogroup, 0660, nogroup},
      {"a user cannot give a group they are not in", true, nobody, 0, 0604, nogroup},
      {"a read-only database stays read-only", true, nobody, nogroup, 0444, nogroup},
  };
  ProgramCopy program;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    inputs().write_to(dir);
    hand_to_nobody(dir);
    ASSERT_EQ(::chown((dir / "it.orb").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod((dir / "it.orb").c_str(), c.mode), 0);
    RunOptions options;
    options.program = program.path;
    if (c.as_nobody) options.user = std::pair{nobody, nogroup};

    ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"}, options);

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(dir.read("it.orb"), inputs().updated);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "it.orb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.kept_group);
  }
}

// A POSIX access list as Linux keeps it in system.posix_acl_access: version
// 2, then (tag, permissions, id) entries in order of tag and id, all little
// endian.
FileBytes access_list(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  FileBytes bytes = {2, 0, 0, 0};
  for (auto [tag, permissions, id] : entries) {
    for (std::uint32_t value : {std::uint32_t{tag} | (std::uint32_t{permissions} << 16), id}) {
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  return bytes;
}

std::optional<FileBytes> attribute(const fs::path& path, const char* name) {
  const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) return std::nullopt;
  FileBytes value(static_cast<std::size_t>(size));
  if (::getxattr(path.c_str(), name, value.data(), value.size()) != size) return std::nullopt;
  return value;
}

// The database keeps its access list and the user's attributes: a named
// user keeps write access, the group stays read-only (the list's mask is
// not taken for the group's bits), and the user.* attribute stays. The
// backup is the old file itself, with them all.
TEST(Hostile, TheDatabaseKeepsItsAccessListAndExtendedAttributes) {
  constexpr std::uint16_t user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20;
  constexpr std::uint32_t no_id = 0xFFFFFFFF;
  const FileBytes acl = access_list(
      {{user_obj, 6, no_id}, {user, 6, nobody}, {group_obj, 4, no_id}, {mask, 6, no_id}, {other, 4, no_id}});
  const FileBytes note = {'k', 'e', 'p', 't'};
  ScratchDirectory dir;
  inputs().write_to(dir);
  const fs::path database = dir / "it.orb";
  ASSERT_EQ(::chmod(database.c_str(), 0640), 0);
  if (::setxattr(database.c_str(), "user.kepsync.note", note.data(), note.size(), 0) != 0 ||
      ::setxattr(database.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes or access lists on the filesystem of " << dir.path() << ": "
                 << std::strerror(errno);
  }
  struct stat before {};
  ASSERT_EQ(::stat(database.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0664u);  // the group's bits show the mask

  ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

  expect_refreshed(dir, run);
  struct stat after {};
  ASSERT_EQ(::stat(database.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attribute(database, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(database, "user.kepsync.note"), note);
  EXPECT_EQ(attribute(dir / "IT.BAK", "system.posix_acl_access"), acl);
  // Where the tools are at hand, as a user reads the list.
  if (std::system("command -v getfacl >/dev/null 2>&1") == 0) {
    const std::string command = "getfacl -cn '" + database.string() + "' > '" + (dir / "acl.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream listed(dir / "acl.txt");
    std::stringstream text;
    text << listed.rdbuf();
    EXPECT_EQ(text.str(), "user::rw-\nuser:65534:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n");
  }
}

// Until it takes the database's attributes, the work file is its owner's
// alone: new (the run then finds no database), reused from a run before,
// and cut short by a full disk, whatever the database's bits and the umask.
TEST(Hostile, TheWorkFileIsPrivateUntilItTakesTheDatabasesAttributes) {
  for (bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "a leftover work file" : "a new work file");
    ScratchDirectory dir;
    dir.write("satel.dat", inputs().satellites);
    if (leftover) {
      dir.write("IT.$$$", {'o', 'l', 'd'});
      ASSERT_EQ(::chmod((dir / "IT.$$$").c_str(), 0666), 0);
    }
    EXPECT_EQ(run_program(dir.path(), {"satel.dat", "missing.orb"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "IT.$$$").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  {
    SCOPED_TRACE("the partial copy of a full disk");
    ScratchDirectory dir;
    inputs().write_to(dir);
    ASSERT_EQ(::chmod((dir / "it.orb").c_str(), 0644), 0);
    RunOptions options;
    options.file_size_limit = 400;
    EXPECT_EQ(run_program(dir.path(), {"satel.dat", "it.orb"}, options).status, 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "IT.$$$").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 400);
  }
}

// An input that is there but cannot be opened is no missing file: the run
// prints the usual message, its cause on standard error, and ends with
// status 1, the database as it was. Only a file that does not exist ends
// with status 0. The rights on each input, and too few descriptors for it:
// with a limit of 5, the satellite file gets the fourth, and the work
// file's directory lock and the work file the two after it, so none is left
// for the database; with a limit of 3 and
// standard input closed, the loader still finds one for the libraries, the
// program gives standard input the null device, and none is left for the
// satellite file.
TEST(Hostile, InputsThatCannotBeOpenedEndWithStatusOne) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* what;
    const char* unreadable;  // the input that cannot be opened
    mode_t mode;             // its permission bits, to run as nobody; 0: as root, under a descriptor limit
    unsigned long open_files;
    const char* cause;
  };
  const Case cases[] = {
      {"a satellite file the user may not read", "satel.dat", 0200, 0, "Permission denied"},
      {"a database the user may not read", "it.orb", 0200, 0, "Permission denied"},
      {"no descriptor left for the satellite file", "satel.dat", 0, 3, "Too many open files"},
      {"no descriptor left for the database", "it.orb", 0, 5, "Too many open files"},
  };
  ProgramCopy program;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sanitizers' runtimes need descriptors of their own, and hang
    // without them.
    if (c.mode == 0 && sanitized) continue;
    ScratchDirectory dir;
    inputs().write_to(dir);
    hand_to_nobody(dir);
    RunOptions options;
    options.program = program.path;
    if (c.mode != 0) {
      for (const char* name : {"satel.dat", "it.orb", "IT.BAK"}) {
        ASSERT_EQ(::chown((dir / name).c_str(), nobody, nogroup), 0);
      }
      ASSERT_EQ(::chmod((dir / c.unreadable).c_str(), c.mode), 0);
      options.user = std::pair{nobody, nogroup};
    } else {
      options.open_files_limit = c.open_files;
      if (c.open_files == 3) options.closed_streams = {STDIN_FILENO};
    }

    ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"}, options);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(std::string("\n'") + c.unreadable + "' file not found\n")) << run.output;
    EXPECT_EQ(run.errors, std::string("kepsync: open '") + c.unreadable + "': " + c.cause + "\n");
    EXPECT_EQ(dir.read("it.orb"), inputs().database);
    EXPECT_EQ(dir.read("IT.BAK"), inputs().old_backup);
  }
}

// The quoted strings of a line of strace's, in order: the paths of a call.
std::vector<std::string> quoted_paths(const std::string& line) {
  std::vector<std::string> paths;
  for (std::size_t start = line.find('"'); start != std::string::npos; start = line.find('"', start)) {
    std::size_t end = line.find('"', start + 1);
    if (end == std::string::npos) break;
    paths.push_back(line.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return paths;
}

// A work file left by a run whose replacement failed after it took a
// read-only database's permission bits: no run holds it, so it is replaced.
TEST(Hostile, LeftoverWorkFileTheUserMayNotWriteIsReplaced) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files to other users";
  ProgramCopy program;
  ScratchDirectory dir;
  inputs().write_to(dir);
  dir.write("IT.$$$", {'l', 'e', 'f', 't'});
  hand_to_nobody(dir);
  for (const char* name : {"it.orb", "IT.BAK", "IT.$$$"}) ASSERT_EQ(::chown((dir / name).c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::chmod((dir / "IT.$$$").c_str(), 0444), 0);
  RunOptions options;
  options.program = program.path;
  options.user = std::pair{nobody, nogroup};
  expect_refreshed(dir, run_program(dir.path(), {"satel.dat", "it.orb"}, options));
}

// With protected hard links (Linux's default) a user may not link another
// user's file: the backup is then a copy, and the database is replaced by
// one atomic rename, its path never absent.
TEST(Hostile, ProtectedHardLinksGiveACopyBackup) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give files to other users";
  std::ifstream setting("/proc/sys/fs/protected_hardlinks");
  int protected_links = 0;
  if (!(setting >> protected_links) || protected_links != 1) GTEST_SKIP() << "protected hard links are off";
  ProgramCopy program;
  ScratchDirectory dir;
  inputs().write_to(dir);  // owned by root, readable by all
  dir.write("IT.BAK", {'o', 'l', 'd'});
  hand_to_nobody(dir);

  // Under strace, where it can follow the program, every rename and delete.
  const bool traced = testing::strace_at_hand();
  ScratchDirectory trace_dir;
  ASSERT_EQ(::chmod(trace_dir.path().c_str(), 0777), 0);
  const fs::path trace = trace_dir / "trace";
  RunOptions options;
  options.user = std::pair{nobody, nogroup};
  options.program = program.path;
  const std::vector<std::string> arguments = {"satel.dat", "it.orb"};
  const std::vector<std::string> renames_and_deletes = {
      "-f", "-qq", "-e", "trace=link,linkat,rename,renameat,renameat2,unlink,unlinkat", "-o", trace.string()};
  if (!traced) std::cout << "strace is not at hand: the calls are not checked\n";

  ProgramRun run = traced ? testing::run_under_strace(dir.path(), renames_and_deletes, arguments, options)
                          : run_program(dir.path(), arguments, options);

  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(dir.read("it.orb"), inputs().updated);
  EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
  EXPECT_EQ(fs::hard_link_count(dir / "IT.BAK"), 1u);
  EXPECT_FALSE(fs::exists(dir / "IT.$$$"));
  if (traced) {
    std::ifstream calls(trace);
    std::string line, all;
    int renames = 0;
    while (std::getline(calls, line)) {
      all += line + "\n";
      std::vector<std::string> paths = quoted_paths(line);
      if (paths.empty()) continue;
      // The database's name is never the source of a rename, nor deleted.
      if (line.find("rename") != std::string::npos) {
        EXPECT_NE(paths[0], "it.orb") << line;
        if (paths.size() == 2 && paths[0] == "IT.$$$" && paths[1] == "it.orb") ++renames;
      }
      if (line.find("unlink") != std::string::npos) {
        EXPECT_NE(paths[0], "it.orb") << line;
      }
    }
    EXPECT_EQ(renames, 1) << all;
    EXPECT_NE(all.find("EPERM"), std::string::npos) << "the link was allowed:\n" << all;
  }
}

}  // namespace
}  // namespace kepsync
