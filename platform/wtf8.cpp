/*
 * Converts text between UTF-16 and WTF-8 in both directions, keeping no state between calls.
 * Encoding joins surrogate pairs into one code point before writing bytes. Decoding peels one
 * validated sequence at a time off the front and appends its units, so a single bad sequence
 * rejects the whole string.
 */
#include "platform/wtf8.h"

namespace kepsync::platform {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_code_point(std::string& out, char32_t c) {
  auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(static_cast<unsigned char>(value))); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // The bounds test comes before the look ahead, so a high surrogate at the very end is encoded
    // alone.
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      char32_t low = text[++i];
      // D83D DE00 gives 10000 + F400 + 200 = 1F600, written as F0 9F 98 80.
      append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      // Any other unit, an unpaired surrogate too, is its own code point.
      append_code_point(out, unit);
    }
  }
  return out;
}

std::size_t wtf8_sequence(std::string_view text, char32_t& code_point) {
  if (text.empty()) return 0;
  auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t smallest = 0;  // below this the sequence is overlong
  // C0 and C1 could only begin overlong forms of ASCII, so they are refused here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    smallest = 0x10000;
  } else {
    return 0;
  }
  // The lead byte's bits below its length marker.
  char32_t value = lead & (0x7Fu >> length);
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at(i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below 800, and F4 90 80 80 to 110000: both fail. Surrogate values pass,
  // as WTF-8 needs.
  if (value < smallest || value > 0x10FFFF) return 0;
  code_point = value;
  return length;
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    // The remaining 20 bits split into two tens: 1F600 leaves F600, giving D83D and DE00.
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

std::optional<std::u16string> utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = wtf8_sequence(text, c);
    // A zero length would also never shorten text, and the loop would not end.
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    append_utf16(out, c);
  }
  return out;
}

}  // namespace kepsync::platform
