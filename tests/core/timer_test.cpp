/*
 * Tests the timer module against a fake clock: timersInit gets a lambda that returns the fixture's
 * now, so a test moves time by assigning to now. arm passes a Slot's address as the timer's user
 * value. The static fire callback turns that value back into the Slot, records its id and the time
 * it was given, and then runs the Slot's onFire hook. The hook lets a test rearm, cancel or free
 * timers from inside a pass. Armed timers are linked on the module's queue, so armed() compares a
 * timer's head with that queue.
 */
#include "core/timer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"

namespace mw {
namespace {

// A fake clock and a record of what fired; callbacks reach it through their user value.
class TimerTest : public ::testing::Test {
 protected:
  struct Slot {
    TimerTest* test;
    int id;
    std::function<void()> onFire;  // runs inside the callback
  };

  // The clock reads now, which starts at 1000 in every test.
  void SetUp() override { timersInit(timers, [this] { return now; }); }

  static void fire(uintptr_t user, uint32_t at) {
    auto* s = reinterpret_cast<Slot*>(user);
    s->test->fired.push_back(s->id);
    s->test->firedAt.push_back(at);
    if (s->onFire) s->onFire();
  }

  Slot* slot(int id) {
    slots.push_back(Slot{this, id, nullptr});
    return &slots.back();
  }
  // timerSet returns the due time it worked out, which the first test compares with the arming
  // time plus the delay.
  uint32_t arm(Timer* t, uint32_t delay, Slot* s) {
    return timerSet(timers, t, delay, fire, reinterpret_cast<uintptr_t>(s));
  }
  // The record is cleared first, so the result holds only this pass's firings, in the order they
  // happened.
  std::vector<int> run() {
    fired.clear();
    firedAt.clear();
    timersRun(timers);
    return fired;
  }
  bool armed(Timer* t) { return t->head == timers.queue(); }

  uint32_t now = 1000;
  Log log;
  Timers timers{&log};
  std::deque<Slot> slots;  // stable addresses
  std::vector<int> fired;
  std::vector<uint32_t> firedAt;
};

TEST_F(TimerTest, FiresOnlyWhenTheClockHasPassedTheDueTime) {
  // Due times are compared unsigned, without wrap handling.
  struct Case {
    uint32_t armAt, delay, runAt;
    bool fires;
  } cases[] = {
      {1000, 0, 1000, false},             // delay 0: not in the same millisecond
      {1000, 0, 1001, true},              // but at the next one
      {1000, 50, 1050, false},            //
      {1000, 50, 1051, true},             //
      {0xFFFFFFF0u, 0x20, 0xFFFFFFF5u, true},  // the due time wrapped to 0x10: fires at once
  };
  Slot* s = slot(1);
  for (const Case& c : cases) {
    Timer* t = timerCreate(timers);
    now = c.armAt;
    // A pass fires a timer only once the clock is strictly past its due time: armed at 1000 with
    // delay 50, it waits at 1050 and fires at 1051.
    EXPECT_EQ(arm(t, c.delay, s), c.armAt + c.delay);
    now = c.runAt;
    EXPECT_EQ(run(), c.fires ? std::vector<int>{1} : std::vector<int>{}) << c.armAt << "+" << c.delay;
    // A timer that fired is no longer linked, so armed() is the opposite of fires.
    EXPECT_EQ(armed(t), !c.fires);
    if (c.fires) {
      // The callback gets the clock value of the pass, not the due time.
      EXPECT_EQ(firedAt, std::vector<uint32_t>{c.runAt});
    }
    timerFree(timers, t);
  }
}

TEST_F(TimerTest, RearmingMovesToTheEndAndReplacesTheDueTime) {
  Timer* a = timerCreate(timers);
  Timer* b = timerCreate(timers);
  arm(a, 10, slot(1));
  arm(b, 10, slot(2));
  // Rearming a with delay 30 makes it due at 1030 and moves it behind b, while the queue still
  // holds two timers.
  arm(a, 30, &slots[0]);
  EXPECT_EQ(timers.queue()->first, b);
  EXPECT_EQ(timers.queue()->last, a);
  EXPECT_EQ(timers.queue()->count, 2u);
  now += 20;
  // At 1020 only b, due at 1010, has passed; a fires on the pass at 1040.
  EXPECT_EQ(run(), std::vector<int>{2});
  now += 20;
  EXPECT_EQ(run(), std::vector<int>{1});
  EXPECT_EQ(run(), std::vector<int>{});
  timerFree(timers, a);
  timerFree(timers, b);
}

TEST_F(TimerTest, TimerArmedInACallbackWaitsForTheNextPass) {
  Timer* a = timerCreate(timers);
  Timer* b = timerCreate(timers);
  Slot* sb = slot(2);
  Slot* sa = slot(1);
  // A delay of 0xFFFFFFFF puts b's due time one millisecond before the pass's clock value.
  sa->onFire = [&] { arm(b, 0xFFFFFFFFu, sb); };
  // a is due at 1000 and fires on the pass at 1001.
  arm(a, 0, sa);
  now += 1;
  EXPECT_EQ(run(), std::vector<int>{1});
  EXPECT_TRUE(armed(b));
  // Although b was already overdue when it was armed, it stays linked until the following run.
  EXPECT_EQ(run(), std::vector<int>{2});
  timerFree(timers, a);
  timerFree(timers, b);
}

TEST_F(TimerTest, CancellingALaterDueTimerInACallbackStopsIt) {
  Timer* a = timerCreate(timers);
  Timer* b = timerCreate(timers);
  Timer* c = timerCreate(timers);
  Slot* sa = slot(1);
  sa->onFire = [&] { EXPECT_EQ(timerCancel(timers, b), 1); };
  arm(a, 0, sa);
  arm(b, 0, slot(2));
  arm(c, 0, slot(3));
  now += 1;
  // b was due in this pass but was cancelled before its turn, so only a and c fire.
  EXPECT_EQ(run(), (std::vector<int>{1, 3}));
  EXPECT_FALSE(armed(b));
  // Cancelling clears the due time to 0.
  EXPECT_EQ(timerDueTime(b), 0u);
  // The cancelled record stays usable.
  arm(b, 5, &slots[1]);
  now += 6;
  EXPECT_EQ(run(), std::vector<int>{2});
  for (Timer* t : {a, b, c}) timerFree(timers, t);
}

TEST_F(TimerTest, CallbacksMayRearmOrFreeTheirOwnTimer) {
  Timer* frame = timerCreate(timers);
  Timer* once = timerCreate(timers);
  Timer* other = timerCreate(timers);
  Slot* sf = slot(1);
  Slot* so = slot(2);
  sf->onFire = [&] { arm(frame, 10, sf); };  // the frame timer pattern: keeps itself armed
  so->onFire = [&] {
    timerFree(timers, once);   // its own record, not marked autoFree
    timerFree(timers, other);  // and a later one of the same pass
  };
  arm(frame, 0, sf);
  arm(once, 0, so);
  arm(other, 0, slot(3));
  now += 1;
  // frame rearms itself, and once frees both itself and other, so other never fires and only frame
  // stays queued.
  EXPECT_EQ(run(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(armed(frame));
  EXPECT_EQ(timers.queue()->count, 1u);
  now += 11;
  // frame's rearmed due time of 1011 has passed at 1012, so it fires again.
  EXPECT_EQ(run(), std::vector<int>{1});
  timerFree(timers, frame);
}

TEST_F(TimerTest, AutoFreeTimerIsFreedEvenWhenItsCallbackRearmsIt) {
  Timer* plain = timerCreate(timers);
  Timer* rearming = timerCreate(timers);
  Slot* sr = slot(2);
  sr->onFire = [&] { arm(rearming, 100, sr); };
  timerSetAutoFree(timers, plain);
  timerSetAutoFree(timers, rearming);
  arm(plain, 0, slot(1));
  arm(rearming, 0, sr);
  now += 1;
  // Both callbacks run, and afterwards neither record is queued, including rearming, which its
  // callback had armed again with delay 100.
  EXPECT_EQ(run(), (std::vector<int>{1, 2}));
  // Both records are gone (the sanitizer build checks that they were freed exactly once).
  EXPECT_EQ(timers.queue()->count, 0u);
  EXPECT_EQ(timers.queue()->first, nullptr);
}

TEST_F(TimerTest, NullTimersAreIgnored) {
  // Each call with a null timer does nothing: timerSet returns 0 instead of a due time, and no
  // assert is logged.
  EXPECT_EQ(timerSet(timers, nullptr, 5, fire, 0), 0u);
  EXPECT_EQ(timerCancel(timers, nullptr), 0);
  timerSetAutoFree(timers, nullptr);
  timerFree(timers, nullptr);
  EXPECT_EQ(timers.queue()->count, 0u);
  EXPECT_EQ(log.assertCount(), 0u);
}

TEST_F(TimerTest, InitialisingTwiceIsReportedAndKeepsTheQueue) {
  QueueHead* first = timers.queue();
  Timer* t = timerCreate(timers);
  arm(t, 0, slot(1));
  // A second init is reported once through the iv_timer_inited check, but it still replaces the
  // clock and keeps the queue and the armed timer.
  timersInit(timers, [] { return 5000u; });
  EXPECT_EQ(log.assertCount(), 1u);
  EXPECT_NE(log.lastAssertText().find("iv_timer_inited == FALSE, file Timers"), std::string::npos);
  EXPECT_EQ(timers.queue(), first);
  EXPECT_EQ(timerNow(timers), 5000u);  // the new clock is in use

  // timersReset clears only the inited flag: the queue and t's link survive, and the following
  // init logs no new assert.
  timersReset(timers);
  EXPECT_FALSE(timers.iv_timer_inited);
  timersInit(timers, [this] { return now; });
  EXPECT_EQ(log.assertCount(), 1u);
  EXPECT_TRUE(timers.iv_timer_inited);
  EXPECT_EQ(timers.queue(), first);
  EXPECT_TRUE(armed(t));  // still armed across the reset
  timerFree(timers, t);
}

TEST(TimersUninitialised, ArmNothingWithoutAClock) {
  Timers timers;
  timersInit(timers, nullptr);  // an empty clock changes nothing
  EXPECT_FALSE(timers.iv_timer_inited);
  Timer* t = timerCreate(timers);
  // Without a clock, timerSet links nothing and returns 0, and running the module with nothing
  // armed does nothing.
  EXPECT_EQ(timerSet(timers, t, 5, [](uintptr_t, uint32_t) {}, 0), 0u);
  EXPECT_EQ(t->head, nullptr);
  timersRun(timers);
  timerFree(timers, t);
}

TEST_F(TimerTest, PumpRunsAfterTheWalkAndForEachSeesArmedTimers) {
  std::vector<std::string> order;
  Timer* t = timerCreate(timers);
  Slot* s = slot(1);
  s->onFire = [&] { order.push_back("fire"); };
  timers.setPump([&] { order.push_back("pump"); });
  arm(t, 0, s);
  Timer* waiting = timerCreate(timers);
  arm(waiting, 500, slot(2));
  now += 1;
  run();
  EXPECT_EQ(order, (std::vector<std::string>{"fire", "pump"}));
  // The script host finds a thread's timers this way.
  uintptr_t found = timersForEach(
      timers,
      [](QueueHead*, QueueElement* e, void* user) -> uintptr_t {
        Timer* tm = qEntry<Timer>(e);
        // The callback returns the address of the timer whose user value is slots[1], the Slot
        // that waiting was armed with.
        return tm->user == reinterpret_cast<uintptr_t>(user) ? reinterpret_cast<uintptr_t>(tm) : 0;
      },
      &slots[1]);
  EXPECT_EQ(found, reinterpret_cast<uintptr_t>(waiting));
  timerFree(timers, t);
  timerFree(timers, waiting);
}

TEST(TimersOwnership, DestroyingTheModuleUnlinksCreatorsTimersAndFreesAutoFreeOnes) {
  Timer* kept = nullptr;
  {
    Timers timers;
    timersInit(timers, [] { return 1u; });
    kept = timerCreate(timers);
    timerSet(timers, kept, 10, [](uintptr_t, uint32_t) {}, 0);
    Timer* owned = timerCreate(timers);
    timerSetAutoFree(timers, owned);
    timerSet(timers, owned, 10, [](uintptr_t, uint32_t) {}, 0);
  }
  EXPECT_EQ(kept->head, nullptr);
  EXPECT_EQ(kept->next, nullptr);
  Timers again;
  // kept outlives its module, so it is released here through a fresh Timers object.
  timerFree(again, kept);
}

}  // namespace
}  // namespace mw
