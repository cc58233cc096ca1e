/*
 * Splits the text on braces and blanks and reads up to four words with strtol in base 0, so "{1
 * 0x10 010 x}" gives {1, 16, 8, 0}; further words are ignored.
 */
#include "world/indicators.h"

#include <cstdlib>
#include <string>

namespace mw {

std::array<int, 4> parseExitList(std::string_view text) {
  std::array<int, 4> out{0, 0, 0, 0};
  size_t i = 0, n = 0;
  while (i < text.size() && n < out.size()) {
    char c = text[i];
    if (c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r' &&
           text[i] != '{' && text[i] != '}')
      ++i;
    std::string word(text.substr(start, i - start));
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 0);
    // A word with trailing characters, or one outside -32768..65535, counts as 0.
    out[n++] = (end && *end == '\0' && v >= -32768 && v <= 65535) ? int(v) : 0;
  }
  return out;
}

}  // namespace mw
