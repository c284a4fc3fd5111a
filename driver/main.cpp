// The entry point on POSIX systems.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_system.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  kepsync::platform::PosixSystem system;
  std::int16_t status = kepsync::run_kepsync(system, arguments);
  std::fflush(stdout);
  return kepsync::exit_status(status);
}
