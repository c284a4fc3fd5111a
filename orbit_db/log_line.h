// The line printed for each satellite applied: the record's name and catalog
// text, then the satellite's own epoch year and day, as
// "%-17s cat:%-8s %02d %3.8f\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// One log line, made in a buffer of its own: making one allocates nothing.
class LogLine {
 public:
  LogLine(std::string_view name, std::string_view catalog_text, std::int16_t epoch_year, double epoch_day);
  std::string_view text() const { return {text_, size_}; }

  // Room for the longest: a name and a catalog text of 20 characters, a
  // year of six, and a day of 309 digits with a sign, a point and eight
  // decimals, 373 characters in all.
  static constexpr std::size_t capacity = 384;

 private:
  void append(std::string_view part);

  char text_[capacity];
  std::size_t size_ = 0;
};

// The log lines of the database pass, gathered so that the lines of a block
// reach standard output in one write, before the block goes to IT.$$$ and
// before any other message. A run killed before its final rename so loses
// at most the lines of the block it was working on, and the database is
// then as it was anyway. There is room for a line of the longest form for
// each satellite of a full table: a database of a real one's size has all
// its lines in one write. Lines that outgrow the room are printed as it
// fills, still before their block goes out.
class LogLines {
 public:
  explicit LogLines(platform::System& system);
  void add(const LogLine& line);
  // Prints the lines gathered since the last time, if any, in one write.
  void print();

  static constexpr std::size_t capacity = std::size_t{satellite_table_slots} * LogLine::capacity;

 private:
  platform::System& system_;
  std::unique_ptr<char[]> text_;  // left uninitialised: only what is gathered is touched
  std::size_t size_ = 0;
};

inline std::string format_log_line(std::string_view name, std::string_view catalog_text, std::int16_t epoch_year,
                                   double epoch_day) {
  return std::string(LogLine(name, catalog_text, epoch_year, epoch_day).text());
}

}  // namespace kepsync
