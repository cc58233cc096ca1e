#include "chat/balloons.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mw {
namespace {

// Every character is 10 pixels wide; the line height is 10.
constexpr int CHAR_W = 10;
constexpr int LINE_H = 10;
int fixedWidth(std::string_view s) {
  return static_cast<int>(s.size()) * CHAR_W;
}
// Passed as the measuring function wherever the fixed font applies.
const TextWidthFn kFixed = fixedWidth;

// Recovers a wrapped line's text from the display string by its start and length.
std::string lineText(const std::string& display, const BalloonLine& l) {
  return display.substr(l.start, l.length);
}

TEST(BalloonDisplayText, OpeningAndClosingByType) {
  struct Case {
    uint16_t type;
    const char* expected;
  } cases[] = {
      {BALLOON_SPEECH, "\"hi\""}, {BALLOON_THOUGHT, "(hi)"}, {BALLOON_MESSAGE, "<hi>"},
      {BALLOON_FAILURE, "[hi]"},  {BALLOON_SYSTEM, "[hi]"},  {7, ""},
  };
  // A type outside the five known ones yields an empty display text.
  for (const Case& c : cases) EXPECT_EQ(balloonDisplayText(c.type, "hi"), c.expected) << "type " << c.type;
}

// W = 100: a text of at most 94 pixels (9 characters) is one line; wrapped lines hold at most 88
// pixels (8 characters).
TEST(BalloonWrap, Table) {
  struct Case {
    const char* name;
    std::string display;
    std::vector<std::string> lines;
  } cases[] = {
      {"fits in W-6", "\"short\"", {"\"short\""}},
      {"exactly W-6", "123456789", {"123456789"}},
      {"breaks at the last space that fits, dropping it", "\"aaa bbb ccc ddd\"", {"\"aaa bbb", "ccc ddd\""}},
      {"earlier space when the later piece is too wide", "\"aa bbbbbbb ccc\"", {"\"aa", "bbbbbbb", "ccc\""}},
      {"word wider than W-12 breaks at the last character that fits",
       "\"abcdefghijkl\"",
       {"\"abcdefg", "hijkl\""}},
      {"a space right after the longest piece", "12345678 9abcdef", {"12345678", "9abcdef"}},
      {"empty", "", {}},
  };
  // Each line's stored width must equal the measured width of its text. For example, "\"aaa bbb
  // ccc ddd\"" is 170 wide, over 94, so it breaks at the space after "bbb" (80 ≤ 88). The space
  // after "ccc" is not used, because "\"aaa bbb ccc" is 120 wide.
  for (const Case& c : cases) {
    std::vector<BalloonLine> lines = wrapBalloonText(c.display, 100, kFixed);
    std::vector<std::string> texts;
    for (const BalloonLine& l : lines) {
      texts.push_back(lineText(c.display, l));
      EXPECT_EQ(l.width, fixedWidth(texts.back())) << c.name;
    }
    EXPECT_EQ(texts, c.lines) << c.name;
  }
}

TEST(BalloonWrap, NoCharacterIsLostAtABreakInsideAWord) {
  // 39 characters: four mid-word breaks of 8 leave 7 (70 ≤ 94). Each line must start exactly where
  // the previous one ended.
  const std::string display = "\"" + std::string(37, 'x') + "\"";
  std::vector<BalloonLine> lines = wrapBalloonText(display, 100, kFixed);
  std::string joined;
  size_t next = 0;
  for (const BalloonLine& l : lines) {
    EXPECT_EQ(l.start, next);
    joined += lineText(display, l);
    next = l.start + l.length;
  }
  EXPECT_EQ(joined, display);
}

TEST(BalloonWrap, FiftiethLineHoldsTheRestUnwrapped) {
  const std::string display = "[" + std::string(1000, 'x') + "]";
  std::vector<BalloonLine> lines = wrapBalloonText(display, 100, kFixed);
  ASSERT_EQ(lines.size(), BALLOON_LINES_MAX);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].length, 8u);
  // The 1002-character text fills 49 lines of 8, and the last line takes the remaining 610
  // characters. Its width is 10020 − 3920 = 6100.
  EXPECT_EQ(lines.back().start, 49u * 8u);
  EXPECT_EQ(lines.back().length, display.size() - 49u * 8u);
  EXPECT_EQ(lines.back().width, fixedWidth(display) - 49 * 80);  // runs past the right edge
}

TEST(BalloonWrap, StripTooNarrowForAnyCharacterKeepsOneLine) {
  for (int w : {0, 5, 11, 21}) {
    // Below 12 not even an empty piece fits; at 21 one character (10) does not fit 21 − 12 = 9.
    std::vector<BalloonLine> lines = wrapBalloonText("\"a b c\"", w, kFixed);
    // Whatever the width, the whole 7-character text stays on a single line.
    ASSERT_EQ(lines.size(), 1u) << w;
    EXPECT_EQ(lines[0].length, 7u) << w;
  }
}

// The literal splitting rule, measuring every candidate piece, as a reference for the halving
// search of the real one.
std::vector<BalloonLine> referenceWrap(const std::string& d, int w, const TextWidthFn& width) {
  std::vector<BalloonLine> out;
  size_t pos = 0;
  // At most 49 wrapped lines are cut; whatever remains after that becomes one final line.
  while (out.size() < 49) {
    std::string r = d.substr(pos);
    // Wrapping stops once the rest fits in w − 6. A wrapped piece must fit in the tighter w − 12.
    if (r.empty() || width(r) <= w - 6) break;
    long len = -1;
    size_t dropped = 0;
    // The last space whose preceding piece fits is used first, and that space is dropped from both
    // lines.
    for (size_t i = r.size(); i-- > 0;) {
      if (r[i] == ' ' && width(r.substr(0, i)) <= w - 12) {
        len = static_cast<long>(i);
        dropped = 1;
        break;
      }
    }
    if (len < 0) {
      // Without a usable space, the longest prefix of at least one character that fits is cut, and
      // nothing is dropped.
      for (size_t n = r.size() - 1; n >= 1; --n) {
        if (width(r.substr(0, n)) <= w - 12) {
          len = static_cast<long>(n);
          break;
        }
      }
    }
    // When not even one character fits, wrapping stops and the rest goes on one line below.
    if (len < 0) break;
    out.push_back({uint16_t(pos), uint16_t(len), uint16_t(width(r.substr(0, size_t(len))))});
    pos += size_t(len) + dropped;
  }
  // The leftover line is added only if characters remain, so an empty text gives no lines.
  if (pos < d.size())
    out.push_back({uint16_t(pos), uint16_t(d.size() - pos), uint16_t(width(d.substr(pos)))});
  return out;
}

TEST(BalloonWrap, MatchesTheLiteralRuleWithAProportionalFont) {
  // Narrow 'i' and space, wide 'W', the rest in between.
  TextWidthFn proportional = [](std::string_view s) {
    int w = 0;
    for (char c : s) w += c == 'i' ? 3 : c == ' ' ? 4 : c == 'W' ? 14 : 8;
    return w;
  };
  // The fixed seed makes every run produce the same 400 texts. Lengths run 0 to 119 and widths 0
  // to 139, which includes strips too narrow for any character.
  std::mt19937 rng(7);
  const char alphabet[] = "iiW  abc";
  for (int round = 0; round < 400; ++round) {
    std::string d;
    size_t n = rng() % 120;
    // sizeof − 1 leaves out the terminating NUL, so 'i' and the space are each drawn twice as
    // often as the other letters.
    for (size_t i = 0; i < n; ++i) d.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    int w = static_cast<int>(rng() % 140);
    EXPECT_EQ(wrapBalloonText(d, w, proportional), referenceWrap(d, w, proportional))
        << "'" << d << "' w " << w;
  }
}

TEST(BalloonPlacement, Table) {
  struct Case {
    const char* name;
    uint16_t type;
    int16_t anchor;
    int lineWidth;
    int viewOffset;
    int scale;
    int expected;
  } cases[] = {
      // Strip 600 wide; box = width + 6.
      {"centred over the anchor", BALLOON_SPEECH, 256, 100, 44, 1, 44 + 256 - 53},
      {"thought too", BALLOON_THOUGHT, 256, 100, 44, 1, 44 + 256 - 53},
      {"anchor doubled at double size", BALLOON_SPEECH, 200, 100, 44, 2, 44 + 400 - 53},
      {"anchor tripled at triple size", BALLOON_SPEECH, 150, 100, 20, 3, 20 + 450 - 53},
      {"thought tripled too", BALLOON_THOUGHT, 1, 10, 20, 3, 20 + 3 - 8},
      {"tripled past the strip: pushed left", BALLOON_SPEECH, 300, 100, 20, 3, 600 - 106},
      {"a scale below 1 counts as 1", BALLOON_SPEECH, 256, 100, 44, 0, 44 + 256 - 53},
      {"at the view's right edge: pushed left to end at the strip's edge", BALLOON_SPEECH, 512, 100, 44,
       1, 600 - 106},
      {"wider than the strip starts at 0", BALLOON_SPEECH, 256, 700, 44, 1, 0},
      {"left of the strip starts at 0", BALLOON_SPEECH, 0, 100, 0, 1, 0},
      {"messages start at the left edge", BALLOON_MESSAGE, 256, 100, 44, 1, 0},
      {"failure notices too", BALLOON_FAILURE, 256, 100, 44, 1, 0},
      {"system notices too", BALLOON_SYSTEM, 256, 100, 44, 1, 0},
  };
  // For speech and thought, the expected x is viewOffset + anchor × scale − (lineWidth + 6) / 2.
  // For example, 20 + 150 × 3 − 53 = 417. A box that would pass 600 is moved to end there, and one
  // starting left of 0 starts at 0.
  for (const Case& c : cases)
    EXPECT_EQ(balloonLineX(c.type, c.anchor, c.lineWidth, c.viewOffset, 600, c.scale), c.expected)
        << c.name;
}

TEST(WebAddresses, Table) {
  struct Case {
    const char* line;
    std::vector<std::string> urls;
  } cases[] = {
      {"no address here", {}},
      {"see http://a.b/c, then", {"http://a.b/c"}},
      {"\"http://x.y/z\"", {"http://x.y/z"}},
      {"[go https://s.t/u]", {"https://s.t/u"}},
      {"(http://a) and <http://b> 'http://c' http://d\tx", {"http://a", "http://b", "http://c", "http://d"}},
      {"http://a http://b", {"http://a", "http://b"}},
      {"xhttp://glued", {"http://glued"}},
      {"ftp://not.web", {}},
      {"HTTP://upper", {}},
      {"http://", {"http://"}},
  };
  for (const Case& c : cases) {
    std::string_view line = c.line;
    std::vector<std::string> urls;
    // Each WebAddress gives a start and length into the line. The table shows that addresses end
    // at whitespace or at closing punctuation and quotes, and that they may start inside a word.
    for (const WebAddress& a : findWebAddresses(line)) urls.emplace_back(line.substr(a.start, a.length));
    EXPECT_EQ(urls, c.urls) << c.line;
  }
}

class BalloonListTest : public ::testing::Test {
 protected:
  // The list accepts nothing until create() is called, so every fixture test starts with it
  // created.
  void SetUp() override { list.create(); }
  void add(std::string_view name, std::string_view text, uint16_t type, int16_t anchor = 0) {
    // ASSERT_TRUE fails the test as soon as an entry is refused.
    ASSERT_TRUE(list.afAddBalloon(5, name, text, 11, 22, anchor, 7, type));
  }
  BalloonList list;
};

TEST_F(BalloonListTest, KeepsTheLast250AndTheHistoryStartsWithTheSecond) {
  // One more entry than BALLOON_LIST_MAX is added. entries() lists the newest first, so "t1" is
  // the one dropped.
  for (int i = 1; i <= 251; ++i) add("n", "t" + std::to_string(i), BALLOON_SPEECH);
  EXPECT_EQ(list.entryCount(), BALLOON_LIST_MAX);
  EXPECT_EQ(list.entries().front().text, "t251");
  EXPECT_EQ(list.entries().back().text, "t2");
  std::string history = *list.afGetBalloonText();
  // An rfind from position 0 checks that the oldest kept entry opens the history.
  EXPECT_EQ(history.rfind("n: t2\r\n", 0), 0u);
  EXPECT_EQ(history.find("n: t1\r\n"), std::string::npos);
}

TEST(BalloonListLife, NotKeptWithoutTheStrip) {
  BalloonList list;
  EXPECT_FALSE(list.afAddBalloon(0, "a", "b", 1, 2, 0, 0, 0));
  EXPECT_FALSE(list.afGetBalloonText().has_value());
  list.create();
  EXPECT_TRUE(list.afAddBalloon(0, "a", "b", 1, 2, 0, 0, 0));
  // The history of one entry ends with an extra "\r\n" after its own line.
  EXPECT_EQ(*list.afGetBalloonText(), "a: b\r\n\r\n");
  list.destroy();
  // After destroy, adds are refused again and the kept entries are gone.
  EXPECT_FALSE(list.afAddBalloon(0, "a", "b", 1, 2, 0, 0, 0));
  EXPECT_FALSE(list.afGetBalloonText().has_value());
  EXPECT_EQ(list.entryCount(), 0u);
}

TEST_F(BalloonListTest, CopiesStopAtANul) {
  // The name and text stop at their first NUL, even though the string views are longer.
  add(std::string_view("Ann\0x", 5), std::string_view("hi\0there", 8), BALLOON_SPEECH);
  EXPECT_EQ(list.entries().front().name, "Ann");
  EXPECT_EQ(list.entries().front().text, "hi");
}

TEST_F(BalloonListTest, HistoryText) {
  add("Ann", "hello", BALLOON_SPEECH);
  add("", "You are in the plaza", BALLOON_SYSTEM);
  add("Bob", "psst", BALLOON_MESSAGE);
  add("Cy", std::string("so \xB3 now"), BALLOON_THOUGHT);
  add("", "hidden", 7);
  std::string glyphs;
  for (int c = 176; c <= 185; ++c) glyphs.push_back(static_cast<char>(c));
  add("Dee", glyphs, BALLOON_SPEECH);
  // Entries with no name, including type 7, are shown as "<system>" and a message shows only its
  // text. Bytes 176 through 185 are written as the bracketed words listed here, in order.
  EXPECT_EQ(*list.afGetBalloonText(),
            "Ann: hello\r\n"
            "<system>: You are in the plaza\r\n"
            "psst\r\n"
            "Cy: so <grin> now\r\n"
            "<system>: hidden\r\n"
            "Dee: <relax><sigh><frown><grin><jump><wave><react><bow><shrug><present>\r\n"
            "\r\n");
}

TEST_F(BalloonListTest, EmptyHistoryIsOneLineEnd) {
  EXPECT_EQ(*list.afGetBalloonText(), "\r\n");
}

TEST_F(BalloonListTest, PaintGeometryOfOneSpeechLine) {
  add("Ann", "hi", BALLOON_SPEECH, 100);
  BalloonPaint p = list.paint({600, 100, LINE_H, 0, 1}, kFixed);
  ASSERT_EQ(p.boxes.size(), 1u);
  const BalloonBox& b = p.boxes[0];
  EXPECT_EQ(b.text, "\"hi\"");
  EXPECT_EQ(b.foreground, 11);
  EXPECT_EQ(b.background, 22);
  // The box is 14 high (line height + 4) with a 2-pixel gap above it, so the band runs from 84 to
  // 100. Text is inset 3 pixels across and 2 down.
  EXPECT_EQ(b.band, (BalloonRect{0, 84, 600, 100}));
  EXPECT_EQ(b.box, (BalloonRect{77, 86, 123, 100}));  // 40 + 6 wide, centred over 100
  EXPECT_EQ(b.textX, 80);
  EXPECT_EQ(b.textY, 88);
  EXPECT_EQ(p.visibleCount, 1);
  EXPECT_EQ(p.topFill, 84);  // 100 − 14 − 2
}

TEST_F(BalloonListTest, LinesOfOneBalloonAreDrawnFromTheLastUpAndEachCentred) {
  add("Ann", "aaa bbb ccc ddd", BALLOON_SPEECH, 300);
  BalloonPaint p = list.paint({100, 200, LINE_H, 0, 1}, kFixed);
  ASSERT_EQ(p.boxes.size(), 2u);
  // The last line is drawn first, at the strip's bottom (200), and the first line sits one box
  // height (14) above it.
  EXPECT_EQ(p.boxes[0].text, "ccc ddd\"");
  EXPECT_EQ(p.boxes[0].box.bottom, 200);
  EXPECT_EQ(p.boxes[1].text, "\"aaa bbb");
  EXPECT_EQ(p.boxes[1].box.bottom, 186);
  // Anchor beyond the strip: each line pushed left on its own.
  EXPECT_EQ(p.boxes[0].box.right, 100);
  EXPECT_EQ(p.boxes[1].box.right, 100);
}

TEST_F(BalloonListTest, ThoughtsNoticesAndMessagesShowTheirBrackets) {
  add("Ann", "hm", BALLOON_THOUGHT);
  add("", "notice", BALLOON_SYSTEM);
  add("Bob", "psst", BALLOON_MESSAGE);
  BalloonPaint p = list.paint({600, 200, LINE_H, 0, 1}, kFixed);
  ASSERT_EQ(p.boxes.size(), 3u);
  // Boxes are ordered newest first, so the message added last comes first.
  EXPECT_EQ(p.boxes[0].text, "<psst>");
  EXPECT_EQ(p.boxes[1].text, "[notice]");
  EXPECT_EQ(p.boxes[2].text, "(hm)");
}

TEST_F(BalloonListTest, TypeAboveFourShowsNothingButTakesItsGap) {
  add("", "hidden", 7);
  BalloonPaint p = list.paint({600, 100, LINE_H, 0, 1}, kFixed);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.visibleCount, 1);
  // Nothing is drawn for type 7, but its 2-pixel gap still lowers topFill from 100 to 98.
  EXPECT_EQ(p.topFill, 98);
}

TEST_F(BalloonListTest, AddressUnderlineAndHitInAFailureBalloonAtTheLeftEdge) {
  add("", "see http://x.y, now", BALLOON_FAILURE);
  const BalloonView view{600, 100, LINE_H, 40, 1};
  BalloonPaint p = list.paint(view, kFixed);
  ASSERT_EQ(p.boxes.size(), 1u);
  ASSERT_EQ(p.boxes[0].addresses.size(), 1u);
  const BalloonAddressSpot& a = p.boxes[0].addresses[0];
  EXPECT_EQ(a.url, "http://x.y");   // up to, not including, the comma
  EXPECT_EQ(a.underlineX, 3 + 50);  // "[see " before it
  // The underline lies 1 pixel above the bottom of the 10-pixel text row, which runs from 88 to
  // 98.
  EXPECT_EQ(a.underlineY, 97);
  EXPECT_EQ(a.underlineWidth, 100);
  // The hit rectangle covers the address's 100 pixels across and the text row down. Its bottom
  // edge, 98, is outside it, as the later check at y = 98 shows.
  EXPECT_EQ(a.hit, (BalloonRect{53, 88, 153, 98}));

  EXPECT_EQ(list.addressAt(view, kFixed, 60, 90), "http://x.y");
  EXPECT_EQ(list.cursorAt(view, kFixed, 60, 90), BalloonCursor::Hand);
  EXPECT_EQ(list.addressAt(view, kFixed, 20, 90), std::nullopt);  // plain text
  EXPECT_EQ(list.cursorAt(view, kFixed, 20, 90), BalloonCursor::Arrow);
  EXPECT_EQ(list.addressAt(view, kFixed, 60, 98), std::nullopt);  // below the hit rectangle

  EXPECT_EQ(balloonLeftClick(list.addressAt(view, kFixed, 60, 90)), BalloonAddressAction::Open);
  EXPECT_EQ(balloonLeftClick(list.addressAt(view, kFixed, 20, 90)), BalloonAddressAction::None);
  std::vector<BalloonMenuItem> menu = balloonAddressMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].command, 1);
  EXPECT_EQ(menu[0].text, "Open URL");
  EXPECT_EQ(menu[1].command, 2);
  EXPECT_EQ(menu[1].text, "Copy URL");
  EXPECT_EQ(balloonMenuChoice(1), BalloonAddressAction::Open);
  EXPECT_EQ(balloonMenuChoice(2), BalloonAddressAction::Copy);
  EXPECT_EQ(balloonMenuChoice(0), BalloonAddressAction::None);
}

TEST_F(BalloonListTest, AddressAtTheEndOfSpeechEndsBeforeTheQuote) {
  add("Ann", "go to http://a.b/c", BALLOON_SPEECH, 200);
  BalloonPaint p = list.paint({600, 100, LINE_H, 0, 1}, kFixed);
  ASSERT_EQ(p.boxes.size(), 1u);
  ASSERT_EQ(p.boxes[0].addresses.size(), 1u);
  // The closing quote that speech adds is not part of the address.
  EXPECT_EQ(p.boxes[0].addresses[0].url, "http://a.b/c");
}

TEST_F(BalloonListTest, AWrappedAddressIsOnlyItsFirstLine) {
  add("", "http://abcdefghij", BALLOON_SYSTEM);
  BalloonPaint p = list.paint({100, 200, LINE_H, 0, 1}, kFixed);
  ASSERT_EQ(p.boxes.size(), 3u);  // "[http://", "abcdefgh", "ij]", drawn from the last
  EXPECT_EQ(p.boxes[2].text, "[http://");
  ASSERT_EQ(p.boxes[2].addresses.size(), 1u);
  EXPECT_EQ(p.boxes[2].addresses[0].url, "http://");
  EXPECT_TRUE(p.boxes[1].addresses.empty());
  EXPECT_TRUE(p.boxes[0].addresses.empty());
}

TEST_F(BalloonListTest, HitTestingUsesTheLastLayoutWithoutLayingOutAgain) {
  add("", "http://a", BALLOON_SYSTEM);
  const BalloonView view{600, 100, LINE_H, 0, 1};
  list.paint(view, kFixed);
  // The address's hit rectangle from this paint spans y 88 to 98.
  EXPECT_EQ(list.addressAt(view, kFixed, 20, 97), "http://a");
  add("", "plain", BALLOON_SYSTEM);  // not laid out until the next paint: shows no lines yet
  // The new entry takes only its 2-pixel gap, so the address sits 2 pixels higher.
  EXPECT_EQ(list.addressAt(view, kFixed, 20, 97), std::nullopt);
  EXPECT_EQ(list.addressAt(view, kFixed, 20, 86), "http://a");
}

TEST_F(BalloonListTest, ThreeBalloonsThatFitDisableTheScrollBar) {
  for (int i = 0; i < 3; ++i) add("", "x", BALLOON_SYSTEM);
  list.paint({600, 160, LINE_H, 0, 1}, kFixed);
  EXPECT_EQ(list.visibleCount(), 3);
  // Three 16-pixel balloons fill only 48 of 160 pixels, so the bar is turned off.
  BalloonScrollBar bar = list.updateScrollBar({true, 0, 5, 5});
  EXPECT_FALSE(bar.enabled);
}

// Each one-line balloon takes h + 4 + 2 = 16 pixels; a strip 160 high holds ten wholly.
TEST_F(BalloonListTest, FortyBalloonsTenVisibleScrollByPagesAndLines) {
  for (int i = 0; i < 40; ++i) add("", "b" + std::to_string(i), BALLOON_SYSTEM);
  const BalloonView view{600, 160, LINE_H, 0, 1};
  list.paint(view, kFixed);
  EXPECT_EQ(list.visibleCount(), 10);
  BalloonScrollBar bar = list.updateScrollBar({});
  // The bar is {enabled, min, max, position}. max is 40 − 10 = 30, and position 30 means the
  // newest balloons are shown, with skip = max − position.
  EXPECT_EQ(bar, (BalloonScrollBar{true, 0, 30, 30}));
  EXPECT_EQ(list.skip(), 0);

  EXPECT_TRUE(list.scroll(bar, BalloonScroll::PageUp));
  EXPECT_EQ(bar.position, 20);
  EXPECT_EQ(list.skip(), 10);
  BalloonPaint p = list.paint(view, kFixed);
  EXPECT_EQ(p.visibleCount, 10);
  // With skip 10, painting starts at entry 10. Counting newest first from b39, that is b29.
  EXPECT_EQ(p.boxes.front().entry, 10u);
  EXPECT_EQ(p.boxes.front().text, "[b29]");
  bar = list.updateScrollBar(bar);
  EXPECT_EQ(bar, (BalloonScrollBar{true, 0, 30, 20}));

  // A new balloon keeps the distance from the newest: the range grows and the position with it.
  add("", "new", BALLOON_SYSTEM);
  list.paint(view, kFixed);
  bar = list.updateScrollBar(bar);
  EXPECT_EQ(bar, (BalloonScrollBar{true, 0, 31, 21}));
  EXPECT_EQ(list.skip(), 10);

  struct Step {
    BalloonScroll request;
    int thumb;
    int position;
    bool repaint;
  } steps[] = {
      {BalloonScroll::LineUp, 0, 20, true},          {BalloonScroll::LineDown, 0, 21, true},
      {BalloonScroll::ThumbTrack, 5, 21, false},     {BalloonScroll::EndScroll, 0, 21, false},
      {BalloonScroll::ThumbPosition, 5, 5, true},    {BalloonScroll::Top, 0, 0, true},
      {BalloonScroll::LineUp, 0, 0, false},          {BalloonScroll::PageUp, 0, 0, false},
      {BalloonScroll::Bottom, 0, 31, true},          {BalloonScroll::LineDown, 0, 31, false},
      {BalloonScroll::ThumbPosition, 99, 31, false}, {BalloonScroll::PageUp, 0, 21, true},
  };
  // A request reports a repaint only when the position actually changes. ThumbTrack and EndScroll
  // never move it, and positions are kept within 0..max, so ThumbPosition 99 stays at 31.
  for (const Step& s : steps) {
    EXPECT_EQ(list.scroll(bar, s.request, s.thumb), s.repaint) << static_cast<int>(s.request);
    EXPECT_EQ(bar.position, s.position) << static_cast<int>(s.request);
    EXPECT_EQ(list.skip(), bar.max - bar.position);
  }
}

TEST(BalloonScrollPosition, PageIsOneWithNothingVisible) {
  BalloonScrollBar bar{true, 0, 10, 5};
  // With no balloons visible a page moves by 1 (5 to 4). Otherwise it moves by the visible count
  // given (5 + 3 = 8).
  EXPECT_EQ(balloonScrollPosition(bar, BalloonScroll::PageUp, 0, 0), 4);
  EXPECT_EQ(balloonScrollPosition(bar, BalloonScroll::PageDown, 0, 3), 8);
}

TEST_F(BalloonListTest, SkipReportsChange) {
  // The skip starts at 0, so setting 0 reports no change.
  EXPECT_FALSE(list.afSetBalloonSkip(0));
  EXPECT_TRUE(list.afSetBalloonSkip(3));
  EXPECT_FALSE(list.afSetBalloonSkip(3));
}

TEST_F(BalloonListTest, DrawingStopsALittleAboveTheTopEdge) {
  for (int i = 0; i < 250; ++i) add("", "x", BALLOON_SYSTEM);
  BalloonPaint p = list.paint({600, 160, LINE_H, 0, 1}, kFixed);
  // Walked while B + 4h + 12 > 0 before a balloon: B is −48 before the 14th, −64 after it.
  EXPECT_EQ(p.boxes.size(), 14u);
  // Fourteen boxes are drawn, but only the ten that fit wholly in 160 pixels count as visible, and
  // no space is left to fill at the top.
  EXPECT_EQ(p.visibleCount, 10);
  EXPECT_EQ(p.topFill, 0);
}

TEST_F(BalloonListTest, FontSizeChangeLaysOutAgainAtTheNextPaint) {
  add("", "aaaa bbbb", BALLOON_SYSTEM);
  const BalloonView view{100, 200, LINE_H, 0, 1};
  list.paint(view, kFixed);
  // "[aaaa bbbb]" is 110 wide, over 94, so it wraps at width 100.
  EXPECT_EQ(list.entries().front().lineCount, 2);
  TextWidthFn small = [](std::string_view s) { return static_cast<int>(s.size()) * 5; };
  list.paint(view, small);  // same width, no mark: the stored lines are reused
  EXPECT_EQ(list.entries().front().lineCount, 2);
  list.markForRelayout();
  list.paint(view, small);
  // At 5 pixels per character the text is 55 wide and fits. A changed font is picked up only after
  // markForRelayout.
  EXPECT_EQ(list.entries().front().lineCount, 1);
  EXPECT_FALSE(list.relayoutPending());
  list.paint({40, 200, LINE_H, 0, 1}, small);  // a new width lays out again too
  // At width 40 the limit is 34, less than 55, so the text wraps again; "[aaaa" (25 ≤ 28) is the
  // first line.
  EXPECT_EQ(list.entries().front().lineCount, 2);
  EXPECT_EQ(list.laidOutWidth(), 40);
}

TEST_F(BalloonListTest, HostileViewValuesStayBounded) {
  add("Ann", std::string(3000, 'w'), BALLOON_SPEECH, INT16_MIN);
  add("Ann", "http://x", BALLOON_THOUGHT, INT16_MAX);
  TextWidthFn wild = [](std::string_view s) { return s.size() % 2 ? INT32_MAX : -5; };
  for (BalloonView v : {BalloonView{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, 3},
                        BalloonView{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, 1}}) {
    // Extreme strip sizes, offsets, anchors and a width function returning INT32_MAX or −5 must
    // still give a visible count no larger than the number of entries.
    BalloonPaint p = list.paint(v, wild);
    EXPECT_LE(p.visibleCount, list.entryCount());
  }
}

}  // namespace
}  // namespace mw
