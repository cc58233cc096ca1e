/*
 * Runs the login resource update from its start, chunk and end notices, checking each against the
 * protocol before anything reaches the store. A start notice opens the progress window and a
 * 100-tick refresh timer and may begin a store batch. Each chunk lowers the byte and resource
 * counts and is handed to storeChunk. The end notice ends the batch, closes the window and starts
 * the world once. A protocol violation, a store error or a confirmed Cancel closes the window and
 * ends the client through exitWithNotice.
 */
#include "session/resource_update.h"

#include <cstdio>
#include <vector>

#include "core/log.h"
#include "store/resource_types.h"
#include "wire/message.h"

namespace mw {

namespace {

constexpr const char* kTitle = "Resource Update in Progress";
constexpr const char* kIntro1 = "Your Merewyn resources are out of date.";
constexpr const char* kIntro2 =
    "In order to maintain compatibility with other Merewyn users, your resources must be upgraded to the current "
    "versions.";
constexpr const char* kNetworkNotice = "Corvane has terminated due to a network error.";

}  // namespace

// Worked example: W=200, T=1000, left=250 gives done=750 and fill=200*750/1000=150. For larger
// totals, done and T are both scaled down by 2^7 or 2^15 before the division. A `left` above T
// counts as nothing done, and the result is clamped to W.
uint32_t progressBarFill(uint32_t W, uint32_t T, uint32_t left) {
  if (T == 0) return 0;
  if (left > T) left = T;
  uint64_t done = T - left;
  uint64_t fill;
  if (T >= 8388353u) fill = uint64_t(W) * (done >> 15) / (T >> 15);
  else if (T < 32768u) fill = uint64_t(W) * done / T;
  else fill = uint64_t(W) * (done >> 7) / (T / 128);
  return fill > W ? W : uint32_t(fill);
}

// The estimate scales elapsed tenths of a second by left/done in KiB and rounds up to whole
// seconds. Example: total=1048576, left=524288, elapsed 30000 ms gives 300*512/512=300 tenths,
// (300+9)/10=30 s, shown as 0:30. Hours appear only once there is at least one full hour.
std::string updateTimeLeft(uint32_t total, uint32_t left, uint32_t elapsedMs) {
  if (left > total) left = total;
  uint32_t done = total - left;
  // Nothing is shown before 1 KiB and at least 2% of the total are done, or before 100 ms have
  // passed.
  if (done < 1024 || elapsedMs < 100 || done < total / 50) return "";
  uint64_t seconds = (uint64_t(elapsedMs / 100) * (left >> 10) / (done >> 10) + 9) / 10;
  unsigned h = unsigned(seconds / 3600), m = unsigned(seconds % 3600 / 60);
  long s = long(seconds % 60);
  char buf[48];
  if (h == 0) std::snprintf(buf, sizeof buf, "    %2d:%2.2ld", m, s);
  else std::snprintf(buf, sizeof buf, "%3d:%2.2d:%2.2ld", h, m, s);
  return buf;
}

ResourceUpdate::~ResourceUpdate() {
  // The timer exists only if open() ran with timers, so both must be present to free it.
  if (refreshTimer_ && d_.timers) timerFree(*d_.timers, refreshTimer_);
}

ProgressView ResourceUpdate::view() const {
  ProgressView v;
  v.title = kTitle;
  v.intro = {kIntro1, kIntro2};
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "There were %u obsolete or missing resources found which represent %lu total bytes to download.",
                itemsTotal_, (unsigned long)bytesTotal_);
  v.summary = buf;
  // Without timers, now and startTime_ are both 0, so the elapsed time is 0 and the estimate stays
  // empty.
  uint32_t now = d_.timers ? timerNow(*d_.timers) : 0;
  v.timeLeft = "Estimated time to complete resource update: " + updateTimeLeft(bytesTotal_, bytesLeft_, now - startTime_);
  std::snprintf(buf, sizeof buf, "Resources remaining: %u", itemsLeft_);
  v.itemsLeft = buf;
  std::snprintf(buf, sizeof buf, "%lu bytes", (unsigned long)bytesLeft_);
  v.bytesLeft = buf;
  v.bytesTotal = bytesTotal_;
  v.bytesLeftCount = bytesLeft_;
  return v;
}

void ResourceUpdate::refresh() {
  // The window is rebuilt from view() on each call. Its Cancel button routes back to cancel() on
  // this object.
  if (open_) d_.desktop->showProgressWindow(view(), [this] { cancel(); });
}

void ResourceUpdate::onRefreshTimer(uintptr_t self, uint32_t) {
  auto* u = reinterpret_cast<ResourceUpdate*>(self);
  // After close() the chain stops here instead of re-arming, so a tick already queued does
  // nothing.
  if (!u->open_) return;
  u->refresh();
  timerSet(*u->d_.timers, u->refreshTimer_, 100, &ResourceUpdate::onRefreshTimer, self);
}

void ResourceUpdate::open(uint32_t items, uint32_t bytes) {
  itemsTotal_ = itemsLeft_ = items;
  bytesTotal_ = bytesLeft_ = bytes;
  startTime_ = d_.timers ? timerNow(*d_.timers) : 0;
  open_ = true;
  refresh();
  if (d_.timers) {
    // The timer is created once and reused by later updates; only the destructor frees it.
    if (!refreshTimer_) refreshTimer_ = timerCreate(*d_.timers);
    timerSet(*d_.timers, refreshTimer_, 100, &ResourceUpdate::onRefreshTimer, reinterpret_cast<uintptr_t>(this));
  }
}

void ResourceUpdate::close() {
  if (refreshTimer_ && d_.timers) timerCancel(*d_.timers, refreshTimer_);
  // The window is closed only if it is open, so a second close() only cancels the timer again.
  if (open_) d_.desktop->closeProgressWindow();
  open_ = false;
}

void ResourceUpdate::violation(const char* what) {
  // The server broke the update's protocol: nothing of it reaches the store; the connection ends.
  d_.log->reportError("resource update: %s\n", what);
  d_.log->debugLog(DEBUG_ERROR, "resource update", what);
  // The window closes before the client is told to end, and the disconnect flag is set.
  close();
  if (d_.exitWithNotice) d_.exitWithNotice(kNetworkNotice, true);
}

int ResourceUpdate::connectionNotice(uint16_t, uint16_t number, Message* m) {
  // The noid is not looked at. The message is released for every number, handled or not.
  int handled = 1;
  switch (number) {
    case MSG_RESUPDATE_START: start(m); break;
    case MSG_RESUPDATE_NOTICE: chunk(m); break;
    case MSG_RESUPDATE_END: end(); break;
    default: handled = 0; break;
  }
  rmMessageRelease(d_.messages, m);
  return handled;
}

void ResourceUpdate::start(const Message* m) {
  uint32_t count = 0, size = 0;
  // The payload is exactly two 32-bit values: the resource count at offset 0 and the byte total at
  // offset 4.
  if (rmMessageGetDataSize(m) != 8 || !rmMessageRead32(m, 0, &count) || !rmMessageRead32(m, 4, &size))
    return violation("start notice is not 8 bytes");
  endedResource_ = false;
  d_.log->debugLog(DEBUG_LOG, "Resource update items", std::to_string(count));
  d_.log->debugLog(DEBUG_LOG, "Resource update bytes", std::to_string(size));
  d_.log->logMasked(LOG_LIFE, "ResUpdateStart notice %lu items %lu bytes\n", (unsigned long)count, (unsigned long)size);
  // A count of 0 means nothing is out of date, so no window opens and no batch begins.
  if (count == 0) return;
  if (size == 0) return violation("start notice announces resources but no bytes");
  if (open_) return violation("start notice while an update is in progress");
  open(count, size);
  // A batch that cannot begin leaves the update stored resource by resource.
  if (d_.beginBatch) d_.beginBatch();
}

void ResourceUpdate::chunk(const Message* m) {
  uint32_t id = 0, ver = 0, fullSize = 0, dataSize = 0;
  // The 16-byte header holds id, version, full size and this chunk's size, in that order; the data
  // follows it.
  if (!rmMessageRead32(m, 0, &id) || !rmMessageRead32(m, 4, &ver) || !rmMessageRead32(m, 8, &fullSize) ||
      !rmMessageRead32(m, 12, &dataSize))
    return violation("chunk notice shorter than its header");
  if (!open_) return violation("chunk notice without an update in progress");
  // The sum is taken in 64 bits, so a huge dataSize cannot wrap past the size check.
  if (uint64_t(rmMessageGetDataSize(m)) < 16ull + dataSize) return violation("chunk notice shorter than its data");

  // The byte count stops at 0 rather than wrapping when chunks carry more than announced.
  bytesLeft_ = dataSize > bytesLeft_ ? 0 : bytesLeft_ - dataSize;
  // A resource counts as done when the chunk after its last one arrives. Example: A arrives in
  // chunks of 60 and 40 of 100, then B; itemsLeft_ drops when B's first chunk comes.
  if (endedResource_ && itemsLeft_ > 0) --itemsLeft_;
  if (d_.userActivity) d_.userActivity();
  endedResource_ = fullSize == dataSize || fullSize == 0;

  d_.log->logMasked(LOG_RESUPDATE, "\nResUpdateNotice: id %#8.8lx, ver %#8.8lx, fullSize %ld, dataSize %ld\n",
                    (unsigned long)id, (unsigned long)ver, long(int32_t(fullSize)), long(dataSize));
  // The data lies in the message itself; the store copies what it keeps.
  const uint8_t* data = rmMessageGetData(m) + 16;
  int rc = d_.storeChunk ? d_.storeChunk(id, ver, data, dataSize, fullSize) : 0;
  if (rc != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Error updating resource %#8.8lx - error code %d\n", (unsigned long)id, rc);
    close();
    // A store failure ends the client with the store's code in the notice, without the disconnect
    // flag.
    if (d_.exitWithNotice) d_.exitWithNotice(text, false);
  }
}

void ResourceUpdate::end() {
  d_.log->logMasked(LOG_LIFE, "ResUpdateEnd notice received\n");
  if (d_.endBatch) {
    // The bytes are in place either way; a failure leaves the update flag set, so the next start
    // checks the store.
    if (int rc = d_.endBatch(); rc != 0 && rc != RM_ERR_ILLEGAL_PARAMETER)
      d_.log->reportError("resource update: the batch ended with error %d\n", rc);
  }
  close();
  if (ended_) return;  // the world starts once
  ended_ = true;
  // The window is closed before the world starts, and a repeated end notice starts nothing more.
  if (d_.startWorld) d_.startWorld();
}

void ResourceUpdate::cancel() {
  MessageBoxRequest box;
  box.title = "Cancel Resource Update?";
  box.text =
      "If you cancel the resource update you will be required to either complete the update or download and install "
      "an updated client before you can login to Corvane again.\n\nAre you sure you want to cancel the resource "
      "update?";
  box.buttons = BoxButtons::YesNo;
  box.icon = BoxIcon::Stop;
  box.defaultAnswer = BOX_NO;
  // The box defaults to No. Anything but Yes leaves the update running.
  if (d_.desktop->messageBox(box) != BOX_YES) return;
  close();
  if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_UPDATE_CANCELLED, true);
}

}  // namespace mw
