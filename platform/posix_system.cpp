#include "platform/posix_system.h"

#include "messages/catalogue.h"
#include "platform/file_path.h"
#include "platform/posix_clock.h"
#include "platform/posix_system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kepsync::platform {

namespace {

// Keeps the descriptor number as the handle.
int descriptor(Handle file) { return file; }

// A call that a signal interrupted before it did anything (EINTR) is made
// again: the result of the first that was not.
template <typename Call>
auto uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// open(), its descriptor closed on exec: no program inherits a file.
int open_file(const std::string& path, int flags, mode_t mode = 0) {
  return uninterrupted([&] { return system_calls.open(path.c_str(), flags | O_CLOEXEC, mode); });
}

int sync_file(int fd) {
  return uninterrupted([&] { return system_calls.fsync(fd); });
}

// The failure that errno tells of now.
Status error_from_errno(int code = errno) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return Status::failed(Error::not_found, code);
    case EEXIST:
      return Status::failed(Error::exists, code);
    default:
      return Status::failed(Error::other, code);
  }
}

// Reads n bytes, or as many as there are before the end of the file: a read
// that gives fewer is followed by another.
Transfer read_fully(int fd, std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = uninterrupted([&] { return system_calls.read(fd, data + done, n - done); });
    if (got < 0) return {done, error_from_errno()};
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {done, Status{}};
}

// Writes all n bytes, a write that takes fewer followed by another. Where
// one fails (a full disk, a file size limit, a closed pipe): the bytes
// written so far, and why the rest was not.
Transfer write_fully(int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = uninterrupted([&] { return system_calls.write(fd, data + done, n - done); });
    if (put < 0) return {done, error_from_errno()};
    if (put == 0) return {done, Status::failed(Error::other, ENOSPC)};
    done += static_cast<std::size_t>(put);
  }
  return {done, Status{}};
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file that may serve as the work file as it stands: a regular file that
// no other name shares, so that truncating it takes nothing else with it.
bool reusable(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

enum class Lock { taken, held, unavailable };

// Takes the exclusive lock on an open file that every other run's work file
// lock sees, without waiting: held when another run has it. A filesystem
// without locks (some network filesystems) gives unavailable, and the run
// goes on without one.
Lock lock(int fd) {
  if (uninterrupted([&] { return system_calls.flock(fd, LOCK_EX | LOCK_NB); }) == 0) return Lock::taken;
  return errno == EWOULDBLOCK ? Lock::held : Lock::unavailable;
}

// The files a run creates are its owner's alone until they get the
// database's attributes: no copy is ever more readable than the database.
constexpr mode_t private_mode = 0600;

// How often the work file is looked for anew when its name changed under
// the run's hands; far more than two runs racing for it ever need.
constexpr int work_file_attempts = 100;

Opened open_handle(int fd) { return {fd, Status{}}; }

// The directory that holds the entry a path names, as a path to open: "."
// for the current one.
std::string directory_of(const std::string& path) {
  std::string directory = directory_part(path);
  return directory.empty() ? "." : directory;
}

// The last part of a path, the entry's own name in its directory.
std::string last_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_letters(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// What a view of a directory through another filesystem (a FUSE mount such
// as bindfs) shows of each entry as it is: its kind, size, links and times to
// the nanosecond. The change time is the kernel's own, which no user can set.
bool same_entry_seen(const struct stat& a, const struct stat& b) {
  return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The target of the symbolic link at path, as the path that reaches it from
// here; nothing when it cannot be read.
std::optional<std::string> link_target(const std::string& path, const std::string& directory) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = system_calls.readlink(path.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(size));
  if (target.front() == '/') return target;
  return directory + "/" + target;
}

// As many links in a row as Linux follows before it gives up (ELOOP).
constexpr int max_links = 40;

#ifdef __linux__
// The attributes that decide who may do what with a file, and what it is:
// the user's own (user.), the security modules' labels and capabilities
// (security., where the user may set them) and the POSIX access lists, which
// Linux keeps as the attributes system.posix_acl_access and (for
// directories) system.posix_acl_default.
bool copied_attribute(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("security.") || name == "system.posix_acl_access" ||
         name == "system.posix_acl_default";
}

// The names of the extended attributes of the file that path names; empty
// where it has none or the filesystem keeps none.
std::vector<char> attribute_names(const std::string& path) {
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = system_calls.listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return {};
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = system_calls.listxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return {};  // ERANGE: one was added meanwhile
  }
  return {};
}
#endif

// Gives the open file the extended attributes of the file that from names,
// and takes away an access list that it has and from has not (one that the
// directory's default list gave it). false when any could not be given.
bool copy_extended_attributes([[maybe_unused]] const std::string& from, [[maybe_unused]] int to) {
#ifdef __linux__
  bool all = true;
  bool access_list = false;
  const std::vector<char> names = attribute_names(from);
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (!copied_attribute(name)) continue;
    access_list = access_list || name == "system.posix_acl_access";
    const ssize_t size = system_calls.getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) continue;  // gone meanwhile
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = system_calls.getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 || system_calls.fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      all = false;
    }
  }
  if (!access_list && system_calls.fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    all = false;
  }
  return all;
#else
  return true;
#endif
}

#ifdef __linux__
// What a file of the kernel's (in /proc) holds now; nothing where it cannot
// be opened.
std::optional<std::string> whole_file(const char* path) {
  const int fd = open_file(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::uint8_t block[4096];
  for (;;) {
    const Transfer got = read_fully(fd, block, sizeof block);
    text.append(reinterpret_cast<const char*>(block), got.count);
    if (!got.ok() || got.count < sizeof block) break;
  }
  system_calls.close(fd);
  return text;
}

// The kind of filesystem that statfs's f_type names.
FileSystemKind file_system_kind(unsigned long type) {
  // Not in every linux/magic.h: exFAT, and NTFS of the old driver and of ntfs3.
  constexpr unsigned long exfat_magic = 0x2011BAB0;
  constexpr unsigned long ntfs_magic = 0x5346544E;
  constexpr unsigned long ntfs3_magic = 0x7366746E;
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      return FileSystemKind::ext;
    case XFS_SUPER_MAGIC:
      return FileSystemKind::xfs;
    case BTRFS_SUPER_MAGIC:
      return FileSystemKind::btrfs;
    case TMPFS_MAGIC:
      return FileSystemKind::tmpfs;
    case MSDOS_SUPER_MAGIC:
      return FileSystemKind::fat;
    case exfat_magic:
      return FileSystemKind::exfat;
    case ntfs_magic:
    case ntfs3_magic:
      return FileSystemKind::ntfs;
    default:
      return FileSystemKind::other;
  }
}

// The attribute flags of a regular file or a directory, read through a
// descriptor opened for reading only, which takes no lock and waits for
// nothing. Nothing when it cannot be opened; none where the filesystem
// keeps no such flags.
void read_attribute_flags(const std::string& path, FileSystemFacts& facts) {
  const int fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return;
  int flags = 0;
  if (system_calls.ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    facts.immutable = (flags & FS_IMMUTABLE_FL) != 0;
    facts.append_only = (flags & FS_APPEND_FL) != 0;
  } else if (errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS) {
    facts.immutable = false;
    facts.append_only = false;
  }
  system_calls.close(fd);
}

// Whether another process holds a flock() lock on the entry, as the kernel
// lists the locks in /proc/locks: reading that list takes no lock itself.
// Nothing where there is no such list.
std::optional<bool> flock_held(const struct stat& st) {
  std::optional<std::string> list = whole_file("/proc/locks");
  if (!list) return std::nullopt;
  std::istringstream locks(*list);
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

// Linux's terminals by their device's major number: the consoles and
// serial lines, /dev/tty and /dev/console, and the pseudo-terminals.
bool terminal_device(dev_t device) {
  const unsigned major = ::major(device);
  return major == 4 || major == 5 || (major >= 136 && major <= 143);
}
#endif

EntryKind entry_kind(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  if (S_ISFIFO(mode)) return EntryKind::fifo;
  if (S_ISSOCK(mode)) return EntryKind::socket;
  if (S_ISCHR(mode)) return EntryKind::character_device;
  if (S_ISBLK(mode)) return EntryKind::block_device;
  return EntryKind::other;
}

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  return id;
}

}  // namespace

Opened PosixSystem::open_read(const std::string& path) {
  int fd = open_file(path, O_RDONLY);
  if (fd < 0) return {no_handle, error_from_errno()};
  struct stat st;
  if (system_calls.fstat(fd, &st) != 0) {
    Status why = error_from_errno();
    system_calls.close(fd);
    return {no_handle, why};
  }
  if (S_ISDIR(st.st_mode)) {
    system_calls.close(fd);
    return {no_handle, Status::failed(Error::other, EISDIR)};
  }
  return open_handle(fd);
}

#ifdef __linux__
namespace {

// A field of /proc/self/mountinfo, its blanks and backslashes written as
// octal escapes (\040).
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

// The id of the mount that holds path: of the mounts in /proc/self/mountinfo,
// the one whose mount point is the longest that the path's real name lies
// under, the last mounted where several share it, as the kernel sees them.
std::optional<std::uint64_t> mount_from_table(const std::string& path) {
  char* real = system_calls.realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  const std::string resolved = real;
  std::free(real);
  std::istringstream table(whole_file("/proc/self/mountinfo").value_or(""));
  std::optional<std::uint64_t> found;
  std::size_t longest = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = unescaped(point);
    const bool under = point == "/" || resolved == point ||
                       (resolved.size() > point.size() && resolved.compare(0, point.size(), point) == 0 &&
                        resolved[point.size()] == '/');
    if (!under || point.size() < longest) continue;
    if (id.find_first_not_of("0123456789") != std::string::npos || id.empty()) continue;
    longest = point.size();
    found = std::stoull(id);
  }
  return found;
}

}  // namespace
#endif

bool PosixSystem::work_file_in_use(const std::string& path) {
  int directory_fd = open_file(directory_of(path), O_RDONLY | O_DIRECTORY);
  if (directory_fd < 0) return false;
  // A lock taken here only to see whether it can be: closing the directory
  // gives it back at once.
  const bool held = lock(directory_fd) == Lock::held;
  system_calls.close(directory_fd);
  return held;
}

Opened PosixSystem::create_work_file(const std::string& path) {
  // The directory's lock first: the name can be renamed, linked or removed
  // under a run's hands, the directory it holds open cannot. A run that
  // holds it is working here, whatever the name holds now, and nothing at
  // the name is touched.
  const std::string directory = directory_of(path);
  // A directory that this user may search but not read cannot be opened;
  // the run then goes on with the file's lock, as where a filesystem has no
  // locks, and the check of the name before the final rename.
  int directory_fd = open_file(directory, O_RDONLY | O_DIRECTORY);
  if (directory_fd >= 0 && lock(directory_fd) == Lock::held) {
    system_calls.close(directory_fd);
    return {no_handle, Status::failed(Error::in_use, EWOULDBLOCK)};
  }
  Opened work = open_work_file(path);
  if (!work.ok()) {
    if (directory_fd >= 0) system_calls.close(directory_fd);
    return work;
  }
  if (directory_fd >= 0) directory_locks_[work.handle] = directory_fd;
  return work;
}

Opened PosixSystem::open_work_file(const std::string& path) {
  // Another run may create, lock or rename the file between any two of these
  // steps, and a user may put anything under the name. Each step checks what
  // the one before it found, and a change starts the search again.
  for (int attempt = 0; attempt < work_file_attempts; ++attempt) {
    struct stat named;
    int fd;
    const bool existed = system_calls.lstat(path.c_str(), &named) == 0;
    if (!existed) {
      if (errno != ENOENT) return {no_handle, error_from_errno()};
      fd = open_file(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, private_mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return {no_handle, error_from_errno()};
    } else if (S_ISDIR(named.st_mode)) {
      return {no_handle, Status::failed(Error::other, EISDIR)};
    } else if (!reusable(named)) {
      // A symbolic link, a FIFO, a socket, a device or a second name of
      // another file: only the name goes.
      if (system_calls.unlink(path.c_str()) != 0 && errno != ENOENT) return {no_handle, error_from_errno()};
      continue;
    } else {
      // Not following a link, and not waiting should a FIFO have taken the
      // name meanwhile.
      fd = open_file(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0 && errno == EACCES) {
        // One this user may not write, such as a work file that took a
        // read-only database's permission bits before its replacement
        // failed. Held by no run, it is a leftover: only the name goes.
        int probe = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (probe < 0) return {no_handle, error_from_errno()};
        const bool held = lock(probe) == Lock::held;
        struct stat opened, now;
        const bool same = system_calls.fstat(probe, &opened) == 0 && system_calls.lstat(path.c_str(), &now) == 0 &&
                          same_inode(opened, named) && same_inode(opened, now);
        // Holding its lock, no other run changes that name meanwhile.
        const bool removed = !held && same && system_calls.unlink(path.c_str()) == 0;
        system_calls.close(probe);
        if (held) return {no_handle, Status::failed(Error::in_use, EWOULDBLOCK)};
        if (same && !removed) return {no_handle, Status::failed(Error::other, EACCES)};
        continue;
      }
      if (fd < 0) {
        const int why = errno;
        struct stat again;
        if (system_calls.lstat(path.c_str(), &again) == 0 && same_inode(again, named) && reusable(again)) {
          return {no_handle, error_from_errno(why)};
        }
        continue;
      }
    }

    if (lock(fd) == Lock::held) {
      system_calls.close(fd);
      return {no_handle, Status::failed(Error::in_use, EWOULDBLOCK)};
    }

    // The run that held the lock may have renamed this file over its
    // database and ended: then it is no work file any more.
    struct stat opened, now;
    if (system_calls.fstat(fd, &opened) != 0 || !reusable(opened) || system_calls.lstat(path.c_str(), &now) != 0 ||
        !same_inode(opened, now)) {
      system_calls.close(fd);
      continue;
    }
    if (existed) {
      // A leftover is as private as a new work file before it takes new
      // data; where it is another user's, it stays as it is.
      system_calls.fchmod(fd, private_mode);
      int flags = system_calls.fcntl(fd, F_GETFL, 0);
      if (flags < 0 || system_calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
          system_calls.ftruncate(fd, 0) != 0) {
        Status why = error_from_errno();
        system_calls.close(fd);
        return {no_handle, why};
      }
    }
    return open_handle(fd);
  }
  return {no_handle, Status::failed(Error::other, EAGAIN)};
}

Opened PosixSystem::create_new(const std::string& path) {
  int fd = open_file(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, private_mode);
  if (fd < 0) return {no_handle, error_from_errno()};
  return open_handle(fd);
}

Transfer PosixSystem::read(Handle file, std::uint8_t* data, std::size_t n) {
  return read_fully(descriptor(file), data, n);
}

std::optional<std::uint64_t> PosixSystem::regular_file_size(Handle file) {
  struct stat st;
  if (system_calls.fstat(descriptor(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Transfer PosixSystem::write(Handle file, const std::uint8_t* data, std::size_t n) {
  return write_fully(descriptor(file), data, n);
}

Status PosixSystem::flush(Handle file) { return sync_file(descriptor(file)) == 0 ? Status{} : error_from_errno(); }

Status PosixSystem::flush_after_rename(Handle file) {
#ifdef __linux__
  // Filesystems whose inode holds the file's size and where its data lie:
  // a rename changes only directory entries there. Any other (FAT, exFAT,
  // NTFS, network and FUSE filesystems, one not known here) is flushed.
  struct statfs fs;
  if (system_calls.fstatfs(descriptor(file), &fs) == 0 &&
      inode_holds_size(file_system_kind(static_cast<unsigned long>(fs.f_type)))) {
    return {};
  }
#endif
  return flush(file);
}

void PosixSystem::begin_flush([[maybe_unused]] Handle file) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Linux: start writing back the file's dirty pages, without waiting. The
  // result does not matter; flush() reports any failure.
  system_calls.sync_file_range(descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status PosixSystem::close(Handle file) {
  Status status = system_calls.close(descriptor(file)) == 0 ? Status{} : error_from_errno();
  // Closing the work file ends the directory's lock as well.
  auto directory = directory_locks_.find(file);
  if (directory != directory_locks_.end()) {
    system_calls.close(directory->second);
    directory_locks_.erase(directory);
  }
  return status;
}

Status PosixSystem::remove(const std::string& path) {
  return system_calls.unlink(path.c_str()) == 0 ? Status{} : error_from_errno();
}

Status PosixSystem::rename_replace(const std::string& from, const std::string& to) {
  return system_calls.rename(from.c_str(), to.c_str()) == 0 ? Status{} : error_from_errno();
}

Status PosixSystem::link(const std::string& existing, const std::string& new_name) {
  if (system_calls.link(existing.c_str(), new_name.c_str()) == 0) return {};
  const int code = errno;
  switch (code) {
    // No hard links on this filesystem, or none allowed for this file: with
    // protected hard links (Linux's default) only the owner of a file may
    // link it. EMLINK: the file has as many links as it can have.
    case EPERM:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
    case EMLINK:
      return Status::failed(Error::unsupported, code);
    default:
      return error_from_errno(code);
  }
}

Status PosixSystem::copy_attributes(const std::string& from, Handle to) {
  struct stat st;
  if (system_calls.stat(from.c_str(), &st) != 0) return error_from_errno();
  Status result;
  // The owner can be changed only by root; the group also by an owner who
  // belongs to it. The bits come after it, as a change of owner clears some.
  if (system_calls.fchown(descriptor(to), st.st_uid, st.st_gid) != 0 &&
      system_calls.fchown(descriptor(to), static_cast<uid_t>(-1), st.st_gid) != 0) {
    result = error_from_errno();
  }
  if (system_calls.fchmod(descriptor(to), st.st_mode & 07777) != 0) result = error_from_errno();
  // The extended attributes last: an access list then sets the group bits
  // to its mask again, as the database has them.
  if (!copy_extended_attributes(from, descriptor(to))) result = Status::failed(Error::other, errno);
  return result;
}

Status PosixSystem::flush_directory_of(const std::string& path) {
  int fd = open_file(directory_of(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return error_from_errno();
  Status status = sync_file(fd) == 0 ? Status{} : error_from_errno();
  system_calls.close(fd);
  return status;
}

FileIdentity PosixSystem::identify(const std::string& path) {
  struct stat st;
  if (system_calls.stat(path.c_str(), &st) != 0) return {};
  FileIdentity id = identity_of(st);
  if (char* resolved = system_calls.realpath(path.c_str(), nullptr)) {
    id.resolved = resolved;
    ::free(resolved);
  }
  return id;
}

FileIdentity PosixSystem::identify_open(Handle file) {
  struct stat st;
  if (system_calls.fstat(descriptor(file), &st) != 0) return {};
  return identity_of(st);
}

FileIdentity PosixSystem::identify_entry(const std::string& path) {
  struct stat st;
  if (system_calls.lstat(path.c_str(), &st) != 0) return {};
  FileIdentity id = identity_of(st);
  // The entry's directory resolved, and the entry's own name behind it.
  if (char* resolved = system_calls.realpath(directory_of(path).c_str(), nullptr)) {
    id.resolved = resolved;
    ::free(resolved);
    if (id.resolved != "/") id.resolved += '/';
    id.resolved += last_part(path);
  }
  return id;
}

ResolvedPath PosixSystem::final_path(const std::string& path) {
  struct stat st;
  if (system_calls.lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path, Status{}};
  char* resolved = system_calls.realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {path, error_from_errno()};
  std::string target = resolved;
  ::free(resolved);
  return {target, Status{}};
}

bool PosixSystem::names_entry(const std::string& path, const std::string& name) {
  struct stat here, named;
  if (system_calls.stat(".", &here) != 0) return false;
  const bool name_exists = system_calls.lstat(name.c_str(), &named) == 0;
  std::string at = path;
  for (int followed = 0; followed <= max_links; ++followed) {
    struct stat entry, directory;
    if (system_calls.lstat(at.c_str(), &entry) != 0) return false;
    const std::string directory_path = directory_of(at);
    const std::string last = last_part(at);
    if (system_calls.stat(directory_path.c_str(), &directory) == 0) {
      // The current directory by another path or a bind mount: the same
      // name, or the same entry under a name in other letters where the
      // filesystem ignores case (a hard link of it in other letters is
      // taken for it as well: refusing it loses nothing).
      if (same_inode(directory, here) &&
          (last == name || (name_exists && same_letters(last, name) && same_inode(entry, named)))) {
        return true;
      }
      // A view of some directory through another filesystem, whose entry of
      // that name is, to the nanosecond, the one here.
      if (directory.st_dev != here.st_dev && name_exists && same_letters(last, name) && same_entry_seen(entry, named)) {
        return true;
      }
    }
    if (!S_ISLNK(entry.st_mode)) return false;
    std::optional<std::string> target = link_target(at, directory_path);
    if (!target) return false;
    at = *target;
  }
  return false;
}

FileSystemFacts PosixSystem::file_system_facts(const std::string& path) {
  FileSystemFacts facts;
  struct stat entry;
  if (system_calls.lstat(path.c_str(), &entry) != 0) return facts;
  facts.entry = entry_kind(entry.st_mode);
  struct stat target;
  const bool leads_somewhere = system_calls.stat(path.c_str(), &target) == 0;
  if (leads_somewhere) facts.target = entry_kind(target.st_mode);
  if (leads_somewhere && S_ISREG(target.st_mode)) facts.size = static_cast<std::uint64_t>(target.st_size);
  const uid_t user = system_calls.geteuid();
  facts.yours = user == 0 || entry.st_uid == user;
  facts.sticky = S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
  if (facts.entry == EntryKind::regular || facts.entry == EntryKind::directory) {
    // The rights of the user that runs the program, as its calls are judged.
    const int wanted = facts.entry == EntryKind::directory ? W_OK | X_OK : W_OK;
    facts.writable = system_calls.faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0;
  }
  struct statvfs room;
  if (leads_somewhere && system_calls.statvfs(path.c_str(), &room) == 0) {
    const auto blocks = static_cast<std::uint64_t>(user == 0 ? room.f_bfree : room.f_bavail);
    facts.free_bytes = blocks * static_cast<std::uint64_t>(room.f_frsize);
  }
#ifdef __linux__
  if (leads_somewhere && facts.target == EntryKind::character_device) facts.terminal = terminal_device(target.st_rdev);
  struct statfs fs;
  if (system_calls.statfs(path.c_str(), &fs) == 0) {
    facts.file_system = file_system_kind(static_cast<unsigned long>(fs.f_type));
  }
#ifdef STATX_MNT_ID
  struct statx extended;
  if (system_calls.statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &extended) == 0 &&
      (extended.stx_mask & STATX_MNT_ID) != 0 && extended.stx_mnt_id != 0) {
    facts.mount = extended.stx_mnt_id;
  }
#endif
  // Kernels before 5.8 tell no mount id, and qemu-user passes the mask on
  // without the id: the table of mounts tells it then.
  if (!facts.mount && leads_somewhere) facts.mount = mount_from_table(path);
  if (facts.entry == EntryKind::regular || facts.entry == EntryKind::directory) {
    read_attribute_flags(path, facts);
  } else {
    // Linux sets no attribute flags on a symbolic link, a FIFO, a socket or
    // a device: the calls that would reach the device's own driver.
    facts.immutable = false;
    facts.append_only = false;
  }
  facts.locked = flock_held(entry);
#else
  if (leads_somewhere && facts.target == EntryKind::character_device) {
    const int fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      facts.terminal = system_calls.isatty(fd) != 0;
      system_calls.close(fd);
    }
  }
#endif
  return facts;
}

void* PosixSystem::obtain_memory(std::size_t bytes) { return storage_.obtain(bytes); }

LocalTime PosixSystem::local_time() { return local_time_at(system_calls.time(nullptr)); }

namespace {

// Written at once, unbuffered, so that a run that is killed leaves what it
// printed. A failed write (a closed pipe) drops the rest of the text.
void print_to(int fd, std::string_view text) {
  ignore(write_fully(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).status);
}

}  // namespace

void PosixSystem::print(std::string_view text) { print_to(STDOUT_FILENO, text); }

void PosixSystem::print_error(std::string_view text) { print_to(STDERR_FILENO, text); }

std::string PosixSystem::error_text(const Status& status) {
  // strerror_r in either of its forms: the XSI one fills the buffer, the GNU
  // one may return a text of its own.
  char buffer[256] = {};
  const auto code = static_cast<int>(status.system_code);
  [[maybe_unused]] auto result = ::strerror_r(code, buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(result), char*>) {
    if (result != nullptr) return result;
  }
  if (buffer[0] != '\0') return buffer;
  return "error " + std::to_string(code);
}

Condition PosixSystem::condition(const Status& status) {
  switch (status.system_code) {
    case EXDEV:
      return Condition::other_filesystem;
    case ENOSPC:
      return Condition::disk_full;
    case EDQUOT:
      return Condition::quota_exceeded;
    case EFBIG:
      return Condition::file_too_large;
    default:
      return Condition::other;
  }
}

namespace {

// Called where operator new finds no memory. Where a small allocation still
// succeeds, there is room to throw: the driver then says so and every file
// the run opened is closed on the way. Where not even that is left (the C++
// runtime found none for its reserve of exceptions at start either), the
// message goes out at once and the run ends with status 1: nothing is
// renamed after this point, so the database is as it was unless it was
// replaced already.
void memory_exhausted() {
  if (void* room = std::malloc(1024)) {
    std::free(room);
    throw std::bad_alloc();
  }
  constexpr std::string_view message = messages::memory_exhausted_line;
  [[maybe_unused]] ssize_t put = system_calls.write(STDERR_FILENO, message.data(), message.size());
  ::_exit(1);
}

}  // namespace

void prepare_process() {
  std::set_new_handler(memory_exhausted);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (system_calls.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one. Without a null device, the
    // root directory holds the place: reading or writing it fails.
    if (system_calls.open("/dev/null", O_RDWR, 0) < 0) system_calls.open("/", O_RDONLY | O_DIRECTORY, 0);
  }
  system_calls.signal(SIGPIPE, SIG_IGN);
  system_calls.signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kepsync::platform
