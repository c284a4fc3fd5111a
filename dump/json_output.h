// JSON text with numbers in their shortest digits: the layout of
// nlohmann::json::dump(2), but every floating-point number written as the
// shortest decimal that reads back to the same double (the library's own
// digits are not always the shortest), with ".0" after a whole number so that
// it reads back as a floating-point number.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kepsync::dump {

std::string json_text(const nlohmann::json& value);
// The same for a value that stands depth levels deep in a document: its
// inner lines indented as they are there.
std::string json_text(const nlohmann::json& value, int depth);

// Writes one document piece by piece, in the layout of json_text, so that a
// document of any length goes out as its items come: the opening of an
// object or an array, then each item, then its closing. The keys of an
// object are written in the order given; json_text writes them sorted, and
// a caller that gives them sorted gets its bytes.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void begin_object() { open('{', '}'); }
  void begin_array() { open('[', ']'); }
  // The key of the next item of the object.
  void key(const std::string& name);
  // A whole value: the next item of the array, the value of the key just
  // given, or the whole document.
  void value(const nlohmann::json& value);
  // Closes the innermost object or array: "{}" or "[]" when it has no item.
  void end();

 private:
  struct Level {
    char closing;
    bool empty = true;
  };
  void open(char opening, char closing);
  // What goes before an item: the line feed and indent, and a comma after
  // the item before.
  void begin_item();

  std::ostream& out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kepsync::dump
