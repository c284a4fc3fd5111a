// The program's control flow: the clock, the opening lines, the command line,
// the date and time, the loading of the satellites and the database stage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace kepsync {

inline constexpr char version[] = "1.0";

// Runs the program with its arguments (the program's own name first) and
// returns the status value: 0, 1, or -1 when the database was not replaced.
std::int16_t run_kepsync(platform::System& system, const std::vector<std::string>& arguments);

// The exit status that the operating system reports for a status value: its
// low 8 bits, so that -1 is seen as 255 on every platform.
int exit_status(std::int16_t status);

}  // namespace kepsync
