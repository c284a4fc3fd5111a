// The bits of a value as another type of the same size: kepsync::bit_cast where
// the standard library has it, else the same by a copy of the bytes, which
// is what it means for the trivially copyable types it is used on. The
// older libraries (GCC 10's, as Debian 11 and Ubuntu 20.04 ship it) lack
// kepsync::bit_cast; there the cast is not constexpr.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

namespace kepsync {

#if defined(__cpp_lib_bit_cast)
using std::bit_cast;
#else
template <class To, class From>
To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "a bit_cast keeps the size");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>, "a bit_cast copies bytes");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}
#endif

}  // namespace kepsync
