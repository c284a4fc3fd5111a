// Turns the example's text sources into the two binary files that kepsync
// reads: make_example SATELLITES.TXT ORBIT-DATABASE.TXT SATEL.DAT IT.ORB
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "tools/record_files.h"

namespace {

using kepsync::tools::ElementSet;

// One line of a source: its words, and where it stands for messages.
struct Line {
  // The path and the line number, as in "sats.txt:7", ready to stand before an error message.
  std::string where;
  std::vector<std::string> words;
};

// Numbering counts every line, even the blank and comment lines that are left out of the result,
// so messages name the line an editor shows.
std::vector<Line> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  std::vector<Line> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    // Without a '#', find gives npos and substr keeps the whole line. A '#' cuts even inside a
    // word: "AB#1 5" leaves just "AB".
    text = text.substr(0, text.find('#'));
    std::istringstream words(text);
    Line line{path + ":" + std::to_string(number), {}};
    for (std::string word; words >> word;) line.words.push_back(word);
    if (!line.words.empty()) lines.push_back(line);
  }
  return lines;
}

// Turns one word into a number and accepts it only if the conversion used up the whole word, so
// "12x" is refused. A missing word makes at() throw, which main catches like the other errors.
template <typename Number>
Number parse(const Line& line, std::size_t index) {
  const std::string& word = line.words.at(index);
  Number value{};
  bool whole = false;
  if constexpr (std::is_floating_point_v<Number>) {
    // strtod, not std::from_chars, which GCC 10's library has for integers only.
    char* end = nullptr;
    // strtod reports a value out of range only through errno and never clears it, so an earlier
    // error would otherwise spoil a good number.
    errno = 0;
    value = static_cast<Number>(std::strtod(word.c_str(), &end));
    whole = !word.empty() && errno == 0 && end == word.c_str() + word.size();
  } else {
    // from_chars checks the range of the target type itself: 40000 for the 16-bit epoch year gives
    // an error, not a wrapped value. It also takes no leading plus sign.
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    whole = error == std::errc{} && end == word.data() + word.size();
  }
  if (!whole) {
    throw std::runtime_error(line.where + ": '" + word + "' is not a number");
  }
  return value;
}

// "-" stands for an empty text.
std::string text(const std::string& word) { return word == "-" ? "" : word; }

constexpr std::size_t element_words = 10;  // year to revolution

// The elements from word index first on, the drag optional behind them.
ElementSet elements(const Line& line, std::size_t first) {
  // The subtraction is unsigned, so first must not exceed the number of words; both callers make
  // sure of at least two words before they pass 2.
  std::size_t n = line.words.size() - first;
  if (n != element_words && n != element_words + 1) {
    throw std::runtime_error(line.where + ": expected " + std::to_string(element_words) + " or " +
                             std::to_string(element_words + 1) + " element values");
  }
  ElementSet e;
  std::size_t i = first;
  // The order of these calls is the column order of the source text, each one moving i on by a
  // word. Swapping two of them would silently swap the values.
  e.epoch_year = parse<std::int16_t>(line, i++);
  e.epoch_day = parse<double>(line, i++);
  e.inclination = parse<double>(line, i++);
  e.ascending_node = parse<double>(line, i++);
  e.eccentricity = parse<double>(line, i++);
  e.argument_of_perigee = parse<double>(line, i++);
  e.mean_anomaly = parse<double>(line, i++);
  e.mean_motion = parse<double>(line, i++);
  e.decay = parse<double>(line, i++);
  e.revolution = parse<std::int32_t>(line, i++);
  // After ten values i is first + 10. With first = 2, a line of 12 words ends here and e.drag
  // keeps its default, while a 13th word is read as the drag.
  if (i < line.words.size()) e.drag = parse<double>(line, i);
  return e;
}

void make_satellite_file(const std::string& source, const std::string& target) {
  kepsync::tools::RecordFile file(target);
  for (const Line& line : read_lines(source)) {
    if (line.words.size() < 2) throw std::runtime_error(line.where + ": expected a name and a catalog number");
    ElementSet e = elements(line, 2);
    e.name = line.words[0];
    e.catalog_number = parse<std::int32_t>(line, 1);
    file.append(kepsync::tools::satel_record(e));
  }
  file.close();
}

void make_orbit_database(const std::string& source, const std::string& target) {
  kepsync::tools::RecordFile file(target);
  // The header has to go in before any record, since the records are appended behind it.
  file.append(kepsync::ConstBytes(kepsync::tools::orb_header_bytes()));
  for (const Line& line : read_lines(source)) {
    if (line.words.size() < 2) throw std::runtime_error(line.where + ": expected a name and a catalog text");
    std::string name = text(line.words[0]);
    std::string catalog = text(line.words[1]);
    // A line of just two words makes a record without elements; a longer one must carry the full
    // set, or elements throws.
    file.append(line.words.size() == 2 ? kepsync::tools::orb_record(name, catalog)
                                       : kepsync::tools::orb_record(name, catalog, elements(line, 2)));
  }
  file.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_example SATELLITES.TXT ORBIT-DATABASE.TXT SATEL.DAT IT.ORB\n");
    return 2;
  }
  try {
    // The satellite file is finished before the database is begun, so an error in the second
    // source comes after the first target was written.
    make_satellite_file(argv[1], argv[3]);
    make_orbit_database(argv[2], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_example: %s\n", e.what());
    return 1;
  }
  return 0;
}
