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

using platform::FileBytes;
using platform::LinkResult;
using platform::no_handle;
using testing::ScratchDirectory;
using testing::system_path;

class NativeSystemTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return system_path(dir_ / name); }
  void write(const std::string& name, const FileBytes& bytes) const { dir_.write(name, bytes); }
  std::optional<FileBytes> read(const std::string& name) const { return dir_.read(name); }

  ScratchDirectory dir_;
  NativeSystem system_;
};

TEST_F(NativeSystemTest, OpenReadFindsNeitherADirectoryNorAMissingFile) {
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_EQ(system_.open_read(path("folder")), no_handle);
  EXPECT_EQ(system_.open_read(path("missing")), no_handle);
}

TEST_F(NativeSystemTest, WorkFileIsTruncatedAndReadStopsAtTheEnd) {
  write("file", FileBytes(10, 'x'));
  platform::WorkFile work = system_.create_work_file(path("file"));
  ASSERT_EQ(work.status, platform::WorkFile::Status::created);
  const std::uint8_t bytes[] = {'\r', '\n', 26};  // no translation of any of them
  EXPECT_EQ(system_.write(work.handle, bytes, 3), 3);
  EXPECT_EQ(system_.flush(work.handle), 0);
  EXPECT_EQ(system_.close(work.handle), 0);
  EXPECT_EQ(read("file"), (FileBytes{'\r', '\n', 26}));

  platform::Handle opened = system_.open_read(path("file"));
  ASSERT_NE(opened, no_handle);
  std::uint8_t back[5] = {0, 0, 0, 0, 7};
  EXPECT_EQ(system_.read(opened, back, 5), 3);
  EXPECT_EQ(back[4], 7);
  EXPECT_EQ(system_.read(opened, back, 5), 0);
  EXPECT_EQ(system_.write(opened, bytes, 3), -1);  // opened for reading only
  EXPECT_EQ(system_.close(opened), 0);
}

// The lock is held as long as the work file is open, also once it has been
// renamed, and ends with the handle; the database it became stays readable.
TEST_F(NativeSystemTest, WorkFileIsLockedUntilClosed) {
  platform::WorkFile first = system_.create_work_file(path("work"));
  ASSERT_EQ(first.status, platform::WorkFile::Status::created);
  ASSERT_EQ(system_.write(first.handle, FileBytes{5}.data(), 1), 1);
  EXPECT_EQ(system_.create_work_file(path("work")).status, platform::WorkFile::Status::in_use);
  EXPECT_EQ(read("work"), FileBytes{5});  // nothing truncated

  ASSERT_EQ(system_.rename_replace(path("work"), path("database")), 0);
  platform::Handle database = system_.open_read(path("database"));
  EXPECT_NE(database, no_handle);
  system_.close(database);
  platform::WorkFile second = system_.create_work_file(path("work"));
  ASSERT_EQ(second.status, platform::WorkFile::Status::created);
  EXPECT_EQ(system_.close(second.handle), 0);
  EXPECT_EQ(system_.close(first.handle), 0);
  EXPECT_EQ(read("database"), FileBytes{5});

  platform::WorkFile third = system_.create_work_file(path("work"));
  ASSERT_EQ(third.status, platform::WorkFile::Status::created);
  EXPECT_EQ(system_.close(third.handle), 0);
}

TEST_F(NativeSystemTest, WorkFileNeverWritesThroughAnotherName) {
  write("other", {1, 2, 3});
  if (system_.link(path("other"), path("work")) == LinkResult::ok) {
    platform::WorkFile work = system_.create_work_file(path("work"));
    ASSERT_EQ(work.status, platform::WorkFile::Status::created);
    EXPECT_EQ(system_.write(work.handle, FileBytes{9}.data(), 1), 1);
    EXPECT_EQ(system_.close(work.handle), 0);
    EXPECT_EQ(read("other"), (FileBytes{1, 2, 3}));
    EXPECT_EQ(read("work"), FileBytes{9});
  }
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_EQ(system_.create_work_file(path("folder")).status, platform::WorkFile::Status::failed);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
}

TEST_F(NativeSystemTest, CreateNewNeverReplaces) {
  write("taken", {1});
  EXPECT_EQ(system_.create_new(path("taken")), no_handle);
  EXPECT_EQ(read("taken"), FileBytes{1});
  platform::Handle created = system_.create_new(path("fresh"));
  ASSERT_NE(created, no_handle);
  EXPECT_EQ(system_.write(created, FileBytes{2}.data(), 1), 1);
  EXPECT_EQ(system_.close(created), 0);
  EXPECT_EQ(read("fresh"), FileBytes{2});
}

TEST_F(NativeSystemTest, RenameReplaceReplaces) {
  write("old", {1});
  write("new", {2});
  EXPECT_EQ(system_.rename_replace(path("new"), path("old")), 0);
  EXPECT_EQ(read("old"), FileBytes{2});
  EXPECT_FALSE(read("new"));
  EXPECT_EQ(system_.rename_replace(path("new"), path("old")), -1);
}

TEST_F(NativeSystemTest, RemoveFailsWhenThereIsNoFile) {
  write("file", {1});
  EXPECT_EQ(system_.remove(path("file")), 0);
  EXPECT_EQ(system_.remove(path("file")), -1);
}

TEST_F(NativeSystemTest, LinkMakesASecondNameOfTheSameFile) {
  write("file", {1});
  write("taken", {2});
  LinkResult linked = system_.link(path("file"), path("second"));
  if (linked == LinkResult::unsupported) GTEST_SKIP() << "the temporary directory's filesystem has no hard links";
  ASSERT_EQ(linked, LinkResult::ok);
  EXPECT_EQ(system_.link(path("file"), path("taken")), LinkResult::failed);
  EXPECT_EQ(system_.link(path("missing"), path("third")), LinkResult::failed);

  platform::FileIdentity file = system_.identify(path("file"));
  platform::FileIdentity second = system_.identify(path("second"));
  EXPECT_TRUE(platform::same_file(file, second));
  EXPECT_EQ(file.links, 2u);
  EXPECT_NE(file.resolved, second.resolved);
  EXPECT_FALSE(platform::same_file(file, system_.identify(path("taken"))));
}

TEST_F(NativeSystemTest, IdentifySeesThroughAnotherSpelling) {
  write("file.dat", {1});
  platform::FileIdentity file = system_.identify(path("file.dat"));
  ASSERT_TRUE(file.exists);
  EXPECT_EQ(file.links, 1u);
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
  EXPECT_FALSE(system_.identify(path("missing")).exists);
}

}  // namespace
}  // namespace kepsync
