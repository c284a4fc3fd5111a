#include "platform/posix_clock.h"

#include <sys/types.h>
#include <time.h>

namespace kepsync::platform {

// A 32-bit time_t ends on 2038-01-19 at 03:14:07 UTC, and a 32-bit off_t
// makes every file of 2 GiB or more unreadable. 32-bit Linux builds ask
// glibc for 64-bit ones (_TIME_BITS=64, _FILE_OFFSET_BITS=64); a build that
// lacks them stops here.
static_assert(sizeof(time_t) >= 8, "time_t must have 64 bits: build with _TIME_BITS=64");
static_assert(sizeof(off_t) >= 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

LocalTime local_time_at(std::int64_t seconds_since_epoch) {
  const time_t moment = static_cast<time_t>(seconds_since_epoch);
  struct tm parts {};
  ::localtime_r(&moment, &parts);
  LocalTime t;
  t.year = static_cast<std::int16_t>(parts.tm_year + 1900);
  t.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
  t.day = static_cast<std::uint8_t>(parts.tm_mday);
  t.hour = static_cast<std::uint8_t>(parts.tm_hour);
  t.minute = static_cast<std::uint8_t>(parts.tm_min);
  t.second = static_cast<std::uint8_t>(parts.tm_sec);
  return t;
}

}  // namespace kepsync::platform
