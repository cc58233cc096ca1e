// The stored sound reader and the player with random bytes. The input is a stored sound as the
// resource holds it from byte 2 on; its last byte (when there is one) also picks the volume,
// whether the sound repeats and the order of queueing, finishing and stopping for the player,
// which runs over a device that plays nothing.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "sound/aiff.h"
#include "sound/player.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class NullDevice : public mw::AudioDevice {
 public:
  bool open(std::function<void()> done) override {
    check(!isOpen);
    isOpen = true;
    done_ = std::move(done);
    return true;
  }
  bool write(std::span<const uint8_t> buffer) override {
    check(isOpen);
    last.assign(buffer.begin(), buffer.end());
    ++writes;
    return true;
  }
  void reset() override {}
  void close() override {
    isOpen = false;
    done_ = nullptr;
  }
  void finish() {
    if (done_) done_();
  }
  bool isOpen = false;
  int writes = 0;
  std::vector<uint8_t> last;

 private:
  std::function<void()> done_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> stored(data, size);
  std::span<const uint8_t> samples;
  const mw::AiffStatus status = mw::aiffParse(stored, &samples);
  check(status >= mw::AIFF_OK && status <= mw::AIFF_NO_SSND);
  if (status != mw::AIFF_OK) check(samples.empty());
  if (!samples.empty()) check(samples.data() >= data && samples.data() + samples.size() <= data + size);
  for (uint32_t id : {mw::AIFF_COMM_ID, mw::AIFF_SSND_ID}) {
    if (const auto c = mw::aiffFindChunk(stored, id)) {
      check(c->dataOffset <= size && c->presentSize <= size - c->dataOffset && c->presentSize <= c->storedSize);
    }
  }

  const uint8_t knobs = size ? data[size - 1] : 0;
  const int volume = int(knobs & 0x7F) - 8;
  NullDevice device;
  std::deque<std::function<void()>> loop;
  mw::SoundPlayer player(device, [&loop](std::function<void()> fn) { loop.push_back(std::move(fn)); });
  mw::SoundClip clip;
  clip.resourceId = 0x80030004;
  clip.samples.assign(data, data + size);
  clip.volume = volume;
  clip.repeat = knobs & 0x80;
  const std::vector<uint8_t> expected = mw::soundDeviceSamples(samples, volume);
  // Each bit of the knobs: 1 queues the sound, 0 lets the playing buffer finish.
  for (int step = 0; step < 16; ++step) {
    const int before = player.queued();
    if ((knobs >> (step % 8)) & 1) {
      const bool taken = player.play(clip);
      check(taken == (!samples.empty() && before < mw::SOUND_SLOTS));
    } else {
      device.finish();
      while (!loop.empty()) {
        auto fn = std::move(loop.front());
        loop.pop_front();
        fn();
      }
    }
    check(player.queued() <= mw::SOUND_SLOTS);
    check(player.playing() == device.isOpen);
    check(player.playing() == (player.queued() > 0));
    if (device.writes) check(device.last == expected);
    if (step == 11 && (knobs & 0x40)) player.stopAll();
  }
  return 0;
}
