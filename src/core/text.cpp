/*
 * Implements the settings readers' text helpers over string_view, without allocating. Blanks are
 * the six ASCII whitespace characters, and case folding covers only A to Z.
 */
#include "core/text.h"

namespace mw {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int32_t parseLeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (!saturated) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
      // Once the value passes 32 bits, later digits are still consumed but ignored. For example,
      // "99999999999" returns INT32_MAX, or INT32_MIN after a minus sign.
      saturated = magnitude > 0xFFFFFFFFull;
    }
  }
  if (saturated) return negative ? INT32_MIN : INT32_MAX;
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negation wraps in unsigned arithmetic: "-5" gives 0xFFFFFFFB, which reads back as -5.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace mw
