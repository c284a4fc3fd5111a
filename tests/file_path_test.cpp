/*
 * Pins how a path is cut at its last slash and which spellings count as a bare name.
 */
#include "platform/file_path.h"

#include <gtest/gtest.h>

namespace kepsync::platform {
namespace {

// Leading "./" parts vanish, but the one inside "a/./IT.ORB" stays. The root keeps its slash, as
// an empty result stands for no directory.
TEST(FilePath, DirectoryPartIsWhatComesBeforeTheLastSlash) {
  struct Case {
    const char* name;
    const char* directory;
  };
  for (const Case& c :
       {Case{"IT.ORB", ""}, Case{"./IT.ORB", ""}, Case{"././IT.ORB", ""}, Case{"data/IT.ORB", "data"},
        Case{"./data/IT.ORB", "data"}, Case{"a/b/IT.ORB", "a/b"}, Case{"a/./IT.ORB", "a/."}, Case{"../IT.ORB", ".."},
        Case{"/IT.ORB", "/"}, Case{"/home/IT.ORB", "/home"}, Case{"data/", "data"}, Case{"", ""}}) {
    EXPECT_EQ(directory_part(c.name), c.directory) << c.name;
  }
}

// The spelling decides: "./IT.ORB" has an empty directory part, yet is no bare name.
TEST(FilePath, OnlyABareNameIsInTheCurrentDirectory) {
  EXPECT_TRUE(in_current_directory("IT.ORB"));
  EXPECT_FALSE(in_current_directory("./IT.ORB"));
  EXPECT_FALSE(in_current_directory("data/IT.ORB"));
#ifdef _WIN32
  EXPECT_FALSE(in_current_directory("data\\IT.ORB"));
  // On Windows this means the current directory of drive C, which may be another one.
  EXPECT_FALSE(in_current_directory("C:IT.ORB"));
#else
  EXPECT_TRUE(in_current_directory("data\\IT.ORB"));  // a backslash is a letter of the name
  EXPECT_TRUE(in_current_directory("C:IT.ORB"));
#endif
}

}  // namespace
}  // namespace kepsync::platform
