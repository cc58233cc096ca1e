// The balloon list: the strip above the view where everything said in the region and every notice
// for the user is shown as a word balloon, newest at the bottom edge.
//
// This is the model and the arithmetic only. The widget owns a BalloonList, hands it the strip's
// size, the line height of its font and a text-width function (the font's measure), and applies
// what comes back: the boxes to draw (BalloonPaint), the scroll bar's state, the cursor over web
// addresses and the address menu. Nothing here paints or knows a toolkit.
//
// Text is single-byte Windows-1252 throughout; characters 176 to 185 are the mood and gesture
// glyphs of the client's font.
//
// Coordinates are the strip's client coordinates: x to the right, y downwards from the strip's top.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// Width in pixels of a text in the strip's font; supplied by the widget.
using TextWidthFn = std::function<int(std::string_view text)>;

constexpr size_t BALLOON_LIST_MAX = 250;    // entries kept; the oldest goes first
constexpr uint16_t BALLOON_LINES_MAX = 50;  // laid-out lines of one entry
constexpr uint16_t BALLOON_SPLIT_MAX = 49;  // lines made by wrapping; the 50th holds the rest
constexpr int BALLOON_FIT_MARGIN = 6;       // a text of at most W − 6 pixels is one line
constexpr int BALLOON_BREAK_MARGIN = 12;    // a wrapped line is at most W − 12 pixels
constexpr int BALLOON_BOX_PADDING = 6;      // box width = line width + 6
constexpr int BALLOON_TEXT_INSET = 3;       // text starts 3 pixels inside the box
constexpr int BALLOON_LINE_SPACING = 4;     // each line takes h + 4 pixels
constexpr int BALLOON_GAP = 2;              // between two balloons
constexpr int BALLOON_CORNER_WIDTH = 9;     // rounded corners' ellipse
constexpr int BALLOON_CORNER_HEIGHT = 4;
// Line starts and lengths are 16-bit, so a text is kept to at most this many characters (its
// display text adds two) and a name to 0xFFFF.
constexpr size_t BALLOON_TEXT_MAX = 0xFFFF - 2;
constexpr size_t BALLOON_NAME_MAX = 0xFFFF;

// Balloon types, as the callers use them.
constexpr uint16_t BALLOON_SPEECH = 0;   // "text"  speech of an object in the region
constexpr uint16_t BALLOON_THOUGHT = 1;  // (text)  thought of an object in the region
constexpr uint16_t BALLOON_MESSAGE = 2;  // <text>  ESP, page or speech notice from a named user
constexpr uint16_t BALLOON_FAILURE = 3;  // [text]  failure notices with a status, script reports
constexpr uint16_t BALLOON_SYSTEM = 4;   // [text]  system notices
// Any type above 4 shows nothing but is kept in the history.

// One laid-out line: where it lies in the display text and how wide it is. A width too large for
// 16 bits is kept as 0xFFFF; such a line is wider than any strip either way.
struct BalloonLine {
  uint16_t start = 0;
  uint16_t length = 0;
  uint16_t width = 0;
  bool operator==(const BalloonLine&) const = default;
};

// One word balloon.
struct BalloonEntry {
  std::string name;        // the speaker's name; empty for none
  std::string text;        // already decoded by the chat layer
  uint8_t foreground = 0;  // master palette index of the text and the address underlines
  uint8_t background = 0;  // master palette index of the fill and outline
  int16_t anchorX = 0;     // view pixels at normal size, from the view's left edge
  int16_t anchorY = 0;     // kept; not used for drawing
  uint16_t type = 0;
  uint16_t lineCount = 0;  // 0: not laid out yet
  std::array<BalloonLine, BALLOON_LINES_MAX> lines{};
};

// The text a balloon shows: the text between the opening and closing characters of its type
// ("%c%s%c"); empty for types above 4.
std::string balloonDisplayText(uint16_t type, std::string_view text);

// Splits a display text into lines for a strip `stripWidth` pixels wide (Algorithms of the list):
// a text of at most W − 6 pixels stays whole; otherwise each line ends at the last space that
// leaves a piece of at most W − 12 pixels (the space is dropped), or, without such a space, after
// the longest prefix of at most W − 12 pixels (nothing dropped). After 49 lines, or when not even
// one character fits, the rest becomes one last line whatever its width.
//
// Widths of prefixes are taken never to shrink as the prefix grows (true of every font), which
// lets the break be found by halving instead of measuring every piece.
std::vector<BalloonLine> wrapBalloonText(std::string_view display, int stripWidth, const TextWidthFn& width);

// Lays out one entry (sets its lines and line count).
void layoutBalloon(BalloonEntry& entry, int stripWidth, const TextWidthFn& width);

// Left edge of a line's box. Speech and thought stand centred over the anchor (times the view's
// scale, 1 to 3; anything below 1 counts as 1) shifted by the view's offset inside the strip, pushed left to end at the strip's right
// edge and then right to start at 0; every other type starts at 0.
int balloonLineX(uint16_t type, int16_t anchorX, int lineWidth, int viewOffset, int stripWidth,
                 int viewScale);

// A web address inside a line: start and length in the line's text.
struct WebAddress {
  size_t start = 0;
  size_t length = 0;
  bool operator==(const WebAddress&) const = default;
};

// Every web address of one line, left to right: from each "http://" or "https://" up to, not
// including, the first white space, `"`, `'`, `)`, `]`, `>` or `,`, or the end of the line.
std::vector<WebAddress> findWebAddresses(std::string_view line);

// The word a glyph character stands for in the history ("relax" for 176 ... "present" for 185),
// or empty for any other character.
std::string_view balloonGlyphWord(uint8_t c);

// The strip as the widget sees it at a paint or a pointer event.
struct BalloonView {
  int width = 0;       // client width W
  int height = 0;      // client height B
  int lineHeight = 0;  // h: the height of "X" in the font
  int viewOffset = 0;  // left edge of the view minus left edge of the strip, screen coordinates
  int viewScale = 1;   // the view is shown at this many times its size
};

struct BalloonRect {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const BalloonRect&) const = default;
};

// A web address as drawn: its underline (one pixel high, in the foreground colour) and the
// rectangle in which the pointer is over it.
struct BalloonAddressSpot {
  std::string url;
  int underlineX = 0;
  int underlineY = 0;
  int underlineWidth = 0;
  BalloonRect hit;
};

// One line of one balloon, as drawn.
struct BalloonBox {
  size_t entry = 0;  // index in the list, 0 = newest
  uint16_t line = 0;
  uint8_t foreground = 0;
  uint8_t background = 0;
  BalloonRect band;  // dark grey, full width, drawn first
  BalloonRect box;   // rounded rectangle (corners 9 × 4), filled and outlined in the background
  int textX = 0;     // top-left of the text, transparent background, foreground colour
  int textY = 0;
  std::string text;
  std::vector<BalloonAddressSpot> addresses;
};

// Everything a paint draws, in drawing order, and what the pointer handling hit-tests.
struct BalloonPaint {
  std::vector<BalloonBox> boxes;
  int topFill = 0;            // when above 0, fill dark grey from the top down to this y
  uint16_t visibleCount = 0;  // entries wholly inside the strip
};

// The scroll bar beside the strip.
struct BalloonScrollBar {
  bool enabled = false;
  int min = 0;
  int max = 0;
  int position = 0;
  bool operator==(const BalloonScrollBar&) const = default;
};

// The scroll bar's requests.
enum class BalloonScroll {
  LineUp,
  LineDown,
  PageUp,
  PageDown,
  ThumbPosition,
  ThumbTrack,
  Top,
  Bottom,
  EndScroll
};

enum class BalloonCursor { Arrow, Hand };

// The address menu's commands.
constexpr int BALLOON_MENU_OPEN_URL = 1;
constexpr int BALLOON_MENU_COPY_URL = 2;
struct BalloonMenuItem {
  int command = 0;
  std::string_view text;
};
// "Open URL" (1) and "Copy URL" (2).
std::vector<BalloonMenuItem> balloonAddressMenu();

// What to do with an address after a pointer event or a menu choice. An address always begins
// with "http://" or "https://" and holds no white space or quotes, but it is still text from other
// users: the widget hands it to the browser as one argument, never through a shell.
enum class BalloonAddressAction { None, Open, Copy };
// A left button press on an address opens it; elsewhere nothing.
BalloonAddressAction balloonLeftClick(const std::optional<std::string>& address);
// The address menu's choice: 1 opens, 2 copies, anything else (the menu cancelled) nothing.
BalloonAddressAction balloonMenuChoice(int command);

// The scroll bar after a paint: disabled when every entry is visible; otherwise ranged 0 to
// entries − visible, with the position moved by as much as the range grew or shrank so that the
// view stays as far from the newest balloon as before.
BalloonScrollBar updateBalloonScrollBar(const BalloonScrollBar& bar, size_t entries, uint16_t visibleCount);

// The scroll bar's position after a request (clamped to its range); `thumb` is the position of a
// ThumbPosition request. A line is one balloon; a page is the visible count, or 1.
int balloonScrollPosition(const BalloonScrollBar& bar, BalloonScroll request, int thumb,
                          uint16_t visibleCount);

class BalloonList {
 public:
  BalloonList() = default;

  // The strip's creation and destruction. Balloons added while the list does not exist are not
  // kept, and there is no history text.
  void create();
  void destroy();
  bool exists() const { return exists_; }

  // Adds a balloon at the front (the noid is not used); past 250 the oldest goes. Texts are cut
  // at their first NUL and to BALLOON_TEXT_MAX / BALLOON_NAME_MAX characters. True when kept.
  bool afAddBalloon(uint16_t noid, std::string_view name, std::string_view text, uint8_t foreground,
                    uint8_t background, int16_t anchorX, int16_t anchorY, uint16_t type);

  // The whole history, oldest first, for "Save Messages" and GetAllText; nothing when the list
  // does not exist.
  std::optional<std::string> afGetBalloonText() const;

  // Stores the skip (entries scrolled out of view below the bottom edge); true when it changed.
  bool afSetBalloonSkip(uint16_t skip);
  uint16_t skip() const { return skip_; }

  // The font size changed: every entry is laid out again at the next paint.
  void markForRelayout() { relayout_ = true; }
  bool relayoutPending() const { return relayout_; }

  // Lays out what needs it for the strip width: everything when the width changed or a relayout
  // is pending, otherwise only entries not laid out yet. Clears the relayout mark.
  void layout(int stripWidth, const TextWidthFn& width);

  // A paint: lays out, then plans the boxes and records the visible count.
  BalloonPaint paint(const BalloonView& view, const TextWidthFn& width);

  // The boxes a paint with the current layout would draw, without laying out again; the pointer
  // handling uses it.
  BalloonPaint plan(const BalloonView& view, const TextWidthFn& width) const;

  // The address under the pointer (the last one met in the walk), or nothing.
  std::optional<std::string> addressAt(const BalloonView& view, const TextWidthFn& width, int x, int y) const;
  BalloonCursor cursorAt(const BalloonView& view, const TextWidthFn& width, int x, int y) const;

  // After a paint: the scroll bar's new state.
  BalloonScrollBar updateScrollBar(const BalloonScrollBar& bar) const {
    return updateBalloonScrollBar(bar, entries_.size(), visibleCount_);
  }
  // A scroll request: moves the bar and sets the skip to max − position. True when the skip
  // changed and the strip must be repainted.
  bool scroll(BalloonScrollBar& bar, BalloonScroll request, int thumb = 0);

  // Entries, newest first.
  const std::deque<BalloonEntry>& entries() const { return entries_; }
  size_t entryCount() const { return entries_.size(); }
  uint16_t visibleCount() const { return visibleCount_; }
  int laidOutWidth() const { return laidOutWidth_; }

 private:
  std::deque<BalloonEntry> entries_;
  bool exists_ = false;
  uint16_t skip_ = 0;
  uint16_t visibleCount_ = 0;
  int laidOutWidth_ = 0;
  bool relayout_ = false;
};

}  // namespace mw
