// The display interface between the renderer and the windows: the master palette and world colour
// map in use, region palette switching, the fade tables, the two drawing targets and the hand-off of
// a finished frame to the desktop (Desktop::presentFrame, the only way a frame reaches a window).
//
// The palettes are values built by the pure functions of palette.h; this object only keeps the ones
// in use. A frame is handed over as master-palette indices together with the master palette as
// true colours; on a 16-colour display it is dithered here first and handed over as indices into
// the 16 standard colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/cel.h"
#include "gfx/palette.h"
#include "platform/desktop.h"

namespace mw {

class Log;

// Drawing targets; the render environment with the same number draws for each.
constexpr int MAINWINDOW = 0;
constexpr int CONTENTSWINDOW = 1;
constexpr int DISPLAY_TARGET_COUNT = 2;
// The fade-out: this many steps, one every FADE_STEP_MS.
constexpr int FADE_STEP_COUNT = 20;
constexpr uint32_t FADE_STEP_MS = 50;
// The region palette index meaning "the default palette".
constexpr int DISPLAY_PALETTE_DEFAULT = -1;

// A master palette as 0x00RRGGBB words, the form a ViewFrame carries.
std::array<uint32_t, 256> paletteWords(const MasterPalette& master);
// A frame dithered by ditherFrame (two 4-bit colours to a byte) spread out to one byte per pixel,
// `width` pixels per row (the high nibble first; the last pixel of an odd width, which dithering
// does not cover, is colour 0), so that it can be handed over as indices into the 16 standard
// colours.
std::vector<uint8_t> expandDitheredFrame(const std::vector<uint8_t>& dithered, int width, int height);

class Display {
 public:
  struct Target {
    int width = 0;
    int height = 0;
    bool visible = false;  // between afShowTarget and afHideTarget: its environment is rendered
    bool shown = false;    // a frame has been transferred to it
  };

  // `reserved`: the display's 20 reserved colours on a palette display (may be null elsewhere).
  Display(Desktop& desktop, Log* log, DisplayMode mode, const Rgb* reserved = nullptr);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Rebuilds the master palette and world colour map from a world palette; the next frame handed
  // over carries the new palette.
  void afBuildPalette(const WorldPalette& worldPalette);
  // Builds the fade tables from the current world colour map and the palette table entries 0 and 1.
  void afBuildFadeTables();
  bool paletteLoaded(int index) const;
  // The region's palette: DISPLAY_PALETTE_DEFAULT (or an unloaded or unknown entry) applies the
  // default palette, 0 to 9 a loaded palette table entry.
  void applyRegionPalette(int index);

  // The display check's answer, known only after start-up has looked at the screen: rebuilds the
  // palettes for that mode.
  void setMode(DisplayMode mode);
  DisplayMode mode() const { return mode_; }
  const DisplayPalette& palette() const { return palette_; }
  const ColorMap& worldMap() const { return palette_.worldMap; }
  const FadeTables& fadeTables() const { return fade_; }
  const PaletteTable& paletteTable() const { return table_; }

  // Records the size of a target and makes it visible, so that its environment is rendered; asks
  // the main window to lay itself out again (`relayout`). False for an unknown target.
  bool afShowTarget(int drawingTarget, int width, int height);
  void afHideTarget(int drawingTarget);
  bool targetVisible(int drawingTarget) const;
  const Target* target(int drawingTarget) const;

  // The whole-number scale the view is shown at (1 to 3, from the frame window's layout); frames
  // handed over carry it. Anything outside that range is taken as 1.
  void setScale(int scale) { scale_ = scale >= 1 && scale <= 3 ? scale : 1; }
  int scale() const { return scale_; }

  // Hands a finished frame (an 8-bit CELFLG_USERDATA cel, bottom row first) to its target window.
  // `rect` is the part that changed; the whole frame is always valid. Marks the target shown.
  void afPavoDisplayFrame(const CelAccess& frame, const Rect& rect, int drawingTarget);
  uint32_t framesPresented() const { return presented_; }

  // Window message 4097: the main window lays out its children again.
  std::function<void()> relayout;

 private:
  Desktop& desktop_;
  Log* log_;
  DisplayMode mode_;
  std::array<Rgb, 20> reserved_{};
  bool haveReserved_ = false;
  DisplayPalette palette_;
  std::array<uint32_t, 256> words_{};
  std::array<uint32_t, 256> words16_{};
  FadeTables fade_;
  PaletteTable table_;
  std::array<Target, DISPLAY_TARGET_COUNT> targets_{};
  int scale_ = 1;
  uint32_t presented_ = 0;
  std::vector<uint8_t> packed_;  // a frame whose rows are not contiguous, packed for the hand-off
};

}  // namespace mw
