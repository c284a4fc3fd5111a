// Runs the program on Windows: CreateProcessW in the scratch directory, its
// standard output on a pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <random>
#include <stdexcept>

#include "tests/program_runner.h"

namespace kepsync::testing {

namespace {

std::wstring wide(const std::string& text) { return native_path(text).native(); }

// One argument as the C runtime's command-line parser reads it back:
// quotes around it, backslashes doubled only before a quote.
std::wstring command_line_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// The program's output with each CR LF as a line feed, when every line feed
// has its carriage return; otherwise as it stands, so that a test sees it.
std::string lines_of(const std::string& bytes) {
  std::string lines;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return bytes;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    lines.push_back(bytes[i]);
  }
  return lines;
}

class Win32Handle {
 public:
  explicit Win32Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Win32Handle() { reset(); }
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

ScratchDirectory::ScratchDirectory() : ScratchDirectory(std::filesystem::temp_directory_path()) {}

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = parent / ("kepsync-test-" + std::to_string(random() % 1000000000));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

std::filesystem::path program_path() { return native_path(KEPSYNC_PROGRAM); }

namespace {

struct Started {
  Win32Handle process;
  Win32Handle output;  // the read end of the program's standard output
};

void start_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                   const RunOptions& options, Started& started) {
  if (options.file_size_limit) throw std::logic_error("a file size limit needs POSIX (RLIMIT_FSIZE)");
  if (!options.closed_streams.empty() || options.stop_reading_after || options.kill_after || options.user ||
      !options.environment.empty()) {
    throw std::logic_error("these run options need POSIX");
  }

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Win32Handle output_write;
  if (!CreatePipe(started.output.out(), output_write.out(), &inherited, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(started.output.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring program = options.program ? options.program->native() : wide(KEPSYNC_PROGRAM);
  std::wstring command_line = command_line_argument(program);
  for (const std::string& argument : arguments) command_line += L" " + command_line_argument(wide(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output_write.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Under wine, with many programs starting at once, a start can fail for a
  // moment: it is tried again.
  DWORD error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.native().c_str(), &startup, &process)) {
      error = 0;
      break;
    }
    error = GetLastError();
    Sleep(200);
  }
  if (error != 0) {
    throw std::runtime_error("cannot start " + std::string(KEPSYNC_PROGRAM) + ": error " + std::to_string(error));
  }
  *started.process.out() = process.hProcess;
  CloseHandle(process.hThread);
  // output_write closes here: the pipe ends when the program's end of it closes.
}

ProgramRun finish_program(Started& started) {
  ProgramRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(started.output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    run.console_bytes.append(buffer, got);
  }
  WaitForSingleObject(started.process.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(started.process.get(), &exit_code);
  // Above 255 only a crash (an NTSTATUS such as 0xC0000005), never a status.
  run.status = exit_code <= 255 ? static_cast<int>(exit_code) : -1;
  run.output = lines_of(run.console_bytes);
  return run;
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                       const RunOptions& options) {
  Started started;
  start_program(directory, arguments, options, started);
  return finish_program(started);
}

std::vector<ProgramRun> run_programs_together(const std::filesystem::path& directory,
                                              const std::vector<std::vector<std::string>>& argument_lists) {
  std::vector<Started> started(argument_lists.size());
  for (std::size_t i = 0; i < argument_lists.size(); ++i) start_program(directory, argument_lists[i], {}, started[i]);
  std::vector<ProgramRun> runs;
  for (Started& one : started) runs.push_back(finish_program(one));
  return runs;
}

}  // namespace kepsync::testing
