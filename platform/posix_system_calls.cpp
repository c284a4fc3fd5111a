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

constexpr SystemCalls real_system_calls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .fstat = ::fstat,
    .stat = ::stat,
    .lstat = ::lstat,
    .fsync = ::fsync,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .flock = ::flock,
    .unlink = ::unlink,
    .rename = ::rename,
    .link = ::link,
    .readlink = ::readlink,
    .realpath = ::realpath,
    .faccessat = ::faccessat,
    .statvfs = ::statvfs,
    .geteuid = ::geteuid,
    .time = ::time,
    .signal = ::signal,
    .isatty = ::isatty,
#ifdef __linux__
    .statfs = ::statfs,
    .fstatfs = ::fstatfs,
#ifdef STATX_MNT_ID
    .statx = ::statx,
#endif
    .sync_file_range = [](int fd, off_t offset, off_t n,
                          unsigned flags) { return ::sync_file_range(fd, offset, n, flags); },
    .ioctl = [](int fd, unsigned long request, int* argument) { return ::ioctl(fd, request, argument); },
    .listxattr = ::listxattr,
    .getxattr = ::getxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
#endif
};

SystemCalls system_calls = real_system_calls;

}  // namespace kepsync::platform
