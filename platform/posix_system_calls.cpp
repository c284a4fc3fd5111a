/*
 * Forwards each system call to the C library through a constant table of function pointers, and
 * starts a second, writable table as a copy of it. The lambdas capture nothing, which lets them
 * convert to plain pointers, and they hand on arguments, result and errno unchanged. open and
 * fcntl pass their third argument every time, even where the flags or the command make the system
 * ignore it. The rows must stand in the order in which the struct declares them and under the same
 * conditions: designated initializers out of order do not compile, while a row left out would be a
 * null pointer that crashes at its first call.
 */
#include "platform/posix_system_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif
#include <unistd.h>

namespace kepsync::platform {

// Each row is a function of this program that makes the call. A row that
// held the C library's function itself would have the dynamic linker look
// every one of them up as the program starts, a few microseconds of a run
// of one millisecond; a call from here is bound when it is first made.
constexpr SystemCalls real_system_calls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = [](int fd) { return ::close(fd); },
    .read = [](int fd, void* data, std::size_t n) { return ::read(fd, data, n); },
    .write = [](int fd, const void* data, std::size_t n) { return ::write(fd, data, n); },
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .stat = [](const char* path, struct stat* st) { return ::stat(path, st); },
    .lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .ftruncate = [](int fd, off_t size) { return ::ftruncate(fd, size); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fchown = [](int fd, uid_t user, gid_t group) { return ::fchown(fd, user, group); },
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .unlink = [](const char* path) { return ::unlink(path); },
    .rename = [](const char* from, const char* to) { return ::rename(from, to); },
    .link = [](const char* existing, const char* new_name) { return ::link(existing, new_name); },
    .readlink = [](const char* path, char* target, std::size_t size) { return ::readlink(path, target, size); },
    .realpath = [](const char* path, char* resolved) { return ::realpath(path, resolved); },
    .faccessat = [](int directory, const char* path, int mode,
                    int flags) { return ::faccessat(directory, path, mode, flags); },
    .statvfs = [](const char* path, struct statvfs* room) { return ::statvfs(path, room); },
    .geteuid = [] { return ::geteuid(); },
    .time = [](time_t* now) { return ::time(now); },
    .signal = [](int number, SignalHandler handler) { return ::signal(number, handler); },
    .isatty = [](int fd) { return ::isatty(fd); },
#ifdef __linux__
    .statfs = [](const char* path, struct statfs* fs) { return ::statfs(path, fs); },
    .fstatfs = [](int fd, struct statfs* fs) { return ::fstatfs(fd, fs); },
#ifdef STATX_MNT_ID
    .statx = [](int directory, const char* path, int flags, unsigned mask,
                struct statx* extended) { return ::statx(directory, path, flags, mask, extended); },
#endif
    .sync_file_range = [](int fd, off_t offset, off_t n,
                          unsigned flags) { return ::sync_file_range(fd, offset, n, flags); },
    .ioctl = [](int fd, unsigned long request, int* argument) { return ::ioctl(fd, request, argument); },
    .listxattr = [](const char* path, char* names, std::size_t size) { return ::listxattr(path, names, size); },
    .getxattr = [](const char* path, const char* name, void* value,
                   std::size_t size) { return ::getxattr(path, name, value, size); },
    .fsetxattr = [](int fd, const char* name, const void* value, std::size_t size,
                    int flags) { return ::fsetxattr(fd, name, value, size, flags); },
    .fremovexattr = [](int fd, const char* name) { return ::fremovexattr(fd, name); },
#endif
};

// A copy, not a reference, so that replacing a row here leaves the constant table whole to restore
// from. An answer that needs the real call must take it from real_system_calls, since calling its
// own row here would enter itself again without end. With lstat set to fail at_call(2), the first
// matching call counts 1 and goes through, the second counts 2 and returns -1, and the third goes
// through again. The initializer is a constant expression, so the rows are filled before any
// constructor of a static object runs. Nothing guards the rows against other threads, so change
// them only while no other thread makes calls.
SystemCalls system_calls = real_system_calls;

}  // namespace kepsync::platform
