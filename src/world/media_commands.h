// Script commands that play sounds and show texts kept as resources: `playSound`, `robotSaying`
// and `displayEnquiries` (registered with the engine commands, after the environment scripts).
//
// Sound resource (type 3): a 2-byte prefix, then the stored sound (an IFF "FORM" holding a "COMM"
// and an "SSND" chunk, big-endian). The player is handed the stored sound, that is the resource's
// data from byte offset 2, and finds its samples itself.
//
// Text resources (robot sayings, type 11; enquiry texts, type 13) are their text followed by a
// NUL; whatever follows the first NUL is not part of the text.
//
// A sound asked for with "pend" is kept here until the next region has loaded; the region calls
// playPendingSound then. One MediaCommandContext belongs to one client context and must outlive
// its commands or go first (it then removes them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "world/owned_commands.h"

namespace mw {

class Log;
class ScriptHost;

constexpr uint32_t MEDIA_SOUND_BASE = 0x80030000;         // cooked sound resource of number 0
constexpr size_t MEDIA_SOUND_DATA_OFFSET = 2;             // the stored sound follows a 2-byte prefix
constexpr int MEDIA_SOUND_FALLBACK = 4;                   // played when the sound asked for is missing
constexpr uint32_t MEDIA_ROBOT_SAYING_BASE = 0x800B0000;  // `robotSaying` texts
constexpr uint32_t MEDIA_ENQUIRY_TEXT_BASE = 0x800D0000;  // `displayEnquiries` formats
constexpr int MEDIA_ENQUIRY_BALLOON_TYPE = 3;

struct PendingSound {
  int number = 0;
  int volume = 0;
};

// Hands a sound resource's bytes (as the store gives them, with the prefix) to the player; false
// when they are too short to hold a sound or the player does not take it.
bool playSoundResource(SoundOutput& sound, uint32_t id, const std::string& bytes, int volume, bool repeat);

class MediaCommandContext {
 public:
  explicit MediaCommandContext(Log& log) : log(log) {}
  MediaCommandContext(const MediaCommandContext&) = delete;
  MediaCommandContext& operator=(const MediaCommandContext&) = delete;

  Log& log;

  // --- seams (each may be empty or null) ---
  // The bytes of a resource (called with the cooked id); false when it cannot be had.
  std::function<bool(uint32_t resourceId, std::string* bytes)> readResource;
  // The "SoundEnabled" preference; empty: sound is on.
  std::function<bool()> soundEnabled;
  // The sound player; null: sounds go nowhere.
  SoundOutput* sound = nullptr;
  // Shows a word balloon (the chat part picks its colours).
  std::function<void(const Balloon& balloon)> balloon;

  // Hands sound `number` (sound 4 when it cannot be had) to the player with the volume and the
  // repeat request. False when neither could be had or sound is disabled.
  bool playSoundNumber(int number, int volume, bool repeat);
  // Keeps a sound for the next region load, in place of one kept before.
  void pendSound(int number, int volume) { pending_ = PendingSound{number, volume}; }
  // The next region has loaded: the kept sound, if any, is played once.
  void playPendingSound();
  const std::optional<PendingSound>& pendingSound() const { return pending_; }

  // The text of a text resource (up to its first NUL); nothing when the resource is missing.
  std::optional<std::string> resourceText(uint32_t resourceId) const;

 private:
  friend void registerMediaCommands(ScriptHost& host, MediaCommandContext& ctx);

  std::optional<PendingSound> pending_;
  OwnedCommands commands_;
};

// `playSound`, `robotSaying`, `displayEnquiries` on the host's master interpreter.
void registerMediaCommands(ScriptHost& host, MediaCommandContext& ctx);

// An enquiry text with its two numbers filled in. The text comes from the world: only integer
// conversions (d, i, u, x, X, o, with flags, width, precision and length letters) take the
// numbers, in order (0 once both are used); "%%" is a percent sign; any other "%" sequence is
// copied as it stands. Widths and precisions are capped, so the text cannot ask for a huge one.
std::string formatEnquiryText(std::string_view format, long first, long second);

}  // namespace mw
