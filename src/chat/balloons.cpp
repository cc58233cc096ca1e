/*
 * Turns chat entries into positioned word balloons and keeps the history the strip shows.
 * afAddBalloon puts entries newest-first into a deque bounded at BALLOON_LIST_MAX. paint first
 * runs layout, which wraps each entry's display text into lines with wrapBalloonText, then plan
 * walks the entries upward from the bottom edge, building boxes and address hit rectangles and
 * counting the visible entries. That count feeds the scroll bar functions, and scroll turns the
 * bar's position into the skip that plan uses to pass over the newest entries. addressAt and
 * cursorAt rerun plan with the view they are given, so hit-testing follows the current layout
 * without laying out again.
 */
#include "chat/balloons.h"

#include <algorithm>
#include <limits>

namespace mw {

namespace {

// Bounds on what the widget hands in, so that no sum below can overflow: no strip, font or text
// width comes near them.
constexpr int BALLOON_DIMENSION_MAX = 1 << 20;
constexpr int BALLOON_LINE_HEIGHT_MAX = 4096;
constexpr int BALLOON_MEASURE_MAX = 1 << 24;

// Clamps in long long before narrowing, so callers can pass sums or products of ints. The result
// always lies in [lo, hi], and both bounds must fit an int.
int clampInt(long long v, long long lo, long long hi) {
  return static_cast<int>(std::clamp(v, lo, hi));
}

// Empty text, or a missing width function, measures 0 without a call. A negative or huge width
// from the widget is held to 0..BALLOON_MEASURE_MAX, so later additions stay far inside int's
// range.
int measure(const TextWidthFn& width, std::string_view text) {
  if (text.empty() || !width) return 0;
  return clampInt(width(text), 0, BALLOON_MEASURE_MAX);
}

// BalloonLine keeps widths in 16 bits: 70000 becomes 0xFFFF and -5 becomes 0.
uint16_t saturate16(long long v) {
  return static_cast<uint16_t>(std::clamp(v, 0LL, 0xFFFFLL));
}

// The NUL cut comes first and the length cut second: "ab\0cd" with max 1 gives "a".
std::string_view cutAtNul(std::string_view s, size_t max) {
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  return s.substr(0, std::min(s.size(), max));
}

// Only these characters end an address in findWebAddresses; anything else, bytes above 127
// included, continues it.
bool endsAddress(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '"':
    case '\'':
    case ')':
    case ']':
    case '>':
    case ',':
      return true;
    default:
      return false;
  }
}

// The glyph range is inclusive; character c maps to GLYPH_WORDS[c - 176], so the table holds
// exactly ten words.
constexpr uint8_t GLYPH_FIRST = 176;
constexpr uint8_t GLYPH_LAST = 185;
constexpr std::string_view GLYPH_WORDS[] = {"relax", "sigh",  "frown", "grin",  "jump",
                                            "wave",  "react", "bow",   "shrug", "present"};

}  // namespace

// Failure and system notices share square brackets. Unknown types give an empty string, so they
// wrap to zero lines and draw nothing, but they remain in the history.
std::string balloonDisplayText(uint16_t type, std::string_view text) {
  char open = 0;
  char close = 0;
  switch (type) {
    case BALLOON_SPEECH:
      open = close = '"';
      break;
    case BALLOON_THOUGHT:
      open = '(';
      close = ')';
      break;
    case BALLOON_MESSAGE:
      open = '<';
      close = '>';
      break;
    case BALLOON_FAILURE:
    case BALLOON_SYSTEM:
      open = '[';
      close = ']';
      break;
    default:
      return {};
  }
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(open);
  out.append(text);
  out.push_back(close);
  return out;
}

std::vector<BalloonLine> wrapBalloonText(std::string_view display, int stripWidth, const TextWidthFn& width) {
  std::vector<BalloonLine> lines;
  // Line starts and lengths are 16-bit.
  display = display.substr(0, std::min<size_t>(display.size(), 0xFFFF));
  // The strip width is clamped first, so the margin subtractions below cannot overflow; a negative
  // width makes both limits negative.
  const int w = clampInt(stripWidth, -BALLOON_DIMENSION_MAX, BALLOON_DIMENSION_MAX);
  // Example: a 200-pixel strip keeps a text of up to 194 pixels whole and cuts wrapped pieces of
  // at most 188 pixels.
  const int fitLimit = w - BALLOON_FIT_MARGIN;
  const int breakLimit = w - BALLOON_BREAK_MARGIN;

  size_t pos = 0;
  // The loop makes at most 49 pieces; whatever remains after it becomes the last line below.
  while (lines.size() < BALLOON_SPLIT_MAX) {
    std::string_view rest = display.substr(pos);
    // Because fitLimit exceeds breakLimit, a rest that gets past this test also fails breakLimit,
    // which the search below relies on for `hi`.
    if (rest.empty() || measure(width, rest) <= fitLimit) break;
    // Not even an empty piece fits a strip this narrow.
    if (breakLimit < 0) break;
    // The longest prefix shorter than the rest that fits: `lo` fits, `hi` does not (or is the
    // whole rest).
    size_t lo = 0;
    size_t hi = rest.size();
    // Halving works only because prefix widths never shrink. Example: ten 10-pixel characters with
    // breakLimit 38 probe mid 5 (50, hi=5), 2 (lo=2), 3 (lo=3) and 4 (40, hi=4), leaving lo = 3.
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      if (measure(width, rest.substr(0, mid)) <= breakLimit)
        lo = mid;
      else
        hi = mid;
    }
    // The last space whose piece fits ends the line and is dropped; without one the line breaks
    // inside the word and nothing is dropped.
    size_t length = 0;
    size_t dropped = 0;
    // rfind searches from index lo, the first character past the fitting prefix. A space exactly
    // there still gives a piece of lo characters, which fits.
    size_t space = rest.rfind(' ', lo);
    if (space != std::string_view::npos) {
      length = space;
      dropped = 1;
    } else if (lo >= 1) {
      length = lo;
    } else {
      // lo of 0 means not even one character fits; the rest goes out as the final line.
      break;
    }
    // pos and length fit 16 bits because the display text was cut to 0xFFFF above; the width
    // saturates.
    lines.push_back({static_cast<uint16_t>(pos), static_cast<uint16_t>(length),
                     saturate16(measure(width, rest.substr(0, length)))});
    // The space that ended the line is skipped, so the next line starts after it.
    pos += length + dropped;
  }
  // The tail is added whatever its width, whether the loop stopped on a fitting rest, on 49 lines
  // or on a strip too narrow.
  if (pos < display.size()) {
    std::string_view rest = display.substr(pos);
    lines.push_back(
        {static_cast<uint16_t>(pos), static_cast<uint16_t>(rest.size()), saturate16(measure(width, rest))});
  }
  return lines;
}

void layoutBalloon(BalloonEntry& entry, int stripWidth, const TextWidthFn& width) {
  // The count is reset before the loop, so an entry laid out again never keeps lines from an
  // earlier width.
  entry.lineCount = 0;
  std::vector<BalloonLine> lines =
      wrapBalloonText(balloonDisplayText(entry.type, entry.text), stripWidth, width);
  for (const BalloonLine& line : lines) {
    // wrapBalloonText yields at most 49 + 1 lines, so this cap holds before any write past the
    // array.
    if (entry.lineCount == BALLOON_LINES_MAX) break;
    entry.lines[entry.lineCount++] = line;
  }
}

// Worked example: line width 100 gives a 106-pixel box. Scale 2 and anchor 150 give 300, and
// offset 10 gives x = 10 + 300 - 53 = 257. With a 300-pixel strip, 257 + 106 > 300 moves x to 194.
// The right-edge push comes before the clamp at 0, so a box wider than the strip starts at 0.
int balloonLineX(uint16_t type, int16_t anchorX, int lineWidth, int viewOffset, int stripWidth,
                 int viewScale) {
  if (type != BALLOON_SPEECH && type != BALLOON_THOUGHT) return 0;
  const long long box =
      static_cast<long long>(std::clamp(lineWidth, 0, BALLOON_MEASURE_MAX)) + BALLOON_BOX_PADDING;
  const long long anchor = static_cast<long long>(std::clamp(viewScale, 1, 3)) * anchorX;
  const long long strip = std::clamp(stripWidth, -BALLOON_DIMENSION_MAX, BALLOON_DIMENSION_MAX);
  long long x =
      static_cast<long long>(std::clamp(viewOffset, -BALLOON_DIMENSION_MAX, BALLOON_DIMENSION_MAX)) + anchor -
      box / 2;
  if (x + box > strip) x = strip - box;
  if (x < 0) x = 0;
  return static_cast<int>(x);
}

std::vector<WebAddress> findWebAddresses(std::string_view line) {
  std::vector<WebAddress> out;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = std::min(line.find("http://", pos), line.find("https://", pos));
    if (start == std::string_view::npos) break;
    size_t end = start;
    while (end < line.size() && !endsAddress(line[end])) ++end;
    out.push_back({start, end - start});
    pos = end;
  }
  return out;
}

std::string_view balloonGlyphWord(uint8_t c) {
  if (c < GLYPH_FIRST || c > GLYPH_LAST) return {};
  return GLYPH_WORDS[c - GLYPH_FIRST];
}

std::vector<BalloonMenuItem> balloonAddressMenu() {
  return {{BALLOON_MENU_OPEN_URL, "Open URL"}, {BALLOON_MENU_COPY_URL, "Copy URL"}};
}

BalloonAddressAction balloonLeftClick(const std::optional<std::string>& address) {
  return address ? BalloonAddressAction::Open : BalloonAddressAction::None;
}

BalloonAddressAction balloonMenuChoice(int command) {
  switch (command) {
    case BALLOON_MENU_OPEN_URL:
      return BalloonAddressAction::Open;
    case BALLOON_MENU_COPY_URL:
      return BalloonAddressAction::Copy;
    default:
      return BalloonAddressAction::None;
  }
}

// When disabled, min, max and position are left as they were. When the range is unchanged, the
// position is left alone. Otherwise max - position, which scroll turns into the skip, is kept: max
// 10 with position 4 becomes max 11 with position 5.
BalloonScrollBar updateBalloonScrollBar(const BalloonScrollBar& bar, size_t entries, uint16_t visibleCount) {
  BalloonScrollBar out = bar;
  if (entries <= visibleCount) {
    out.enabled = false;
    return out;
  }
  out.enabled = true;
  const int newMax = static_cast<int>(std::min<size_t>(entries - visibleCount, BALLOON_LIST_MAX));
  if (newMax == bar.max) return out;
  out.min = 0;
  out.max = newMax;
  out.position = clampInt(static_cast<long long>(bar.position) + newMax - bar.max, 0, newMax);
  return out;
}

// Track and end requests leave the position as it is. The clamp treats a max below min as min.
// Example: position 3 with PageUp and visibleCount 0 uses a page of 1 and gives 2.
int balloonScrollPosition(const BalloonScrollBar& bar, BalloonScroll request, int thumb,
                          uint16_t visibleCount) {
  const long long page = visibleCount ? visibleCount : 1;
  long long pos = bar.position;
  switch (request) {
    case BalloonScroll::LineUp:
      pos -= 1;
      break;
    case BalloonScroll::LineDown:
      pos += 1;
      break;
    case BalloonScroll::PageUp:
      pos -= page;
      break;
    case BalloonScroll::PageDown:
      pos += page;
      break;
    case BalloonScroll::ThumbPosition:
      pos = thumb;
      break;
    case BalloonScroll::Top:
      pos = bar.min;
      break;
    case BalloonScroll::Bottom:
      pos = bar.max;
      break;
    case BalloonScroll::ThumbTrack:
    case BalloonScroll::EndScroll:
      return bar.position;
  }
  return clampInt(pos, bar.min, std::max(bar.min, bar.max));
}

// Both create and destroy empty the list and reset the skip and the visible count. The laid-out
// width and the relayout mark persist.
void BalloonList::create() {
  entries_.clear();
  exists_ = true;
  skip_ = 0;
  visibleCount_ = 0;
}

void BalloonList::destroy() {
  entries_.clear();
  exists_ = false;
  skip_ = 0;
  visibleCount_ = 0;
}

// A new entry has lineCount 0, so the next layout wraps it whatever the width.
bool BalloonList::afAddBalloon(uint16_t /*noid*/, std::string_view name, std::string_view text,
                               uint8_t foreground, uint8_t background, int16_t anchorX, int16_t anchorY,
                               uint16_t type) {
  if (!exists_) return false;
  BalloonEntry entry;
  entry.name = std::string(cutAtNul(name, BALLOON_NAME_MAX));
  entry.text = std::string(cutAtNul(text, BALLOON_TEXT_MAX));
  entry.foreground = foreground;
  entry.background = background;
  entry.anchorX = anchorX;
  entry.anchorY = anchorY;
  entry.type = type;
  entries_.push_front(std::move(entry));
  // It is pushed first and trimmed second, so the list never holds more than BALLOON_LIST_MAX
  // entries after a call.
  if (entries_.size() > BALLOON_LIST_MAX) entries_.pop_back();
  return true;
}

std::optional<std::string> BalloonList::afGetBalloonText() const {
  if (!exists_) return std::nullopt;
  std::string out;
  // Reverse iteration gives oldest first. Message entries get no name prefix, and an unnamed entry
  // of any other type gets "<system>: ".
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->type != BALLOON_MESSAGE) {
      out += it->name.empty() ? std::string_view("<system>") : std::string_view(it->name);
      out += ": ";
    }
    for (char c : it->text) {
      // Glyph bytes are written as <word>; every other byte is copied unchanged.
      std::string_view word = balloonGlyphWord(static_cast<uint8_t>(c));
      if (word.empty()) {
        out.push_back(c);
      } else {
        out.push_back('<');
        out += word;
        out.push_back('>');
      }
    }
    out += "\r\n";
  }
  // A closing blank line always follows, so an existing but empty list gives "\r\n".
  out += "\r\n";
  return out;
}

bool BalloonList::afSetBalloonSkip(uint16_t skip) {
  if (skip == skip_) return false;
  skip_ = skip;
  return true;
}

void BalloonList::layout(int stripWidth, const TextWidthFn& width) {
  // Entries keep their lines until the width changes or a relayout is marked. Entries still at
  // zero lines are wrapped on every call, including those of unknown types.
  const bool all = relayout_ || stripWidth != laidOutWidth_;
  for (BalloonEntry& entry : entries_) {
    if (all || entry.lineCount == 0) layoutBalloon(entry, stripWidth, width);
  }
  laidOutWidth_ = stripWidth;
  relayout_ = false;
}

BalloonPaint BalloonList::paint(const BalloonView& view, const TextWidthFn& width) {
  // Layout must come first because plan only reads stored lines. The recorded count is what scroll
  // and updateScrollBar use.
  layout(view.width, width);
  BalloonPaint out = plan(view, width);
  visibleCount_ = out.visibleCount;
  return out;
}

BalloonPaint BalloonList::plan(const BalloonView& view, const TextWidthFn& width) const {
  BalloonPaint out;
  const int w = clampInt(view.width, 0, BALLOON_DIMENSION_MAX);
  const int h = clampInt(view.lineHeight, 0, BALLOON_LINE_HEIGHT_MAX);
  const int offset = clampInt(view.viewOffset, -BALLOON_DIMENSION_MAX, BALLOON_DIMENSION_MAX);
  // B, the bottom of the next line to draw, only moves up; it stays far inside int's range as at
  // most 250 × 50 lines of at most h + 4 pixels are walked.
  int b = clampInt(view.height, 0, BALLOON_DIMENSION_MAX);

  for (size_t i = 0; i < entries_.size(); ++i) {
    // Drawing ends a little above the top edge.
    if (b + 4 * h + 12 <= 0) break;
    // Skipped entries neither draw nor move b, so the first shown entry sits on the bottom edge.
    if (i < skip_) continue;
    const BalloonEntry& entry = entries_[i];
    const std::string display = balloonDisplayText(entry.type, entry.text);
    const uint16_t count = std::min(entry.lineCount, BALLOON_LINES_MAX);
    // The last line is drawn first, at the bottom, and each earlier line goes above it.
    for (int l = count - 1; l >= 0; --l) {
      const BalloonLine& line = entry.lines[static_cast<size_t>(l)];
      // A line whose range falls outside the display text is passed over without moving b.
      if (line.start > display.size() || line.length > display.size() - line.start) continue;
      const std::string_view text = std::string_view(display).substr(line.start, line.length);
      const int boxWidth = line.width + BALLOON_BOX_PADDING;
      const int x = balloonLineX(entry.type, entry.anchorX, line.width, offset, w, view.viewScale);

      BalloonBox box;
      box.entry = i;
      box.line = static_cast<uint16_t>(l);
      box.foreground = entry.foreground;
      box.background = entry.background;
      box.band = {0, b - h - 6, w, b};
      box.box = {x, b - h - BALLOON_LINE_SPACING, x + boxWidth, b};
      box.textX = x + BALLOON_TEXT_INSET;
      box.textY = b - h - 2;
      box.text = std::string(text);
      for (const WebAddress& a : findWebAddresses(text)) {
        BalloonAddressSpot spot;
        spot.url = std::string(text.substr(a.start, a.length));
        // The underline starts where the text before the address ends, measured with the same
        // width function used for the line.
        const int left = x + BALLOON_TEXT_INSET + measure(width, text.substr(0, a.start));
        spot.underlineX = left;
        spot.underlineY = b - 3;
        spot.underlineWidth = measure(width, spot.url);
        spot.hit = {left, b - h - 2, left + spot.underlineWidth, b - 2};
        box.addresses.push_back(std::move(spot));
      }
      out.boxes.push_back(std::move(box));
      b -= h + BALLOON_LINE_SPACING;
    }
    // An entry counts as visible only when its top line ends at or below y 0.
    if (b >= 0) ++out.visibleCount;
    b -= BALLOON_GAP;
  }
  if (b > 0) out.topFill = b;
  return out;
}

std::optional<std::string> BalloonList::addressAt(const BalloonView& view, const TextWidthFn& width, int x,
                                                  int y) const {
  std::optional<std::string> found;
  const BalloonPaint drawn = plan(view, width);
  for (const BalloonBox& box : drawn.boxes) {
    for (const BalloonAddressSpot& spot : box.addresses) {
      if (spot.hit.contains(x, y)) found = spot.url;
    }
  }
  return found;
}

BalloonCursor BalloonList::cursorAt(const BalloonView& view, const TextWidthFn& width, int x, int y) const {
  return addressAt(view, width, x, y) ? BalloonCursor::Hand : BalloonCursor::Arrow;
}

// Worked example: with max 20, moving to position 15 sets skip 5. The bar's position is stored
// before the skip, and the result is false when the request leaves the position where it was.
bool BalloonList::scroll(BalloonScrollBar& bar, BalloonScroll request, int thumb) {
  const int position = balloonScrollPosition(bar, request, thumb, visibleCount_);
  if (position == bar.position) return false;
  bar.position = position;
  return afSetBalloonSkip(static_cast<uint16_t>(std::clamp(bar.max - position, 0, 0xFFFF)));
}

}  // namespace mw
