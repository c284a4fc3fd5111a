// The in-memory system where it is as strict as the real ones: a test that
// passes on it must not hide a run that fails on Linux or Windows.
#include <gtest/gtest.h>

#include "platform/memory_system.h"

namespace kepsync {
namespace {

using platform::Error;
using platform::FileBytes;
using platform::Handle;
using platform::MemorySystem;

FileBytes bytes(const std::string& text) { return FileBytes(text.begin(), text.end()); }

FileBytes read_all(MemorySystem& system, const std::string& path) {
  platform::Opened file = system.open_read(path);
  EXPECT_TRUE(file.ok());
  FileBytes out(100);
  platform::Transfer got = system.read(file.handle, out.data(), out.size());
  EXPECT_TRUE(got.ok());
  out.resize(got.count);
  EXPECT_TRUE(system.close(file.handle).ok());
  return out;
}

// Linux drops a file's dirty pages when their writing fails: what a failed
// fsync or close reported is gone, and later reads see what the disk has.
TEST(MemorySystem, AFailedFlushOrCloseLosesWhatWasNotFlushed) {
  for (const char* failing : {"flush", "close"}) {
    SCOPED_TRACE(failing);
    MemorySystem system;
    Handle file = system.create_new("f").handle;
    ASSERT_EQ(system.write(file, bytes("abc").data(), 3).count, 3u);
    ASSERT_TRUE(system.flush(file).ok());
    ASSERT_TRUE(system.flush_directory_of("f").ok());
    ASSERT_EQ(system.write(file, bytes("def").data(), 3).count, 3u);
    system.fail_call(system.calls() + 1, MemorySystem::Fault::error);
    if (std::string(failing) == "flush") {
      EXPECT_FALSE(system.flush(file).ok());
      EXPECT_TRUE(system.close(file).ok());
    } else {
      EXPECT_FALSE(system.close(file).ok());
    }
    EXPECT_EQ(system.file("f"), bytes("abc"));
    EXPECT_EQ(read_all(system, "f"), bytes("abc"));
    EXPECT_EQ(system.stable_files()["f"], bytes("abc"));
  }
}

TEST(MemorySystem, AHandleOpenedForReadingTakesNoWrite) {
  MemorySystem system;
  system.add_file("f", bytes("abc"));
  Handle file = system.open_read("f").handle;
  EXPECT_FALSE(system.write(file, bytes("x").data(), 1).ok());
  EXPECT_EQ(system.file("f"), bytes("abc"));
}

// Windows refuses to delete or rename a file, or to rename another over it,
// while it is open through a handle that does not share deleting, as the
// database, a copied backup and the work file are opened. Only the holder
// renames the file, through its handle.
TEST(MemorySystem, WindowsKeepsTheNamesOfFilesOpenWithoutDeleteSharing) {
  struct Open {
    const char* how;
    bool shares_delete;
  };
  for (bool windows : {false, true}) {
    for (Open open : {Open{"open_read", false}, Open{"create_new", false}, Open{"create_work_file", false}}) {
      for (const char* change : {"remove", "rename it", "rename over it"}) {
        SCOPED_TRACE(std::string(windows ? "windows " : "posix ") + open.how + " " + change);
        MemorySystem system;
        system.set_windows(windows);
        EXPECT_EQ(system.replaces_open_files(), !windows);
        system.add_file("other", bytes("other"));
        if (std::string(open.how) == "open_read") {
          system.add_file("f", bytes("abc"));
          ASSERT_TRUE(system.open_read("f").ok());
        } else if (std::string(open.how) == "create_new") {
          ASSERT_TRUE(system.create_new("f").ok());
        } else {
          ASSERT_TRUE(system.create_work_file("f").ok());
        }
        platform::Status result = std::string(change) == "remove"      ? system.remove("f")
                                  : std::string(change) == "rename it" ? system.rename_replace("f", "g")
                                                                       : system.rename_replace("other", "f");
        const bool allowed = !windows || open.shares_delete;
        EXPECT_EQ(result.ok(), allowed);
        EXPECT_EQ(system.file("other").has_value(), !allowed || std::string(change) != "rename over it");
      }
    }
  }
}

// Through its handle, the holder renames the file whatever name it has now,
// over a file of the target name, while the handle shares no deleting.
TEST(MemorySystem, WindowsRenamesAnOpenFileThroughItsHandle) {
  MemorySystem system;
  system.set_windows(true);
  system.add_file("target", bytes("old"));
  platform::Opened work = system.create_work_file("f");
  ASSERT_TRUE(work.ok());
  ASSERT_TRUE(system.write(work.handle, bytes("new").data(), 3).ok());
  EXPECT_FALSE(system.rename_replace("f", "target").ok());
  EXPECT_TRUE(system.rename_open_file(work.handle, "f", "target").ok());
  EXPECT_EQ(system.file("target"), bytes("new"));
  EXPECT_FALSE(system.file("f"));
}

// The work file's lock holds the directory: renaming or removing the name
// does not let a second run in, and the lock ends with the handle.
TEST(MemorySystem, TheWorkFileLockHoldsTheDirectory) {
  for (bool windows : {false, true}) {
    MemorySystem system;
    system.set_windows(windows);
    platform::Opened first = system.create_work_file("IT.$$$");
    ASSERT_TRUE(first.ok());
    system.remove_entry("IT.$$$");
    platform::Opened second = system.create_work_file("IT.$$$");
    EXPECT_EQ(second.status.error, platform::Error::in_use);
    EXPECT_FALSE(system.file("IT.$$$"));
    ASSERT_TRUE(system.close(first.handle).ok());
    EXPECT_TRUE(system.create_work_file("IT.$$$").ok());
  }
}

// What an open handle holds: the file with its links now, whatever its names.
TEST(MemorySystem, IdentifyOpenFollowsTheFileNotTheName) {
  MemorySystem system;
  platform::Opened work = system.create_work_file("IT.$$$");
  ASSERT_TRUE(work.ok());
  const platform::FileIdentity held = system.identify_open(work.handle);
  EXPECT_TRUE(platform::same_file(held, system.identify_entry("IT.$$$")));
  EXPECT_EQ(held.links, 1u);
  system.add_link("IT.$$$", "snap");
  EXPECT_EQ(system.identify_open(work.handle).links, 2u);
  system.remove_entry("IT.$$$");
  system.add_file("IT.$$$", bytes("junk"));
  EXPECT_FALSE(platform::same_file(system.identify_open(work.handle), system.identify_entry("IT.$$$")));
  EXPECT_TRUE(platform::same_file(system.identify_open(work.handle), system.identify_entry("snap")));
}

TEST(MemorySystem, WindowsNamesAreOneWhateverTheCaseOfTheirLetters) {
  MemorySystem system;
  system.set_windows(true);
  system.add_directory("Data");
  system.add_file("IT.BAK", bytes("old"));
  EXPECT_EQ(system.file("it.bak"), bytes("old"));
  EXPECT_TRUE(platform::same_file(system.identify("it.bak"), system.identify_entry("IT.Bak")));
  EXPECT_EQ(system.identify("it.bak").resolved, "/IT.BAK");  // as the directory has it
  EXPECT_EQ(system.create_new("it.bak").status.error, Error::exists);
  EXPECT_TRUE(system.link("It.Bak", "data/it.bak").ok());
  EXPECT_EQ(system.identify("DATA/IT.BAK").links, 2u);
  EXPECT_TRUE(system.remove("it.bak").ok());
  EXPECT_FALSE(system.file("IT.BAK"));
  // Renamed, a file takes the name as the rename gives it.
  ASSERT_TRUE(system.rename_replace("DATA/IT.BAK", "data/it.bak").ok());
  EXPECT_EQ(system.files(), (platform::FileImage{{"data/it.bak", bytes("old")}}));

  MemorySystem posix;
  posix.add_file("IT.BAK", bytes("old"));
  EXPECT_FALSE(posix.file("it.bak"));
  EXPECT_TRUE(posix.create_new("it.bak").ok());
}

// Symbolic links as POSIX has them, in each call the program makes: the
// calls that open or identify a file follow them, the calls that change
// names work on the link itself, and nothing makes a new file through one.
TEST(MemorySystem, SymbolicLinks) {
  auto system = [] {
    MemorySystem s;
    s.add_directory("data");
    s.add_file("data/real.orb", bytes("real"));
    s.add_file("satel.dat", bytes("satel"));
    s.add_symlink("it.orb", "data/real.orb");
    s.add_symlink("chain", "it.orb");
    s.add_symlink("data/up", "../satel.dat");  // relative to the link's directory
    s.add_symlink("gone", "nothing");
    s.add_symlink("loop", "loop");
    return s;
  };
  MemorySystem s = system();
  EXPECT_EQ(s.file("chain"), bytes("real"));
  EXPECT_EQ(s.file("data/up"), bytes("satel"));
  EXPECT_TRUE(platform::same_file(s.identify("chain"), s.identify("data/real.orb")));
  EXPECT_EQ(s.identify("chain").resolved, "/data/real.orb");
  EXPECT_FALSE(s.identify("gone").exists);
  EXPECT_FALSE(s.identify("loop").exists);
  EXPECT_EQ(s.open_read("gone").status.error, Error::not_found);
  // The entry itself.
  EXPECT_TRUE(s.identify_entry("gone").exists);
  EXPECT_FALSE(platform::same_file(s.identify_entry("it.orb"), s.identify("it.orb")));
  EXPECT_EQ(s.identify_entry("data/up").resolved, "/data/up");
  EXPECT_EQ(s.final_path("chain").path, "/data/real.orb");
  EXPECT_EQ(s.final_path("gone").status.error, platform::Error::not_found);
  EXPECT_EQ(s.final_path("data/real.orb").path, "data/real.orb");
  EXPECT_EQ(s.files(), (platform::FileImage{{"data/real.orb", bytes("real")}, {"satel.dat", bytes("satel")}}));

  // Never a new file through a link, dangling or not.
  EXPECT_EQ(s.create_new("gone").status.error, Error::exists);
  EXPECT_FALSE(s.file("nothing"));
  EXPECT_EQ(s.link("satel.dat", "gone").error, Error::exists);
  // The work file takes the name of a link, and the file it named stays.
  for (const char* link : {"it.orb", "gone"}) {
    MemorySystem w = system();
    ASSERT_TRUE(w.create_work_file(link).ok());
    EXPECT_FALSE(w.symlink(link));
    EXPECT_EQ(w.file(link), FileBytes{});
    EXPECT_EQ(w.file("data/real.orb"), bytes("real"));
    EXPECT_FALSE(w.file("nothing"));
  }
  // Removing or renaming over a link changes the link, never its file.
  EXPECT_TRUE(s.remove("chain").ok());
  EXPECT_FALSE(s.symlink("chain"));
  ASSERT_TRUE(s.rename_replace("satel.dat", "it.orb").ok());
  EXPECT_FALSE(s.symlink("it.orb"));
  EXPECT_EQ(s.file("it.orb"), bytes("satel"));
  EXPECT_EQ(s.file("data/real.orb"), bytes("real"));
  // A link renamed keeps its target as it was written, now taken from its
  // new directory; a hard link of it is a second name of the link.
  ASSERT_TRUE(s.rename_replace("data/up", "up").ok());
  EXPECT_EQ(s.symlink("up"), "../satel.dat");
  EXPECT_TRUE(s.link("gone", "gone2").ok());
  EXPECT_EQ(s.symlink("gone2"), "nothing");
}

TEST(MemorySystem, RenamingOneNameOfAFileOverAnotherOfItChangesNothing) {
  MemorySystem system;
  system.add_file("a", bytes("abc"));
  ASSERT_TRUE(system.link("a", "b").ok());
  EXPECT_TRUE(system.rename_replace("a", "b").ok());
  EXPECT_EQ(system.identify("a").links, 2u);
  EXPECT_EQ(system.files().size(), 2u);
}

}  // namespace
}  // namespace kepsync
