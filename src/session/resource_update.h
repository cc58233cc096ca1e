// The resource update at login: the start, chunk and end notices (16, 17, 18 to noid 10), the
// chunks written straight into the store, the modeless progress window with its time estimate,
// Cancel, and the end that starts the world.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/timer.h"
#include "platform/desktop.h"

namespace mw {

class Log;
class MessageLayer;
struct Message;

constexpr uint16_t MSG_RESUPDATE_START = 16;
constexpr uint16_t MSG_RESUPDATE_NOTICE = 17;
constexpr uint16_t MSG_RESUPDATE_END = 18;

inline constexpr const char* NOTICE_UPDATE_CANCELLED = "Resource update cancelled at your request.";

// The filled width of the progress bar for W pixels, T bytes in all and `left` still to come.
uint32_t progressBarFill(uint32_t W, uint32_t T, uint32_t left);
// The time-left text for bytes total/left after `elapsedMs`; empty while there is too little to go by.
std::string updateTimeLeft(uint32_t total, uint32_t left, uint32_t elapsedMs);

class ResourceUpdate {
 public:
  struct Deps {
    Log* log = nullptr;
    Desktop* desktop = nullptr;
    Timers* timers = nullptr;
    MessageLayer* messages = nullptr;
    // Stores one chunk (rm_store_chunk); 0 on success, else the store's code.
    std::function<int(uint32_t id, uint32_t version, const uint8_t* data, uint32_t dataSize, uint32_t fullSize)> storeChunk;
    // One update is stored as one batch: its syncs are gathered (the store's update flag guards
    // the whole of it). Either may be left empty.
    std::function<int()> beginBatch;
    std::function<int()> endBatch;
    std::function<void(const char* text, bool disconnect)> exitWithNotice;
    std::function<void()> startWorld;    // the rest of the engine start-up
    std::function<void()> userActivity;  // message 4101 to the main window
  };

  explicit ResourceUpdate(Deps deps) : d_(std::move(deps)) {}
  ~ResourceUpdate();
  ResourceUpdate(const ResourceUpdate&) = delete;
  ResourceUpdate& operator=(const ResourceUpdate&) = delete;

  // Notices 16, 17 and 18; takes (and releases) the message. 0 for other numbers.
  int connectionNotice(uint16_t noid, uint16_t number, Message* m);

  bool windowOpen() const { return open_; }
  uint32_t itemsLeft() const { return itemsLeft_; }
  uint32_t bytesLeft() const { return bytesLeft_; }
  // The view as the window shows it now.
  ProgressView view() const;
  // The Cancel button.
  void cancel();
  void refresh();

 private:
  void start(const Message* m);
  void chunk(const Message* m);
  void end();
  void open(uint32_t items, uint32_t bytes);
  void close();
  void violation(const char* what);
  static void onRefreshTimer(uintptr_t self, uint32_t now);

  Deps d_;
  bool open_ = false;
  bool endedResource_ = false;
  bool ended_ = false;
  uint32_t itemsTotal_ = 0, itemsLeft_ = 0;
  uint32_t bytesTotal_ = 0, bytesLeft_ = 0;
  uint32_t startTime_ = 0;
  Timer* refreshTimer_ = nullptr;
};

}  // namespace mw
