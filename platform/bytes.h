// Little-endian loads and stores over byte buffers. The file formats are
// byte-packed with no alignment, so fields are never accessed through casts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/bit_cast.h"

namespace kepsync {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

// On a little-endian host the bytes are the value's own: one copy, which
// the compiler makes a single load or store. Every target so far is
// little-endian; the byte loop keeps any other host right.
inline std::uint64_t load_le(const std::uint8_t* p, std::size_t width) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, width);
  } else {
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  }
  return value;
}

inline void store_le(std::uint8_t* p, std::size_t width, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, width);
  } else {
    for (std::size_t i = 0; i < width; ++i) {
      p[i] = static_cast<std::uint8_t>(value & 0xFF);
      value >>= 8;
    }
  }
}

inline std::int16_t load_i16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(load_le(p, 2)));
}
inline std::int32_t load_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(load_le(p, 4)));
}
inline double load_f64(const std::uint8_t* p) { return kepsync::bit_cast<double>(load_le(p, 8)); }
inline float load_f32(const std::uint8_t* p) {
  return kepsync::bit_cast<float>(static_cast<std::uint32_t>(load_le(p, 4)));
}

inline void store_i16(std::uint8_t* p, std::int16_t v) { store_le(p, 2, static_cast<std::uint16_t>(v)); }
inline void store_i32(std::uint8_t* p, std::int32_t v) { store_le(p, 4, static_cast<std::uint32_t>(v)); }
inline void store_f64(std::uint8_t* p, double v) { store_le(p, 8, kepsync::bit_cast<std::uint64_t>(v)); }
inline void store_f32(std::uint8_t* p, float v) { store_le(p, 4, kepsync::bit_cast<std::uint32_t>(v)); }

}  // namespace kepsync
