// The operating system's System on real files: the guarantees that the
// replacement of the database rests on.
#include <gtest/gtest.h>

#include "tests/program_runner.h"

#ifdef _WIN32
#include "platform/windows_system.h"
using NativeSystem = kepsync::platform::WindowsSystem;
#else
#include "platform/posix_system.h"
using NativeSystem = kepsync::platform::PosixSystem;
#endif

namespace kepsync {
namespace {

using platform::Error;
using platform::FileBytes;
using platform::no_handle;
using testing::ScratchDirectory;
using testing::system_path;

class NativeSystemTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return system_path(dir_ / name); }
  void write(const std::string& name, const FileBytes& bytes) const { dir_.write(name, bytes); }
  std::optional<FileBytes> read(const std::string& name) const { return dir_.read(name); }
  // Through the system's own reading, which also opens a file that a run
  // holds open (on Windows, where it holds the right to rename it).
  FileBytes read_through_system(const std::string& name) {
    platform::Opened opened = system_.open_read(path(name));
    if (!opened.ok()) return {};
    FileBytes bytes(4096);
    platform::Transfer got = system_.read(opened.handle, bytes.data(), bytes.size());
    bytes.resize(got.count);
    platform::ignore(system_.close(opened.handle));
    return bytes;
  }

  ScratchDirectory dir_;
  NativeSystem system_;
};

TEST_F(NativeSystemTest, OpenReadFindsNeitherADirectoryNorAMissingFile) {
  // On POSIX a plain open for reading succeeds on a directory, so this refusal does not come from
  // the open call alone. The two errors must differ, as a caller may treat a missing file as a
  // case of its own.
  std::filesystem::create_directory(dir_ / "folder");
  platform::Opened folder = system_.open_read(path("folder"));
  EXPECT_EQ(folder.handle, no_handle);
  EXPECT_EQ(folder.status.error, Error::other);
  platform::Opened missing = system_.open_read(path("missing"));
  EXPECT_EQ(missing.handle, no_handle);
  EXPECT_EQ(missing.status.error, Error::not_found);
  EXPECT_NE(missing.status.system_code, 0);  // the system's own reason
}

TEST_F(NativeSystemTest, WorkFileIsTruncatedAndReadStopsAtTheEnd) {
  // Ten bytes lie there beforehand and three are written, so without truncation seven 'x' would
  // still follow in the comparison below.
  write("file", FileBytes(10, 'x'));
  platform::Opened work = system_.create_work_file(path("file"));
  ASSERT_TRUE(work.ok());
  // In the text mode of Windows a line feed gains a carriage return on writing and byte 26 ends
  // the input on reading.
  const std::uint8_t bytes[] = {'\r', '\n', 26};  // no translation of any of them
  EXPECT_EQ(system_.write(work.handle, bytes, 3).count, 3u);
  EXPECT_TRUE(system_.flush(work.handle).ok());
  EXPECT_TRUE(system_.close(work.handle).ok());
  EXPECT_EQ(read("file"), (FileBytes{'\r', '\n', 26}));

  platform::Opened opened = system_.open_read(path("file"));
  ASSERT_TRUE(opened.ok());
  // The buffer has room for five bytes and the file holds three. The 7 in the last place shows
  // whether the read touched memory behind the bytes it counted.
  std::uint8_t back[5] = {0, 0, 0, 0, 7};
  platform::Transfer got = system_.read(opened.handle, back, 5);
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.count, 3u);
  EXPECT_EQ(back[4], 7);
  // The end of the file is a count of 0 on the same handle, whose position the first read has
  // moved to byte 3.
  EXPECT_EQ(system_.read(opened.handle, back, 5).count, 0u);
  platform::Transfer refused = system_.write(opened.handle, bytes, 3);  // opened for reading only
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.count, 0u);
  EXPECT_TRUE(system_.close(opened.handle).ok());
}

// The lock is held as long as the work file is open, also once it has been
// renamed, and ends with the handle; the database it became stays readable.
TEST_F(NativeSystemTest, WorkFileIsLockedUntilClosed) {
  platform::Opened first = system_.create_work_file(path("work"));
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(system_.write(first.handle, FileBytes{5}.data(), 1).count, 1u);
  EXPECT_EQ(system_.create_work_file(path("work")).status.error, Error::in_use);
  EXPECT_TRUE(system_.work_file_in_use(path("work")));   // asked without taking the lock
  EXPECT_EQ(read_through_system("work"), FileBytes{5});  // nothing truncated

  // The holder renames it through its handle; the database it became can be read.
  ASSERT_TRUE(system_.rename_open_file(first.handle, path("work"), path("database")).ok());
  platform::Opened database = system_.open_read(path("database"));
  EXPECT_TRUE(database.ok());
  EXPECT_TRUE(system_.close(database.handle).ok());
  platform::Opened second = system_.create_work_file(path("work"));
#ifdef _WIN32
  // The name was the lock: no other run could remove or rename it.
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(system_.close(second.handle).ok());
#else
  // The lock holds the directory: the name gone, a second run is kept out
  // all the same, and nothing is made under the name.
  EXPECT_EQ(second.status.error, Error::in_use);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "work"));
#endif
  EXPECT_TRUE(system_.close(first.handle).ok());
  EXPECT_EQ(read("database"), FileBytes{5});
  EXPECT_FALSE(system_.work_file_in_use(path("work")));

  platform::Opened third = system_.create_work_file(path("work"));
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(system_.close(third.handle).ok());
}

// An open handle is identified by the file it holds, whatever its names.
TEST_F(NativeSystemTest, IdentifyOpenNamesTheFileHeld) {
  platform::Opened work = system_.create_work_file(path("work"));
  ASSERT_TRUE(work.ok());
  platform::FileIdentity held = system_.identify_open(work.handle);
  EXPECT_TRUE(platform::same_file(held, system_.identify(path("work"))));
  EXPECT_EQ(held.links, 1u);
  if (system_.link(path("work"), path("snap")).ok()) {
    EXPECT_EQ(system_.identify_open(work.handle).links, 2u);
  }
  EXPECT_TRUE(system_.close(work.handle).ok());
}

TEST_F(NativeSystemTest, WorkFileNeverWritesThroughAnotherName) {
  write("other", {1, 2, 3});
  // Where the filesystem refuses hard links, this part is passed over and the test goes on with
  // the directory below.
  if (system_.link(path("other"), path("work")).ok()) {
    // Both names stand for one file here, so emptying it in place would also empty "other". The
    // work file has to become a separate file under its name.
    platform::Opened work = system_.create_work_file(path("work"));
    ASSERT_TRUE(work.ok());
    EXPECT_EQ(system_.write(work.handle, FileBytes{9}.data(), 1).count, 1u);
    EXPECT_TRUE(system_.close(work.handle).ok());
    EXPECT_EQ(read("other"), (FileBytes{1, 2, 3}));
    EXPECT_EQ(read("work"), FileBytes{9});
  }
  std::filesystem::create_directory(dir_ / "folder");
  platform::Opened folder = system_.create_work_file(path("folder"));
  EXPECT_FALSE(folder.ok());
  // A directory in the way must not be reported as in_use, which stands for a lock held by someone
  // else.
  EXPECT_NE(folder.status.error, Error::in_use);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
}

TEST_F(NativeSystemTest, CreateNewNeverReplaces) {
  write("taken", {1});
  platform::Opened taken = system_.create_new(path("taken"));
  EXPECT_EQ(taken.handle, no_handle);
  EXPECT_EQ(taken.status.error, Error::exists);
  // The refusal must leave the bytes alone, so an open that creates or truncates would not do
  // here.
  EXPECT_EQ(read("taken"), FileBytes{1});
  platform::Opened created = system_.create_new(path("fresh"));
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(system_.write(created.handle, FileBytes{2}.data(), 1).count, 1u);
  EXPECT_TRUE(system_.close(created.handle).ok());
  EXPECT_EQ(read("fresh"), FileBytes{2});
}

TEST_F(NativeSystemTest, RenameReplaceReplaces) {
  write("old", {1});
  write("new", {2});
  EXPECT_TRUE(system_.rename_replace(path("new"), path("old")).ok());
  EXPECT_EQ(read("old"), FileBytes{2});
  EXPECT_FALSE(read("new"));
  // The first rename used up the source, so the same call now fails for want of a file to move.
  EXPECT_EQ(system_.rename_replace(path("new"), path("old")).error, Error::not_found);
}

TEST_F(NativeSystemTest, FlushAfterRenameTellsAFailure) {
  // Whether or not this filesystem needs the flush, the file keeps its
  // bytes under its new name, and a handle that is no file's is refused.
  platform::Opened work = system_.create_work_file(path("IT.$$$"));
  ASSERT_TRUE(work.ok());
  const FileBytes bytes = {'n', 'e', 'w'};
  EXPECT_EQ(system_.write(work.handle, bytes.data(), bytes.size()).count, bytes.size());
  EXPECT_TRUE(system_.flush(work.handle).ok());
  ASSERT_TRUE(system_.rename_open_file(work.handle, path("IT.$$$"), path("it.orb")).ok());
  EXPECT_TRUE(system_.flush_after_rename(work.handle).ok());
  EXPECT_TRUE(system_.close(work.handle).ok());
  EXPECT_EQ(read("it.orb"), bytes);
  EXPECT_FALSE(system_.flush_after_rename(work.handle).ok());
}

TEST_F(NativeSystemTest, RemoveFailsWhenThereIsNoFile) {
  write("file", {1});
  EXPECT_TRUE(system_.remove(path("file")).ok());
  EXPECT_EQ(system_.remove(path("file")).error, Error::not_found);
}

TEST_F(NativeSystemTest, LinkMakesASecondNameOfTheSameFile) {
  write("file", {1});
  write("taken", {2});
  platform::Status linked = system_.link(path("file"), path("second"));
  // Just Error::unsupported skips the test; another failure of the link is caught by the assertion
  // that follows.
  if (linked.error == Error::unsupported) GTEST_SKIP() << "the temporary directory's filesystem has no hard links";
  ASSERT_TRUE(linked.ok());
  // A link must not take over a name in use, unlike rename_replace, which replaces what it finds.
  EXPECT_EQ(system_.link(path("file"), path("taken")).error, Error::exists);
  EXPECT_EQ(system_.link(path("missing"), path("third")).error, Error::not_found);

  platform::FileIdentity file = system_.identify(path("file"));
  platform::FileIdentity second = system_.identify(path("second"));
  EXPECT_TRUE(platform::same_file(file, second));
  EXPECT_EQ(file.links, 2u);
  // A hard link is a full name of its own with nothing to resolve, so comparing resolved paths
  // would miss that both are one file.
  EXPECT_NE(file.resolved, second.resolved);
  EXPECT_FALSE(platform::same_file(file, system_.identify(path("taken"))));
}

TEST_F(NativeSystemTest, IdentifySeesThroughAnotherSpelling) {
  write("file.dat", {1});
  platform::FileIdentity file = system_.identify(path("file.dat"));
  ASSERT_TRUE(file.exists);
  EXPECT_EQ(file.links, 1u);
  // The path operator keeps the "." as a component, so this spelling differs as text from the one
  // identified above.
  std::vector<std::string> spellings = {system_path(dir_.path() / "." / "file.dat")};
#ifdef _WIN32
  // Names on Windows are case-insensitive, and either slash separates.
  spellings.push_back(path("FILE.DAT"));
  spellings.push_back(system_path(dir_.path()) + "/file.dat");
#endif
  for (const std::string& spelling : spellings) {
    platform::FileIdentity other = system_.identify(spelling);
    EXPECT_TRUE(platform::same_file(file, other)) << spelling;
    EXPECT_EQ(file.resolved, other.resolved) << spelling;
  }
  // A missing file is an ordinary answer with exists unset.
  EXPECT_FALSE(system_.identify(path("missing")).exists);
}

}  // namespace
}  // namespace kepsync
