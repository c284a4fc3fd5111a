// The conversion between the UTF-16 of Windows names and the bytes that
// carry them through the program.
#include "platform/wtf8.h"

#include <gtest/gtest.h>

#include <random>

namespace kepsync::platform {
namespace {

TEST(Wtf8, EncodesEveryUtf16StringAndDecodesItBack) {
  struct Case {
    std::u16string utf16;
    std::string bytes;
  };
  const Case cases[] = {
      {u"", ""},
      {u"IT.ORB", "IT.ORB"},
      {u"sat\u00E9lite", "sat\xC3\xA9lite"},
      {u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF"},
      {u"\U0001F6F0", "\xF0\x9F\x9B\xB0"},  // a surrogate pair
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      // Unpaired surrogates, each as its own three bytes.
      {u"a\xD800", "a\xED\xA0\x80"},
      {u"\xDFFF.dat", "\xED\xBF\xBF.dat"},
      {u"\xD800\x0041",
       "\xED\xA0\x80"
       "A"},
      {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // a pair in the wrong order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.utf16), c.bytes);
    EXPECT_EQ(utf16_from_wtf8(c.bytes), c.utf16) << c.bytes;
  }
}

TEST(Wtf8, RandomStringsRichInSurrogatesRoundTrip) {
  std::mt19937 random(7530);
  for (int i = 0; i < 20000; ++i) {
    std::u16string text(random() % 8, u'\0');
    for (char16_t& unit : text) {
      auto r = static_cast<std::uint32_t>(random());
      unit = static_cast<char16_t>(r % 4 == 0 ? 0xD800 + (r >> 2) % 0x800 : r >> 16);
    }
    std::string bytes = wtf8_from_utf16(text);
    ASSERT_EQ(utf16_from_wtf8(bytes), text);
    char32_t code_point = 0;
    ASSERT_TRUE(bytes.empty() || wtf8_sequence(bytes, code_point) > 0);
  }
}

// The last two end an unfinished sequence with an A (\x41) where the next
// continuation byte belongs.
TEST(Wtf8, RefusesBytesThatNoUtf16StringGives) {
  for (std::string bytes :
       {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFE", "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x9B", "\xC3\x41", "\xE2\x82\x41"}) {
    EXPECT_EQ(utf16_from_wtf8(bytes), std::nullopt) << testing::PrintToString(bytes);
    char32_t code_point = 0;
    EXPECT_EQ(wtf8_sequence(bytes, code_point), 0u) << testing::PrintToString(bytes);
  }
}

TEST(Wtf8, SurrogatePairWrittenAsTwoSequencesIsThePair) {
  EXPECT_EQ(utf16_from_wtf8("\xED\xA0\xBD\xED\xBB\xB0"), u"\U0001F6F0");
}

}  // namespace
}  // namespace kepsync::platform
