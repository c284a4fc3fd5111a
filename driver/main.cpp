// The entry point on POSIX systems.
#include <new>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_system.h"

int main(int argc, char** argv) {
  // Before any file is opened: the standard streams and the signals.
  kepsync::platform::prepare_process();
  kepsync::platform::PosixSystem system;
  // No exception leaves the program: the arguments may find no memory, and
  // anything else unforeseen ends the run as a failure.
  try {
    std::vector<std::string> arguments(argv, argv + argc);
    return kepsync::exit_status(kepsync::run_kepsync(system, arguments));
  } catch (const std::bad_alloc&) {
    system.print_error("kepsync: not enough memory\n");
  } catch (...) {
    system.print_error("kepsync: internal error\n");
  }
  return kepsync::exit_status(kepsync::RunStatus::failure);
}
