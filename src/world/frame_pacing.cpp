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
    if (next < now + 20) {
      log_.logMasked(LOG_FRAME_LATE, "pavoFrameTrigger: Frame late by %ldms\n", long(int32_t(now - next)));
      next = now + 20;
    }
  }
  if (frameTimer_) timerSet(timers_, frameTimer_, next - now, &FramePacing::onFrame, reinterpret_cast<uintptr_t>(this));
}

void FramePacing::onFrame(uintptr_t self, uint32_t now) { reinterpret_cast<FramePacing*>(self)->frame(now); }

void FramePacing::frame(uint32_t now) {
  if (lastFrameTime_ == 0) lastFrameTime_ = now;
  bool late = lastFrameTime_ + period_ < now;
  for (auto& render : renderers_)
    if (render) render(late);
  pavoFrameTrigger(false);
  lastFrameTime_ = now;
  if (afterFrame_) afterFrame_();
}

}  // namespace mw
