/*
 * Reads script words as 32-bit integers and as lists of bare, braced or quoted elements, and
 * strips characters from control values before scripts see them. The functions share only the
 * blank test and the digit reader, hold no state, and may be called in any order.
 */
#include "dialogs/dialog_text.h"

#include <cstdint>

namespace mw {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Every character that is not a letter or digit gets 99, which is at least any base used, so the
// caller's d >= base test rejects it.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::optional<long> parseDialogInt(std::string_view word) {
  size_t b = 0, e = word.size();
  while (b < e && isBlank(word[b])) ++b;
  while (e > b && isBlank(word[e - 1])) --e;
  std::string_view w = word.substr(b, e - b);
  bool negative = false;
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  int base = 10;
  // A bare "0" stays decimal. "08" switches to base 8 and is then rejected at its '8'.
  if (w.size() >= 2 && w[0] == '0') {
    const char p = w[1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'o' || p == 'O') base = 8;
    else if (p == 'b' || p == 'B') base = 2;
    if (base != 10) w.remove_prefix(2);
    else base = 8;  // a leading zero reads octal
  }
  if (w.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : w) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(d);
    // This is checked after each digit, so a long word stops before uint64_t could overflow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // Magnitudes above the signed range wrap, as the script language's 32-bit integers do.
  uint32_t bits = uint32_t(value);
  // For example, "-0x10" has magnitude 16, and 0 - 16 wraps to 0xFFFFFFF0, which reads as int32
  // -16. "0xFFFFFFFF" gives -1.
  if (negative) bits = uint32_t(0u - bits);
  return long(int32_t(bits));
}

std::optional<std::vector<std::string>> splitDialogList(std::string_view list) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = list.size();
  while (true) {
    while (i < n && isBlank(list[i])) ++i;
    if (i >= n) break;
    std::string element;
    if (list[i] == '{') {
      int depth = 1;
      ++i;
      while (i < n && depth > 0) {
        char c = list[i];
        // Inside braces, a backslash and its follower are both kept, so an escaped brace neither
        // opens nor closes a level. In quoted and bare elements the backslash itself is dropped.
        if (c == '\\' && i + 1 < n) {
          element += c;
          element += list[i + 1];
          i += 2;
          continue;
        }
        if (c == '{') ++depth;
        // The matching brace ends the loop without being added and is stepped over below. For
        // example, "{a {b}} c" yields "a {b}" and then "c".
        if (c == '}' && --depth == 0) break;
        element += c;
        ++i;
      }
      if (depth != 0) return std::nullopt;
      ++i;  // the closing brace
    } else if (list[i] == '"') {
      ++i;
      while (i < n && list[i] != '"') {
        if (list[i] == '\\' && i + 1 < n) ++i;
        element += list[i++];
      }
      if (i >= n) return std::nullopt;
      ++i;
    } else {
      while (i < n && !isBlank(list[i])) {
        if (list[i] == '\\' && i + 1 < n) ++i;
        element += list[i++];
      }
    }
    out.push_back(std::move(element));
  }
  return out;
}

std::string cleanControlValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '"': case '$': case '[': case '\\': case ']': case '`': case '{': case '}':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string cleanTextEditValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tabs and line feeds are dropped too, while bytes 0x80 and up pass through.
    if ((u < 0x20 || u == 0x7F) && c != '\r') continue;
    out += c;
  }
  return out;
}

std::string withLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\r') out += '\n';
  }
  return out;
}

}  // namespace mw
