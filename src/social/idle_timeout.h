// The idle time-out: after the configured number of minutes without user activity the client
// asks "Are You Still There?" with a one-minute countdown, and ends when nobody answers.
//
// The frame window drives it: second() from its 1000 ms timer, activity() for its user-activity
// message 4101 (keys, clicks, the resource and program updates' progress). No clock is read here,
// so a test steps time by calling second().
//
//   counting (minutes × 60 s) --countdown was 1--> warning shown, countdown 60
//   warning --activity while the countdown is not 60--> warning closed, counting again
//   warning --countdown was 1--> exitWithNotice("Corvane has shut down due to user inactivity.")
// Activity always restarts the countdown at minutes × 60, also in the second the warning opened,
// when it leaves the warning up. Disabling the time-out stops both countdowns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "social/social_types.h"

namespace mw {

inline constexpr const char* IDLE_EXIT_NOTICE = "Corvane has shut down due to user inactivity.";
inline constexpr const char* IDLE_WARNING_CAPTION = "Are You Still There?";
// The warning's text 12297, filled with the minutes and "s" (nothing for one minute).
inline constexpr const char* IDLE_WARNING_TEMPLATE =
    "You have been idle for %lu minute%s. If you do not indicate your presence by pressing the enter key or "
    "moving the mouse within one minute, the Merewyn client will disconnect.";

constexpr int IDLE_WARNING_DIALOG = 15388;
constexpr int IDLE_WARNING_ICON = 15385;
constexpr int IDLE_WARNING_TEXT_ID = 12297;
constexpr int IDLE_WARNING_SECONDS_ID = 12296;
constexpr uint32_t IDLE_WARNING_SECONDS = 60;

// The warning's text for a length in minutes.
std::string idleWarningText(uint32_t minutes);
// Dialog 15388 with the text for `minutes` and `seconds` in the seconds field 12296.
WindowLayout idleWarningLayout(uint32_t minutes, uint32_t seconds);

// The pointer as the once-a-second check sees it.
struct PointerSample {
  int32_t x = 0;  // screen coordinates
  int32_t y = 0;
  bool overOwnWindow = false;  // the window under the pointer belongs to this program
};

struct IdleSeams {
  // Opens the modeless warning window (its seconds field shows 60).
  std::function<void(const WindowLayout& warning)> openWarning;
  // Shows the new count in the seconds field and brings the warning to the front.
  std::function<void(uint32_t seconds)> showSeconds;
  std::function<void()> closeWarning;
  std::function<void(const std::string& text, bool disconnect)> exitWithNotice;
};

class IdleTimeout {
 public:
  explicit IdleTimeout(IdleSeams seams) : seams_(std::move(seams)) {}

  // Stores both and restarts the countdown at minutes × 60 seconds.
  void idle_apply(bool enabled, uint32_t minutes);
  // The user-activity message: closes a warning whose countdown is not exactly 60 and restarts
  // the countdown. Nothing while the time-out is disabled.
  void activity();
  // The once-a-second check: the pointer test (movement in two consecutive checks counts as
  // activity, a single movement after a still period does not), then the countdown.
  void second(const PointerSample& pointer);

  bool enabled() const { return enabled_; }
  uint32_t minutes() const { return minutes_; }
  uint32_t countdown() const { return countdown_; }
  bool warningShown() const { return warningShown_; }
  bool ended() const { return ended_; }

 private:
  void pointerCheck(const PointerSample& pointer);

  IdleSeams seams_;
  bool enabled_ = false;
  uint32_t minutes_ = 0;
  uint32_t countdown_ = 0;
  bool warningShown_ = false;
  bool ended_ = false;  // the client was told to end: nothing more happens
  // The pointer at the previous check and at the one before it (the origin before any check).
  int32_t lastX_ = 0, lastY_ = 0;
  int32_t beforeX_ = 0, beforeY_ = 0;
};

}  // namespace mw
