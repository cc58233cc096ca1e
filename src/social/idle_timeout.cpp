/*
 * Builds the idle warning's text and window and runs the idle countdown, one call to second() per
 * tick. activity() and pointer movement over this program's windows restart the count. When the
 * count runs out, the warning opens with 60 seconds; when that runs out, the client is told to end
 * once, and ended_ then blocks every later call.
 */
#include "social/idle_timeout.h"

#include <cstdio>

namespace mw {

std::string idleWarningText(uint32_t minutes) {
  char text[512];
  std::snprintf(text, sizeof text, IDLE_WARNING_TEMPLATE, static_cast<unsigned long>(minutes),
                minutes == 1 ? "" : "s");
  return text;
}

WindowLayout idleWarningLayout(uint32_t minutes, uint32_t seconds) {
  using K = WindowControlKind;
  WindowLayout w;
  w.dialogId = IDLE_WARNING_DIALOG;
  w.caption = IDLE_WARNING_CAPTION;
  w.x = 34;
  w.y = 22;
  w.width = 217;
  w.height = 123;
  w.modeless = true;
  w.controls = {
      windowControl(-1, K::Icon, "", 11, 17, 18, 20),
      windowControl(IDLE_WARNING_TEXT_ID, K::Text, idleWarningText(minutes), 35, 10, 170, 40),
      windowControl(-1, K::CentredText,
                    "This option can be extended or disabled in the preferences dialog under the File menu.",
                    10, 60, 195, 20),
      windowControl(-1, K::RightText, "Shutting down in", 40, 97, 55, 8),
      windowControl(IDLE_WARNING_SECONDS_ID, K::ReadOnlyEdit, std::to_string(seconds), 100, 97, 15, 13),
      windowControl(-1, K::Text, "seconds.", 120, 97, 30, 8),
  };
  // The icon's resource is set after the list is built, on the first control.
  w.controls[0].resource = IDLE_WARNING_ICON;
  return w;
}

void IdleTimeout::idle_apply(bool enabled, uint32_t minutes) {
  enabled_ = enabled;
  minutes_ = minutes;
  // Example: 15 minutes gives 900, and the warning opens on the 900th second() call. Zero minutes
  // opens it on the first call. Neither the warning state nor ended_ is reset here.
  countdown_ = minutes * 60;
}

void IdleTimeout::activity() {
  if (!enabled_ || ended_) return;
  // The second the warning opened (the count still 60) does not take it down again: the key or
  // movement that raced it was not an answer to it.
  if (warningShown_ && countdown_ != IDLE_WARNING_SECONDS) {
    warningShown_ = false;
    if (seams_.closeWarning) seams_.closeWarning();
  }
  countdown_ = minutes_ * 60;
}

void IdleTimeout::pointerCheck(const PointerSample& p) {
  if (!p.overOwnWindow) return;
  bool moved = p.x != lastX_ || p.y != lastY_;
  // Example: positions (5,5), (5,5), (9,9) give moved without movedBefore, so this is no activity;
  // a further (12,9) counts.
  bool movedBefore = lastX_ != beforeX_ || lastY_ != beforeY_;
  beforeX_ = lastX_;
  beforeY_ = lastY_;
  lastX_ = p.x;
  lastY_ = p.y;
  // A window that appears under a still pointer, or one nudge of the desk, is not a person.
  if (moved && movedBefore) activity();
}

void IdleTimeout::second(const PointerSample& pointer) {
  if (!enabled_ || ended_) return;
  pointerCheck(pointer);
  if (warningShown_) {
    // The warning starts at 60, so 59 ticks count it down to 1 and the 60th tick ends the client.
    if (countdown_ <= 1) {
      ended_ = true;
      if (seams_.exitWithNotice) seams_.exitWithNotice(IDLE_EXIT_NOTICE, false);
      return;
    }
    --countdown_;
    if (seams_.showSeconds) seams_.showSeconds(countdown_);
    return;
  }
  if (countdown_ <= 1) {
    warningShown_ = true;
    countdown_ = IDLE_WARNING_SECONDS;
    if (seams_.openWarning) seams_.openWarning(idleWarningLayout(minutes_, countdown_));
    return;
  }
  --countdown_;
}

}  // namespace mw
