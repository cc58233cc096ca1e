// The chat history as the client writes it: each balloon shown (and each ESP the user sends) is
// queued on the history store with the world, the region and the time, and a 2-second timer writes
// the queue in one transaction. A store that fails turns itself off; the user is told once and
// chat goes on without history.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/timer.h"
#include "history/history.h"
#include "platform/desktop.h"

namespace mw {

class Log;

// Preferences: history on or off (default on) and how many days it keeps (0: forever).
inline constexpr const char* HISTORY_ENABLED_KEY = "HistoryEnabled";
inline constexpr const char* HISTORY_DAYS_KEY = "HistoryDays";

// The kind a balloon of this type goes into the history as; -1 when it is not kept (a balloon of
// a type above 4 shows nothing). A message from a named user is a page when `page` is set.
int historyKindOfBalloon(const Balloon& b, bool page);

class ChatHistoryRecorder {
 public:
  struct Deps {
    Log* log = nullptr;
    Timers* timers = nullptr;
    std::function<std::string()> worldName;
    std::function<std::string()> regionName;
    std::function<int64_t()> nowMs;  // wall clock, milliseconds since 1970 (UTC)
    // Says once that history is off, with the store's reason.
    std::function<void(const std::string& problem)> reportProblem;
  };
  static constexpr uint32_t FLUSH_INTERVAL_MS = 2000;

  explicit ChatHistoryRecorder(Deps deps);
  ~ChatHistoryRecorder();
  ChatHistoryRecorder(const ChatHistoryRecorder&) = delete;
  ChatHistoryRecorder& operator=(const ChatHistoryRecorder&) = delete;

  // Opens the user's database in `dataDir` and drops rows older than `retentionDays` (0 keeps
  // everything). False when history is off.
  bool open(const std::string& dataDir, const std::string& user, int retentionDays);
  void close();

  void balloon(const Balloon& b, bool page);
  void espSent(std::string_view target, std::string_view text);
  // Writes what is queued now (the timer does this every FLUSH_INTERVAL_MS).
  void flush();
  void setRetentionDays(int days);

  HistoryStore& store() { return store_; }

 private:
  void add(HistoryKind kind, std::string speaker, std::string text);
  void check();
  void arm();
  static void onTimer(uintptr_t self, uint32_t now);

  Deps d_;
  HistoryStore store_;
  Timer* timer_ = nullptr;
  bool armed_ = false;
  bool told_ = false;
  int retentionDays_ = 0;
};

}  // namespace mw
