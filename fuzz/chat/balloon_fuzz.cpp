// The balloon list's layout, drawing plan, address search and scrolling with random texts, strip
// sizes and fonts. Checks the layout's invariants on the way.
//
// Input: u16 strip width, u16 strip height, u8 line height, s16 view offset, u8 flags (bit 0
// double size, bit 1 a font whose widths do not grow with the text), u8 font seed, then balloons:
// u8 type, s16 anchor, u16 length and that many text bytes, until the input ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat/balloons.h"
#include "chat/chat.h"
#include "core/bytes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkLines(const mw::BalloonEntry& e, int width, bool monotone) {
  const std::string display = mw::balloonDisplayText(e.type, e.text);
  check(e.lineCount <= mw::BALLOON_LINES_MAX);
  size_t next = 0;
  for (uint16_t i = 0; i < e.lineCount; ++i) {
    const mw::BalloonLine& l = e.lines[i];
    // Lines follow each other; only a space at a break is left out.
    check(l.start == next || (l.start == next + 1 && display[next] == ' '));
    check(size_t(l.start) + l.length <= display.size());
    next = size_t(l.start) + l.length;
    if (monotone && i + 1 < e.lineCount) check(int(l.width) <= width - mw::BALLOON_BREAK_MARGIN);
    const std::string_view text = std::string_view(display).substr(l.start, l.length);
    for (const mw::WebAddress& a : mw::findWebAddresses(text)) {
      check(a.start + a.length <= text.size());
      std::string_view url = text.substr(a.start, a.length);
      check(url.starts_with("http://") || url.starts_with("https://"));
      check(url.find_first_of(" \t\r\n\v\f\"')]>,") == std::string_view::npos);
    }
  }
  if (e.lineCount) check(next == display.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::ByteReader r(data, size);
  mw::BalloonView view;
  view.width = r.u16be();
  view.height = r.u16be();
  view.lineHeight = r.u8();
  view.viewOffset = r.s16be();
  const uint8_t flags = r.u8();
  const uint8_t seed = r.u8();
  if (!r.ok()) return 0;
  view.viewScale = 1 + (flags & 1) + ((flags >> 2) & 1);
  const bool monotone = !(flags & 2);

  mw::TextWidthFn width = [&](std::string_view s) {
    int w = 0;
    for (char c : s) w += (static_cast<uint8_t>(c) * (seed | 1) + seed) % 19;
    // A font whose widths jump about, to show that nothing depends on them growing.
    if (!monotone && s.size() % 3 == 1) w = w * 7 - 40;
    return w;
  };

  mw::BalloonList list;
  list.create();
  while (!r.atEnd()) {
    const uint8_t type = r.u8();
    const int16_t anchor = r.s16be();
    const uint16_t length = r.u16be();
    std::string_view text;
    if (r.ok()) {
      size_t n = length < r.remaining() ? length : r.remaining();
      auto b = r.bytes(n);
      text = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // Incoming texts reach the list decoded, as the chat layer hands them over.
    list.afAddBalloon(0, "n", type & 0x80 ? mw::chatUnescape(text) : std::string(text), 1, 2, anchor, 0,
                      type & 7);
    if (!r.ok()) break;
  }

  mw::BalloonPaint paint = list.paint(view, width);
  for (const mw::BalloonEntry& e : list.entries()) checkLines(e, view.width, monotone);
  check(paint.visibleCount <= list.entryCount());
  size_t lastEntry = 0;
  for (const mw::BalloonBox& b : paint.boxes) {
    check(b.entry >= lastEntry);
    lastEntry = b.entry;
    check(b.box.left >= 0);
    for (const mw::BalloonAddressSpot& a : b.addresses) {
      check(!a.url.empty());
      (void)list.addressAt(view, width, a.hit.left, a.hit.top);
    }
  }

  mw::BalloonScrollBar bar = list.updateScrollBar({});
  for (size_t i = 0; i < 8 && i < size; ++i) {
    list.scroll(bar, static_cast<mw::BalloonScroll>(data[size - 1 - i] % 9), data[i]);
    check(bar.position >= bar.min && bar.position <= bar.max);
    if (bar.enabled) check(list.skip() == bar.max - bar.position);
  }
  list.paint(view, width);
  check(list.afGetBalloonText().has_value());
  return 0;
}
