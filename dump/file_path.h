// The names of files as kepsync-dump is given them: bytes, as kepsync takes
// its paths. On POSIX they are the name itself; on Windows they are the
// WTF-8 of the UTF-16 name (platform/wtf8.h), which keeps any name that can
// be typed, half of a surrogate pair included. kepsync-dump opens every
// file through here, and asks the file system about names through here
// wherever the two differ.
#pragma once

#include <filesystem>
#include <string>

namespace kepsync::dump {

// The file that the name names. On Windows, bytes that are not WTF-8 name
// no file: the empty path, which every call refuses.
std::filesystem::path file_path(const std::string& name);

// A path as such a name again.
std::string file_name(const std::filesystem::path& path);

}  // namespace kepsync::dump
