// Windows-1252 text at the Qt seam.
#include "qt/text_codec.h"

#include <gtest/gtest.h>

using namespace mw;

TEST(TextCodec, AsciiAndLatinOneRoundTrip) {
  // Bytes from 0xA0 up map to the code point of the same value, so 0xE9 becomes U+00E9, which is
  // C3 A9 in the UTF-8 on the next line.
  const std::string bytes = "Hello \xE9t\xE9 \xB0\xB9";
  const QString q = fromWire(bytes);
  EXPECT_EQ(q, QString::fromUtf8("Hello \xC3\xA9t\xC3\xA9 \xC2\xB0\xC2\xB9"));
  EXPECT_EQ(toWire(q), bytes);
}

TEST(TextCodec, TheHighControlRangeIsTheCodePagesOwn) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  } cases[] = {{0x80, 0x20AC}, {0x85, 0x2026}, {0x93, 0x201C}, {0x94, 0x201D}, {0x99, 0x2122}, {0x9F, 0x0178}};
  for (const Case& c : cases) {
    const std::string b(1, char(c.byte));
    EXPECT_EQ(fromWire(b), QString(QChar(c.ch))) << int(c.byte);
    EXPECT_EQ(toWire(QString(QChar(c.ch))), b) << int(c.byte);
  }
}

TEST(TextCodec, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  // All 256 bytes must come back unchanged, so decoding may lose nothing.
  EXPECT_EQ(toWire(fromWire(all)), all);
}

TEST(TextCodec, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(toWire(QString::fromUtf8("a\xE2\x86\x92" "b")), "a?b");        // an arrow
  // The emoji is two QChars, a surrogate pair, yet gives a single "?".
  EXPECT_EQ(toWire(QString::fromUtf8("\xF0\x9F\x98\x80!")), "?!");          // one emoji, one "?"
  EXPECT_EQ(toWire(QString::fromUtf8("\xD0\x96")), "?");                     // Cyrillic
  EXPECT_EQ(toWire(QString()), "");
}
