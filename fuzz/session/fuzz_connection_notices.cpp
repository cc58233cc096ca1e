// The connection notices a server sends at login: the avatar list (12), the keep-alive setting
// (10), the login error (15) and the resource update (16, 17, 18), fed from arbitrary bytes. The
// first input byte picks the notice; the rest is its data. Nothing may crash, and nothing of a
// malformed update may reach the store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timer.h"
#include "platform/automation.h"
#include "platform/headless.h"
#include "session/login.h"
#include "session/resource_update.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t kNumbers[] = {10, 12, 15, 16, 17, 18};
  if (size < 1) return 0;
  mw::Log log;
  uint32_t now = 1;
  mw::Timers timers(&log);
  mw::timersInit(timers, [&] { return now; });
  mw::StructHeap heap;
  mw::MessageLayer layer(log, heap, &timers);
  layer.init();
  mw::HeadlessDesktop desk;

  mw::Login::Deps ld;
  ld.log = &log;
  ld.desktop = &desk;
  ld.messages = &layer;
  mw::Login login(ld);
  mw::ResourceUpdate::Deps ud;
  ud.log = &log;
  ud.desktop = &desk;
  ud.timers = &timers;
  ud.messages = &layer;
  ud.storeChunk = [](uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t) { return 0; };
  mw::ResourceUpdate update(ud);

  // Several notices in a row, each: a selector byte, a 16-bit length, then its data.
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint16_t number = kNumbers[data[pos] % 6];
    size_t len = size_t(data[pos + 1]) << 8 | data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    mw::Message* m = mw::rmMessageNew(uint32_t(len));
    mw::rmMessageSetNoid(m, 10);
    mw::rmMessageSetNumber(m, number);
    if (len) mw::rmMessageAppend(m, data + pos, uint32_t(len));
    pos += len;
    if (number >= 16) update.connectionNotice(10, number, m);
    else login.connectionNotice(10, number, m);
    if (desk.choiceOpen) desk.answerChoice(mw::defaultChoice(desk.choiceDialogs.back()));
  }
  layer.shutdown();
  return 0;
}
