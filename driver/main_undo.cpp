// The entry point of kepsync-undo on POSIX systems.
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_system.h"

int main(int argc, char** argv) {
  // Before any file is opened: the standard streams and the signals.
  kepsync::platform::prepare_process();
  kepsync::platform::PosixSystem system;
  return kepsync::guarded_exit_status(
      system, [&] { return kepsync::run_kepsync_undo(system, std::vector<std::string>(argv, argv + argc)); });
}
