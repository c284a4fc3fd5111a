// The conversion of the POSIX clock's seconds into the local date and time.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace kepsync::platform {

// The local date and time (time zone as the TZ variable or /etc/localtime
// give it) of a moment in seconds since 1970-01-01 00:00:00 UTC, by the C
// library's own conversion.
LocalTime local_time_at(std::int64_t seconds_since_epoch);

}  // namespace kepsync::platform
