// The audio device over SDL's audio subsystem (no video): the default output device, opened for
// 8-bit unsigned mono at 11025 samples per second (SDL converts when the hardware wants another
// format). SDL's audio thread copies the buffer out and, once it is used up, calls the completion
// once.
//
// The driver is SDL's choice; SDL_AUDIODRIVER=dummy selects the dummy driver, which takes samples
// in real time without any hardware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sound/player.h"

namespace mw {

class SdlAudioDevice : public AudioDevice {
 public:
  SdlAudioDevice() = default;
  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  bool open(std::function<void()> done) override;
  bool write(std::span<const uint8_t> buffer) override;
  void reset() override;
  void close() override;

  // Why the last open failed (SDL's text), for the debug log.
  const std::string& lastError() const { return lastError_; }

 private:
  static void fill(void* user, uint8_t* stream, int len);

  bool subsystem_ = false;  // the audio subsystem was started by this device
  uint32_t device_ = 0;     // SDL_AudioDeviceID; 0 = closed
  uint8_t silence_ = 0x80;
  std::string lastError_;
  // Shared with the audio thread, under SDL's device lock.
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  bool pending_ = false;  // a buffer is on the device and its completion not yet called
  std::function<void()> done_;
};

}  // namespace mw
