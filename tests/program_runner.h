// Runs the built program on real files, in a scratch directory of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_system.h"

namespace kepsync::testing {

struct ProgramRun {
  int status = -1;            // exit status, 0 to 255
  std::string output;         // standard output, each line ending in a line feed
  std::string console_bytes;  // standard output as the program wrote it: CR LF on Windows
  std::string errors;         // standard error (POSIX only; empty on Windows)
};

// A name as the program takes it on its command line and as System paths
// are: the bytes themselves on POSIX, WTF-8 of the UTF-16 name on Windows.
std::filesystem::path native_path(const std::string& name);
std::string system_path(const std::filesystem::path& path);

// A fresh directory that is removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  // One inside the given directory, such as one on another drive.
  explicit ScratchDirectory(const std::filesystem::path& parent);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / native_path(name); }
  void write(const std::string& name, const platform::FileBytes& bytes) const;
  std::optional<platform::FileBytes> read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A scratch directory on another filesystem than here: in /dev/shm, a
// tmpfs. Nothing when there is none; then why says so. POSIX only.
std::unique_ptr<ScratchDirectory> scratch_on_another_filesystem(const ScratchDirectory& here, std::string& why);

void write_file(const std::filesystem::path& path, const platform::FileBytes& bytes);
std::optional<platform::FileBytes> read_file(const std::filesystem::path& path);

// Every regular file of a directory with its bytes, by its name as System
// paths give it.
using Files = std::map<std::string, platform::FileBytes>;
Files files_in(const std::filesystem::path& directory);

struct RunOptions {
  // Largest file size the program may write (RLIMIT_FSIZE), with SIGXFSZ
  // at its default action, as a shell leaves it. POSIX only: on Windows
  // run_program throws when it is set.
  std::optional<unsigned long> file_size_limit;
  // The rest are POSIX only as well.
  // Standard streams (0, 1, 2) that are closed when the program starts.
  std::vector<int> closed_streams;
  // As `| head -1` does: once the output holds this text (at once for an
  // empty text), its pipe is closed, and the program's further writes to it
  // fail (SIGPIPE at its default action).
  std::optional<std::string> stop_reading_after;
  // Once the output holds this text, the program is killed (SIGKILL).
  std::optional<std::string> kill_after;
  // The user and group the program runs as (the test runs as root).
  std::optional<std::pair<unsigned, unsigned>> user;
  // Another copy of the program to run, such as one that user can reach.
  std::optional<std::filesystem::path> program;
  // Environment variables set for the program, each NAME=VALUE.
  std::vector<std::string> environment;
  // Once the output holds this text, the action runs, once, while the
  // program goes on (or is held where a tracer holds it).
  std::optional<std::string> act_after;
  std::function<void()> action;
  // Limits of the program's address space in bytes (RLIMIT_AS, as `ulimit
  // -v` sets it) and of its open descriptors (RLIMIT_NOFILE, `ulimit -n`).
  std::optional<unsigned long> address_space_limit;
  std::optional<unsigned long> open_files_limit;
};

// The program's own path, as it was built.
std::filesystem::path program_path();
// kepsync-undo's, built beside it.
std::filesystem::path undo_program_path();

// Runs the program with the arguments, in the directory: fork and exec on
// POSIX, CreateProcessW on Windows.
ProgramRun run_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                       const RunOptions& options = {});

// Starts the program once for each list of arguments, all in the directory
// and all at once, then waits for every one of them: runs that overlap.
std::vector<ProgramRun> run_programs_together(const std::filesystem::path& directory,
                                              const std::vector<std::vector<std::string>>& argument_lists);

// The output with the date and time line taken out, which differs run by run.
std::string without_date_line(const std::string& output);

// Whether the program runs under an emulator, as a cross build's tests run it
// (KEPSYNC_PROGRAM_EMULATOR names the emulator).
bool under_emulator();
// Whether strace can follow the program: it is installed, and the program
// runs natively, not under an emulator.
bool strace_at_hand();
// Runs options.program (the built program when none is given) under strace,
// with strace's own options first, then the program's arguments. A sanitizer
// build's leak check cannot work under strace: it is turned off.
ProgramRun run_under_strace(const std::filesystem::path& directory, const std::vector<std::string>& strace_options,
                            const std::vector<std::string>& arguments, RunOptions options = {});
// strace's options that hold the program for the given time at the start of
// its nth fsync, and trace nothing else.
std::vector<std::string> fsync_delayed(int nth, std::chrono::milliseconds delay);

#ifndef _WIN32
// Mounts the directory from at to as well (a bind mount; needs root), and
// takes such a mount away. Here rather than in a test, whose attribute-flag
// calls need <linux/fs.h>: with the C library of Debian 11 it cannot stand
// beside <sys/mount.h> in one file.
bool bind_mount(const std::filesystem::path& from, const std::filesystem::path& to);
void unmount(const std::filesystem::path& path);
#endif

}  // namespace kepsync::testing
