// The system calls of the POSIX System, one row each in one table, which
// every call of platform/posix_system.cpp goes through. The table holds the
// real calls; a test may put another function in a row for a while
// (SystemCallOverrides below), and so make one lstat, flock, ftruncate or
// rename fail, or answer as it chooses, where only a race would make a real
// one do so. Each call costs the program one indirect call; the overrides
// are templates that only the tests instantiate.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#ifdef __linux__
#include <fcntl.h>
#include <sys/vfs.h>
#endif
#include <time.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kepsync::platform {

using SignalHandler = void (*)(int);

// A row per call, named after it and taking its arguments. Calls that take
// a variable number of arguments (open, fcntl, ioctl) take here the ones
// that this program gives them.
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, std::size_t n);
  ssize_t (*write)(int fd, const void* data, std::size_t n);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t user, gid_t group);
  int (*fcntl)(int fd, int command, int argument);
  int (*flock)(int fd, int operation);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* existing, const char* new_name);
  ssize_t (*readlink)(const char* path, char* target, std::size_t size);
  char* (*realpath)(const char* path, char* resolved);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  int (*statvfs)(const char* path, struct statvfs* room);
  uid_t (*geteuid)();
  time_t (*time)(time_t* now);
  SignalHandler (*signal)(int number, SignalHandler handler);
  int (*isatty)(int fd);
#ifdef __linux__
  int (*statfs)(const char* path, struct statfs* fs);
  int (*fstatfs)(int fd, struct statfs* fs);
#ifdef STATX_MNT_ID
  int (*statx)(int directory, const char* path, int flags, unsigned mask, struct statx* extended);
#endif
  int (*sync_file_range)(int fd, off_t offset, off_t n, unsigned flags);
  int (*ioctl)(int fd, unsigned long request, int* argument);
  ssize_t (*listxattr)(const char* path, char* names, std::size_t size);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
#endif
};

// The operating system's own calls.
extern const SystemCalls real_system_calls;

// The calls that the POSIX System makes: the real ones, unless a test put
// others in their place.
extern SystemCalls system_calls;

// For tests: while it lives, the rows it was given answer as it says; at its
// end every row holds the real call again. One at a time.
class SystemCallOverrides {
 public:
  // How a call fails: errno is set to the error and the call returns -1
  // (a null pointer where it returns a pointer). A call that is to return
  // some other value is given an answer.
  struct Failure {
    explicit Failure(int error_code) : error(error_code) {}
    // Only the nth of the calls that match from now on, counted from 1;
    // without it, every one.
    Failure& at_call(int n) {
      nth = n;
      return *this;
    }
    // Only calls whose first path argument is this path.
    Failure& on_path(std::string name) {
      path = std::move(name);
      return *this;
    }
    int error;
    int nth = 0;
    std::string path;  // empty: any
  };

  SystemCallOverrides() = default;
  SystemCallOverrides(const SystemCallOverrides&) = delete;
  SystemCallOverrides& operator=(const SystemCallOverrides&) = delete;
  ~SystemCallOverrides() {
    system_calls = real_system_calls;
    for (void (*forget)() : forget_) forget();
  }

  // The row's calls fail as failure says; the others are the real ones.
  // row: such as &SystemCalls::lstat.
  template <auto row>
  void fail(const Failure& failure) {
    Row<row>::failure = failure;
    Row<row>::matched = 0;
    install<row>();
  }

  // The row's calls (but those that fail) go to answer, which may call the
  // real one in real_system_calls.
  template <auto row, typename Answer>
  void answer(Answer answer) {
    Row<row>::answer = std::move(answer);
    install<row>();
  }

 private:
  template <auto row>
  struct Row;

  // A row's stand-in and what it was told.
  template <typename Result, typename... Arguments, Result (*SystemCalls::*row)(Arguments...)>
  struct Row<row> {
    static inline std::optional<Failure> failure;
    static inline int matched = 0;
    static inline std::function<Result(Arguments...)> answer;

    static Result call(Arguments... arguments) {
      if (failure && matches(arguments...) && (failure->nth == 0 || ++matched == failure->nth)) {
        errno = failure->error;
        if constexpr (std::is_pointer_v<Result>) {
          return nullptr;
        } else {
          return static_cast<Result>(-1);
        }
      }
      if (answer) return answer(arguments...);
      return (real_system_calls.*row)(arguments...);
    }

    static bool matches(Arguments... arguments) {
      if (failure->path.empty()) return true;
      const char* path = nullptr;
      auto take = [&path](auto argument) {
        if constexpr (std::is_same_v<decltype(argument), const char*>) {
          if (path == nullptr) path = argument;
        }
      };
      (take(arguments), ...);
      return path != nullptr && failure->path == path;
    }

    static void forget() {
      failure.reset();
      matched = 0;
      answer = nullptr;
    }
  };

  template <auto row>
  void install() {
    system_calls.*row = &Row<row>::call;
    forget_.push_back(&Row<row>::forget);
  }

  std::vector<void (*)()> forget_;
};

}  // namespace kepsync::platform
