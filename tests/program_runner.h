// Runs the built program on real files, in a scratch directory of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_system.h"

namespace kepsync::testing {

struct ProgramRun {
  int status = -1;     // exit status, 0 to 255
  std::string output;  // standard output
};

// A fresh directory that is removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const platform::FileBytes& bytes) const;
  std::optional<platform::FileBytes> read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const platform::FileBytes& bytes);
std::optional<platform::FileBytes> read_file(const std::filesystem::path& path);

struct RunOptions {
  // Largest file size the program may write (RLIMIT_FSIZE), with SIGXFSZ
  // ignored so that writes come up short instead of killing it.
  std::optional<unsigned long> file_size_limit;
};

// Runs the program with the arguments, in the directory.
ProgramRun run_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                       const RunOptions& options = {});

// The output with the date and time line taken out, which differs run by run.
std::string without_date_line(const std::string& output);

}  // namespace kepsync::testing
