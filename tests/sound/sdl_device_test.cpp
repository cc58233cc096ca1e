// A sound really played through SDL's audio, with the dummy driver (no hardware needed): the
// completion comes from SDL's audio thread and reaches the player through the posted queue.
#include "sound/sdl_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "sound/player.h"
#include "sound_bytes.h"

namespace mw {
namespace {

// A GUI thread's queue that other threads may post to.
struct PostedWork {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(fn));
  }
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
};

TEST(SdlAudioDevice, PlaysATinySoundWithTheDummyDriver) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  PostedWork work;
  int reported = 0;
  {
    SdlAudioDevice device;
    SoundPlayer player(
        device, [&work](std::function<void()> fn) { work.post(std::move(fn)); },
        [&reported](uint32_t, size_t) { ++reported; });
    // Two sounds of about 50 ms each: the second starts from the first one's completion.
    std::vector<uint8_t> tone;
    for (int i = 0; i < 551; ++i) tone.push_back(uint8_t((i % 20) < 10 ? 40 : -40));
    SoundClip first, second;
    first.resourceId = 0x80030001;
    first.samples = soundtest::sound(tone);
    second.resourceId = 0x80030002;
    second.samples = soundtest::sound(tone);
    ASSERT_TRUE(player.play(first));
    ASSERT_TRUE(player.play(second));
    ASSERT_TRUE(player.playing()) << device.lastError();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((player.playing() || player.queued() > 0) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      work.run();
    }
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.queued(), 0);
    EXPECT_EQ(reported, 2);
  }
  // Nothing arrives after the device is closed.
  work.run();
}

}  // namespace
}  // namespace mw
