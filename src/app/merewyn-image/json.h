// A small JSON reader for the image tool's scene files: objects, arrays, numbers, strings, true,
// false and null. Input size and nesting depth are bounded, so a hostile file costs little.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

constexpr size_t JSON_MAX_INPUT = 16u * 1024 * 1024;
constexpr int JSON_MAX_DEPTH = 32;

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;  // Array
  // Object members in file order: names[i] names values[i]. (Two vectors, since a pair of a name
  // and a value of this very type would need the type complete.)
  std::vector<std::string> names;
  std::vector<JsonValue> values;

  // The member named `key` of an object; null when absent or not an object.
  const JsonValue* get(std::string_view key) const;
  bool isInteger() const;
};

// Parses one JSON value filling the whole text (blanks around it allowed). False with a message
// naming the byte offset when the text is not JSON or passes the bounds.
bool parseJson(std::string_view text, JsonValue* out, std::string* error);

}  // namespace mw
