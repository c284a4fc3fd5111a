/*
 * Gives the tests path conversion, file access and strace runs on top of run_program, which starts
 * the program. String names become paths in native_path and come back through system_path, so
 * reads and writes in a scratch directory share one conversion. A strace run only rewrites the
 * command and options: strace becomes the program, and the program's path one of its arguments.
 */
#include "tests/program_runner.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "platform/file_path.h"

namespace kepsync::testing {

std::filesystem::path native_path(const std::string& name) {
  std::filesystem::path path = platform::file_path(name);
  // Only bytes that are no WTF-8 give no path: a test's own mistake.
  if (path.empty() && !name.empty()) throw std::invalid_argument("not WTF-8: " + name);
  return path;
}

std::string system_path(const std::filesystem::path& path) { return platform::file_name(path); }

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, so a failed removal passes
  // silently. A symbolic link is removed itself, not what it points to.
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const platform::FileBytes& bytes) const {
  write_file(path_ / native_path(name), bytes);
}

std::optional<platform::FileBytes> ScratchDirectory::read(const std::string& name) const {
  return read_file(path_ / native_path(name));
}

void write_file(const std::filesystem::path& path, const platform::FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + system_path(path));
}

std::optional<platform::FileBytes> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  platform::FileBytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, should the file have shrunk since its size was taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Files files_in(const std::filesystem::path& directory) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) files[system_path(entry.path().filename())] = *read_file(entry.path());
  }
  return files;
}

std::filesystem::path undo_program_path() {
  const std::filesystem::path program = program_path();
  // The extension carries over: kepsync.exe gives kepsync-undo.exe, and a name without one gives
  // kepsync-undo.
  return program.parent_path() / ("kepsync-undo" + program.extension().string());
}

std::string without_date_line(const std::string& output) {
  static const std::regex date_line("\n\\d{1,2}/\\d{1,2}/\\d+ - \\d{1,2}:\\d{1,2}:\\d{1,2}\n");
  return std::regex_replace(output, date_line, "\n<date>\n", std::regex_constants::format_first_only);
}

bool under_emulator() { return std::getenv("KEPSYNC_PROGRAM_EMULATOR") != nullptr; }

bool strace_at_hand() { return !under_emulator() && std::system("strace -V >/dev/null 2>&1") == 0; }

ProgramRun run_under_strace(const std::filesystem::path& directory, const std::vector<std::string>& strace_options,
                            const std::vector<std::string>& arguments, RunOptions options) {
  std::vector<std::string> command = strace_options;
  command.push_back(options.program ? options.program->string() : program_path().string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Overwritten only now that the old value is in the command.
  options.program = "strace";
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Appended last, so that it overrides an earlier detect_leaks while other settings stay:
  // abort_on_error=1 becomes abort_on_error=1:detect_leaks=0.
  options.environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0");
  return run_program(directory, command, options);
}

// For 200 ms at the third fsync this gives inject=fsync:delay_enter=200000:when=3, in
// microseconds. strace's own output goes to /dev/null, or it would mix with the program's standard
// error.
std::vector<std::string> fsync_delayed(int nth, std::chrono::milliseconds delay) {
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
  const std::string delayed =
      "inject=fsync:delay_enter=" + std::to_string(microseconds) + ":when=" + std::to_string(nth);
  return {"-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", delayed};
}

}  // namespace kepsync::testing
