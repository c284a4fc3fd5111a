#include "dump/json_output.h"

#include "dump/shortest_number.h"

namespace kepsync::dump {

namespace {

void write(std::string& out, const nlohmann::json& value, int depth) {
  const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  const std::string closing(static_cast<std::size_t>(2 * depth), ' ');
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      out += (first ? "" : ",\n") + indent + nlohmann::json(key).dump() + ": ";
      write(out, item, depth + 1);
      first = false;
    }
    out += "\n" + closing + "}";
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const nlohmann::json& item : value) {
      out += (first ? "" : ",\n") + indent;
      write(out, item, depth + 1);
      first = false;
    }
    out += "\n" + closing + "]";
  } else if (value.is_number_float()) {
    // Finite: NaN and the infinities are strings in these documents.
    std::string text = shortest_text(value.get<double>());
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += text;
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace kepsync::dump
