#include "orbit_db/log_line.h"

#include <algorithm>
#include <cstring>

#include "decimal/fixed_decimal.h"

namespace kepsync {

void LogLine::append(std::string_view part) {
  // Never beyond the buffer, whatever the caller's texts: a text longer than
  // a field is cut there.
  const std::size_t n = std::min(part.size(), capacity - size_);
  std::memcpy(text_ + size_, part.data(), n);
  size_ += n;
}

LogLine::LogLine(std::string_view name, std::string_view catalog_text, std::int16_t epoch_year, double epoch_day) {
  constexpr std::string_view blanks = "                 ";  // 17, the widest padding
  auto padded = [this, blanks](std::string_view text, std::size_t width) {
    append(text);
    if (text.size() < width) append(blanks.substr(0, width - text.size()));
  };
  padded(name, 17);
  append(" cat:");
  padded(catalog_text, 8);
  // " %02d ": at least two digits, a zero in front of one; a minus sign
  // counts as one of the two.
  int year = epoch_year;
  char digits[8];
  std::size_t count = 0;
  unsigned magnitude = year < 0 ? 0U - static_cast<unsigned>(year) : static_cast<unsigned>(year);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (year >= 0 && count < 2) digits[count++] = '0';
  if (year < 0) digits[count++] = '-';
  digits[count++] = ' ';
  std::reverse(digits, digits + count);
  digits[count++] = ' ';
  append({digits, count});
  char day[short_fixed_size];
  std::size_t length = format_fixed_short(epoch_day, 8, day);
  if (length != 0) {
    append({day, length});
  } else {
    append(format_fixed_exactly(epoch_day, 8));
  }
  append("\n");
}

LogLines::LogLines(platform::System& system) : system_(system), text_(new char[capacity]) {}

void LogLines::add(const LogLine& line) {
  const std::string_view text = line.text();
  if (capacity - size_ < text.size()) print();
  std::memcpy(text_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

void LogLines::print() {
  if (size_ == 0) return;
  system_.print({text_.get(), size_});
  size_ = 0;
}

}  // namespace kepsync
