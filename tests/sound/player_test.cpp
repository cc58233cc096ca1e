#include "sound/player.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sound_bytes.h"

namespace mw {
namespace {

using namespace soundtest;

// Plays nothing; keeps every buffer written and lets the test say when the buffer has played.
class FakeDevice : public AudioDevice {
 public:
  bool open(std::function<void()> done) override {
    ++opens;
    if (failOpens > 0) {
      --failOpens;
      return false;
    }
    isOpen = true;
    done_ = std::move(done);
    return true;
  }
  bool write(std::span<const uint8_t> buffer) override {
    if (failWrites > 0) {
      --failWrites;
      return false;
    }
    writes.emplace_back(buffer.begin(), buffer.end());
    return true;
  }
  void reset() override { ++resets; }
  void close() override {
    ++closes;
    isOpen = false;
  }
  // What the audio thread does when the buffer has played.
  void finish() {
    ASSERT_TRUE(done_);
    done_();
  }

  int opens = 0, resets = 0, closes = 0;
  int failOpens = 0, failWrites = 0;
  bool isOpen = false;
  std::vector<std::vector<uint8_t>> writes;

 private:
  std::function<void()> done_;
};

// The GUI thread's event loop: posted work waits until the test runs it.
struct Loop {
  std::deque<std::function<void()>> queue;
  SoundPlayer::PostFn post() {
    return [this](std::function<void()> fn) { queue.push_back(std::move(fn)); };
  }
  void run() {
    while (!queue.empty()) {
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }
};

struct Played {
  uint32_t id;
  size_t samples;
  bool operator==(const Played&) const = default;
};

class SoundPlayerTest : public ::testing::Test {
 protected:
  SoundClip clip(uint32_t id, std::vector<uint8_t> samples, int volume = 0, bool repeat = false) {
    SoundClip c;
    c.resourceId = id;
    c.samples = sound(std::move(samples));
    c.volume = volume;
    c.repeat = repeat;
    return c;
  }
  // The device finishes the buffer and the GUI thread handles the report.
  void finish() {
    device.finish();
    loop.run();
  }

  FakeDevice device;
  Loop loop;
  std::vector<Played> played;
  SoundPlayer player{device, loop.post(), [this](uint32_t id, size_t n) { played.push_back({id, n}); }};
};

TEST_F(SoundPlayerTest, SixQueuedQuicklyFirstPlaysFourWaitSixthDropped) {
  for (uint8_t i = 1; i <= 5; ++i) EXPECT_TRUE(player.play(clip(i, {i, i}))) << int(i);
  EXPECT_FALSE(player.play(clip(6, {6, 6})));
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0], (std::vector<uint8_t>{0x81, 0x81}));
  EXPECT_EQ(player.queued(), 5);
  for (uint8_t i = 2; i <= 5; ++i) {
    finish();
    ASSERT_EQ(device.writes.size(), size_t(i));
    EXPECT_EQ(device.writes.back(), (std::vector<uint8_t>{uint8_t(i ^ 0x80), uint8_t(i ^ 0x80)}));
  }
  finish();
  EXPECT_EQ(device.writes.size(), 5u);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.queued(), 0);
  // The device is opened for each sound and closed after it.
  EXPECT_EQ(device.opens, 5);
  EXPECT_EQ(device.closes, 5);
  EXPECT_FALSE(device.isOpen);
  EXPECT_EQ(played, (std::vector<Played>{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
  // The indexes have wrapped: the next sound plays at once.
  EXPECT_TRUE(player.play(clip(7, {7})));
  EXPECT_EQ(device.writes.size(), 6u);
}

TEST_F(SoundPlayerTest, SignedSamplesBecomeUnsigned) {
  ASSERT_TRUE(player.play(clip(1, {0x00, 0x01, 0x7F, 0x80, 0xFF})));
  ASSERT_EQ(device.writes.size(), 1u);
  // A stored 0 is silence (128) for the device.
  EXPECT_EQ(device.writes[0], (std::vector<uint8_t>{0x80, 0x81, 0xFF, 0x00, 0x7F}));
}

TEST_F(SoundPlayerTest, StopAllWhilePlayingStopsAtOnceAndEmptiesTheQueue) {
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(player.play(clip(i, {i})));
  player.stopAll();
  EXPECT_EQ(device.resets, 1);
  EXPECT_EQ(device.closes, 1);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.queued(), 0);
  // A completion already on its way for the stopped buffer starts nothing.
  device.finish();
  loop.run();
  EXPECT_EQ(device.writes.size(), 1u);
  // Five new sounds fit again, and the first plays at once.
  for (uint8_t i = 1; i <= 5; ++i) EXPECT_TRUE(player.play(clip(10 + i, {i})));
  EXPECT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(device.writes[1], (std::vector<uint8_t>{0x81}));
}

TEST_F(SoundPlayerTest, StopAllWhenIdleLeavesTheDeviceAlone) {
  player.stopAll();
  EXPECT_EQ(device.resets, 0);
  EXPECT_EQ(device.closes, 0);
}

TEST_F(SoundPlayerTest, WhatIsNoSoundQueuesNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
  } cases[] = {
      {"SSND of size 8", form({comm(), ssnd({})})},
      {"no COMM", form({ssnd({1, 2})})},
      {"no SSND", form({comm()})},
      {"not a form", form({comm(), ssnd({1, 2})}, -1, "LIST")},
      {"two bytes", {0, 0}},
  };
  for (const Case& c : cases) {
    SoundClip s;
    s.resourceId = 1;
    s.samples = c.stored;
    EXPECT_FALSE(player.play(s)) << c.name;
    EXPECT_EQ(player.queued(), 0) << c.name;
  }
  EXPECT_EQ(device.opens, 0);
  EXPECT_TRUE(played.empty());
}

TEST_F(SoundPlayerTest, DeviceThatCannotBeOpenedDropsOnlyThatSound) {
  device.failOpens = 1;
  EXPECT_TRUE(player.play(clip(1, {1})));
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.queued(), 0);
  EXPECT_TRUE(player.play(clip(2, {2})));
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0], (std::vector<uint8_t>{0x82}));
  EXPECT_EQ(played, (std::vector<Played>{{2, 1}}));
}

TEST_F(SoundPlayerTest, FailureBetweenSoundsGoesOnWithTheNextOne) {
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(player.play(clip(i, {i})));
  device.failOpens = 1;  // sound 2 cannot open the device
  finish();
  ASSERT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(device.writes[1], (std::vector<uint8_t>{0x83}));
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(player.queued(), 1);
}

TEST_F(SoundPlayerTest, BufferThatCannotBeWrittenDropsTheSoundAndClosesTheDevice) {
  device.failWrites = 1;
  EXPECT_TRUE(player.play(clip(1, {1})));
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(device.closes, 1);
  EXPECT_FALSE(device.isOpen);
  EXPECT_TRUE(player.play(clip(2, {2})));
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(device.writes.size(), 1u);
}

TEST_F(SoundPlayerTest, VolumeScalesAroundSilence) {
  // Stored -128, -2, -1, 0, 1, 100, 127.
  const std::vector<uint8_t> stored = {0x80, 0xFE, 0xFF, 0x00, 0x01, 100, 0x7F};
  struct Case {
    int volume;
    std::vector<int> expected;  // signed, before the device's offset
  } cases[] = {
      {0, {-128, -2, -1, 0, 1, 100, 127}},   // the sound's own level
      {100, {-128, -2, -1, 0, 1, 100, 127}},
      {250, {-128, -2, -1, 0, 1, 100, 127}},  // never louder than stored
      {-5, {-128, -2, -1, 0, 1, 100, 127}},
      {50, {-64, -1, 0, 0, 0, 50, 63}},
      {1, {-1, 0, 0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected;
    for (int s : c.expected) expected.push_back(uint8_t(s + 128));
    EXPECT_EQ(soundDeviceSamples(stored, c.volume), expected) << c.volume;
  }
  ASSERT_TRUE(player.play(clip(1, stored, 50)));
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0], soundDeviceSamples(stored, 50));
}

TEST_F(SoundPlayerTest, RepeatPlaysAgainUntilAnotherSoundWaits) {
  ASSERT_TRUE(player.play(clip(1, {1, 1}, 0, true)));
  finish();
  finish();
  ASSERT_EQ(device.writes.size(), 3u);
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(device.opens, 3);
  EXPECT_EQ(device.closes, 2);
  // Another sound waits: the current pass ends, then the other plays and the loop is over.
  ASSERT_TRUE(player.play(clip(2, {2})));
  EXPECT_EQ(device.writes.size(), 3u);
  finish();
  ASSERT_EQ(device.writes.size(), 4u);
  EXPECT_EQ(device.writes[3], (std::vector<uint8_t>{0x82}));
  finish();
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(device.writes.size(), 4u);
  // Reported once per sound, not per pass.
  EXPECT_EQ(played, (std::vector<Played>{{1, 2}, {2, 1}}));
}

TEST_F(SoundPlayerTest, StopAllEndsARepeatingSound) {
  ASSERT_TRUE(player.play(clip(1, {1}, 0, true)));
  finish();
  player.stopAll();
  device.finish();
  loop.run();
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(device.writes.size(), 2u);
}

TEST_F(SoundPlayerTest, OneCompletionFinishesOneBuffer) {
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(player.play(clip(i, {i})));
  // Reported twice for the same buffer (or once late): only the first report counts.
  device.finish();
  auto stale = loop.queue.front();
  loop.run();
  ASSERT_EQ(device.writes.size(), 2u);
  stale();
  EXPECT_EQ(device.writes.size(), 2u);
  EXPECT_EQ(player.queued(), 2);
}

TEST(SoundPlayerLifetime, CompletionAfterThePlayerIsGoneDoesNothing) {
  FakeDevice device;
  Loop loop;
  {
    SoundPlayer player(device, loop.post());
    ASSERT_TRUE(player.play([] {
      SoundClip c;
      c.samples = sound({1, 2, 3});
      return c;
    }()));
    device.finish();
  }
  EXPECT_EQ(loop.queue.size(), 1u);
  loop.run();
  EXPECT_EQ(device.writes.size(), 1u);
}

}  // namespace
}  // namespace mw
