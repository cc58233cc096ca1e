// Where the engine's sounds go: a player that takes one sound at a time into its queue, and can
// stop everything at once. The real player sits on the machine's audio device; the headless twin
// keeps what it was given so tests can read it.
#pragma once

#include <cstdint>
#include <vector>

namespace mw {

// One sound handed over for playing: the sound resource's number, its samples as stored (signed
// 8-bit mono at 11025 Hz, already past the resource's header), the volume the script asked for
// (0 for the sound's own level) and whether it is to repeat.
struct SoundClip {
  uint32_t resourceId = 0;
  std::vector<uint8_t> samples;
  int volume = 0;
  bool repeat = false;
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Queues a sound; a full queue drops it. Returns true when it was taken.
  virtual bool play(SoundClip clip) = 0;
  // Stops the sound playing and empties the queue.
  virtual void stopAll() = 0;
};

class HeadlessSound : public SoundOutput {
 public:
  bool play(SoundClip clip) override {
    played.push_back(std::move(clip));
    return true;
  }
  void stopAll() override { ++stops; }
  std::vector<SoundClip> played;
  int stops = 0;
};

}  // namespace mw
