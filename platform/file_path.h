// Names of files as the System carries them, and as std::filesystem takes
// them. On POSIX a name is its bytes; on Windows it is the WTF-8 of the
// UTF-16 name (platform/wtf8.h), which keeps any name that can be typed, half
// of a surrogate pair included. kepsync-dump and the tests open files and ask
// the file system about names through here, so that they find the files that
// kepsync finds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kepsync::platform {

// The file that the name names. On Windows, bytes that are not WTF-8 name
// no file: the empty path, which every call refuses.
std::filesystem::path file_path(const std::string& name);

// A path as such a name again.
std::string file_name(const std::filesystem::path& path);

// The directory part of a name, split at its last '/' as the system splits
// it, with any leading "./" left out: "a/b" and "./a/b" give "a", "/b" gives
// "/", and a name with no directory ("b", "./b") gives "", the current
// directory.
std::string directory_part(std::string_view name);

// Whether a name is an entry of the current directory: a bare name, with no
// directory and, on Windows, no drive.
bool in_current_directory(std::string_view name);

}  // namespace kepsync::platform
