// The entry point on Windows. The arguments arrive as UTF-16 and go on as
// WTF-8 bytes, which keep every path exactly as the user typed it.
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/windows_system.h"

int wmain(int argc, wchar_t** argv) {
  kepsync::platform::prepare_process();
  kepsync::platform::WindowsSystem system;
  return kepsync::guarded_exit_status(system, [&] {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(kepsync::platform::from_wide(argv[i]));
    return kepsync::run_kepsync(system, arguments);
  });
}
