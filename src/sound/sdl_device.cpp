#include "sound/sdl_device.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace mw {

namespace {

// About 46 ms per callback at 11025 samples per second.
constexpr Uint16 SDL_CALLBACK_SAMPLES = 512;

}  // namespace

SdlAudioDevice::~SdlAudioDevice() {
  close();
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioDevice::open(std::function<void()> done) {
  close();
  if (!subsystem_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      lastError_ = SDL_GetError();
      return false;
    }
    subsystem_ = true;
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = SOUND_SAMPLE_RATE;
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = SDL_CALLBACK_SAMPLES;
  want.callback = &SdlAudioDevice::fill;
  want.userdata = this;
  SDL_AudioSpec have;
  SDL_zero(have);
  // No changes allowed: SDL converts to whatever the hardware plays.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    lastError_ = SDL_GetError();
    return false;
  }
  device_ = id;
  silence_ = have.silence;
  // The callback is paused until write(); nothing of it runs yet.
  buffer_.clear();
  position_ = 0;
  pending_ = false;
  done_ = std::move(done);
  return true;
}

bool SdlAudioDevice::write(std::span<const uint8_t> buffer) {
  if (device_ == 0) return false;
  SDL_LockAudioDevice(device_);
  buffer_.assign(buffer.begin(), buffer.end());
  position_ = 0;
  pending_ = true;
  SDL_UnlockAudioDevice(device_);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudioDevice::reset() {
  if (device_ == 0) return;
  SDL_PauseAudioDevice(device_, 1);
  SDL_LockAudioDevice(device_);
  buffer_.clear();
  position_ = 0;
  pending_ = false;
  SDL_UnlockAudioDevice(device_);
}

void SdlAudioDevice::close() {
  if (device_ == 0) return;
  // Waits for the audio thread to end: no callback runs after this.
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  buffer_.clear();
  position_ = 0;
  pending_ = false;
  done_ = nullptr;
}

// On SDL's audio thread, with the device locked.
void SdlAudioDevice::fill(void* user, uint8_t* stream, int len) {
  auto* self = static_cast<SdlAudioDevice*>(user);
  const size_t want = len > 0 ? size_t(len) : 0;
  const size_t left = self->buffer_.size() - std::min(self->position_, self->buffer_.size());
  const size_t n = std::min(want, left);
  if (n) std::memcpy(stream, self->buffer_.data() + self->position_, n);
  std::memset(stream + n, self->silence_, want - n);
  self->position_ += n;
  // The callback after the one that gave out the last samples: they have had their time to play.
  if (n == 0 && self->pending_) {
    self->pending_ = false;
    if (self->done_) self->done_();
  }
}

}  // namespace mw
