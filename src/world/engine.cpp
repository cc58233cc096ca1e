/*
 * Runs the engine's life cycle and its tick. engineInit creates the queues, sets the log mask and
 * the timers, then opens the store; engineStartWorld starts the world and frame pacing;
 * engineShutdown undoes what state_ shows was reached. engineTick runs the plugged-in steps once,
 * and workPending and msUntilNextTimer tell the main loop whether it may sleep and for how long. A
 * hook or step left empty is skipped.
 */
#include "world/engine.h"

#include "core/log.h"
#include "platform/desktop.h"

namespace mw {

Engine::Engine(Log& log, Desktop& desktop) : log_(log), desktop_(desktop), timers_(&log), framePacing_(timers_, log) {}

Engine::~Engine() = default;

void Engine::setInRegion(bool v) {
  // Notifies only on a real change, so setting the same value twice calls onInRegionChanged once.
  if (inRegion_ == v) return;
  inRegion_ = v;
  if (onInRegionChanged) onInRegionChanged(v);
}

int Engine::engineInit() {
  // Once the core is up, later calls return 1 without repeating any step.
  if (coreReady_) return 1;
  // The named-resource index and the chat lists join here when those modules exist.
  if (life_.createQueues) life_.createQueues();
  log_.logMaskSet(LOG_ENGINE_INIT_BITS);
  log_.logMasked(LOG_LIFE, "Log Initialized\n");
  timersInit(timers_, [this] { return desktop_.tickCount(); });
  timers_.setPump([this] { desktop_.pumpMessages(false); });
  coreReady_ = true;
  state_ = ENGINE_CORE_READY;
  if (life_.openStore && !life_.openStore()) {
    if (onFatal) onFatal(life_.storeError ? life_.storeError() : std::string());
    return 0;
  }
  state_ = ENGINE_STORE_OPEN;
  return 1;
}

void Engine::engineStartWorld(uint32_t frameTimeDelay) {
  if (life_.startWorld) life_.startWorld();
  framePacing_.setPeriod(frameTimeDelay);
  framePacing_.framePacingStart();
  state_ = ENGINE_WORLD_STARTED;
}

void Engine::engineShutdown() {
  // A state above 1 means the core got ready (2, 3 or 4), so logout is sent only then, and only
  // while the transport is connected.
  if (state_ > 1 && life_.transportConnected && life_.transportConnected() && life_.sendLogout) life_.sendLogout();
  // Only a started world (4) has frame pacing and a renderer to release.
  if (state_ > 3) {
    framePacing_.framePacingStop();
    if (life_.releaseRenderer) life_.releaseRenderer();
  }
  state_ = ENGINE_NOT_RUNNING;
  if (life_.shutdownMessages) life_.shutdownMessages();
  if (life_.shutdownWorld) life_.shutdownWorld();
  timersReset(timers_);
}

void Engine::engineTick() {
  // A tick reached from a pump inside a running tick returns here.
  if (tickBusy_) return;
  tickBusy_ = true;
  ++ticks_;
  if (steps_.output) steps_.output();
  if (steps_.dispatch) steps_.dispatch();
  if (timers_.iv_timer_inited) timersRun(timers_);
  if (steps_.scripts) steps_.scripts();
  if (steps_.channel) steps_.channel();
  tickBusy_ = false;
}

bool Engine::workPending() const {
  for (const auto& probe : pending_)
    if (probe && probe()) return true;
  return false;
}

uint32_t Engine::msUntilNextTimer() {
  if (!timers_.iv_timer_inited || !timers_.queue()) return ~0u;
  uint32_t now = timerNow(timers_);
  uint32_t best = ~0u;
  qWalk(timers_.queue(), [&](QueueHead*, QueueElement* e) {
    uint32_t due = uint32_t(e->data);
    // A timer fires at the first pass whose clock is past its due time.
    uint32_t wait = due >= now ? due - now + 1 : 0;
    if (wait < best) best = wait;
    return uintptr_t(0);
  });
  return best;
}

}  // namespace mw
