/*
 * Lays out JSON by two routes with one layout: write() recurses through a finished value into a
 * string, while JsonWriter keeps a stack of open levels and streams each piece at once. The routes
 * meet in value(), which passes the stack's size as the depth, so nested lines align.
 */
#include "dump/json_output.h"

#include <ostream>

#include "dump/shortest_number.h"

namespace kepsync::dump {

namespace {

// The first line gets no indent, as the caller has already placed it; at depth 1, items stand 4
// spaces in and the closing bracket 2.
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
    // "3" becomes "3.0"; a point or an exponent already marks a floating-point number.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += text;
  } else {
    // Empty objects and arrays also end here, as {} or [].
    out += value.dump();
  }
}

}  // namespace

std::string json_text(const nlohmann::json& value) { return json_text(value, 0); }

std::string json_text(const nlohmann::json& value, int depth) {
  std::string out;
  write(out, value, depth);
  return out;
}

void JsonWriter::begin_item() {
  // A value stays on its key's line, and key() has already written the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  out_ << (levels_.back().empty ? "\n" : ",\n") << std::string(2 * levels_.size(), ' ');
  levels_.back().empty = false;
}

void JsonWriter::key(const std::string& name) {
  begin_item();
  out_ << nlohmann::json(name).dump() << ": ";
  after_key_ = true;
}

void JsonWriter::value(const nlohmann::json& value) {
  begin_item();
  out_ << json_text(value, static_cast<int>(levels_.size()));
}

void JsonWriter::open(char opening, char closing) {
  // Must precede the push: the new container is an item of the level around it.
  begin_item();
  out_ << opening;
  levels_.push_back({closing});
}

void JsonWriter::end() {
  // Needs an open level.
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty) out_ << '\n' << std::string(2 * levels_.size(), ' ');
  out_ << level.closing;
}

}  // namespace kepsync::dump
