// History searches with arbitrary search texts and filters against a small in-memory database.
// No search may fail, switch the store off or give a match range outside its row; the exports of
// the rows are built as well.
//
// Input: u8 kind bits, u8 flags (bit 0 world filter, bit 1 region, bit 2 speaker, bit 3 from,
// bit 4 to, bit 5 append the search text as a balloon first), u8 limit, u8 offset, u16 from and
// u16 to (seconds after the first balloon), then NUL-separated texts: search, world, region,
// speaker.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "history/history.h"

namespace {

constexpr int64_t T0 = 1'700'000'000'000;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRanges(const std::vector<mw::HistoryRange>& ranges, const std::string& s) {
  size_t end = 0;
  for (const mw::HistoryRange& r : ranges) {
    check(r.length > 0 && r.offset >= end && r.offset <= s.size() && r.length <= s.size() - r.offset);
    end = r.offset + r.length;
  }
}

mw::HistoryStore& store() {
  static std::unique_ptr<mw::HistoryStore> s = [] {
    auto st = std::make_unique<mw::HistoryStore>();
    check(st->open(":memory:"));
    const char* texts[] = {"Hello everyone, welcome to the plaza", "nice weather \"today\" (really)",
                           "x'); DROP TABLE balloon; --", "caf\xE9 au lait \xB3 grin", "NEAR(a b) OR c* ^d e:f",
                           "", "a a a a a a a a", "Fountains and a fountain"};
    int i = 0;
    for (const char* t : texts) {
      mw::HistoryEntry e;
      e.timeMs = T0 + int64_t(i) * 1000;
      e.world = i % 2 ? "Demo" : "Other";
      e.region = "R" + std::to_string(i % 3);
      e.speaker = i % 3 ? "Ann" : "Bob \"B\"";
      e.kind = mw::HistoryKind(i % mw::HISTORY_KIND_COUNT);
      e.text = t;
      st->append(std::move(e));
      ++i;
    }
    check(st->flush());
    return st;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::ByteReader r(data, size);
  mw::HistoryQuery q;
  q.kinds = r.u8();
  uint8_t flags = r.u8();
  q.limit = r.u8();
  q.offset = r.u8();
  uint16_t from = r.u16be();
  uint16_t to = r.u16be();
  if (!r.ok()) return 0;
  std::string_view rest(reinterpret_cast<const char*>(r.data() + r.pos()), r.remaining());
  std::string fields[4];
  for (std::string& f : fields) {
    size_t nul = rest.find('\0');
    f = std::string(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  q.text = fields[0];
  if (flags & 1) q.world = fields[1];
  if (flags & 2) q.region = fields[2];
  if (flags & 4) q.speaker = fields[3];
  if (flags & 8) q.fromMs = T0 + int64_t(from) * 1000 - 30000;
  if (flags & 16) q.toMs = T0 + int64_t(to) * 1000 - 30000;

  mw::HistoryStore& s = store();
  if (flags & 32) {
    mw::HistoryEntry e;
    e.timeMs = T0 + int64_t(from) * 1000;
    e.speaker = fields[3];
    e.text = fields[0];
    s.append(std::move(e));
  }
  std::vector<mw::HistoryRow> rows;
  check(s.search(q, rows));
  check(s.enabled());
  for (const mw::HistoryRow& row : rows) {
    checkRanges(row.textMatches, row.entry.text);
    checkRanges(row.speakerMatches, row.entry.speaker);
  }
  check(!mw::exportHtml(rows).empty());
  check(!mw::exportCsv(rows).empty());
  mw::exportText(rows);
  return 0;
}
