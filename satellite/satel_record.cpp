/*
 * Reads and writes NUL-padded text in fixed-width fields; the views returned point into the
 * record's own bytes and copy nothing.
 */
#include "satellite/satel_record.h"

#include <algorithm>
#include <cstring>

namespace kepsync {

std::string_view field_text(const std::uint8_t* field, std::size_t width) {
  const std::uint8_t* end = std::find(field, field + width, std::uint8_t{0});
  return {reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field)};
}

std::string_view SatelRecord::name() const { return field_text(&bytes[satel::name], satel::name_size); }

void SatelRecord::set_name(std::string_view text) {
  std::size_t n = std::min(text.size(), satel::name_size);
  // Cleared before the copy, so text must not view this same field.
  std::fill_n(&bytes[satel::name], satel::name_size, std::uint8_t{0});
  std::memcpy(&bytes[satel::name], text.data(), n);
}

}  // namespace kepsync
