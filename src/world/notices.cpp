/*
 * Routes the notices addressed to noid 0. regionNotice picks a handler by message number. Each
 * handler unpacks the message into a Record, reads its fields at fixed offsets and hands what it
 * found to the seams (balloons, sounds, the text interface, the warning window), or passes the
 * message to the region or the class table. The handlers in this file each end by releasing the
 * message. A Record of a server-sent message owns an unpacked copy and its heap strings; a Record
 * of a script-built message only points at the message's own data.
 */
#include "world/notices.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/log.h"
#include "script/script_host.h"
#include "wire/message.h"
#include "wire/struct.h"
#include "world/classes.h"
#include "world/dispatch.h"

namespace mw {

// ---- notice records ----

// An unpacked notice record; its strings are released with it.
struct RegionNotices::Record {
  MessageLayer* layer = nullptr;
  const Cutesi* desc = nullptr;
  std::vector<uint8_t> block;
  const uint8_t* data = nullptr;  // the record's bytes (the block, or a script-built message's data)
  uint32_t size = 0;

  // Only a record unpacked by recvStruct has desc set, so only such a record frees its heap
  // strings and gives back the description. A script-built record leaves the message's data alone.
  ~Record() {
    if (!layer || !desc) return;
    StructInstance inst = StructInstance::growable(desc, &layer->heap(), block);
    structFree(ReportTarget(&layer->log()), inst, true);
    layer->releaseDescription(desc);
  }
  // Reads past the end give 0 instead of touching memory beyond the record. With size 6, u16(4)
  // reads bytes 4..5, while u16(5) returns 0. text() goes through u32, so a short record yields
  // handle 0.
  uint16_t u16(uint32_t at) const { return size_t(at) + 2 <= size ? loadU16(data + at) : 0; }
  uint32_t u32(uint32_t at) const { return size_t(at) + 4 <= size ? loadU32(data + at) : 0; }
  std::string text(uint32_t at) const { return std::string(layer->heap().string(u32(at))); }
};

RegionNotices::RegionNotices(Log& log, MessageLayer& messages, Region& region, ClassTable& classes)
    : log_(log), messages_(messages), region_(region), classes_(classes) {}

int RegionNotices::release(Message* m) {
  rmMessageRelease(&messages_, m);
  return 1;
}

// Fails when the message has no data, when the number has no description, or when recvStruct
// fails. On that last path the description is released here, because out.desc is still unset and
// the destructor would skip it.
bool RegionNotices::unpack(Message* m, uint16_t number, Record& out) {
  out.layer = &messages_;
  if (rmMessageGetFlags(m) & MSG_STRUCT) {
    // Built by a script: the data already is the record, in this layer's heap.
    out.data = rmMessageGetData(m);
    out.size = rmMessageGetDataSize(m);
    return out.data != nullptr;
  }
  const Cutesi* d = messages_.acquireDescription(number);
  if (!d) return false;
  if (recvStruct(ReportTarget(&log_), d, rmMessageGetData(m), rmMessageGetDataSize(m), messages_.heap(),
                 out.block) != 0) {
    messages_.releaseDescription(d);
    return false;
  }
  out.desc = d;
  out.data = out.block.data();
  out.size = uint32_t(out.block.size());
  return true;
}

void RegionNotices::runScript(const char* text) {
  if (host_) host_->runScript(text, false, nullptr);
}

void RegionNotices::showBalloon(uint16_t noid, const std::string& name, const std::string& text, int type,
                                bool system) {
  if (!balloon) return;
  Balloon b;
  b.noid = noid;
  b.name = name;
  b.text = text;
  b.type = type;
  b.system = system;
  balloon(b);
}

void RegionNotices::notePartner(const std::string& name, bool toFront) {
  if (region_.avatarKnown() && addEspName) addEspName(name, toFront);
}

bool RegionNotices::isIgnored(const std::string& name) const {
  if (!host_ || !host_->masterInterp()) return false;
  // The name is an element name, never parsed as a variable reference.
  return Tcl_GetVar2(host_->masterInterp(), "Ignored", name.c_str(), TCL_GLOBAL_ONLY) != nullptr;
}

// Script-built forms of the listed server notices are released unread. 70 goes through unpack,
// which takes both forms. 81, 104, 106 and every unlisted number reach the object's class method
// whatever their form.
int RegionNotices::regionNotice(uint16_t noid, uint16_t number, Message* m) {
  const bool scriptBuilt = (rmMessageGetFlags(m) & MSG_STRUCT) != 0;
  switch (number) {
    case MSG_OBJECT_INIT_NOTICE:
      return release(m);
    case MSG_FAILURE_NOTICE:
      return failureNotice(m);
    case 81:
    case 104:
    case 106: {
      int r = classes_.deliverToObject(noid, number, m);
      if (region_.avatarKnown() && refreshIndicators) refreshIndicators();
      return r;
    }
    case MSG_REGION_NEW_CONTENTS:
    case MSG_REGION_NEW_CONTENTS_ALT:
      return scriptBuilt ? release(m) : region_.regionNewContents(m);
    case MSG_REGION_HERE_IS:
      return scriptBuilt ? release(m) : region_.regionHereIs(m);
    case MSG_PAGE_NOTICE:
      return scriptBuilt ? release(m) : pageNotice(m);
    case MSG_SPEECH_NOTICE:
      return scriptBuilt ? release(m) : speechNotice(m);
    case MSG_TEXT_ACK_NOTICE:
      return scriptBuilt ? release(m) : textAck(m);
    case MSG_TEXT_DATA_NOTICE:
      return scriptBuilt ? release(m) : textData(m);
    case MSG_REGION_WARNING:
      return scriptBuilt ? release(m) : regionWarning(m);
    default:
      return classes_.deliverToObject(noid, number, m);
  }
}

int RegionNotices::failureNotice(Message* m) {
  Record rec;
  if (unpack(m, MSG_FAILURE_NOTICE, rec)) {
    const uint16_t status = rec.u16(0);
    std::string text = rec.text(4);
    // An empty text shows nothing. A nonzero status gives balloon type 3, a zero status gives type
    // 4.
    if (!text.empty()) showBalloon(0xFFFF, std::string(), text, status != 0 ? 3 : 4, true);
  }
  return release(m);
}

int RegionNotices::pageNotice(Message* m) {
  Record rec;
  if (!unpack(m, MSG_PAGE_NOTICE, rec)) return release(m);
  const uint16_t kind = rec.u16(0);
  const uint16_t ignoreTest = rec.u16(2);
  const std::string sender = rec.text(4);
  const std::string text = rec.text(8);
  // The ignore test runs before notePartner, so an ignored sender is not added to the partners and
  // is not remembered as last pager or last sender.
  if (ignoreTest != 0 && isIgnored(sender)) return release(m);
  notePartner(sender, false);
  if (kind == 0) {
    lastPager = sender;
    runScript("pageAlert");
  } else if (espSoundsEnabled && espSoundsEnabled() && playSound) {
    // The resource is the base plus the chosen number, e.g. number 3 gives 0x80030003. Without the
    // number seam the base itself plays.
    playSound(ESP_SOUND_BASE + uint32_t(espSoundNumber ? espSoundNumber() : 0), 0);
  }
  lastEspSender = sender;
  if (refreshEspNameBox) refreshEspNameBox();
  // When page dialogs are on, a text starting with '<' goes to the notice program, cut to
  // NOTICE_PROGRAM_TEXT_MAX bytes, and messageShown is not called.
  if (!text.empty() && text[0] == '<' && pageDialogsEnabled && pageDialogsEnabled()) {
    // The text goes to the notice program as one argument; it never becomes part of a command
    // line that a shell would read.
    std::string note = "From:" + sender + " " + text;
    if (note.size() > NOTICE_PROGRAM_TEXT_MAX) note.resize(NOTICE_PROGRAM_TEXT_MAX);
    if (startNoticeProgram) startNoticeProgram(note);
  } else {
    // showingPage is true only while the balloon seam runs, so code reached from it can tell a
    // page from an ESP.
    showingPage = kind == 0;
    showBalloon(0xFFFF, sender, text, 2, false);
    showingPage = false;
    if (messageShown) messageShown(sender, text, kind == 0);
  }
  release(m);
  runScript("espSound");
  runScript("eraseQuip");
  return 1;
}

int RegionNotices::speechNotice(Message* m) {
  Record rec;
  if (!unpack(m, MSG_SPEECH_NOTICE, rec)) return release(m);
  const uint16_t kind = rec.u16(0);
  const std::string sender = rec.text(4);
  const std::string text = rec.text(8);
  // Speech of kind 0 puts the sender at the front of the partners. System speech is shown against
  // NOID_CONNECTION with type 4 and leaves the partner state alone.
  if (kind == 0) {
    notePartner(sender, true);
    if (refreshEspNameBox) refreshEspNameBox();
    showBalloon(0xFFFF, sender, text, 2, false);
  } else {
    showBalloon(NOID_CONNECTION, sender, text, 4, false);
  }
  release(m);
  runScript("eraseQuip");
  return 1;
}

int RegionNotices::textAck(Message* m) {
  Record rec;
  if (unpack(m, MSG_TEXT_ACK_NOTICE, rec) && textInterfaceAck) textInterfaceAck(rec.text(0), rec.u32(4));
  return release(m);
}

int RegionNotices::textData(Message* m) {
  Record rec;
  if (unpack(m, MSG_TEXT_DATA_NOTICE, rec)) {
    const std::string sender = rec.text(4);
    if (textInterfaceReceive && sender != region_.avatarName()) {
      const uint32_t length = rec.u32(8);
      const uint32_t h = rec.u32(12);
      const uint8_t* bytes = messages_.heap().data(h);
      // The copy is clipped to the heap block's size, while the declared length is passed on
      // unchanged.
      const size_t n = bytes ? std::min<size_t>(length, messages_.heap().size(h)) : 0;
      textInterfaceReceive(rec.text(0), sender, length, std::vector<uint8_t>(bytes, bytes + n));
    }
  }
  return release(m);
}

int RegionNotices::regionWarning(Message* m) {
  log_.logMasked(LOG_REGION, "MESSAGE_regionWarning_notice\n");
  if (beep) beep();
  const uint8_t* data = rmMessageGetData(m);
  const size_t size = rmMessageGetDataSize(m);
  RegionWarning w;
  // The text is the raw data, not an unpacked record. strnlen stops at the first zero or at the
  // data's end, so no terminator is needed.
  if (data) w.text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  w.dx = warningOffset;
  w.dy = warningOffset + 50;
  w.title = "Merewyn System Message";
  // Each warning opens further down and right: offsets run 10, 20, ... 100, then 110 exceeds the
  // maximum and the next warning starts at 10 again. dy is always 50 more than dx.
  warningOffset += WARNING_OFFSET_STEP;
  if (warningOffset > WARNING_OFFSET_MAX) warningOffset = WARNING_OFFSET_START;
  if (showWarning) showWarning(w);
  return release(m);
}

}  // namespace mw
