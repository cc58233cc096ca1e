/*
 * Drives frames with one engine timer, created on start: its callback is either onFrame, which
 * runs every renderer and re-arms it through pavoFrameTrigger, or onLent, which runs a lent
 * one-shot job instead.
 */
#include "world/frame_pacing.h"

#include "core/log.h"

namespace mw {

void FramePacing::framePacingStart() {
  if (!frameTimer_) frameTimer_ = timerCreate(timers_);
  timerSet(timers_, frameTimer_, period_, &FramePacing::onFrame, reinterpret_cast<uintptr_t>(this));
}

void FramePacing::framePacingStop() {
  if (!frameTimer_) return;
  timerFree(timers_, frameTimer_);
  frameTimer_ = nullptr;
}

void FramePacing::pavoFrameTrigger(bool immediate) {
  uint32_t now = timerNow(timers_);
  uint32_t next;
  if (immediate) {
    next = now + period_;
  } else {
    next = lastFrameTime_ + period_;
    // With period 175, last frame at 1000 and now 1190, next is 1175; that is below 1210, so 15 ms
    // late is logged and the timer fires at 1210.
    if (next < now + 20) {
      log_.logMasked(LOG_FRAME_LATE, "pavoFrameTrigger: Frame late by %ldms\n", long(int32_t(now - next)));
      next = now + 20;
    }
  }
  // Re-arming with onFrame takes the timer back, so a pending lent job is dropped.
  lentJob_ = nullptr;
  if (frameTimer_) timerSet(timers_, frameTimer_, next - now, &FramePacing::onFrame, reinterpret_cast<uintptr_t>(this));
}

void FramePacing::stopFrames() {
  lentJob_ = nullptr;
  if (frameTimer_) timerCancel(timers_, frameTimer_);
}

void FramePacing::lendTimer(uint32_t delay, std::function<void()> job) {
  if (!frameTimer_) return;
  lentJob_ = std::move(job);
  timerSet(timers_, frameTimer_, delay, &FramePacing::onLent, reinterpret_cast<uintptr_t>(this));
}

void FramePacing::onLent(uintptr_t self, uint32_t) {
  auto* p = reinterpret_cast<FramePacing*>(self);
  // The job may lend the timer again, which replaces lentJob_: run a copy.
  std::function<void()> job = std::move(p->lentJob_);
  p->lentJob_ = nullptr;
  if (job) job();
}

void FramePacing::onFrame(uintptr_t self, uint32_t now) { reinterpret_cast<FramePacing*>(self)->frame(now); }

void FramePacing::frame(uint32_t now) {
  // The first frame treats its own time as the previous one, so it is never late.
  if (lastFrameTime_ == 0) lastFrameTime_ = now;
  bool late = lastFrameTime_ + period_ < now;
  for (auto& render : renderers_)
    if (render) render(late);
  pavoFrameTrigger(false);
  lastFrameTime_ = now;
  if (afterFrame_) afterFrame_();
}

}  // namespace mw
