// Frame pacing: frames are drawn by a self re-arming engine timer, not by the main loop. A slow
// frame delays the next one instead of queuing frames; a late frame is followed by the next one
// 20 ms after the current time at the earliest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/timer.h"

namespace mw {

class Log;

class FramePacing {
 public:
  // Draws one render environment; `late` tells it the frame is behind its schedule.
  using RenderFn = std::function<void(bool late)>;

  FramePacing(Timers& timers, Log& log) : timers_(timers), log_(log) {}
  ~FramePacing() { framePacingStop(); }
  FramePacing(const FramePacing&) = delete;
  FramePacing& operator=(const FramePacing&) = delete;

  void setPeriod(uint32_t ms) { period_ = ms; }
  uint32_t period() const { return period_; }
  // The three render environments; an empty one does not exist.
  void setRenderer(int index, RenderFn fn) { renderers_.at(size_t(index)) = std::move(fn); }
  // Called after every frame: clears block bit 0x0040 of the block-state word.
  void setAfterFrame(std::function<void()> fn) { afterFrame_ = std::move(fn); }

  void framePacingStart();
  void framePacingStop();
  void pavoFrameTrigger(bool immediate);
  // Stops the timer without freeing it (a region change); pavoFrameTrigger arms it again.
  void stopFrames();
  // Lends the timer to another job (the fade-out of a region change): `job` runs once after
  // `delay` ms instead of a frame. The job lends it again for a further run; pavoFrameTrigger and
  // stopFrames take it back.
  void lendTimer(uint32_t delay, std::function<void()> job);

  bool running() const { return frameTimer_ != nullptr; }
  uint32_t lastFrameTime() const { return lastFrameTime_; }
  Timer* frameTimer() const { return frameTimer_; }

 private:
  static void onFrame(uintptr_t self, uint32_t now);
  static void onLent(uintptr_t self, uint32_t now);
  void frame(uint32_t now);

  Timers& timers_;
  Log& log_;
  Timer* frameTimer_ = nullptr;
  uint32_t lastFrameTime_ = 0;
  uint32_t period_ = 175;
  std::array<RenderFn, 3> renderers_;
  std::function<void()> afterFrame_;
  std::function<void()> lentJob_;
};

}  // namespace mw
