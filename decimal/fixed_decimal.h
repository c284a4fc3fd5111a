// Doubles in fixed notation, rounded from their exact binary value: the log
// line's epoch day, and the dump's days and day numbers.
#pragma once

#include <cstddef>
#include <string>

namespace kepsync {

// A double in fixed notation with the given number of decimals, correctly
// rounded (ties to even) from its exact binary value, with a minus sign
// whenever the sign bit is set; "inf" and "nan" for the others. The same
// digits on every platform, whatever its C library does.
std::string format_fixed(double value, int decimals);

// The same by multiplying and shifting a big integer, for every double:
// format_fixed's way for a value far from 1. format_fixed takes a shorter way
// with the same result wherever the scaled value fits in 64 bits.
std::string format_fixed_exactly(double value, int decimals);

// The room format_fixed_short needs: a sign, 20 digits and the point.
inline constexpr std::size_t short_fixed_size = 22;

// format_fixed the short way, for a value below 2^53 whose scaled, rounded
// value fits in 64 bits, with no allocation. Writes the text into out, which
// has room for short_fixed_size characters, and returns its length; 0 when
// the value needs the big-integer way (format_fixed_exactly).
std::size_t format_fixed_short(double value, int decimals, char* out);

}  // namespace kepsync
