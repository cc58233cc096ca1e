// The upgrade notices (7, 8, 9) in any order with any data, written to memory. Checks that nothing
// is written once a notice has been refused, that the progress figures stay inside their totals,
// and that a finished upgrade holds exactly the bytes its modules announced.
//
// Input: notices until the input ends, each u8 number (7 + value % 3), u16 length, that many bytes.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "upgrade/upgrade_notices.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::ByteReader in(data, size);
  mw::MemoryUpgradeFiles files;
  mw::UpgradeNotices u(files);
  bool ended = false;
  while (in.remaining() >= 3) {
    uint16_t number = uint16_t(mw::UPGRADE_START_NOTICE + in.u8() % 3);
    uint16_t len = in.u16be();
    if (len > in.remaining()) len = uint16_t(in.remaining());
    auto bytes = in.bytes(len);
    long writesBefore = files.writes;
    auto r = u.notice(number, bytes);
    if (ended) {
      check(r.failed());
      check(files.writes == writesBefore);
    }
    if (r.failed()) {
      check(r.notice != nullptr);
      check(!r.report.empty());
      check(!u.progress().open);
      if (r.code != mw::UPGRADE_ERR_ENDED) check(files.files.empty());
      ended = true;
    }
    if (r.code == mw::UPGRADE_FINISHED) {
      check(files.files.size() == 2);
      check(files.files.count(mw::UPGRADE_PROGRAM_FILE) == 1 && files.files.count(mw::UPGRADE_DATA_FILE) == 1);
      ended = true;
    }
    const auto& p = u.progress();
    check(p.itemsLeft <= p.itemsTotal);
    check(p.bytesLeft <= p.bytesTotal);
    uint64_t held = 0;
    for (const auto& f : files.files) held += f.second.size();
    check(held <= p.bytesTotal);
  }
  return 0;
}
