#include "platform/posix_system.h"

#include "platform/posix_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace kepsync::platform {

namespace {

// Keeps the descriptor number as the handle.
int descriptor(Handle file) { return file; }

[[maybe_unused]] bool no_rename_flags(int error) {
  // The kernel lacks renameat2, or the filesystem its RENAME_NOREPLACE flag.
  return error == ENOSYS || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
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

Handle PosixSystem::open_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return no_handle;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return no_handle;
  }
  return fd;
}

Handle PosixSystem::create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? no_handle : fd;
}

std::int64_t PosixSystem::read(Handle file, std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(descriptor(file), data + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t PosixSystem::write(Handle file, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(descriptor(file), data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (done == 0 && n > 0) return -1;
  return static_cast<std::int64_t>(done);
}

int PosixSystem::flush(Handle file) {
  int result;
  do {
    result = ::fsync(descriptor(file));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : -1;
}

void PosixSystem::begin_flush([[maybe_unused]] Handle file) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Linux: start writing back the file's dirty pages, without waiting. The
  // result does not matter; flush() reports any failure.
  ::sync_file_range(descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

int PosixSystem::close(Handle file) { return ::close(descriptor(file)) == 0 ? 0 : -1; }

int PosixSystem::remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

int PosixSystem::rename_no_replace(const std::string& from, const std::string& to) {
  // Never plain rename(): it silently replaces an existing target.
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!no_rename_flags(errno)) return -1;
#endif
  // Without the flag: a second name fails when the target exists, then the
  // old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return -1;
  }
  return 0;
}

int PosixSystem::rename_replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

LinkResult PosixSystem::link(const std::string& existing, const std::string& new_name) {
  if (::link(existing.c_str(), new_name.c_str()) == 0) return LinkResult::ok;
  switch (errno) {
    case EPERM:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
      return LinkResult::unsupported;
    default:
      return LinkResult::failed;
  }
}

int PosixSystem::flush_directory_of(const std::string& path) {
  std::string dir = ".";
  std::size_t slash = path.rfind('/');
  if (slash == 0) {
    dir = "/";
  } else if (slash != std::string::npos) {
    dir = path.substr(0, slash);
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = ::fsync(fd);
  ::close(fd);
  return result == 0 ? 0 : -1;
}

FileIdentity PosixSystem::identify(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  FileIdentity id = identity_of(st);
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    id.resolved = resolved;
    ::free(resolved);
  }
  return id;
}

FileIdentity PosixSystem::identify_entry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  FileIdentity id = identity_of(st);
  // The entry's directory resolved, and the entry's own name behind it.
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (char* resolved = ::realpath(directory.c_str(), nullptr)) {
    id.resolved = resolved;
    ::free(resolved);
    if (id.resolved != "/") id.resolved += '/';
    id.resolved += name;
  }
  return id;
}

bool PosixSystem::obtain_memory(std::size_t) { return true; }

LocalTime PosixSystem::local_time() { return local_time_at(::time(nullptr)); }

void PosixSystem::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace kepsync::platform
