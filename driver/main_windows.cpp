// The entry point on Windows. The arguments arrive as UTF-16 and go on as
// WTF-8 bytes, which keep every path exactly as the user typed it.
#include <new>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/windows_system.h"

int wmain(int argc, wchar_t** argv) {
  kepsync::platform::prepare_process();
  kepsync::platform::WindowsSystem system;
  // No exception leaves the program: the arguments may find no memory, and
  // anything else unforeseen ends the run as a failure.
  try {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(kepsync::platform::from_wide(argv[i]));
    return kepsync::exit_status(kepsync::run_kepsync(system, arguments));
  } catch (const std::bad_alloc&) {
    system.print_error("kepsync: not enough memory\n");
  } catch (...) {
    system.print_error("kepsync: internal error\n");
  }
  return kepsync::exit_status(kepsync::RunStatus::failure);
}
