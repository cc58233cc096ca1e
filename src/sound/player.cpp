#include "sound/player.h"

#include <utility>

#include "sound/aiff.h"

namespace mw {

std::vector<uint8_t> soundDeviceSamples(std::span<const uint8_t> stored, int volume) {
  std::vector<uint8_t> out(stored.size());
  // A volume between 1 and 99 scales every sample towards silence; anything else plays the sound
  // at its own level (never louder: a stored sound may already use the whole range).
  const bool scaled = volume > 0 && volume < SOUND_VOLUME_FULL;
  for (size_t i = 0; i < stored.size(); ++i) {
    int s = int8_t(stored[i]);
    if (scaled) s = s * volume / SOUND_VOLUME_FULL;
    out[i] = uint8_t(uint8_t(int8_t(s)) ^ 0x80);
  }
  return out;
}

SoundPlayer::SoundPlayer(AudioDevice& device, PostFn post, PlayedFn played)
    : device_(device), post_(std::move(post)), played_(std::move(played)), self_(std::make_shared<SoundPlayer*>(this)) {}

SoundPlayer::~SoundPlayer() {
  stopAll();
}

int SoundPlayer::queued() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.samples.empty() ? 0 : 1;
  return n;
}

bool SoundPlayer::play(SoundClip clip) {
  const std::optional<std::span<const uint8_t>> samples = aiffSamples(clip.samples);
  if (!samples) return false;
  return soundQueue(*samples, clip.resourceId, clip.volume, clip.repeat);
}

bool SoundPlayer::soundQueue(std::span<const uint8_t> samples, uint32_t resourceId, int volume, bool repeat) {
  if (samples.empty()) return false;
  Slot& slot = slots_[size_t(writeIndex_)];
  // Five sounds are already waiting or playing.
  if (!slot.samples.empty()) return false;
  // Converted once, here; the device gets the whole sound as one buffer.
  slot.samples = soundDeviceSamples(samples, volume);
  slot.resourceId = resourceId;
  slot.repeat = repeat;
  slot.reported = false;
  writeIndex_ = nextIndex(writeIndex_);
  if (!playing_) startPlayback();
  return true;
}

void SoundPlayer::startPlayback() {
  // A sound the device refuses is dropped and the next waiting one tries again, so one failure
  // costs only that sound.
  while (!playing_ && !slots_[size_t(playIndex_)].samples.empty()) {
    Slot& slot = slots_[size_t(playIndex_)];
    const uint64_t pass = ++pass_;
    std::weak_ptr<SoundPlayer*> self = self_;
    PostFn post = post_;
    // Called on the audio thread: it only hands the report to the GUI thread.
    auto done = [post, self, pass] {
      if (!post) return;
      post([self, pass] {
        if (std::shared_ptr<SoundPlayer*> p = self.lock()) (*p)->finishedBuffer(pass);
      });
    };
    if (!device_.open(std::move(done))) {
      freeSlot(playIndex_);
      playIndex_ = nextIndex(playIndex_);
      continue;
    }
    if (!device_.write(slot.samples)) {
      device_.reset();
      device_.close();
      freeSlot(playIndex_);
      playIndex_ = nextIndex(playIndex_);
      continue;
    }
    playing_ = true;
    if (!slot.reported) {
      slot.reported = true;
      if (played_) played_(slot.resourceId, slot.samples.size());
    }
  }
}

void SoundPlayer::finishedBuffer(uint64_t pass) {
  if (!playing_ || pass != pass_) return;
  device_.reset();
  device_.close();
  playing_ = false;
  // A repeating sound plays again for as long as nothing else waits: a sound queued behind it
  // starts once the current pass has finished, and stopAll ends it at once.
  const Slot& slot = slots_[size_t(playIndex_)];
  const bool again = slot.repeat && slots_[size_t(nextIndex(playIndex_))].samples.empty();
  if (!again) {
    freeSlot(playIndex_);
    playIndex_ = nextIndex(playIndex_);
  }
  startPlayback();
}

void SoundPlayer::stopAll() {
  if (playing_) {
    device_.reset();
    device_.close();
  }
  for (int i = 0; i < SOUND_SLOTS; ++i) freeSlot(i);
  writeIndex_ = 0;
  playIndex_ = 0;
  playing_ = false;
  // Whatever completion is still on its way belongs to a buffer that is gone.
  ++pass_;
}

}  // namespace mw
