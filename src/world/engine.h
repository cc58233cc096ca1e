// The engine core: its life cycle (init, world start, shutdown) and the guarded engine tick.
//
// The tick runs its steps in a fixed order: output, dispatch, timers, scripts, resource channel.
// The modules that own those steps plug into the seams below; a step without a module does
// nothing. The tick is guarded against re-entry: a tick started from a pump inside a running tick
// returns at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/timer.h"
#include "world/frame_pacing.h"

namespace mw {

class Log;
class Desktop;

enum EngineState : int {
  ENGINE_NOT_RUNNING = 0,
  ENGINE_CORE_READY = 2,
  ENGINE_STORE_OPEN = 3,
  ENGINE_WORLD_STARTED = 4,
};

class Engine {
 public:
  struct Steps {
    std::function<void()> output;    // transport read/write, one outgoing message moved
    std::function<void()> dispatch;  // at most one reply, one local and one server message
    std::function<void()> scripts;   // wake-ups and ready script threads
    std::function<void()> channel;   // the resource channel
  };

  // Hooks of the modules that later join the life cycle; each may be empty.
  struct LifeCycle {
    std::function<bool()> openStore;            // resource manager init + store open; false: failed
    std::function<std::string()> storeError;    // the store's error text after a failed open
    std::function<void()> createQueues;         // incoming and local queues, outgoing queue
    std::function<bool()> transportConnected;
    std::function<void()> sendLogout;
    std::function<void()> startWorld;           // region list, script host, renderer
    std::function<void()> releaseRenderer;
    std::function<void()> shutdownMessages;     // disconnect, free message blocks
    std::function<void()> shutdownWorld;        // region list, named index, resource manager
  };

  Engine(Log& log, Desktop& desktop);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Log& log() { return log_; }
  Desktop& desktop() { return desktop_; }
  Timers& timers() { return timers_; }
  FramePacing& framePacing() { return framePacing_; }
  Steps& steps() { return steps_; }
  LifeCycle& lifeCycle() { return life_; }

  // Returns 1 on success; 0 when the store cannot be opened (exitWithNotice has been asked for
  // through onFatal).
  int engineInit();
  void engineStartWorld(uint32_t frameTimeDelay);
  void engineShutdown();
  void engineTick();

  int engineState() const { return state_; }
  void setEngineState(int s) { state_ = s; }
  bool tickBusy() const { return tickBusy_; }
  bool inRegion() const { return inRegion_; }
  void setInRegion(bool v);
  std::function<void(bool)> onInRegionChanged;
  // Called with the store's error text when engineInit cannot open the store.
  std::function<void(const std::string&)> onFatal;

  // Whether a module has work that should run at the next tick without waiting (a message
  // queued, a thread ready, output pending). The main loop sleeps only when none has.
  void addPendingProbe(std::function<bool()> probe) { pending_.push_back(std::move(probe)); }
  bool workPending() const;
  // Milliseconds until the first armed engine timer is due (0 when one is due now), or ~0u.
  uint32_t msUntilNextTimer();

  uint64_t tickCount() const { return ticks_; }

 private:
  Log& log_;
  Desktop& desktop_;
  Timers timers_;
  FramePacing framePacing_;
  Steps steps_;
  LifeCycle life_;
  std::vector<std::function<bool()>> pending_;
  int state_ = ENGINE_NOT_RUNNING;
  bool tickBusy_ = false;
  bool inRegion_ = false;
  bool coreReady_ = false;
  uint64_t ticks_ = 0;
};

}  // namespace mw
