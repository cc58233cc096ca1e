/*
 * Drives the login exchange: it reads the connect file through the shared connect request, sends
 * the login request, answers the server's keep-alive setting, login reply and login error notices,
 * and sends the avatar selection, teleport request and logout. Free functions build and parse the
 * fixed-size message bodies, and Login keeps the connect information, the last parsed reply and
 * whether a choice dialog is open. The login request and the avatar selection read the connect
 * information stored in info_. dialogAction can resolve a list choice only after handleLoginReply
 * has stored its reply.
 */
#include "session/login.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/log.h"
#include "core/world_ids.h"
#include "net/connect_request.h"
#include "net/transport.h"
#include "wire/message.h"
#include "wire/struct_text.h"

namespace mw {

namespace {

// The system description's processor byte: the architecture code, or for the Intel
// architecture the processor type divided by 10 (586 for the Pentium class and its descendants).
// Platform id 2 is the NT family, the one this client's desktop ancestors reported.
constexpr uint8_t SYSDESC_PLATFORM_ID = 2;
#if defined(__x86_64__) || defined(__i386__)
constexpr uint8_t SYSDESC_PROCESSOR = 586 / 10;
#elif defined(__aarch64__)
constexpr uint8_t SYSDESC_PROCESSOR = 12;  // the ARM64 architecture code
#else
constexpr uint8_t SYSDESC_PROCESSOR = 0xFF;  // unknown architecture
#endif

// Keeps the first n bytes, or all of a shorter string; it counts bytes, not characters.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

// The layout is 2 skipped bytes, the create flag, three 32-bit counts, 2 skipped bytes, eight
// 32-byte names and the ignore scope: 2 + 2 + 12 + 2 + 256 + 2 = 276 bytes, which is
// LOGIN_REPLY_MIN_SIZE. All integers are big-endian.
std::optional<LoginReply> parseLoginReply(const uint8_t* data, size_t size) {
  // Checking the size first means the fixed reads below fit in the data; r.ok() still rejects a
  // reader that reports a failure.
  if (!data || size < LOGIN_REPLY_MIN_SIZE) return std::nullopt;
  ByteReader r(data, size);
  LoginReply out;
  r.skip(2);
  out.mayCreate = r.u16be() != 0;
  out.avatarCount = r.u32be();
  out.slotCount = r.u32be();
  out.loggedInMask = r.u32be();
  r.skip(2);
  // The list has room for 8 names whatever the count claims.
  if (out.slotCount > 8) out.slotCount = 8;
  // All 8 slots are read whatever slotCount says, so the ignore scope after them is always read
  // from byte 274. Names beyond the count are read and dropped.
  for (uint32_t i = 0; i < 8; ++i) {
    std::string name = r.fixedString(32);
    if (i == 0) out.firstSlotText = name;
    if (i < out.slotCount) out.names.push_back(name);
  }
  out.ignoreScope = r.u16be();
  if (!r.ok()) return std::nullopt;
  return out;
}

// Lays out 256 + 16 + 4 + 2 + 2 + 2 + 6 = 288 bytes, matching LOGIN_REQUEST_SIZE, with big-endian
// integers.
std::vector<uint8_t> buildLoginRequest(const std::string& account, const std::string& pass, uint32_t storeLevel,
                                       uint16_t clientVersion) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.fixedString(account, 256);
  w.fixedString(pass, 16);
  w.u32be(storeLevel);
  w.u16be(0);
  w.u16be(CLIENT_ARCH);
  w.u16be(clientVersion);
  w.zeros(6);
  return out;
}

// Lays out 32 + 4 + 2 + 32 + 2 = 72 bytes, matching AVATAR_SELECTION_SIZE.
std::vector<uint8_t> buildAvatarSelection(const std::string& avatar, int32_t region, const DisplayCaps& display) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.fixedString(avatar, 32);
  // A region of -1 (no connect information) goes out as 0xFFFFFFFF through the unsigned cast.
  w.u32be(uint32_t(region));
  w.u16be(0);
  // Bytes 0 and 5 to 31 of the system description stay zero.
  uint8_t sys[32] = {};
  sys[1] = SYSDESC_PLATFORM_ID;
  sys[2] = SYSDESC_PROCESSOR;
  // The width is sent in tens of pixels, so 1920 gives 192; the uint8_t cast keeps only the low
  // byte of the quotient.
  sys[3] = uint8_t(display.screenWidth / 10);
  sys[4] = uint8_t(display.bitsPerPixel);
  w.bytes(sys, sizeof sys);
  w.u16be(0);
  return out;
}

void Login::send(uint16_t noid, uint16_t number, const std::vector<uint8_t>& data) {
  sendRawMessage(*d_.messages, noid, number, data);
}

// Marks the request as run before anything else, so connectRequestRan() is true even when
// connecting fails. The hooks let the shared connect-request code reach this object.
void Login::connectRequest(const std::string& connectPath) {
  connectRequestRan_ = true;
  ConnectRequestHooks hooks;
  hooks.connectInfoRead = [this](const ConnectInfo& info) { info_ = info; };
  hooks.sendTeleport = [this](int32_t region) { teleportRequest(region); };
  hooks.openUrl = [this](const std::string& url) {
    if (d_.openUrlInBrowser) d_.openUrlInBrowser(url);
  };
  // Reads the account and one-time pass from info_ as it stands when the hook runs. When no
  // connect information has been read, it sends empty strings.
  hooks.queueLoginRequest = [this] {
    send(NOID_CONNECTION, MSG_LOGIN_REQUEST,
         buildLoginRequest(info_ ? info_->accountName : "", info_ ? info_->oneTimePass : "",
                           d_.storeLevel ? d_.storeLevel() : 0, d_.clientVersion ? d_.clientVersion() : 325));
  };
  hooks.shutdownMessageLayer = d_.shutdownMessages;
  switch (mw::connectRequest(*d_.log, *d_.transport, *d_.netHost, connectPath, dialogOpen_, hooks)) {
    // Connected and NotConnected both go on to report the engine core ready.
    case ConnectRequestResult::Connected:
    case ConnectRequestResult::NotConnected:
      if (d_.engineCoreReady) d_.engineCoreReady();
      break;
    case ConnectRequestResult::ActionOnly:
      // A "Teleport" or "OpenURL" file carries no connection: its action is done, and so are we.
      if (d_.exitWithNotice) d_.exitWithNotice(nullptr, false);
      break;
    case ConnectRequestResult::Failed:
      break;  // the can't-contact notice has been given
  }
}

// Returns 1 for the three login notices and 0 for any other number. The message is released in
// every case, so no handler may keep m past its return.
int Login::connectionNotice(uint16_t, uint16_t number, Message* m) {
  int handled = 1;
  switch (number) {
    case MSG_KEEPALIVE_SETTING: handleKeepAliveSetting(m); break;
    case MSG_LOGIN_REPLY: handleLoginReply(m); break;
    case MSG_LOGIN_ERROR: handleLoginError(m); break;
    default: handled = 0; break;
  }
  rmMessageRelease(d_.messages, m);
  return handled;
}

// The first 32-bit value of the message is the interval in seconds. When that read fails, the
// current keep-alive setting is left unchanged.
void Login::handleKeepAliveSetting(const Message* m) {
  uint32_t seconds = 0;
  if (!rmMessageRead32(m, 0, &seconds)) return;
  if (seconds == 0) {
    // The server wants no keep-alives.
    d_.messages->stopKeepAlive();
    return;
  }
  // Seconds beyond what the timer's milliseconds can hold are clamped, never wrapped round to a
  // short interval that would flood the server.
  uint32_t ms = uint32_t(std::min<uint64_t>(uint64_t(seconds) * 1000u, KEEPALIVE_MAX_INTERVAL_MS));
  d_.messages->setKeepAliveInterval(ms);
  d_.messages->restartKeepAlive();
}

// A reply too short to parse ends the session with the avatar-missing notice and a disconnect.
// Otherwise the reply is stored for dialogAction. The numbered cases below are tried in order, and
// the first that applies sends a selection, opens a dialog or exits.
void Login::handleLoginReply(const Message* m) {
  auto reply = parseLoginReply(rmMessageGetData(m), rmMessageGetDataSize(m));
  if (!reply) {
    d_.log->reportError("login reply of %u bytes is too short\n", unsigned(rmMessageGetDataSize(m)));
    if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_AVATAR_MISSING, true);
    return;
  }
  reply_ = reply;
  ignoreScope_ = reply->ignoreScope;
  // A dialog left open from an earlier reply is closed before another can be shown.
  if (dialogOpen_) {
    d_.desktop->closeChoiceDialog();
    dialogOpen_ = false;
  }
  const LoginReply& rep = *reply_;
  // Bit i of the mask marks slot i as logged in. With a mask of 0x5, slots 0 and 2 are taken, and
  // slots of 32 or more count as free.
  auto loggedIn = [&](uint32_t slot) { return slot < 32 && (rep.loggedInMask >> slot) & 1u; };

  // 1. The avatar the connect file names, when it is free.
  if (info_ && !info_->avatarName.empty()) {
    for (uint32_t i = 0; i < rep.slotCount; ++i) {
      if (rep.names[i] == info_->avatarName && !loggedIn(i)) {
        chooseAvatar(rep.names[i]);
        return;
      }
    }
  }
  // Sets dialogOpen_ before showing the dialog, so a later reply closes it; every button goes to
  // dialogAction.
  auto dialog = [&](ChoiceDialog d) {
    dialogOpen_ = true;
    d_.desktop->showChoiceDialog(d, [this](const ChoiceOutcome& o) { dialogAction(o); });
  };
  // 2. No slots: ask for a typed name.
  if (rep.slotCount == 0) {
    ChoiceDialog d;
    d.title = "Corvane Login";
    d.prompt = "Please type your avatar name:";
    d.hasEdit = true;
    d.editText = rep.firstSlotText;
    d.buttons = {{"OK", LOGIN_ACTION_TYPED_OK, true}, {"Cancel", LOGIN_ACTION_CANCEL, true}};
    dialog(d);
    return;
  }
  // 3. No avatar yet.
  if (rep.avatarCount == 0) {
    if (!rep.mayCreate) {
      if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_MUST_CREATE, true);
    } else {
      // An empty name is the same selection the New button sends.
      chooseAvatar("");
    }
    return;
  }
  // 4. A single avatar that is the only choice.
  if (rep.avatarCount == 1 && (!rep.mayCreate || rep.slotCount == 1)) {
    for (uint32_t i = 0; i < rep.slotCount; ++i) {
      if (rep.names[i].empty()) continue;
      if (loggedIn(i)) {
        if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_LOGGED_IN, true);
      } else {
        chooseAvatar(rep.names[i]);
      }
      return;
    }
    if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_AVATAR_MISSING, true);
    return;
  }
  // 5. The list.
  ChoiceDialog d;
  d.title = "Corvane Login";
  d.prompt = "Select your avatar name:";
  d.hasList = true;
  // Empty slots are left out, so entry indices can differ from slot indices, and dialogAction
  // rebuilds the same filtered list to map the selection back. The first free entry is
  // preselected; when all entries are logged in, selected keeps the dialog's default.
  for (uint32_t i = 0; i < rep.slotCount; ++i) {
    if (rep.names[i].empty()) continue;
    d.entries.push_back(rep.names[i]);
    d.selectable.push_back(!loggedIn(i));
    if (d.selected < 0 && !loggedIn(i)) d.selected = int(d.entries.size()) - 1;
  }
  d.buttons = {{"OK", LOGIN_ACTION_LIST_OK, true}, {"Cancel", LOGIN_ACTION_CANCEL, true}};
  // New is enabled only while a slot is unused: 3 avatars in 4 slots enable it, and 4 in 4 disable
  // it.
  if (rep.mayCreate) d.buttons.push_back({"&New", LOGIN_ACTION_NEW, rep.avatarCount < rep.slotCount});
  dialog(d);
}

void Login::dialogAction(const ChoiceOutcome& o) {
  // The dialog is closed and marked closed before any action, whichever button was pressed.
  dialogOpen_ = false;
  d_.desktop->closeChoiceDialog();
  switch (o.action) {
    case LOGIN_ACTION_LIST_OK: {
      // Without a stored reply there is no list to resolve the selection against, so nothing is
      // sent.
      if (!reply_) return;
      // The selected entry counts only when it can be chosen.
      std::vector<std::pair<std::string, bool>> entries;
      // Rebuilds the dialog's list in slot order, pairing each name with whether it was free, so
      // o.selected indexes the same entries. A taken or out-of-range selection sends nothing, and
      // the dialog stays closed.
      for (uint32_t i = 0; i < reply_->slotCount; ++i)
        if (!reply_->names[i].empty()) entries.emplace_back(reply_->names[i], !((reply_->loggedInMask >> i) & 1u));
      if (o.selected >= 0 && size_t(o.selected) < entries.size() && entries[size_t(o.selected)].second)
        chooseAvatar(entries[size_t(o.selected)].first);
      break;
    }
    case LOGIN_ACTION_TYPED_OK: chooseAvatar(o.editText); break;
    case LOGIN_ACTION_CANCEL:
      if (d_.exitWithNotice) d_.exitWithNotice(NOTICE_LOGIN_CANCELLED, true);
      break;
    case LOGIN_ACTION_NEW: chooseAvatar(""); break;
    default: break;
  }
}

// Sends the selection with the connect file's login region, or -1 when there is no connect
// information. It then records the name cut to 31 bytes and that a selection has gone out.
void Login::chooseAvatar(const std::string& name) {
  int32_t region = info_ ? info_->loginRegion : -1;
  send(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(name, region, d_.desktop->displayCaps()));
  avatarName_ = cut(name, 31);
  selectionSent_ = true;
}

// The error text is the first field of the unpacked message when the layer has a description for
// message 15. Without a description, the data is read as text up to the first zero byte or the end
// of the data. If neither gives any text, a fixed notice is used, and the exit does not ask for a
// disconnect.
void Login::handleLoginError(const Message* m) {
  std::string text;
  uint32_t size = rmMessageGetDataSize(m);
  if (size > 0) {
    const Cutesi* desc = d_.messages->acquireDescription(MSG_LOGIN_ERROR);
    if (desc) {
      ReportTarget rt(d_.log);
      std::vector<uint8_t> block;
      if (unpack_message(rt, *d_.messages, m, block) == 0) {
        StructInstance inst = StructInstance::growable(desc, &d_.messages->heap(), block);
        FieldAddress first;  // the first field
        fieldText(rt, inst, first, text);
        structFree(rt, inst, false);
      }
      // The description is released whether or not unpacking succeeded.
      d_.messages->releaseDescription(desc);
    } else {
      const uint8_t* data = rmMessageGetData(m);
      size_t len = 0;
      while (len < size && data[len]) ++len;
      text.assign(reinterpret_cast<const char*>(data), len);
    }
  }
  if (text.empty()) text = NOTICE_UNKNOWN_LOGIN_ERROR;
  if (d_.clearInRegion) d_.clearInRegion();
  if (d_.exitWithNotice) d_.exitWithNotice(text.c_str(), false);
}

// The body is only the region as a 4-byte big-endian value, and it goes to the region noid, not
// the connection noid.
void Login::teleportRequest(int32_t region) {
  std::vector<uint8_t> data;
  ByteWriter w(data);
  w.u32be(uint32_t(region));
  send(NOID_REGION, MSG_TELEPORT_REQUEST, data);
}

// The logout body is a single zero byte.
void Login::sendLogout() { send(NOID_CONNECTION, MSG_LOGOUT, {0}); }

}  // namespace mw
