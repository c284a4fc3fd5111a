// The entry point of kepsync-undo on POSIX systems.
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_system.h"

int main(int argc, char** argv) {
  // Before any file is opened: the standard streams and the signals.
  kepsync::platform::prepare_process();
  std::vector<std::string> arguments(argv, argv + argc);
  kepsync::platform::PosixSystem system;
  kepsync::RunStatus status = kepsync::run_kepsync_undo(system, arguments);
  return kepsync::exit_status(status);
}
