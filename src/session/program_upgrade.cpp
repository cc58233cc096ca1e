/*
 * Shows and drives a program upgrade that arrives as start, chunk and end notices. The notice
 * handler notices_ does the bookkeeping. This class opens a progress window on a start notice,
 * redraws it every 100 ms from a timer, and on the final result either launches the verified
 * upgrader or exits with a notice. Once ended_ is set, later upgrade notices are released and
 * swallowed, and the window and timer are stopped.
 */
#include "session/program_upgrade.h"

#include <cstdio>

#include "core/log.h"
#include "session/resource_update.h"
#include "wire/message.h"

namespace mw {

ProgramUpgrade::ProgramUpgrade(Deps deps) : d_(std::move(deps)), files_(d_.programDir), notices_(files_) {}

ProgramUpgrade::~ProgramUpgrade() {
  if (refreshTimer_ && d_.timers) timerFree(*d_.timers, refreshTimer_);
}

ProgressView ProgramUpgrade::view() const {
  const UpgradeProgress& p = notices_.progress();
  ProgressView v;
  v.title = UPGRADE_WINDOW_TITLE;
  v.intro = {UPGRADE_INTRO_1, UPGRADE_INTRO_2};
  v.summary = upgradeSummaryText(p);
  uint32_t now = d_.timers ? timerNow(*d_.timers) : 0;
  // Elapsed time is now minus the start in unsigned milliseconds, so the difference stays right
  // when the timer count wraps past zero.
  v.timeLeft = upgradeTimeLeftText(updateTimeLeft(p.bytesTotal, p.bytesLeft, now - p.startMs));
  v.itemsLeft = upgradeItemsLeftText(p);
  v.bytesLeft = upgradeBytesLeftText(p);
  v.bytesTotal = p.bytesTotal;
  v.bytesLeftCount = p.bytesLeft;
  return v;
}

void ProgramUpgrade::refresh() {
  if (open_) d_.desktop->showProgressWindow(view(), [this] { cancel(); });
}

// Each firing redraws and re-arms the timer for another 100 ms; once the window is closed, the
// chain stops.
void ProgramUpgrade::onRefreshTimer(uintptr_t self, uint32_t) {
  auto* u = reinterpret_cast<ProgramUpgrade*>(self);
  if (!u->open_) return;
  u->refresh();
  timerSet(*u->d_.timers, u->refreshTimer_, 100, &ProgramUpgrade::onRefreshTimer, self);
}

void ProgramUpgrade::closeWindow() {
  if (refreshTimer_ && d_.timers) timerCancel(*d_.timers, refreshTimer_);
  if (open_) d_.desktop->closeProgressWindow();
  open_ = false;
}

int ProgramUpgrade::connectionNotice(uint16_t, uint16_t number, Message* m) {
  // Returns 0 for other numbers so other handlers can take them; every upgrade notice returns 1.
  if (number != UPGRADE_START_NOTICE && number != UPGRADE_CHUNK_NOTICE && number != UPGRADE_END_NOTICE) return 0;
  std::span<const uint8_t> data(rmMessageGetData(m), rmMessageGetDataSize(m));
  uint32_t now = d_.timers ? timerNow(*d_.timers) : 0;
  // After the end, notices are no longer fed to the handler, but they are still released.
  UpgradeStepResult r = ended_ ? UpgradeStepResult{} : notices_.notice(number, data, now);
  // The message is released before the result is acted on, so nothing below may read data.
  rmMessageRelease(d_.messages, m);
  if (ended_) return 1;
  if (number == UPGRADE_CHUNK_NOTICE && d_.userActivity) d_.userActivity();

  if (r.failed()) {
    finish(r);
  } else if (r.code == UPGRADE_FINISHED) {
    launch();
  } else if (number == UPGRADE_START_NOTICE && notices_.inProgress() && !open_) {
    d_.log->logMasked(LOG_LIFE, "Program upgrade: %u modules, %lu bytes\n", unsigned(notices_.progress().itemsTotal),
                      (unsigned long)notices_.progress().bytesTotal);
    open_ = true;
    refresh();
    if (d_.timers) {
      if (!refreshTimer_) refreshTimer_ = timerCreate(*d_.timers);
      timerSet(*d_.timers, refreshTimer_, 100, &ProgramUpgrade::onRefreshTimer, reinterpret_cast<uintptr_t>(this));
    }
  }
  return 1;
}

void ProgramUpgrade::finish(const UpgradeStepResult& r) {
  ended_ = true;
  closeWindow();
  if (!r.report.empty()) {
    d_.log->reportError("program upgrade: %s\n", r.report.c_str());
    d_.log->debugLog(DEBUG_ERROR, "program upgrade", r.report);
  }
  // A result with no notice of its own falls back to the protocol notice.
  if (d_.exitWithNotice) d_.exitWithNotice(r.notice ? r.notice : UPGRADE_PROTOCOL_NOTICE, r.disconnect);
}

void ProgramUpgrade::launch() {
  ended_ = true;
  closeWindow();
  // A spawn function in the deps replaces the default spawnUpgradeProgram.
  UpgradeLaunchResult r = launchVerifiedUpgrade(d_.programDir, d_.builtInKeys,
                                                d_.spawn ? d_.spawn : UpgradeSpawn(spawnUpgradeProgram), d_.log);
  if (r.started()) {
    d_.log->logMasked(LOG_LIFE, "Program upgrade verified; the upgrader is started\n");
    if (d_.exitWithNotice) d_.exitWithNotice(nullptr, true);
    return;
  }
  d_.log->reportError("program upgrade not started: %s\n", r.reason.c_str());
  if (r.code == UPGRADE_LAUNCH_NOT_VERIFIED) {
    // The box says why nothing was started; the notice after the end says what to do.
    d_.desktop->messageBox({UPGRADE_WINDOW_TITLE, r.notice, BoxButtons::Ok, BoxIcon::Stop, false});
    if (d_.exitWithNotice) d_.exitWithNotice(UPGRADE_UNSUPPORTED_NOTICE, true);
    return;
  }
  // When the launch result gives no notice, the generic not-started notice is used.
  if (d_.exitWithNotice) d_.exitWithNotice(r.notice.empty() ? UPGRADE_NOT_STARTED_NOTICE : r.notice.c_str(), true);
}

void ProgramUpgrade::cancel() {
  if (ended_ || !open_) return;
  MessageBoxRequest box;
  box.title = UPGRADE_CANCEL_TITLE;
  box.text = UPGRADE_CANCEL_TEXT;
  box.buttons = BoxButtons::YesNo;
  box.icon = BoxIcon::Stop;
  box.defaultAnswer = BOX_NO;
  // Nothing happens unless Yes is pressed, and No is the default. ended_ is checked again after
  // the box, because the upgrade may have ended while the box was showing, and finishing twice
  // must not happen.
  if (d_.desktop->messageBox(box) != BOX_YES || ended_) return;
  finish(notices_.cancel());
}

}  // namespace mw
