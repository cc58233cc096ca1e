/*
 * Converts text one unit at a time: bytes 0x80–0x9F go through the shared table and every other
 * byte keeps its value; the reverse direction searches that same table.
 */
#include "qt/text_codec.h"

#include <QList>
#include <array>

namespace mw {

namespace {

// The characters of bytes 0x80 to 0x9F; the others are the Latin-1 characters of the same value.
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t fromByte(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? CP1252_HIGH[b - 0x80] : char16_t(b); }

char toByte(char32_t c) {
  // Below 0x80 or 0xA0–0xFF a code point is its own byte; 0x80–0x9F become a byte only if the
  // table holds them.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (size_t i = 0; i < CP1252_HIGH.size(); ++i)
    if (CP1252_HIGH[i] == c) return char(0x80 + i);
  return '?';
}

}  // namespace

QString fromWire(std::string_view bytes) {
  QString out;
  out.reserve(qsizetype(bytes.size()));
  for (char b : bytes) out.append(QChar(fromByte(static_cast<unsigned char>(b))));
  return out;
}

std::string toWire(const QString& text) {
  std::string out;
  out.reserve(size_t(text.size()));
  // toUcs4 joins surrogate pairs first, so one character outside the basic plane yields a single
  // '?'.
  for (char32_t c : text.toUcs4()) out.push_back(toByte(c));
  return out;
}

}  // namespace mw
