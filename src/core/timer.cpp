#include "core/timer.h"

#include <new>

#include "core/log.h"

namespace mw {

Timers::~Timers() {
  if (!queue_) return;
  // Armed records point at the queue; unlink them so no record keeps a dangling head. Records
  // marked autoFree belong to this object once armed.
  while (QueueElement* e = qRemoveFirst(queue_)) {
    Timer* t = qEntry<Timer>(e);
    if (t->autoFree) delete t;
  }
  qDestroy(queue_);
}

void timersInit(Timers& timers, Timers::Clock clock) {
  if (!clock) return;
  if (timers.iv_timer_inited) {
    if (timers.log_)
      timers.log_->assertFailed("iv_timer_inited == FALSE", "Timers", __LINE__);
    else
      assertFailedNoLog("iv_timer_inited == FALSE", "Timers", __LINE__);
  }
  timers.iv_timer_inited = true;
  timers.clock_ = std::move(clock);
  // A second start keeps the queue of the first: its armed timers must not be orphaned.
  if (!timers.queue_) timers.queue_ = qCreate(timers.log_);
}

void timersReset(Timers& timers) { timers.iv_timer_inited = false; }

Timer* timerCreate(Timers& /*timers*/) { return new (std::nothrow) Timer{}; }

void timerFree(Timers& timers, Timer* timer) {
  if (!timer) return;
  if (timers.queue_) qRemove(timers.queue_, timer);
  // timersRun must not touch a record its own callback has freed.
  if (timer == timers.firing_) timers.firingFreed_ = true;
  delete timer;
}

uint32_t timerNow(Timers& timers) { return timers.clock_ ? timers.clock_() : 0; }

uint32_t timerSet(Timers& timers, Timer* timer, uint32_t delay, TimerCallback callback, uintptr_t user) {
  if (!timer || !timers.queue()) return 0;
  qRemove(timers.queue(), timer);
  timer->prev = nullptr;
  timer->next = nullptr;
  uint32_t due = timerNow(timers) + delay;  // wraps after about 49.7 days, as the clock does
  timer->data = due;
  timer->callback = callback;
  timer->user = user;
  qAppend(timers.queue(), timer);
  return due;
}

void timerSetAutoFree(Timers& /*timers*/, Timer* timer) {
  if (timer) timer->autoFree = 1;
}

int timerCancel(Timers& timers, Timer* timer) {
  if (!timer) return 0;
  int result = timers.queue() ? qRemove(timers.queue(), timer) : 0;
  timer->data = 0;
  return result;
}

void Timers::runPass(uint32_t now) {
  struct Pass {
    Timers* timers;
    uint32_t now;
  } pass{this, now};
  qFlatten(
      queue_,
      [](QueueHead* q, QueueElement* e, void* user) -> uintptr_t {
        auto* p = static_cast<Pass*>(user);
        Timers& ts = *p->timers;
        Timer* t = qEntry<Timer>(e);
        if (uint32_t(t->data) >= p->now) return 0;  // not due yet: stays armed
        qRemove(q, t);
        // Remember the firing record (and the one of an enclosing pass, should a callback ever
        // run a pass itself) so that a callback freeing its own record is noticed.
        Timer* outer = ts.firing_;
        bool outerFreed = ts.firingFreed_;
        ts.firing_ = t;
        ts.firingFreed_ = false;
        if (t->callback) t->callback(t->user, p->now);
        bool freed = ts.firingFreed_;
        ts.firing_ = outer;
        ts.firingFreed_ = outerFreed;
        if (!freed && t->autoFree) {
          qRemove(q, t);  // undoes a re-arm made by the callback
          delete t;
        }
        return 0;  // every due timer fires in the same pass
      },
      &pass);
}

void timersRun(Timers& timers) {
  // The clock is read once per pass.
  if (timers.queue_ && timers.clock_) timers.runPass(timers.clock_());
  if (timers.pump_) timers.pump_();
}

uintptr_t timersForEach(Timers& timers, QueueFlattenFn callback, void* user) {
  return qFlatten(timers.queue(), callback, user);
}

}  // namespace mw
