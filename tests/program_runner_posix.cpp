// Runs the program on POSIX: fork, then exec in the scratch directory.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/program_runner.h"

namespace kepsync::testing {

ScratchDirectory::ScratchDirectory() : ScratchDirectory(std::filesystem::temp_directory_path()) {}

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
  std::string pattern = (parent / "kepsync-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

std::unique_ptr<ScratchDirectory> scratch_on_another_filesystem(const ScratchDirectory& here, std::string& why) {
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) {
    why = "no /dev/shm to put a database on";
    return nullptr;
  }
  // Made before the comparison, which reads the device numbers of the two directories themselves;
  // when nullptr is returned below, its destructor removes it again.
  auto other = std::make_unique<ScratchDirectory>("/dev/shm");
  struct stat here_st {};
  struct stat there_st {};
  if (::stat(here.path().c_str(), &here_st) != 0 || ::stat(other->path().c_str(), &there_st) != 0 ||
      here_st.st_dev == there_st.st_dev) {
    why = "/dev/shm is on the same filesystem as " + here.path().string();
    return nullptr;
  }
  return other;
}

std::filesystem::path program_path() { return KEPSYNC_PROGRAM; }

namespace {

// What finish_program needs of a running child. It has no destructor: finish_program closes both
// descriptors and reaps the child, so each one must be finished exactly once.
struct Started {
  pid_t child = -1;
  int output = -1;  // the read end of the program's standard output
  int errors = -1;  // a file without a name that receives its standard error
};

Started start_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  // A cross build's tests run under an emulator, such as qemu-user, which
  // then has to run the program too: KEPSYNC_PROGRAM_EMULATOR names it and
  // its options, separated by blanks.
  std::vector<std::string> command;
  if (const char* emulator = std::getenv("KEPSYNC_PROGRAM_EMULATOR")) {
    std::istringstream words(emulator);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(options.program ? options.program->string() : std::string(KEPSYNC_PROGRAM));
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of command, which must not change from here to the exec.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  std::string errors_name = (std::filesystem::temp_directory_path() / "kepsync-errors-XXXXXX").string();
  // With a file instead of a second pipe, finish_program can drain standard output to its end
  // first, and the child never blocks on a full pipe of errors.
  const int errors = ::mkstemp(errors_name.data());
  if (errors < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(errors_name.c_str());
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::close(errors);
    // Statuses of a child that never reached the program: 126 for the directory, 125 for the user
    // or group, 127 for the exec. _exit does not flush the stdio buffers copied from the test.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    // The signals as a shell leaves them: their default actions.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit) {
      struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit) {
      struct rlimit limit = {*options.address_space_limit, *options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.open_files_limit) {
      // Only the three streams count against the limit, not what the test's
      // own runner left open.
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
      struct rlimit limit = {*options.open_files_limit, *options.open_files_limit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.user) {
      const gid_t group = options.user->second;
      // The user comes last: once setuid has given up root, the group calls would be refused.
      if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(options.user->first) != 0) ::_exit(125);
    }
    // putenv keeps the pointer, not a copy; options lives until the exec, which copies the strings
    // for the new program.
    for (const std::string& setting : options.environment) ::putenv(const_cast<char*>(setting.c_str()));
    for (int stream : options.closed_streams) ::close(stream);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  return {child, pipe_ends[0], errors};
}

ProgramRun finish_program(const Started& started, const RunOptions& options) {
  ProgramRun run;
  char buffer[4096];
  ssize_t got;
  auto holds = [&](const std::optional<std::string>& text) {
    // An unset text never matches; an empty one matches at once, so an empty stop_reading_after
    // closes the pipe before the first read. The search covers all output so far, so a text split
    // over two reads is found.
    return text && run.console_bytes.find(*text) != std::string::npos;
  };
  bool acted = false;
  while (!holds(options.stop_reading_after) && (got = ::read(started.output, buffer, sizeof buffer)) > 0) {
    run.console_bytes.append(buffer, static_cast<std::size_t>(got));
    // The loop goes on after the kill until the pipe ends, so output already written is still
    // collected. The child is not reaped yet, so its pid still names it.
    if (holds(options.kill_after)) ::kill(started.child, SIGKILL);
    if (!acted && options.action && holds(options.act_after)) {
      acted = true;
      options.action();
    }
  }
  ::close(started.output);
  run.output = run.console_bytes;
  int wait_status = 0;
  ::waitpid(started.child, &wait_status, 0);
  // Death by a signal gives 128 plus its number, as shells report it: SIGKILL, 9, gives 137.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // The child wrote through the same file offset, which now stands behind its last output; without
  // the seek nothing would be read.
  if (::lseek(started.errors, 0, SEEK_SET) == 0) {
    while ((got = ::read(started.errors, buffer, sizeof buffer)) > 0)
      run.errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(started.errors);
  return run;
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                       const RunOptions& options) {
  return finish_program(start_program(directory, arguments, options), options);
}

std::vector<ProgramRun> run_programs_together(const std::filesystem::path& directory,
                                              const std::vector<std::vector<std::string>>& argument_lists) {
  std::vector<Started> started;
  // All are started before the first is waited for, so that they overlap. Their pipes are drained
  // in turn, so a later program with much output may block on its full pipe until then. Results
  // keep the order of argument_lists.
  for (const auto& arguments : argument_lists) started.push_back(start_program(directory, arguments, {}));
  std::vector<ProgramRun> runs;
  for (const Started& one : started) runs.push_back(finish_program(one, {}));
  return runs;
}

bool bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

void unmount(const std::filesystem::path& path) { ::umount(path.c_str()); }

}  // namespace kepsync::testing
