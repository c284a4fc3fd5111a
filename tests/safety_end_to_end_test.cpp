// What the built program leaves on a real disk when the replacement cannot
// go through, when writes fail, and when its inputs are aliases of its work
// files. Whatever happens, the user's database is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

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
using testing::Satellite;
using testing::ScratchDirectory;

const testing::SafetyInputs& inputs() { return testing::safety_inputs(); }

std::string not_replaced(const std::string& database_path) {
  return "\n'" + database_path + "' not replaced: the new data base is left in 'IT.$$$'\n";
}

TEST(Safety, DatabaseInAnotherDirectory) {
  ScratchDirectory dir;
  fs::create_directory(dir / "data");
  dir.write("satel.dat", inputs().satellites);
  dir.write("data/it.orb", inputs().database);
  ProgramRun run = run_program(dir.path(), {"satel.dat", "data/it.orb"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nUpdating 'data/it.orb' data base\n"), std::string::npos);
  EXPECT_EQ(dir.read("data/it.orb"), inputs().updated);
  // The backup is kept in the current directory, as the old program did.
  EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
  EXPECT_FALSE(fs::exists(dir / "IT.$$$"));
  EXPECT_FALSE(fs::exists(dir / "data/IT.BAK"));
}

// /dev/shm is a tmpfs: a hard link or a rename from the current directory
// to there fails, so nothing is replaced.
TEST(Safety, DatabaseOnAnotherFilesystemIsLeftUnchanged) {
  ScratchDirectory dir;
  std::string why;
  std::unique_ptr<ScratchDirectory> elsewhere = testing::scratch_on_another_filesystem(dir, why);
  if (!elsewhere) GTEST_SKIP() << why;
  const fs::path& other = elsewhere->path();
  inputs().write_to(dir);
  testing::write_file(other / "it.orb", inputs().database);
  const std::string database_path = (other / "it.orb").string();

  ProgramRun run = run_program(dir.path(), {"satel.dat", database_path});

  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(run.output.ends_with(not_replaced(database_path))) << run.output;
  EXPECT_EQ(run.errors, "kepsync: check '" + database_path +
                            "': it lies on another filesystem than the current directory; run it from the database's "
                            "folder (or give IT.BAK's folder as the current one); IT.BAK is left as it was\n");
  EXPECT_EQ(testing::read_file(other / "it.orb"), inputs().database);
  EXPECT_EQ(dir.read("IT.$$$"), inputs().updated);
  EXPECT_EQ(dir.read("IT.BAK"), inputs().old_backup);
  EXPECT_FALSE(fs::exists(dir / "IT.BK$"));
  EXPECT_EQ(dir.read("satel.dat"), inputs().satellites);
}

TEST(Safety, BackupThatCannotBeDeletedLeavesTheDatabaseUnchanged) {
  ScratchDirectory dir;
  dir.write("satel.dat", inputs().satellites);
  dir.write("it.orb", inputs().database);
  fs::create_directory(dir / "IT.BAK");
  dir.write("IT.BAK/keep", {'k'});

  ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(run.output.ends_with(not_replaced("it.orb"))) << run.output;
  EXPECT_EQ(run.errors, std::string("kepsync: replace 'IT.BAK': ") + std::strerror(EISDIR) +
                            "; IT.BAK cannot be replaced: move it away, or make it and its folder writable, and run "
                            "kepsync again; IT.BAK is left as it was\n");
  EXPECT_EQ(dir.read("it.orb"), inputs().database);
  EXPECT_EQ(dir.read("IT.$$$"), inputs().updated);
  EXPECT_EQ(dir.read("IT.BAK/keep"), FileBytes{'k'});
}

// A full disk: under a file size limit, writes fail (limit 0) or come up
// short: inside the header, inside a record and just short of the end. The
// signal of the limit does not stop the program: it ignores it itself.
TEST(Safety, WritesThatFailOrComeUpShortInstallNothing) {
  const unsigned long full_size = static_cast<unsigned long>(inputs().updated.size());
  for (unsigned long limit : {0ul, 100ul, 323ul, 400ul, full_size - 1}) {
    SCOPED_TRACE(limit);
    ScratchDirectory dir;
    inputs().write_to(dir);

    testing::RunOptions options;
    options.file_size_limit = limit;
    ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"}, options);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("\nCannot write 'IT.$$$': 'it.orb' is left unchanged\n")) << run.output;
    // Standard error, a file here, is under the same limit.
    const std::string cause = std::string("kepsync: write 'IT.$$$': ") + std::strerror(EFBIG) +
                              "; the file would be larger than the system allows here (a file size limit)\n";
    EXPECT_EQ(run.errors, cause.substr(0, limit));
    EXPECT_EQ(dir.read("it.orb"), inputs().database);
    EXPECT_EQ(dir.read("IT.BAK"), inputs().old_backup);
    EXPECT_EQ(dir.read("IT.$$$")->size(), limit);
  }
}

// Memory that runs out (an address-space limit, as `ulimit -v` sets it) at
// any point of a run: the run says so and ends with status 1, the database
// and IT.BAK as they were, or it has memory enough and succeeds; it never
// aborts. Below some limit the loader itself cannot start the program (127).
// The limits step through the whole range where the run begins to fail,
// found from the smallest limit at which it succeeds.
TEST(Safety, MemoryThatRunsOutIsAMessageNeverAnAbort) {
  // Under qemu-user the limit holds the emulator's own address space, which
  // is not the program's.
  if (testing::under_emulator()) GTEST_SKIP() << "the program runs under an emulator";
  auto run_with = [](const ScratchDirectory& dir, unsigned long kib) {
    testing::RunOptions options;
    options.address_space_limit = kib * 1024;
    return run_program(dir.path(), {"satel.dat", "it.orb"}, options);
  };
  {
    ScratchDirectory dir;
    inputs().write_to(dir);
    // The sanitizers' runtimes reserve more address space than any limit.
    if (run_with(dir, 256UL * 1024).status != 0) GTEST_SKIP() << "the program needs more than 256 MiB of address space";
  }
  unsigned long enough = 256UL * 1024;
  for (unsigned long step = enough / 2; step >= 4; step /= 2) {
    ScratchDirectory dir;
    inputs().write_to(dir);
    if (run_with(dir, enough - step).status == 0) enough -= step;
  }
  int out_of_memory = 0;
  for (unsigned long kib = enough > 640 ? enough - 640 : 0; kib <= enough + 64; kib += 16) {
    SCOPED_TRACE(kib);
    ScratchDirectory dir;
    inputs().write_to(dir);
    ProgramRun run = run_with(dir, kib);
    ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 127) << run.status << run.errors;
    if (run.status == 0) {
      EXPECT_EQ(dir.read("it.orb"), inputs().updated);
      continue;
    }
    EXPECT_EQ(dir.read("it.orb"), inputs().database);
    EXPECT_EQ(dir.read("IT.BAK"), inputs().old_backup);
    if (run.status == 1) {
      ++out_of_memory;
      EXPECT_TRUE(run.errors == "kepsync: not enough memory\n" ||
                  run.output.ends_with("\nNot enough memory for 0 satellites in satel.dat\n"))
          << run.output << run.errors;
    }
  }
  EXPECT_GT(out_of_memory, 0) << "no limit made the run itself fail, below " << enough << " KiB";
}

// Every entry of the directory with what it holds (nothing for a directory).
std::map<fs::path, std::optional<FileBytes>> contents(const ScratchDirectory& dir) {
  std::map<fs::path, std::optional<FileBytes>> entries;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries[entry.path()] = testing::read_file(entry.path());
  return entries;
}

// Every way in which an input can be one of the work files: the run says so,
// and creates, changes or deletes nothing.
TEST(Safety, InputsThatAreWorkFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    void (*prepare)(const ScratchDirectory&);
    std::string message;
  };
  const Case cases[] = {
      {"one file as both inputs",
       {"satel.dat", "./satel.dat"},
       [](const ScratchDirectory&) {},
       "'satel.dat' and './satel.dat' are the same file"},
      {"the database through a symbolic link to the satellite file",
       {"satel.dat", "link.orb"},
       [](const ScratchDirectory& d) { fs::create_symlink("satel.dat", d / "link.orb"); },
       "'satel.dat' and 'link.orb' are the same file"},
      {"the database as the work file",
       {"satel.dat", "./IT.$$$"},
       [](const ScratchDirectory& d) { fs::rename(d / "it.orb", d / "IT.$$$"); },
       "'./IT.$$$' and 'IT.$$$' are the same file"},
      {"the work file as a symbolic link to the database",
       {"satel.dat", "it.orb"},
       [](const ScratchDirectory& d) { fs::create_symlink("it.orb", d / "IT.$$$"); },
       "'it.orb' and 'IT.$$$' are the same file"},
      {"the work file as a hard link of the satellite file",
       {"satel.dat", "it.orb"},
       [](const ScratchDirectory& d) { fs::create_hard_link(d / "satel.dat", d / "IT.$$$"); },
       "'satel.dat' and 'IT.$$$' are the same file"},
      {"the database as the backup",
       {"satel.dat", "IT.BAK"},
       [](const ScratchDirectory& d) { fs::rename(d / "it.orb", d / "IT.BAK"); },
       "'IT.BAK' and 'IT.BAK' are the same file"},
      {"the database as the backup by another spelling",
       {"satel.dat", "data/../IT.BAK"},
       [](const ScratchDirectory& d) {
         fs::create_directory(d / "data");
         fs::rename(d / "it.orb", d / "IT.BAK");
       },
       "'data/../IT.BAK' and 'IT.BAK' are the same file"},
      {"the database as a symbolic link to the backup",
       {"satel.dat", "it.orb"},
       [](const ScratchDirectory& d) {
         fs::rename(d / "it.orb", d / "IT.BAK");
         fs::create_symlink("IT.BAK", d / "it.orb");
       },
       "'it.orb' and 'IT.BAK' are the same file"},
      {"the satellite file as the backup",
       {"IT.BAK", "it.orb"},
       [](const ScratchDirectory& d) { fs::rename(d / "satel.dat", d / "IT.BAK"); },
       "'IT.BAK' and 'IT.BAK' are the same file"},
      // Deleting IT.BAK would take the link the user named with it.
      {"the database given as the backup, a symbolic link to the database",
       {"satel.dat", "IT.BAK"},
       [](const ScratchDirectory& d) { fs::create_symlink("it.orb", d / "IT.BAK"); },
       "'IT.BAK' and 'IT.BAK' are the same file"},
      {"the database through a chain of links that passes through the backup",
       {"satel.dat", "it.orb"},
       [](const ScratchDirectory& d) {
         fs::create_directory(d / "data");
         fs::rename(d / "it.orb", d / "data/real.orb");
         fs::create_symlink("data/real.orb", d / "IT.BAK");
         fs::create_symlink("IT.BAK", d / "it.orb");
       },
       "'it.orb' and 'IT.BAK' are the same file"},
      {"the satellite file as the temporary backup",
       {"IT.BK$", "it.orb"},
       [](const ScratchDirectory& d) { fs::rename(d / "satel.dat", d / "IT.BK$"); },
       "'IT.BK$' and 'IT.BK$' are the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.write("satel.dat", inputs().satellites);
    dir.write("it.orb", inputs().database);
    c.prepare(dir);
    const auto before = contents(dir);

    ProgramRun run = run_program(dir.path(), c.arguments);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("\n" + c.message + "\n")) << run.output;
    EXPECT_EQ(contents(dir), before);
  }
}

// A bind mount of a directory over another path; unmounted when it goes.
class BindMount {
 public:
  BindMount(const fs::path& source, const fs::path& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path target_;
  bool mounted_ = false;
};

// Through a bind mount of the current directory, a path names IT.BAK's entry
// by a directory whose device and file id are those of the current one:
// the run refuses before it deletes anything, also where the input is only
// another link of IT.BAK's file (as a killed run leaves the database), and
// the name the user gave stays.
TEST(Safety, WorkFilesThroughABindMountOfTheCurrentDirectoryAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* linked;  // IT.BAK is a second link of this input
  };
  const Case cases[] = {
      {"the database", {"satel.dat", "../view/IT.BAK"}, "it.orb"},
      {"the satellite file", {"../view/IT.BAK", "it.orb"}, "satel.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory root;
    const fs::path here = root / "here";
    fs::create_directory(here);
    fs::create_directory(root / "view");
    testing::write_file(here / "satel.dat", inputs().satellites);
    testing::write_file(here / "it.orb", inputs().database);
    fs::create_hard_link(here / c.linked, here / "IT.BAK");
    BindMount view(here, root / "view");
    if (!view.mounted()) GTEST_SKIP() << "no bind mount here (it needs root): " << std::strerror(errno);
    std::map<fs::path, std::optional<FileBytes>> before;
    for (const auto& entry : fs::directory_iterator(here)) before[entry.path()] = testing::read_file(entry.path());

    ProgramRun run = run_program(here, c.arguments);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("\n'../view/IT.BAK' and 'IT.BAK' are the same file\n")) << run.output;
    std::map<fs::path, std::optional<FileBytes>> after;
    for (const auto& entry : fs::directory_iterator(here)) after[entry.path()] = testing::read_file(entry.path());
    EXPECT_EQ(after, before);
  }
}

// The causes that only a real system gives, each with its line on standard
// error: a database behind a bind mount of another directory of the same
// filesystem (its device is the current directory's, but a link or rename
// across mounts fails with EXDEV), a full disk (a small tmpfs, as root), and
// the directory's lock held by another process.
TEST(Safety, CausesOnStandardErrorNameTheStepThePathAndTheSystemsWords) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string output_end;
    std::string errors;
  };
  const Case cases[] = {
      {"a bind mount",
       {"satel.dat", "../view/it.orb"},
       255,
       not_replaced("../view/it.orb"),
       std::string("kepsync: link '../view/it.orb': ") + std::strerror(EXDEV) +
           "; run it from the database's folder (or give IT.BAK's folder as the current one); IT.BAK is left as it "
           "was\n"},
      {"a full disk",
       {"satel.dat", "../data/it.orb"},
       1,
       "\nCannot write 'IT.$$$': '../data/it.orb' is left unchanged\n",
       std::string("kepsync: write 'IT.$$$': ") + std::strerror(ENOSPC) +
           "; the disk is full: free some space and run kepsync again\n"},
      {"the lock held",
       {"satel.dat", "it.orb"},
       1,
       "\n'IT.$$$' is in use by another run\n",
       "kepsync: lock 'IT.$$$': another run holds the lock on the current directory; let it finish, then run "
       "kepsync again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory root;
    const fs::path here = root / "here";
    fs::create_directory(here);
    fs::create_directory(root / "data");
    fs::create_directory(root / "view");
    std::unique_ptr<BindMount> mount;
    int locked = -1;
    const std::string what = c.what;
    if (what == "a full disk") {
      // Room for the satellite file, not for a copy of the database.
      if (::mount("tmpfs", here.c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::cout << "left out: no tmpfs mount here (it needs root): " << std::strerror(errno) << "\n";
        continue;
      }
    }
    testing::write_file(here / "satel.dat", inputs().satellites);
    testing::write_file(here / "it.orb", inputs().database);
    testing::write_file(here / "IT.BAK", inputs().old_backup);
    std::vector<OrbRecord> records(1000, Orbit("OLD", "99999"));
    testing::write_file(root / "data/it.orb", testing::orbit_database(records));
    if (what == "a bind mount") {
      mount = std::make_unique<BindMount>(root / "data", root / "view");
      if (!mount->mounted()) {
        std::cout << "left out: no bind mount here (it needs root): " << std::strerror(errno) << "\n";
        continue;
      }
    }
    if (what == "the lock held") {
      locked = ::open(here.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    }

    ProgramRun run = run_program(here, c.arguments);

    if (locked >= 0) ::close(locked);
    if (what == "a full disk") ::umount2(here.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.output.ends_with(c.output_end)) << run.output;
    EXPECT_EQ(run.errors, c.errors);
  }
}

// Through a view of the current directory on another filesystem (bindfs, a
// FUSE filesystem: another device, where no lock or file id need be shared),
// a satellite file named as a work file is refused all the same: the entry
// seen there is, to the nanosecond, the one here.
TEST(Safety, WorkFilesThroughAViewOfTheCurrentDirectoryAreRefused) {
  if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs here";
  for (const char* name : {"IT.BAK", "IT.$$$"}) {
    SCOPED_TRACE(name);
    ScratchDirectory root;
    const fs::path here = root / "here";
    fs::create_directory(here);
    fs::create_directory(root / "view");
    testing::write_file(here / name, inputs().satellites);
    testing::write_file(here / "it.orb", inputs().database);
    const std::string view = (root / "view").string();
    if (std::system(("bindfs '" + here.string() + "' '" + view + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "bindfs cannot mount here (it needs FUSE)";
    }
    ProgramRun run = run_program(here, {std::string("../view/") + name, "it.orb"});
    EXPECT_EQ(std::system(("fusermount -u '" + view + "' 2>/dev/null || umount '" + view + "'").c_str()), 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(std::string("\n'../view/") + name + "' and '" + name + "' are the same file\n"))
        << run.output;
    EXPECT_EQ(testing::read_file(here / name), inputs().satellites);
    EXPECT_EQ(testing::read_file(here / "it.orb"), inputs().database);
  }
}

// Neither a backup that is a symbolic link nor a database that is another
// hard link of the backup's file loses anything when IT.BAK is deleted: the
// run goes on.
TEST(Safety, BackupLinksThatAreNoAliasesAreReplaced) {
  {
    SCOPED_TRACE("IT.BAK as a symbolic link to the database");
    ScratchDirectory dir;
    dir.write("satel.dat", inputs().satellites);
    dir.write("it.orb", inputs().database);
    fs::create_symlink("it.orb", dir / "IT.BAK");
    EXPECT_EQ(run_program(dir.path(), {"satel.dat", "it.orb"}).status, 0);
    EXPECT_EQ(dir.read("it.orb"), inputs().updated);
    EXPECT_FALSE(fs::is_symlink(dir / "IT.BAK"));
    EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
  }
  {
    // What a run killed between making the backup link and the final rename
    // leaves behind: the database and IT.BAK are one file, and IT.$$$ holds
    // the new database, maybe in part. The next run makes the backup afresh.
    SCOPED_TRACE("a run killed between the backup link and the rename");
    ScratchDirectory dir;
    dir.write("satel.dat", inputs().satellites);
    dir.write("it.orb", inputs().database);
    fs::create_hard_link(dir / "it.orb", dir / "IT.BAK");
    dir.write("IT.$$$", testing::resized(inputs().updated, 400));

    ProgramRun run = run_program(dir.path(), {"satel.dat", "it.orb"});

    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(dir.read("it.orb"), inputs().updated);
    EXPECT_EQ(dir.read("IT.BAK"), inputs().database);
    EXPECT_EQ(fs::hard_link_count(dir / "IT.BAK"), 1u);
    EXPECT_FALSE(fs::exists(dir / "IT.$$$"));
  }
}

}  // namespace
}  // namespace kepsync
