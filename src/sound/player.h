// The sound player: a queue of five sounds played one after another on an audio device, as 8-bit
// unsigned mono samples at 11025 samples per second.
//
// Everything here runs on the GUI thread. The device plays on its own thread and reports a
// finished buffer through the completion it was opened with; the player only posts that report to
// the GUI thread's event loop (the `post` function) and handles it there, so slots, indexes and the
// playing flag are never touched by the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/sound_output.h"

namespace mw {

constexpr int SOUND_SLOTS = 5;
constexpr int SOUND_SAMPLE_RATE = 11025;
// A script's volume is a percentage of the sound's own level: 1 to 99 play it softer; 0 (the
// script's default), negative numbers and 100 or more play it as stored (never louder).
constexpr int SOUND_VOLUME_FULL = 100;

// The audio output a player drives. The format is fixed: PCM, 1 channel, 11025 samples per second,
// 8 bits per sample, unsigned (128 is silence).
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the device. `done` is called once for every buffer written, when it has been played,
  // from whatever thread the device plays on; it is never called after reset() or close().
  virtual bool open(std::function<void()> done) = 0;
  // Starts playing one whole buffer (the device keeps its own copy).
  virtual bool write(std::span<const uint8_t> buffer) = 0;
  // Stops playing at once and forgets the buffer.
  virtual void reset() = 0;
  virtual void close() = 0;
};

class SoundPlayer : public SoundOutput {
 public:
  // Runs a function on the GUI thread from its event loop, later (never inline); must be safe to
  // call from any thread.
  using PostFn = std::function<void(std::function<void()>)>;
  // Told about every sound handed to the device (its resource id and sample count), once per
  // sound: the passes of a repeating sound after the first are not reported again.
  using PlayedFn = std::function<void(uint32_t resourceId, size_t samples)>;

  // The device must outlive the player.
  SoundPlayer(AudioDevice& device, PostFn post, PlayedFn played = {});
  ~SoundPlayer() override;
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Reads the stored sound of the clip (from "FORM" on) and queues its samples with the clip's
  // volume and repeat request. False when the data is no sound, it has no samples, or the queue is
  // full (five sounds are already waiting or playing). A sound that was taken but that the device
  // then refuses (open or write fails) is dropped; the next sound tries the device again.
  // A sound with the repeat request plays again each time it finishes, for as long as no other
  // sound waits behind it (the waiting one plays after the current pass); stopAll ends it at once.
  bool play(SoundClip clip) override;
  // Stops the sound playing and empties every slot.
  void stopAll() override;

  // Queues signed samples as they are stored. False when there are none or the queue is full.
  bool soundQueue(std::span<const uint8_t> samples, uint32_t resourceId = 0, int volume = 0, bool repeat = false);

  bool playing() const { return playing_; }
  // Sounds in the slots, the one playing included.
  int queued() const;

 private:
  struct Slot {
    std::vector<uint8_t> samples;  // unsigned, ready for the device; empty = free slot
    uint32_t resourceId = 0;
    bool repeat = false;
    bool reported = false;
  };

  void startPlayback();
  void finishedBuffer(uint64_t pass);
  void freeSlot(int index) { slots_[size_t(index)] = Slot{}; }
  static int nextIndex(int index) { return (index + 1) % SOUND_SLOTS; }

  AudioDevice& device_;
  PostFn post_;
  PlayedFn played_;
  std::array<Slot, SOUND_SLOTS> slots_;
  int writeIndex_ = 0;
  int playIndex_ = 0;
  bool playing_ = false;
  // Each buffer on the device gets a new pass number; a completion that arrives for an earlier one
  // (after stopAll, say) is stale and ignored.
  uint64_t pass_ = 0;
  // Posted completions hold a weak reference, so one that arrives after the player is gone does
  // nothing.
  std::shared_ptr<SoundPlayer*> self_;
};

// The samples as the device takes them: each signed sample scaled by the volume (see
// SOUND_VOLUME_FULL) around silence, then made unsigned (XOR 0x80).
std::vector<uint8_t> soundDeviceSamples(std::span<const uint8_t> stored, int volume);

}  // namespace mw
