// What the current directory holds for a run, read without changing
// anything: the files, and the facts of the file system that decide whether
// the new database can take the old one's name.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dump/diff.h"
#include "dump/plan.h"
#include "orbit_db/replace.h"
#include "platform/file_path.h"
#ifdef _WIN32
#include "platform/windows_system.h"
#else
#include "platform/posix_system.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace kepsync::dump {

using platform::file_name;
using platform::file_path;

namespace {

namespace fs = std::filesystem;

std::string directory_part(const std::string& path) {
  // Leading "./" is stripped so that "./IT.ORB" and "IT.ORB" both give the empty string, the form
  // in which PlanInput writes the current directory; "./data/IT.ORB" gives "data".
  std::string p = path;
  while (p.rfind("./", 0) == 0) p.erase(0, 2);
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

#ifndef _WIN32
std::string shown_directory(const std::string& directory) {
  return directory.empty() ? "the current directory" : "'" + directory + "'";
}

// The filesystems that keep no hard links, as statfs names them.
bool without_hard_links(const std::string& directory) {
  struct statfs info {};
  // When statfs fails, hard links are assumed to work.
  if (::statfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  constexpr long msdos = 0x4d44;      // FAT
  constexpr long exfat = 0x2011BAB0;  // exFAT
  return static_cast<long>(info.f_type) == msdos || static_cast<long>(info.f_type) == exfat;
}

// Whether a file's attributes forbid removing or replacing it (chattr +i or
// +a), read through a descriptor opened for reading only.
bool immutable(const char* path) {
#ifdef __linux__
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
  // link, so the flags of a link's target are never taken for those of the name itself. A name
  // that is missing or cannot be opened counts as not immutable.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return false;
  int flags = 0;
  // A filesystem that does not know this ioctl makes it fail, which also counts as not fixed.
  bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  ::close(fd);
  return fixed;
#else
  (void)path;
  return false;
#endif
}

// Whether another process holds a flock() lock on the file, as the kernel
// lists the locks in /proc/locks: reading that list takes no lock itself.
// Nothing when there is no such list.
std::optional<bool> locked_by_another(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, advice, mode, pid, file;
    words >> number >> kind;
    if (kind == "->") words >> kind;  // a process waiting for the lock
    words >> advice >> mode >> pid >> file;
    if (kind == "FLOCK" && file == device) return true;
  }
  return false;
}
#endif

}  // namespace

PlanInput read_plan_input(const std::string& satellite_path, const std::string& database_path) {
  PlanInput input;
  input.satellite_path = satellite_path;
  input.database_path = database_path;

  std::vector<std::string> names = {satellite_path, database_path, temporary_name, backup_name, backup_temporary_name};
  std::vector<fs::path> identities;  // the first name of each file found
  for (const std::string& name : names) {
    bool seen = false;
    for (const PlanEntry& entry : input.entries) seen = seen || entry.path == name;
    if (seen) continue;
    PlanEntry entry;
    entry.path = name;
    std::error_code error;
    const fs::path path = file_path(name);
    const bool input_file = name == satellite_path || name == database_path;
    // An input that is there but cannot be opened ends the run with status
    // 1; only one that does not exist is missing.
    auto cannot_be_opened = [&] {
      input.unopenable.insert(name);
      input.checked.push_back("'" + name + "' exists but cannot be opened here: the run fails");
    };
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      if (input_file) cannot_be_opened();
      continue;
    }
    if (fs::is_directory(status)) {
      entry.directory = true;
      input.entries.push_back(entry);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    FileBytes bytes;
    std::string trouble;
    if (!read_named_file(name, nullptr, bytes, trouble)) {
      if (input_file) {
        cannot_be_opened();
      } else {
        input.unchecked.push_back("'" + name + "' exists but cannot be read here: the plan takes it as missing");
      }
      continue;
    }
    entry.bytes = std::move(bytes);
    for (std::size_t i = 0; i < identities.size() && entry.file < 0; ++i) {
      if (fs::equivalent(identities[i], path, error)) entry.file = static_cast<int>(i);
    }
    if (entry.file < 0) {
      entry.file = static_cast<int>(identities.size());
      identities.push_back(path);
      std::uintmax_t links = fs::hard_link_count(path, error);
      if (!error && links > 1) entry.other_links = links - 1;
    }
    input.entries.push_back(std::move(entry));
  }
  // Names of one file that the run sees both of are no further names.
  for (PlanEntry& entry : input.entries) {
    if (!entry.bytes || entry.other_links == 0) continue;
    std::uint64_t here = 0;
    for (const PlanEntry& other : input.entries) here += (other.bytes && other.file == entry.file) ? 1U : 0U;
    entry.other_links = entry.other_links + 1 > here ? entry.other_links + 1 - here : 0;
  }

  // The run's own check of the entries an input names, which no copy in
  // memory can hold: bind mounts, views, every link of a chain.
#ifdef _WIN32
  platform::WindowsSystem system;
#else
  platform::PosixSystem system;
#endif
  for (const std::string& path : {satellite_path, database_path}) {
    for (const char* name : {backup_name, temporary_name, backup_temporary_name}) {
      if (system.names_entry(path, name)) {
        input.named_entries.insert({path, name});
        input.checked.push_back("'" + path + "' names the entry '" + name + "' of the current directory");
      }
    }
  }

  std::error_code link_error;
  if (fs::is_symlink(file_path(database_path), link_error)) {
    fs::path target = fs::canonical(file_path(database_path), link_error);
    if (!link_error) {
      input.database_target = file_name(target);
      input.checked.push_back("'" + database_path + "' is a symbolic link: the run refreshes the file it names, '" +
                              input.database_target + "'");
    }
  }
  const std::string database_directory =
      directory_part(input.database_target.empty() ? database_path : input.database_target);
#ifndef _WIN32
  // A run holds the lock on the current directory, and on its IT.$$$ (which
  // may have been renamed or removed meanwhile).
  std::optional<bool> directory_locked = locked_by_another(".");
  std::optional<bool> file_locked = locked_by_another(temporary_name);
  if (directory_locked && file_locked) {
    input.temporary_locked = *directory_locked || *file_locked;
    if (input.temporary_locked) {
      input.checked.push_back(std::string("another run holds the lock on '") + temporary_name + "' now");
    }
  } else {
    input.unchecked.push_back(std::string("whether another run holds the lock on '") + temporary_name + "'");
  }
  struct stat here {};
  struct stat there {};
  if (::stat(".", &here) == 0 && ::stat(database_directory.empty() ? "." : database_directory.c_str(), &there) == 0) {
    input.database_on_other_drive = here.st_dev != there.st_dev;
    input.checked.push_back(input.database_on_other_drive
                                ? "the database's directory lies on another filesystem than the current directory"
                                : "the database's directory and the current directory are on one filesystem");
  } else {
    input.unchecked.push_back("which filesystem the database's directory lies on");
  }
  for (const std::string& directory : {std::string(), database_directory}) {
    if (::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) != 0) {
      input.unwritable_directories.insert(directory);
      input.checked.push_back(shown_directory(directory) + " cannot be written to");
    }
  }
  if (without_hard_links("") || without_hard_links(database_directory)) {
    input.hard_links = false;
    input.checked.push_back("the filesystem keeps no hard links: the backup is made by renaming");
  }
  // In a directory with the sticky bit, only the owner of an entry or of the
  // directory may remove it.
  struct stat backup {};
  if (::stat(".", &here) == 0 && (here.st_mode & S_ISVTX) != 0 && ::lstat(backup_name, &backup) == 0 &&
      ::geteuid() != 0 && backup.st_uid != ::geteuid() && here.st_uid != ::geteuid()) {
    input.undeletable.insert(backup_name);
    input.checked.push_back(std::string("'") + backup_name + "' belongs to another user in a sticky directory");
  }
  if (immutable(backup_name)) {
    input.undeletable.insert(backup_name);
    input.checked.push_back(std::string("'") + backup_name + "' is immutable or append-only (chattr)");
  }
#else
  std::error_code error;
  fs::path here = fs::absolute(".", error);
  fs::path there = fs::absolute(database_directory.empty() ? fs::path(".") : file_path(database_directory), error);
  input.database_on_other_drive = here.root_name() != there.root_name();
  input.checked.push_back(input.database_on_other_drive ? "the database lies on another drive"
                                                        : "the database lies on the current drive");
  input.unchecked.push_back("whether the current directory can be written to, and whether the files are read-only");
  input.unchecked.push_back(std::string("whether another run holds '") + temporary_name + "' open");
#endif
  for (const PlanEntry& entry : input.entries) {
    if (entry.directory && entry.path == backup_name) {
      input.checked.push_back(std::string("'") + backup_name + "' is a directory, which kepsync cannot delete");
    }
  }
  input.unchecked.push_back(std::string("whether '") + backup_name +
                            "' can be deleted at run time (its own attributes, the rights on it)");
  input.unchecked.push_back("whether the disk has room for the new database");
  input.unchecked.push_back("whether the files change, or another run starts, before the run");
  return input;
}

}  // namespace kepsync::dump
