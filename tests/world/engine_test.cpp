/*
 * Drives the engine on a headless desktop. The fixture builds a log, a desktop and an engine,
 * sends every debug log line into masked, and requires engineInit to return 1 before each test.
 * The tests check the order of a tick's steps and that a nested tick repeats none of them. They
 * also cover the start log mask and store failure at init, logout at shutdown, the idle wait taken
 * from the next timer, and frame pacing with its late-frame log line.
 */
#include "world/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "platform/headless.h"

using namespace mw;

namespace {

// Members are built in declaration order, so log and desk exist before engine takes them.
struct EngineFixture : ::testing::Test {
  Log log;
  HeadlessDesktop desk;
  Engine engine{log, desk};
  std::vector<std::string> order;
  std::vector<std::string> masked;

  void SetUp() override {
    log.setDebugOutput([this](std::string_view l) { masked.emplace_back(l); });
    ASSERT_EQ(engine.engineInit(), 1);
  }
};

// The user value carries the address of a string vector; the cast turns it back and the call
// appends "timer", which places a timer firing within the recorded step order.
void recordTimer(uintptr_t user, uint32_t) { static_cast<std::vector<std::string>*>(reinterpret_cast<void*>(user))->push_back("timer"); }

}  // namespace

TEST_F(EngineFixture, TickRunsItsStepsInOrderAndIsNotReentered) {
  auto& s = engine.steps();
  s.output = [&] { order.push_back("output"); };
  // The nested engineTick must add nothing: the expected order holds each step once and tickCount
  // stays 1.
  s.dispatch = [&] {
    order.push_back("dispatch");
    engine.engineTick();  // a pump inside the tick reaching the 100 ms timer
  };
  s.scripts = [&] { order.push_back("scripts"); };
  s.channel = [&] { order.push_back("channel"); };
  Timer* t = timerCreate(engine.timers());
  timerSet(engine.timers(), t, 0, recordTimer, reinterpret_cast<uintptr_t>(&order));
  // A zero-delay timer is due at the current time and fires only once the clock is past it, so the
  // clock moves one millisecond first.
  desk.now += 1;
  engine.engineTick();
  EXPECT_EQ(order, (std::vector<std::string>{"output", "dispatch", "timer", "scripts", "channel"}));
  EXPECT_EQ(engine.tickCount(), 1u);
  EXPECT_FALSE(engine.tickBusy());
  // The timer step pumps without mouse input.
  EXPECT_GE(desk.pumpsWithoutMouse, 1u);
  timerFree(engine.timers(), t);
}

TEST_F(EngineFixture, InitOrsTheStartMaskAndFailsOnTheStore) {
  EXPECT_EQ(log.logMask() & LOG_ENGINE_INIT_BITS, LOG_ENGINE_INIT_BITS);
  EXPECT_EQ(engine.engineState(), ENGINE_STORE_OPEN);

  Log log2;
  HeadlessDesktop desk2;
  Engine failing(log2, desk2);
  std::string fatal;
  // With the store refusing to open, engineInit returns 0, passes the storeError text to onFatal
  // and leaves the state at ENGINE_CORE_READY.
  failing.lifeCycle().openStore = [] { return false; };
  failing.lifeCycle().storeError = [] { return std::string("store broken"); };
  failing.onFatal = [&](const std::string& t) { fatal = t; };
  EXPECT_EQ(failing.engineInit(), 0);
  EXPECT_EQ(fatal, "store broken");
  EXPECT_EQ(failing.engineState(), ENGINE_CORE_READY);
}

TEST_F(EngineFixture, ShutdownSendsLogoutOnlyWhenConnected) {
  int logouts = 0;
  bool connected = false;
  engine.lifeCycle().transportConnected = [&] { return connected; };
  engine.lifeCycle().sendLogout = [&] { ++logouts; };
  // Not connected, so shutdown sends no logout; the second round re-inits and forces
  // ENGINE_STORE_OPEN before shutting down while connected, which sends exactly one.
  engine.engineShutdown();
  EXPECT_EQ(logouts, 0);
  engine.engineInit();
  engine.setEngineState(ENGINE_STORE_OPEN);
  connected = true;
  engine.engineShutdown();
  EXPECT_EQ(logouts, 1);
}

TEST_F(EngineFixture, NextTimerDelayDrivesTheIdleWait) {
  // All ones means no timer is pending.
  EXPECT_EQ(engine.msUntilNextTimer(), ~0u);
  Timer* t = timerCreate(engine.timers());
  timerSet(engine.timers(), t, 50, recordTimer, reinterpret_cast<uintptr_t>(&order));
  // Due at now + 50; it fires at the first clock value past that.
  EXPECT_EQ(engine.msUntilNextTimer(), 51u);
  // Once past the due time, the wait is 0.
  desk.now += 60;
  EXPECT_EQ(engine.msUntilNextTimer(), 0u);
  timerFree(engine.timers(), t);
}

TEST_F(EngineFixture, FramePacingReportsLateFrames) {
  int frames = 0;
  std::vector<bool> lateFlags;
  auto& fp = engine.framePacing();
  fp.setRenderer(0, [&](bool late) {
    ++frames;
    lateFlags.push_back(late);
  });
  engine.engineStartWorld(175);
  EXPECT_EQ(engine.engineState(), ENGINE_WORLD_STARTED);
  // Only the late-frame bit is set, so masked collects only that log line.
  log.logMaskSetTo(LOG_FRAME_LATE);

  // First frame: lastFrameTime is 0, the current time is taken, nothing is late.
  desk.now += 176;
  engine.engineTick();
  ASSERT_EQ(frames, 1);
  EXPECT_FALSE(lateFlags[0]);
  EXPECT_TRUE(masked.empty());
  uint32_t first = fp.lastFrameTime();
  EXPECT_EQ(timerDueTime(fp.frameTimer()), first + 175);

  // The next frame runs 300 ms after the previous one: late by 125 ms, next one 20 ms ahead.
  desk.now = first + 300;
  // The 125 comes from 300 - 175, the period given to engineStartWorld.
  engine.engineTick();
  ASSERT_EQ(frames, 2);
  EXPECT_TRUE(lateFlags[1]);
  ASSERT_EQ(masked.size(), 1u);
  EXPECT_EQ(masked[0], "pavoFrameTrigger: Frame late by 125ms\n");
  EXPECT_EQ(timerDueTime(fp.frameTimer()), desk.now + 20);

  // An immediate trigger always schedules a full period after now.
  fp.pavoFrameTrigger(true);
  EXPECT_EQ(timerDueTime(fp.frameTimer()), desk.now + 175);
  engine.engineShutdown();
  // Shutdown stops frame pacing.
  EXPECT_FALSE(fp.running());
}
