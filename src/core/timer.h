// The engine's one-shot timers, fired from the engine tick (not by the window system).
//
// A timer is armed exactly while it is on the Timers queue; the queue is in arming order, not in
// due-time order. Due times are absolute clock values (32-bit milliseconds, wrapping addition) and
// are compared unsigned without wrap handling: a timer fires at the first timersRun whose clock
// value is strictly greater than its due time. Firing uses the flattened queue walk, so callbacks
// may create, re-arm, cancel or free timers, including their own, while timersRun is walking.
//
// One Timers object belongs to one client context. Records are owned by their creator, except
// records marked autoFree, which belong to the Timers object once armed and are freed after they
// fire (or when the Timers object is destroyed).
#pragma once

#include <cstdint>
#include <functional>

#include "core/queue.h"

namespace mw {

class Log;

// Called when the timer fires, with the user value given to timerSet and the clock value of the
// pass that fired it.
using TimerCallback = void (*)(uintptr_t user, uint32_t now);

// A timer record. Its link header's `data` word holds the due time (0 after timerCancel).
struct Timer : QueueElement {
  TimerCallback callback = nullptr;
  uintptr_t user = 0;
  uint32_t autoFree = 0;  // non-zero: freed after the callback returns
};

inline uint32_t timerDueTime(const Timer* timer) { return timer ? uint32_t(timer->data) : 0; }

class Timers {
 public:
  using Clock = std::function<uint32_t()>;
  using Pump = std::function<void()>;

  explicit Timers(Log* log = nullptr) : log_(log) {}
  // Unlinks every armed timer; frees those marked autoFree, leaves the others to their creators.
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  Log* log() const { return log_; }
  QueueHead* queue() const { return queue_; }

  // Called by timersRun after the walk: pumps window messages without mouse messages. Optional.
  void setPump(Pump pump) { pump_ = std::move(pump); }

  bool iv_timer_inited = false;

 private:
  friend void timersInit(Timers&, Clock);
  friend uint32_t timerNow(Timers&);
  friend void timerFree(Timers&, Timer*);
  friend void timersRun(Timers&);

  // One firing pass over the snapshot of the armed timers.
  void runPass(uint32_t now);

  Log* log_;
  QueueHead* queue_ = nullptr;
  Clock clock_;
  Pump pump_;
  // The timer whose callback timersRun is running, and whether that callback freed it.
  Timer* firing_ = nullptr;
  bool firingFreed_ = false;
};

// Installs the clock and creates the queue; nothing when the clock is empty. A second call without
// timersReset in between fails "iv_timer_inited == FALSE" (source file "Timers") and only replaces
// the clock. The queue is created once and kept across timersReset.
void timersInit(Timers& timers, Timers::Clock clock);
// Clears iv_timer_inited; the queue and its timers stay as they are.
void timersReset(Timers& timers);

// A zeroed, unarmed record, or null when memory cannot be had.
Timer* timerCreate(Timers& timers);
// Unlinks and frees the record; null is ignored.
void timerFree(Timers& timers, Timer* timer);
// The current clock value (0 before timersInit).
uint32_t timerNow(Timers& timers);
// (Re-)arms the timer at the end of the queue, due at now + delay; returns the due time, or 0 for a
// null timer or before timersInit (then nothing is armed).
uint32_t timerSet(Timers& timers, Timer* timer, uint32_t delay, TimerCallback callback, uintptr_t user);
void timerSetAutoFree(Timers& timers, Timer* timer);
// Unlinks the timer and sets its due time to 0; the record stays usable. 0 for a null timer.
int timerCancel(Timers& timers, Timer* timer);
// Fires every timer that is due at the current clock value, then calls the pump hook.
void timersRun(Timers& timers);
// qFlatten over the timer queue; the first non-zero callback result, or 0.
uintptr_t timersForEach(Timers& timers, QueueFlattenFn callback, void* user);

}  // namespace mw
