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

TEST_F(NativeSystemTest, CreateTruncatesAndReadStopsAtTheEnd) {
  write("file", FileBytes(10, 'x'));
  platform::Handle created = system_.create(path("file"));
  ASSERT_NE(created, no_handle);
  const std::uint8_t bytes[] = {'\r', '\n', 26};  // no translation of any of them
  EXPECT_EQ(system_.write(created, bytes, 3), 3);
  EXPECT_EQ(system_.flush(created), 0);
  EXPECT_EQ(system_.close(created), 0);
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

TEST_F(NativeSystemTest, RenameNoReplaceNeverReplaces) {
  write("old", {1});
  write("new", {2});
  EXPECT_EQ(system_.rename_no_replace(path("new"), path("old")), -1);
  EXPECT_EQ(read("old"), FileBytes{1});
  EXPECT_EQ(read("new"), FileBytes{2});

  std::filesystem::create_directory(dir_ / "elsewhere");
  EXPECT_EQ(system_.rename_no_replace(path("new"), path("elsewhere/moved")), 0);
  EXPECT_EQ(read("elsewhere/moved"), FileBytes{2});
  EXPECT_FALSE(read("new"));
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
