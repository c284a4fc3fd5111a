// The shortest decimal text that reads back to the same double or float, as
// std::to_chars(first, last, value) writes it: fixed or scientific notation,
// whichever is shorter (fixed on a tie), "inf", "-inf", "nan" and "-nan".
#pragma once

#include <string>

namespace kepsync::dump {

std::string shortest_text(double value);
std::string shortest_text(float value);

// The same from printf's digits, for standard libraries without the
// floating-point std::to_chars (GCC 10's, as Debian 11 ships it). Built
// everywhere, so that a test holds it to std::to_chars where both exist.
std::string shortest_text_by_printf(double value);
std::string shortest_text_by_printf(float value);

}  // namespace kepsync::dump
