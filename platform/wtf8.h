// Windows paths are UTF-16 and may hold unpaired surrogates, which UTF-8
// cannot encode. WTF-8 is UTF-8 that also encodes each unpaired surrogate as
// the three bytes of its code point, so every UTF-16 string, valid or not,
// goes to bytes and back unchanged. The System interface carries paths as
// these bytes; the Windows implementation converts them back at each call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kepsync::platform {

std::string wtf8_from_utf16(std::u16string_view text);

// The UTF-16 of WTF-8 bytes, or nothing when the bytes are not WTF-8 (a stray
// continuation byte, a cut or overlong sequence, a code point above 10FFFF).
// A surrogate pair written as two three-byte sequences is taken as the pair.
std::optional<std::u16string> utf16_from_wtf8(std::string_view text);

// Appends the UTF-16 of a code point: one unit, or a surrogate pair above
// FFFF.
void append_utf16(std::u16string& out, char32_t code_point);

// The length of the WTF-8 sequence at the start of text (1 to 4) and its
// code point, or 0 when text does not begin with one.
std::size_t wtf8_sequence(std::string_view text, char32_t& code_point);

}  // namespace kepsync::platform
