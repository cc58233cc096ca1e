/*
 * Records chat into the history store. Each shown balloon and each sent ESP becomes a HistoryEntry
 * stamped with the time, world and region from the Deps callbacks, and is appended to the store's
 * queue. The first append after a write arms a one-shot timer, and when it fires the queue is
 * flushed, so lines that arrive close together share one write. open and setRetentionDays trim old
 * rows, and check reports the store's first problem once.
 */
#include "world/history_glue.h"

#include "core/log.h"

namespace mw {

int historyKindOfBalloon(const Balloon& b, bool page) {
  switch (b.type) {
    case 0: return int(HistoryKind::Speech);
    case 1: return int(HistoryKind::Thought);
    case 2: return int(page ? HistoryKind::Page : HistoryKind::EspIn);
    case 3:
    case 4: return int(HistoryKind::System);
    default: return -1;
  }
}

ChatHistoryRecorder::ChatHistoryRecorder(Deps deps) : d_(std::move(deps)) {}

ChatHistoryRecorder::~ChatHistoryRecorder() {
  close();
  // The timer carries this as its callback argument; close cancels it before it is freed.
  if (timer_ && d_.timers) timerFree(*d_.timers, timer_);
}

bool ChatHistoryRecorder::open(const std::string& dataDir, const std::string& user, int retentionDays) {
  retentionDays_ = retentionDays;
  if (!store_.openForUser(dataDir, user)) {
    check();
    return false;
  }
  if (retentionDays_ > 0 && d_.nowMs) store_.applyRetention(retentionDays_, d_.nowMs());
  check();
  // Only check sets told_, so a problem found here is reported once and later problems stay
  // silent.
  return store_.enabled();
}

void ChatHistoryRecorder::close() {
  if (timer_ && d_.timers) timerCancel(*d_.timers, timer_);
  armed_ = false;
  store_.close();
}

void ChatHistoryRecorder::setRetentionDays(int days) {
  retentionDays_ = days;
  if (days > 0 && d_.nowMs) store_.applyRetention(days, d_.nowMs());
  check();
}

void ChatHistoryRecorder::balloon(const Balloon& b, bool page) {
  int kind = historyKindOfBalloon(b, page);
  if (kind < 0 || b.text.empty()) return;
  // System balloons are kept without a speaker; a balloon with no text is not kept.
  add(HistoryKind(kind), b.system ? std::string() : b.name, b.text);
}

void ChatHistoryRecorder::espSent(std::string_view target, std::string_view text) {
  add(HistoryKind::EspOut, std::string(target), std::string(text));
}

void ChatHistoryRecorder::add(HistoryKind kind, std::string speaker, std::string text) {
  if (!store_.enabled()) return;
  HistoryEntry e;
  e.timeMs = d_.nowMs ? d_.nowMs() : 0;
  e.world = d_.worldName ? d_.worldName() : std::string();
  e.region = d_.regionName ? d_.regionName() : std::string();
  e.speaker = std::move(speaker);
  e.kind = kind;
  e.text = std::move(text);
  store_.append(std::move(e));
  arm();
}

void ChatHistoryRecorder::arm() {
  // armed_ keeps one timer pending at a time; the timer is created once and reused by later arms.
  if (armed_ || !d_.timers) return;
  if (!timer_) timer_ = timerCreate(*d_.timers);
  if (!timer_) return;
  armed_ = true;
  timerSet(*d_.timers, timer_, FLUSH_INTERVAL_MS, &ChatHistoryRecorder::onTimer, reinterpret_cast<uintptr_t>(this));
}

void ChatHistoryRecorder::onTimer(uintptr_t self, uint32_t) {
  auto* r = reinterpret_cast<ChatHistoryRecorder*>(self);
  // Cleared before the flush so the next add arms the timer again.
  r->armed_ = false;
  r->flush();
}

void ChatHistoryRecorder::flush() {
  if (store_.queued() == 0) return;
  store_.flush();
  check();
}

void ChatHistoryRecorder::check() {
  if (told_ || store_.lastProblem().empty()) return;
  told_ = true;
  if (d_.log) d_.log->reportError("chat history is off: %s\n", store_.lastProblem().c_str());
  if (d_.reportProblem) d_.reportProblem(store_.lastProblem());
}

}  // namespace mw
