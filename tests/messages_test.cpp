// The catalogue of messages: how a message is filled in, and that the manual
// pages show every one of them with exactly its fixed words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "messages/catalogue.h"
#include "messages/version.h"
#include "replacement/replacement.h"

namespace kepsync {
namespace {

using messages::Value;

// A format's conversions must be the values declared with it, or it does not
// compile.
static_assert(messages::conversions_are("'%s' and %d", {Value::text, Value::number}));
static_assert(!messages::conversions_are("'%s' and %d", {Value::number, Value::text}));
static_assert(!messages::conversions_are("'%s'", {Value::text, Value::text}));
static_assert(!messages::conversions_are("'%s' and '%s'", {Value::text}));
static_assert(!messages::conversions_are("100%", {}));
static_assert(!messages::conversions_are("%u", {Value::number}));

TEST(Messages, ValuesAreFilledInOrderAndAsTheyStand) {
  EXPECT_EQ(messages::same_file("a", "b"), "\n'a' and 'b' are the same file\n");
  // A value is never read as a format: a path may hold a '%'.
  EXPECT_EQ(messages::same_file("100%s", "%d"), "\n'100%s' and '%d' are the same file\n");
  EXPECT_EQ(messages::no_memory_for_satellites(-1, "satel.dat"),
            "\nNot enough memory for -1 satellites in satel.dat\n");
  EXPECT_EQ(messages::date_and_time(7, 4, 1996, 9, 5, 3), "\n7/4/1996 - 9:5:3\n");
  EXPECT_EQ(messages::cause_line("write", "IT.$$$", "cause" + messages::cause_addition("hint")),
            "kepsync: write 'IT.$$$': cause; hint\n");
}

TEST(Messages, TheLastResortLinesAreCauseLines) {
  EXPECT_EQ(messages::cause_line_alone(messages::cause::no_memory()), messages::memory_exhausted_line);
  EXPECT_EQ(messages::cause_line_alone("internal error"), messages::internal_error_line);
}

// The placeholder that a run of italics becomes.
constexpr char placeholder = '\x01';

// One argument of a request, or the whole text line: the words in the given
// font, with the escapes the pages use turned into what they show. A run of
// italics becomes one placeholder.
void render(const std::string& text, bool italic, std::string& line) {
  bool was_italic = italic;
  auto put = [&](const std::string& shown) {
    if (!italic) {
      line += shown;
    } else if (line.empty() || line.back() != placeholder) {
      line += placeholder;
    }
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      put(std::string(1, text[at]));
      continue;
    }
    const char escape = text[++at];
    if (escape == 'f' && at + 1 < text.size()) {
      const char font = text[++at];
      italic = font == 'I' ? true : font == 'P' ? was_italic : false;
    } else if (escape == '(' && at + 2 < text.size()) {
      put(text.substr(at + 1, 2) == "aq" ? "'" : "?");
      at += 2;
    } else if (escape == '-' || escape == 'e') {
      put(escape == '-' ? "-" : "\\");
    } else if (escape != '&') {
      put(std::string(1, escape));
    }
  }
}

// The arguments of a request: words, or texts in double quotes.
std::vector<std::string> arguments(const std::string& rest) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < rest.size();) {
    if (rest[at] == ' ') {
      ++at;
    } else if (rest[at] == '"') {
      std::size_t end = rest.find('"', at + 1);
      if (end == std::string::npos) end = rest.size();
      words.push_back(rest.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      std::size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      words.push_back(rest.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

// Each line of a manual page as it reads. A request of one font (.B, .I)
// shows its arguments with spaces between them; one of two (.BI, .IR and so
// on) alternates the fonts, with nothing between them. Other requests show
// nothing here.
std::vector<std::string> page_lines(const std::string& page) {
  std::ifstream file(std::filesystem::path(KEPSYNC_SOURCE_DIR) / "man" / page);
  EXPECT_TRUE(file.is_open()) << page;
  std::vector<std::string> lines;
  for (std::string source; std::getline(file, source);) {
    std::string line;
    if (!source.starts_with(".")) {
      render(source, false, line);
    } else {
      const std::size_t space = source.find(' ');
      const std::string request = source.substr(1, space == std::string::npos ? std::string::npos : space - 1);
      const std::vector<std::string> words =
          arguments(space == std::string::npos ? std::string() : source.substr(space + 1));
      if (request == "B" || request == "I") {
        for (std::size_t i = 0; i < words.size(); ++i) render((i > 0 ? " " : "") + words[i], request == "I", line);
      } else if (request.size() == 2 && request.find_first_not_of("BIR") == std::string::npos) {
        for (std::size_t i = 0; i < words.size(); ++i) render(words[i], request[i % 2] == 'I', line);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::string regex_escaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// What a page may show for each conversion of a message, besides a
// placeholder in italics: for a number, a number; for a text, a value that
// the program fills in itself (its version, the work files' names), or
// another message of the catalogue, such as a cause in its line.
std::string conversion_pattern(char conversion) {
  std::string pattern = "(?:";
  pattern += placeholder;
  if (conversion == 'd') return pattern + "|[0-9]+)";
  for (std::string_view value : {std::string_view(version), std::string_view(temporary_name),
                                 std::string_view(backup_name), std::string_view(backup_temporary_name)}) {
    pattern += "|" + regex_escaped(value);
  }
  for (const messages::Entry& entry : messages::every_message) {
    if (entry.format.find('%') == std::string_view::npos && entry.format.find('\n') == std::string_view::npos) {
      pattern += "|" + regex_escaped(entry.format);
    }
  }
  return pattern + ")";
}

// The message as a page shows it: its fixed words exactly, without the line
// feeds that frame it, and a conversion where the page may show any of the
// values of conversion_pattern.
std::regex message_pattern(std::string_view format) {
  while (format.starts_with('\n')) format.remove_prefix(1);
  while (format.ends_with('\n')) format.remove_suffix(1);
  std::string pattern;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] == '%') {
      pattern += conversion_pattern(format[++at]);
    } else {
      pattern += regex_escaped(format.substr(at, 1));
    }
  }
  return std::regex(pattern);
}

TEST(Messages, EveryMessageIsInTheManualPagesOfTheProgramsThatPrintIt) {
  const std::vector<std::string> kepsync = page_lines("kepsync.1");
  const std::vector<std::string> undo = page_lines("kepsync-undo.1");
  auto shows = [](const std::vector<std::string>& lines, const std::regex& pattern) {
    for (const std::string& line : lines) {
      if (std::regex_search(line, pattern)) return true;
    }
    return false;
  };
  for (const messages::Entry& entry : messages::every_message) {
    const std::regex pattern = message_pattern(entry.format);
    if (entry.manual != messages::Manual::undo) {
      EXPECT_TRUE(shows(kepsync, pattern)) << "kepsync.1 lacks \"" << entry.format << "\"";
    }
    if (entry.manual != messages::Manual::kepsync) {
      EXPECT_TRUE(shows(undo, pattern)) << "kepsync-undo.1 lacks \"" << entry.format << "\"";
    }
  }
}

// A page that shows a message in other words fails the test above: the
// comparison is exact for the fixed words, and a placeholder stands only
// where the message has a conversion.
TEST(Messages, AManualPageLineMatchesOnlyTheExactWords) {
  std::string line;
  render("\\(aq\\fIIT.ORB\\fP\\(aq file not found", false, line);
  EXPECT_TRUE(std::regex_search(line, message_pattern(messages::file_not_found.format())));
  for (const char* other :
       {"\\(aq\\fIIT.ORB\\fP\\(aq file not fund", "\\(aqIT.ORB\\(aq file not found", "\\fIIT.ORB\\fP file not found"}) {
    line.clear();
    render(other, false, line);
    EXPECT_FALSE(std::regex_search(line, message_pattern(messages::file_not_found.format()))) << other;
  }
}

}  // namespace
}  // namespace kepsync
