#include "messages/catalogue.h"

namespace kepsync::messages {

std::string fill(std::string_view format, std::initializer_list<std::string> values) {
  std::string text;
  const std::string* next = values.begin();
  for (std::size_t at = 0; at < format.size(); ++at) {
    // Every '%' begins a conversion of two characters (see conversions_are).
    if (format[at] == '%' && next != values.end()) {
      text += *next++;
      ++at;
    } else {
      text += format[at];
    }
  }
  return text;
}

}  // namespace kepsync::messages
