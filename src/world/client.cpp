/*
 * Builds the client program: it works out where files live, constructs the subsystems, connects
 * them through std::function hooks, and runs start-up, the main loop and shutdown. The constructor
 * resolves the paths and builds the transport and message layers. wireSubsystems then creates the
 * login, resource update, upgrade and chat history parts and calls each wire* method in turn;
 * those fill hooks on the dispatcher, region, notices, desktop and engine life cycle. Many
 * life-cycle hooks are chained, with each new lambda keeping the previous one as `next`, so the
 * wiring order fixes the order in which start and shutdown steps run. winMain reads the connect
 * file, then either hands a teleport to an instance already running or calls clientInit,
 * runMainLoop and clientShutdown.
 */
#include "world/client.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bytes.h"
#include "gfx/image.h"
#include "input/commands.h"
#include "platform/desktop.h"
#include "store/login_history.h"
#include "upgrade/upgrade_install.h"
#include "world/builtin_dialogs.h"
#include "world/dialog_pictures.h"
#include "world/list_window_glue.h"
#include "net/rpc.h"
#include "store/resource_channel.h"
#include "world/text_api_glue.h"
#include "world/media_commands.h"
#include "world/msg_commands.h"
#include "world/view_script_seams.h"

namespace mw {

namespace {

// access checks write and search permission for the process's real user and group, so a directory
// can exist and still fail here.
bool isWritableDir(const std::string& dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

// The result of mkdir is ignored: a directory that already exists, or one that cannot be made, is
// passed over silently and only shows up later when something is written there.
void makeDir(const std::string& dir) { mkdir(dir.c_str(), 0700); }

// A file that cannot be opened yields an empty string, so callers cannot tell a missing file from
// an empty one.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The program directory is chosen in this order: the MEREWYN_HOME variable, then the executable's
// own directory if it is writable, then per-user data and config directories. Only the last branch
// sets a separate configDir and writes the note.
ClientPaths resolveClientPaths(const std::string& exePath, std::string* note) {
  ClientPaths p;
  auto slash = exePath.find_last_of('/');
  // For example "/opt/app/client" gives "/opt/app", "/client" gives "/", and a bare "client" with
  // no slash gives ".".
  p.exeDir = slash == std::string::npos ? "." : (slash == 0 ? "/" : exePath.substr(0, slash));
  // The variable's directory is used as given and created one level deep only; its parents must
  // already exist.
  if (const char* home = std::getenv("MEREWYN_HOME"); home && *home) {
    p.programDir = home;
    makeDir(p.programDir);
  } else if (isWritableDir(p.exeDir)) {
    p.programDir = p.exeDir;
  } else {
    // An installed copy: keep every file we write in the user's data directory, and the settings
    // where the desktop keeps every program's settings.
    const char* h = std::getenv("HOME");
    // Without HOME the defaults are built under ".", which is relative to whatever the current
    // directory is at this point.
    const std::string userHome = h && *h ? h : ".";
    auto userDir = [&userHome](const char* variable, const char* fallback) {
      // An XDG variable wins over the default; only its final directory is created.
      if (const char* xdg = std::getenv(variable); xdg && *xdg) {
        makeDir(xdg);
        return std::string(xdg);
      }
      // Each level of the default, e.g. ~/.local and then ~/.local/share.
      std::string dir = userHome;
      // Each pass cuts at the next slash after the first character. For "/.local/share", cut is 7,
      // giving "/.local"; the rest "/share" has no further slash, so it is appended whole and the
      // loop ends, creating both levels.
      for (std::string_view rest = fallback; !rest.empty();) {
        size_t cut = rest.find('/', 1);
        dir += rest.substr(0, cut);
        makeDir(dir);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
      }
      return dir;
    };
    p.programDir = userDir("XDG_DATA_HOME", "/.local/share") + "/merewyn";
    makeDir(p.programDir);
    p.configDir = userDir("XDG_CONFIG_HOME", "/.config") + "/merewyn";
    makeDir(p.configDir);
    // The note is written only when the unwritable-executable branch is taken; callers log it when
    // it is not empty.
    if (note)
      *note = "program directory " + p.exeDir + " is not writable; using " + p.programDir + ", settings in " +
              p.configDir;
  }
  while (p.programDir.size() > 1 && p.programDir.back() == '/') p.programDir.pop_back();
  // In the first two branches settings live beside the program's data; the trailing-slash trimming
  // on both keeps a lone "/" intact.
  if (p.configDir.empty()) p.configDir = p.programDir;
  while (p.configDir.size() > 1 && p.configDir.back() == '/') p.configDir.pop_back();
  p.magPath = p.programDir + "/mag";
  p.resPath = p.programDir + "/mvres";
  p.romPath = p.programDir + "/rom";
  // The temporary path stays relative; winMain changes to the program directory, so it ends up
  // meaning that directory.
  p.tempPath = ".";
  return p;
}

// One leading and one trailing quote are stripped independently: "\"a b.ini\"" gives "a b.ini",
// and a single unmatched quote at either end is removed as well.
std::string connectPathFromCommandLine(const std::string& commandLine) {
  std::string s = commandLine;
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Turns a relative path into an absolute one using cwd. For example "./conn.ini" with "/home/u/"
// gives "/home/u/conn.ini"; an empty path, an absolute path or an empty cwd are returned
// unchanged.
std::string absoluteFrom(const std::string& path, const std::string& cwd) {
  if (path.empty() || path.front() == '/' || cwd.empty()) return path;
  std::string base = cwd;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string rest = path;
  while (rest.size() > 2 && rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  // With a root cwd this avoids a doubled slash: "a" under "/" gives "/a".
  return base == "/" ? "/" + rest : base + "/" + rest;
}

// Returns the name itself when it is free, otherwise the first free name with a two-digit suffix.
// Names of up to six characters get the suffix appended; longer ones are cut to six first. For
// example a nine-character name becomes its first six characters plus "00", then "01", and so on.
std::string uniqueClassName(const std::string& shortName, const std::function<bool(const std::string&)>& inUse) {
  if (!inUse(shortName)) return shortName;
  // The loop tries suffixes "00" to "98"; the four-byte buffer holds the two digits and the
  // terminating NUL.
  for (int i = 0; i < 99; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02d", i);
    std::string candidate = shortName.size() <= 6 ? shortName + digits : shortName.substr(0, 6) + digits;
    if (!inUse(candidate)) return candidate;
  }
  // When every candidate is taken the original name comes back, so the caller's listen on it may
  // still fail.
  return shortName;
}

// Reads up to 16 characters as hexadecimal, most significant first. For example "1F" gives 0x1F
// and "0000ABCD" gives 0xABCD; an empty string gives 0.
uint32_t parseLogMask(const std::string& text) {
  uint64_t v = 0;
  for (size_t i = 0; i < text.size() && i < 16; ++i) {
    char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    // A character that is not a hex digit still shifts the value, counting as a zero digit: "1x"
    // gives 0x10.
    v = v << 4 | d;
  }
  // Only the low 32 bits are kept, so of 16 digits only the last eight matter; writeWindowSettings
  // writes exactly eight.
  return uint32_t(v);
}

// Returns true only when the file had the expected header value at offset 16 and the rewritten
// file replaced it. A missing, short or already different file is left untouched and gives false.
bool convertIndexFile(const std::string& path) {
  std::string old = readFileBytes(path);
  // Fewer than 20 bytes cannot hold the 32-bit little-endian field at offset 16.
  if (old.size() < 20) return false;
  ByteReader r(old.data(), old.size());
  r.seek(16);
  // Any other value leaves the file alone, so calling this on every start-up converts a file at
  // most once.
  if (r.u32le() != 56024) return false;
  constexpr size_t kNew = 280024, kOld = 56024;
  std::string out(kNew, '\0');
  // The output starts as 280024 zero bytes, overlaid with the start of the old file.
  std::copy_n(old.begin(), std::min(old.size(), kNew), out.begin());
  // Whatever the old file held past offset 56024 is appended after the first 280024 bytes.
  if (old.size() > kOld) out.append(old, kOld, std::string::npos);
  // The low three bytes of the header field at offset 16 are overwritten; byte 19 keeps the value
  // copied from the old file.
  out[16] = char(0xD8);
  out[17] = char(0x45);
  out[18] = char(0x04);
  // Write beside the file and rename, so that a crash leaves either the old or the new file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(out.data(), std::streamsize(out.size()));
    // A failed write returns false with the temporary file left behind and the original unchanged.
    if (!o) return false;
  }
  // rename replaces the target in one step on the same file system.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Members are initialised in their declaration order, not in the order listed here. settings_ and
// transport_ read paths_, and messages_ reads engine_, so those members must be declared before
// the ones that use them.
Client::Client(Desktop& desktop, std::string exePath)
    : desktop_(desktop),
      exePath_(std::move(exePath)),
      paths_(resolveClientPaths(exePath_, &pathNote_)),
      settings_(paths_.configDir + "/vmcl.ini"),
      engine_(std::make_unique<Engine>(log_, desktop_)),
      files_(&log_),
      rm_(files_, &log_, &heap_),
      messages_(log_, heap_, &engine_->timers()),
      dispatcher_(log_, messages_),
      netHost_(desktop_, [this](const char* text, bool disconnect) { exitWithNotice(text, disconnect); }),
      transport_(log_, netHost_, paths_.configDir + "/pavo.ini"),
      frameAdapter_(transport_),
      framing_(log_, messages_, frameAdapter_) {
  // A fatal engine error goes the same way as a network failure: a notice, and the frame window is
  // closed without asking the transport to disconnect.
  engine_->onFatal = [this](const std::string& text) { exitWithNotice(text.c_str(), false); };
  wireSubsystems();
}

// Creates the parts that need only the core layers and sets their hooks, then calls the remaining
// wire* methods. Several of those methods dereference what earlier ones created while they are
// still wiring: region_ and notices_ from wireWorldObjects, social_ from wireSocial in
// wireScripts, and dialogs_ in wireScripts and wireSocial. Reordering the calls needs care.
void Client::wireSubsystems() {
  Login::Deps d;
  d.log = &log_;
  d.desktop = &desktop_;
  d.messages = &messages_;
  d.transport = &transport_;
  d.netHost = &netHost_;
  d.exitWithNotice = [this](const char* text, bool disconnect) { exitWithNotice(text, disconnect); };
  d.openUrlInBrowser = [this](const std::string& url) { openUrlInBrowser(url); };
  // Returns 0 until wireStore sets storeLevel; after that it reports the level found by the store
  // check.
  d.storeLevel = [this] { return storeLevel ? storeLevel() : 0u; };
  d.clientVersion = [this] { return uint16_t(clientVersion_); };
  d.clearInRegion = [this] { engine_->setInRegion(false); };
  // The socket is watched once per descriptor: if a reconnect gives the same fd, no second watch
  // is added.
  d.engineCoreReady = [this] {
    engine_->setEngineState(ENGINE_CORE_READY);
    int fd = transport_.socketFd();
    if (fd >= 0 && fd != watchedSocket_) {
      watchedSocket_ = fd;
      desktop_.watchFd(fd, [this] { onSocketReadable(); });
    }
  };
  // Login's own shutdown leaves the dispatcher running; the life-cycle version further down also
  // stops it.
  d.shutdownMessages = [this] {
    transport_.tlDisconnect();
    messages_.shutdown();
    transport_.tlShutdown();
  };
  login_ = std::make_unique<Login>(d);

  ResourceUpdate::Deps u;
  u.log = &log_;
  u.desktop = &desktop_;
  u.timers = &engine_->timers();
  u.messages = &messages_;
  u.storeChunk = [this](uint32_t id, uint32_t ver, const uint8_t* data, uint32_t dataSize, uint32_t fullSize) {
    // Chunks are dropped with 0 until wireStore sets storeChunk.
    return storeChunk ? storeChunk(id, ver, data, dataSize, fullSize) : 0;
  };
  u.beginBatch = [this] { return files_.rm_begin_batch(); };
  u.endBatch = [this] { return files_.rm_end_batch(); };
  u.exitWithNotice = [this](const char* text, bool disconnect) { exitWithNotice(text, disconnect); };
  u.startWorld = [this] {
    // The frame delay comes from the pavoFrameTimeDelay setting, 175 when unset; the world start
    // is recorded before onWorldStarted runs.
    engine_->engineStartWorld(uint32_t(readPreference(settings_, "pavoFrameTimeDelay", 175)));
    recordWorldStart();
    if (onWorldStarted) onWorldStarted();
  };
  update_ = std::make_unique<ResourceUpdate>(u);

  // The upgrade's files go into the program's own folder, where the upgrader replaces the client.
  ProgramUpgrade::Deps g;
  g.log = &log_;
  g.desktop = &desktop_;
  g.timers = &engine_->timers();
  g.messages = &messages_;
  // Upgrade files go to the executable's directory even when programDir points elsewhere, such as
  // for an installed copy.
  g.programDir = paths_.exeDir;
  g.builtInKeys = builtInUpgradeKeys();
  g.exitWithNotice = [this](const char* text, bool disconnect) { exitWithNotice(text, disconnect); };
  upgrade_ = std::make_unique<ProgramUpgrade>(g);

  ChatHistoryRecorder::Deps h;
  h.log = &log_;
  h.timers = &engine_->timers();
  h.worldName = [this] { return worldName_; };
  h.regionName = [this] {
    // The region's name is the name of its object with noid 0; when there is no region, or no such
    // object, it is empty.
    const RegionObject* o = region_ ? region_->findObject(0) : nullptr;
    return o ? o->name() : std::string();
  };
  h.nowMs = [] {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, not the desktop tick count.
    return int64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  h.reportProblem = [this](const std::string& problem) {
    SystemMessage note;
    note.title = "Chat History";
    note.text = "The chat history could not be kept and is turned off for this session:\n\n" + problem;
    desktop_.showSystemMessage(note);
  };
  history_ = std::make_unique<ChatHistoryRecorder>(h);

  // Every incoming message is queued on the dispatcher rather than handled while the message layer
  // is delivering it.
  messages_.setDeliver([this](Message* m) { dispatcher_.queueIncoming(m); });
  messages_.setConnected([this] { return transport_.isConnected(); });
  netHost_.onConnectionReleased = [this] { login_->releaseConnectInfo(); };
  // Once the socket fails its watch is dropped, and -1 lets engineCoreReady add a watch again
  // after a reconnect.
  netHost_.onSocketFailed = [this] {
    if (watchedSocket_ >= 0) desktop_.unwatchFd(watchedSocket_);
    watchedSocket_ = -1;
  };

  dispatcher_.pump = [this] { desktop_.pumpMessages(false); };
  local_ = std::make_unique<LocalMessages>(messages_);
  dispatcher_.localMessage = [this](uint16_t noid, uint16_t number, Message* m) {
    return local_->handle(noid, number, m);
  };
  dispatcher_.clock = [this] { return desktop_.tickCount(); };
  // Connection-level notices are routed by message number to login, resource update or upgrade.
  // Any other number goes to otherConnectionNotice when that is set, and is otherwise released
  // here with 0.
  dispatcher_.connectionNotice = [this](uint16_t noid, uint16_t number, Message* m) {
    switch (number) {
      case MSG_KEEPALIVE_SETTING:
      case MSG_LOGIN_REPLY:
      case MSG_LOGIN_ERROR:
        return login_->connectionNotice(noid, number, m);
      case MSG_RESUPDATE_START:
      case MSG_RESUPDATE_NOTICE:
      case MSG_RESUPDATE_END:
        return update_->connectionNotice(noid, number, m);
      case MSG_UPGRADE_START:
      case MSG_UPGRADE_CHUNK:
      case MSG_UPGRADE_END:
        return upgrade_->connectionNotice(noid, number, m);
      default:
        if (otherConnectionNotice) return otherConnectionNotice(noid, number, m);
        rmMessageRelease(&messages_, m);
        return 0;
    }
  };

  Engine::LifeCycle& life = engine_->lifeCycle();
  // The message queues are created before the dispatcher's, as the dispatcher is fed from the
  // message layer.
  life.createQueues = [this] {
    messages_.init();
    dispatcher_.init();
  };
  life.transportConnected = [this] { return transport_.isConnected(); };
  life.sendLogout = [this] { sendLogoutAndFlush(); };
  // Shutdown order: stop watching the socket, disconnect, stop the dispatcher, then the message
  // queues, and only then the transport.
  life.shutdownMessages = [this] {
    if (watchedSocket_ >= 0) desktop_.unwatchFd(watchedSocket_);
    watchedSocket_ = -1;
    transport_.tlDisconnect();
    dispatcher_.shutdown();
    messages_.shutdown();
    transport_.tlShutdown();
  };

  Engine::Steps& steps = engine_->steps();
  steps.output = [this] { framing_.outputStep(); };
  steps.dispatch = [this] { dispatcher_.pumpIncoming(); };
  // Both probes report work that is still waiting: queued dispatcher work, and output queued while
  // connected.
  engine_->addPendingProbe([this] { return dispatcher_.hasWork(); });
  engine_->addPendingProbe([this] { return transport_.isConnected() && framing_.outputPending(); });

  // A disconnect seen by the framing layer shows the network-error notice but does not ask the
  // transport to disconnect again.
  frameAdapter_.onDisconnect = [this] { exitWithNotice(TL_NETWORK_ERROR_NOTICE, false); };

  // The connect request reads connectPath_, which winMain fills before the window exists.
  onConnectRequest = [this] { login_->connectRequest(connectPath_); };
  onTeleportHandOff = [this](uint32_t region) { login_->teleportRequest(int32_t(region)); };
  onDisconnect = [this] { transport_.tlDisconnect(); };
  // wireWorldObjects must come first: it creates classes_, region_ and notices_, which the later
  // wire* methods dereference at once.
  wireWorldObjects();
  wireView();
  wireStore();
  wireDialogs();
  wireSocial();
  wireScripts();
  wirePointer();
  wireChat();
}

// Copies a desktop balloon field by field; the type is narrowed to 16 bits.
ChatBalloon chatBalloonOf(const Balloon& b) {
  ChatBalloon c;
  c.noid = b.noid;
  c.name = b.name;
  c.text = b.text;
  c.type = uint16_t(b.type);
  c.system = b.system;
  c.foreground = b.foreground;
  c.background = b.background;
  c.anchorX = b.anchorX;
  c.anchorY = b.anchorY;
  c.anchored = b.anchored;
  return c;
}

// The reverse of chatBalloonOf, used once the chat part has set colours and decoded the text.
Balloon desktopBalloonOf(const ChatBalloon& c) {
  Balloon b;
  b.noid = c.noid;
  b.name = c.name;
  b.text = c.text;
  b.type = c.type;
  b.system = c.system;
  b.foreground = c.foreground;
  b.background = c.background;
  b.anchorX = c.anchorX;
  b.anchorY = c.anchorY;
  b.anchored = c.anchored;
  return b;
}

// Decides whether the toolbar should reread the world after a message. Connection and local
// messages never count; 2400 and 2404 always do, since they switch the movement buttons; other
// numbers count only with the avatar known and when refreshesToolbar accepts the number.
bool toolbarFollows(uint16_t noid, uint16_t number, bool avatarKnown) {
  if (noid == NOID_CONNECTION || noid == NOID_LOCAL) return false;
  if (number == MSG_MOVEMENT_OFF || number == MSG_MOVEMENT_ON) return true;
  return avatarKnown && refreshesToolbar(number);
}

namespace {

// A message record holding chat's wire-form data.
Message* chatMessageRecord(const ChatMessage& c) {
  // The record is sized for the chat data and gets its noid and number before the data goes in.
  Message* m = rmMessageNew(uint32_t(c.data.size()));
  if (!m) return nullptr;
  rmMessageSetNoid(m, c.noid);
  rmMessageSetNumber(m, c.number);
  // Empty data skips the append. When the append fails the record is freed and null returned, so
  // callers never see a half-filled message.
  if (!c.data.empty() && !rmMessageAppend(m, c.data.data(), uint32_t(c.data.size()))) {
    rmMessageFree(nullptr, m);
    return nullptr;
  }
  return m;
}

}  // namespace

// Builds the chat part's world seams, the notices' ESP and sound hooks, and the desktop's chat
// input, and then wires the text interface, which needs chat_ to exist.
void Client::wireChat() {
  ChatWorld w;
  w.blockState = [this] { return dispatcher_.blockState(); };
  // A negative playerActor means no avatar yet, reported as CHAT_NO_NOID.
  w.avatarNoid = [this] { return region_->playerActor >= 0 ? uint16_t(region_->playerActor) : CHAT_NO_NOID; };
  w.avatarName = [this] { return region_->avatarName(); };
  w.postLocal = [this](const ChatMessage& c) {
    Message* m = chatMessageRecord(c);
    if (!m) return 0;
    dispatcher_.postLocalMessage(m);
    return 1;
  };
  w.sendToServer = [this](const ChatMessage& c) {
    Message* m = chatMessageRecord(c);
    if (!m) return 0;
    // Without an outgoing queue the message is still ours; a refused one has been freed.
    const int r = sendMessage(messages_, m);
    if (r == 0) rmMessageFree(&messages_, m);
    return r == 1 ? 1 : 0;
  };
  // Gives no result when the script host is missing or the script fails, so a failure cannot be
  // told from no host.
  w.evalScript = [this](const std::string& script) -> std::optional<std::string> {
    ScriptHost* host = scripts_ ? scripts_->host() : nullptr;
    if (!host) return std::nullopt;
    std::string result;
    if (host->runScript(script, false, &result) != 0) return std::nullopt;
    return result;
  };
  w.permissionLevel = [this] { return int(region_->playerPermLevel); };
  // The function keys' messages are the ones scripts left with `funkey` (slots 2 to 11).
  auto funkeyMessage = [this](int index) -> const Message* {
    MessageCommandContext* ctx = scripts_ ? scripts_->messageContext() : nullptr;
    return ctx ? ctx->funkeyMessage(index + CHAT_FUNKEY_SLOT_FIRST) : nullptr;
  };
  w.funkeyTarget = [funkeyMessage](int index) -> std::optional<uint16_t> {
    const Message* m = funkeyMessage(index);
    if (!m) return std::nullopt;
    return uint16_t(rmMessageGetNoid(m));
  };
  w.postFunkey = [this, funkeyMessage](int index, uint16_t noid) {
    // The stored function-key message is copied before its noid is changed, so the saved message
    // stays as it was for the next press.
    Message* copy = rmMessageCopy(messages_, funkeyMessage(index));
    if (!copy) return 0;
    rmMessageSetNoid(copy, noid);
    dispatcher_.postLocalMessage(copy);
    return 1;
  };
  w.markMood = [this](int mood) { desktop_.markMood(mood); };
  // Colours inside the world colour map are translated through it; any other value is passed on,
  // truncated to 8 bits.
  w.worldColour = [this](int colour) {
    const ColorMap& map = display_->worldMap();
    return colour >= 0 && colour < map.count ? map.map[size_t(colour)] : uint8_t(colour);
  };
  // The balloon is written to the chat history before onBalloon and the desktop see it.
  w.addBalloon = [this](const ChatBalloon& coloured) {
    Balloon b = desktopBalloonOf(coloured);
    history_->balloon(b, notices_->showingPage);
    if (onBalloon) onBalloon(b);
    desktop_.showBalloon(b);
  };
  w.espSent = [this](std::string_view target, std::string_view text) { history_->espSent(target, text); };
  chat_ = std::make_unique<Chat>(std::move(w));

  // The recent ESP partners live in the chat part; the notices add the senders, and the recipient
  // box is filled again from ChatInput::recipients.
  notices_->addEspName = [this](const std::string& name, bool toFront) { chat_->esp_names_add(name, toFront); };
  // The desktop refills its recipient box by asking ChatInput::recipients, which reads the chat
  // part's list.
  notices_->refreshEspNameBox = [this] { desktop_.refreshRecipients(); };
  // Desktop notifications of ESP and pages, unless the user turned them off.
  notices_->messageShown = [this](const std::string& sender, const std::string& text, bool page) {
    // Notifications are on unless the preference is set to 0.
    if (readPreference(settings_, PREF_DESKTOP_NOTIFICATIONS, 1) != 0) desktop_.messageArrived(sender, text, page);
  };
  // The ESP sound: only with sound on and ESP sounds wanted.
  notices_->espSoundsEnabled = [this] {
    // Both the global sound setting and the ESP sound setting must be non-zero.
    return readPreference(settings_, PREF_SOUND_ENABLED, PREF_DEFAULT_SOUND_ENABLED) != 0 &&
           readPreference(settings_, PREF_ESP_SOUND_ENABLED, PREF_DEFAULT_ESP_SOUND_ENABLED) != 0;
  };
  notices_->espSoundNumber = [this] { return readPreference(settings_, PREF_ESP_SOUND_NO, PREF_DEFAULT_ESP_SOUND_NO); };
  notices_->playSound = [this](uint32_t id, int volume) {
    std::string bytes;
    // Nothing plays when scripts are not running or the sound resource cannot be read.
    if (scripts_ && scripts_->readResource(id, &bytes)) playSoundResource(desktop_.sound(), id, bytes, volume, false);
  };
  // The region's own hook is kept as next and runs after the client updates chat and the desktop.
  // The arguments come in helper, guide, wizard order and are passed on reversed to match
  // afUpdateGuideHelperText.
  region_->setGuideHelperText = [this, next = std::move(region_->setGuideHelperText)](
                                    const std::string& helper, const std::string& guide, const std::string& wizard) {
    afUpdateGuideHelperText(wizard, guide, helper);
    if (next) next(helper, guide, wizard);
  };

  ChatInput in;
  in.worldStarted = [this] { return engine_->engineState() >= ENGINE_WORLD_STARTED; };
  in.blockState = [this] { return dispatcher_.blockState(); };
  in.avatarNoid = [this] { return region_->playerActor >= 0 ? uint16_t(region_->playerActor) : CHAT_NO_NOID; };
  // The desktop's recipient entries are converted to the chat part's item type, keeping their
  // order.
  in.sendLine = [this](int mode, const std::string& line, const std::string& recipient,
                       const std::vector<ChatRecipient>& box) {
    std::vector<RecipientItem> items;
    items.reserve(box.size());
    for (const ChatRecipient& r : box) items.push_back({r.text, r.data});
    return chat_->chat_send(mode, line, recipient, items);
  };
  in.recipients = [this] {
    std::vector<ChatRecipient> out;
    for (const RecipientItem& r : chat_->esp_names_refresh()) out.push_back({r.text, r.data});
    return out;
  };
  in.playFunkey = [this](int index) { return chat_->send_funkey(index); };
  in.sendRequest = [this](uint16_t noid, uint16_t number,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
    // Built as the scripts' messages are, from the message's description; sent as ESP is.
    MessageCommandContext* ctx = scripts_ ? scripts_->messageContext() : nullptr;
    // False when scripts are not running; otherwise the message is built from its description out
    // of the field pairs.
    return ctx && sendMessageFromPairs(*ctx, noid, number, fields);
  };
  in.postRequest = [this](uint16_t noid, uint16_t number,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
    // Only a result of exactly 1 counts as posted.
    return social_->postLocal(SocialRequest{noid, number, fields}) == 1;
  };
  in.page = [this](int which) { chat_->page_helper(which); };
  in.openDialog = [this](ClientDialog which) { openClientDialog(which); };
  in.userActivity = [this] { social_->idle().activity(); };
  in.socialState = [this] {
    // The ignore scope is refreshed from login before the menu flags are read, so the menu
    // reflects the current scope.
    social_->setIgnoreScope(login_->ignoreScope());
    const SocialMenuFlags f = social_->menuFlags();
    return SocialMenuState{f.preferencesOpen, f.espPreferencesOpen, f.ignoreOffered, f.ignoreDialogOpen,
                           f.anyoneIgnored};
  };
  // The input side shares the same evaluator as the chat world, so both see the same scripts.
  in.evalScript = chat_->world().evalScript;
  desktop_.setChatInput(std::move(in));
  // Must run after chat_ exists, because the text interface's sendTyped calls into chat.
  wireTextApi();
}

// Starts the named-image channel once per client. It needs connect info with a host name and an
// RPC port from 1 to 65535; otherwise it does nothing and may be called again later.
void Client::startResourceChannel() {
  if (channel_ || !login_->connectInfo()) return;
  const ConnectInfo& info = *login_->connectInfo();
  if (info.serverHost.empty() || info.rpcPort <= 0 || info.rpcPort > 0xFFFF) return;
  RpcFdWatch watch;
  watch.watch = [this](int fd, std::function<void()> onReadable) { desktop_.watchFd(fd, std::move(onReadable)); };
  watch.unwatch = [this](int fd) { desktop_.unwatchFd(fd); };
  rpc_ = std::make_unique<RpcRequest>(log_, std::move(watch));
  rpcSeam_ = std::make_unique<ChannelRpcOver<RpcRequest>>(*rpc_);
  channel_ = std::make_unique<ResourceChannel>(
      log_, *namedImages_, *rpcSeam_,
      ChannelConnectInfo{info.serverHost, uint16_t(info.loginPort), uint16_t(info.rpcPort)});
  channel_->setOnAvailable([this](const std::string& name, const std::string&) { namedImageArrived(name); });
  channel_->setOnCounterChanged(
      [this](size_t imagesLeft, uint32_t currentSize) { desktop_.setDownloadCounter(imagesLeft, currentSize); });
  // What the region asked for before the channel existed is fetched now.
  for (const NamedRequestSink::Request& r : namedImages_->recorder().requests) channel_->rm_request_named(r);
  // Requests recorded before the channel existed are replayed first; only then does the table send
  // new requests straight to the channel.
  namedImages_->setRequestSink(channel_.get());
}

// Sets the display up again for each region object showing that image, and reruns its class's
// initObject method when the class has one.
void Client::namedImageArrived(const std::string& name) {
  // Scripts run from here on and may remove objects: each is looked up again.
  std::vector<uint64_t> showing;
  // Objects are collected by serial number first, since the scripts run below may add or remove
  // objects while the list is being walked.
  for (const ObjectPtr& o : region_->objects().items())
    if (o && RegionView::imageNameOf(*o) == name) showing.push_back(o->serial);
  for (uint64_t serial : showing) {
    RegionObject* o = region_->objects().findSerial(serial);
    if (!o) continue;
    regionView_->displaySetUp(*o);
    // The script runs only when the object's class has an initObject method and a script host
    // exists; the result is discarded.
    if (classes_->findMethod(o->classNumber(), MSG_INIT_OBJECT) && scripts_ && scripts_->host()) {
      const std::string text = "initObject " + std::to_string(o->noid());
      scripts_->host()->runScript(text, false, nullptr);
    }
  }
}

void Client::wireTextApi() {
  TextApiGlue::Deps t;
  // The text interface counts as connected only once the world has started, not merely when the
  // socket is up.
  t.connected = [this] { return transport_.isConnected() && engine_->engineState() >= ENGINE_WORLD_STARTED; };
  t.inputBlocked = [this] { return dispatcher_.blockState() != 0; };
  t.isGhost = [this] { return region_->playerActor == SOCIAL_GHOST_NOID; };
  t.sendTyped = [this](int mode, const std::string& espTarget, const std::string& text) {
    // The recipient list is refreshed before each send, so ESP to a typed target uses the current
    // partner list.
    std::vector<RecipientItem> items = chat_->esp_names_refresh();
    chat_->chat_send(mode, text, espTarget, items);
  };
  t.sendRaw = [this](uint16_t noid, uint16_t number, const std::vector<uint8_t>& data) {
    sendRawMessage(messages_, noid, number, data);
  };
  t.allText = [this] { return desktop_.balloonText(); };
  textApi_ = std::make_unique<TextApiGlue>(std::move(t), desktop_.textApiPeers());
  // Text-interface acknowledgements and data that arrive as region notices are passed to the API
  // object.
  notices_->textInterfaceAck = [this](const std::string& program, uint32_t code) {
    textApi_->api().onAckNotice(program, code);
  };
  notices_->textInterfaceReceive = [this](const std::string& program, const std::string& sender, uint32_t length,
                                          const std::vector<uint8_t>& data) {
    textApi_->api().onDataNotice(program, sender, length, data);
  };
  // The destructor and clientShutdown both set this back to null, so the desktop never calls a
  // gone API.
  desktop_.serveTextApi(&textApi_->api());
}

// Builds the social part's seams, its idle warning, the list windows and the dialog event path.
// This must run before wireScripts, which takes social_->turfs().
void Client::wireSocial() {
  SocialSeams s;
  s.avatarNoid = [this] { return region_->playerActor >= 0 ? uint16_t(region_->playerActor) : SOCIAL_NO_NOID; };
  s.postLocal = [this](const SocialRequest& request) {
    MessageCommandContext* ctx = scripts_ ? scripts_->messageContext() : nullptr;
    if (!ctx) return 0;
    std::vector<std::string> words;
    // Each field pair becomes two words, name then value, the form buildMessageFromWords reads.
    for (const auto& [name, value] : request.fields) {
      words.push_back(name);
      words.push_back(value);
    }
    Message* m = buildMessageFromWords(*ctx, nullptr, request.number, words);
    if (!m) return 0;
    rmMessageSetNoid(m, request.noid);
    dispatcher_.postLocalMessage(m);
    return 1;
  };
  s.stopAllSounds = [this] { desktop_.sound().stopAll(); };
  // Frame skipping can be offered only when EnableFrameSkip is non-zero; the skip state is kept in
  // a separate FrameSkip preference.
  s.frameSkipAvailable = [this] { return readPreference(settings_, "EnableFrameSkip", 0) != 0; };
  s.frameSkipOn = [this] { return renderer_->options.frameSkip; };
  s.setFrameSkip = [this](bool skip) {
    renderer_->options.frameSkip = skip;
    writePreference(settings_, "FrameSkip", skip ? 1 : 0);
  };
  // The warning window shows the layout's texts; the count is kept so each second can update it.
  auto warning = std::make_shared<IdleWarningView>();
  // One shared view is used by all three idle hooks, so the second-by-second updates change the
  // texts that openWarning set.
  s.idle.openWarning = [this, warning](const WindowLayout& layout) {
    *warning = IdleWarningView{};
    warning->title = layout.caption;
    if (const WindowControl* text = layout.control(IDLE_WARNING_TEXT_ID)) warning->message = text->text;
    // The unnamed texts in their order: the note, then the words before and after the count.
    std::vector<std::string> others;
    for (const WindowControl& c : layout.controls)
      if (c.id == -1 && c.kind != WindowControlKind::Icon) others.push_back(c.text);
    // Controls with no id, except icons, are taken in layout order: the first is the note, the
    // second the text before the count, the third the text after it. Missing ones stay empty.
    if (others.size() > 0) warning->note = others[0];
    if (others.size() > 1) warning->before = others[1];
    if (others.size() > 2) warning->after = others[2];
    // The count control's text overrides the default; text that is not a number gives 0 through
    // atoi.
    warning->seconds = int(IDLE_WARNING_SECONDS);
    if (const WindowControl* count = layout.control(IDLE_WARNING_SECONDS_ID))
      warning->seconds = std::atoi(count->text.c_str());
    desktop_.showIdleWarning(*warning);
  };
  s.idle.showSeconds = [this, warning](uint32_t seconds) {
    warning->seconds = int(seconds);
    desktop_.showIdleWarning(*warning);
  };
  s.idle.closeWarning = [this] { desktop_.closeIdleWarning(); };
  s.idle.exitWithNotice = [this](const std::string& text, bool disconnect) { exitWithNotice(text.c_str(), disconnect); };
  s.lastEspSender = [this] { return notices_->lastEspSender; };
  s.espFriendsChanged = [this](const std::vector<std::string>& friends, bool refreshNameBox) {
    if (!chat_) return;
    chat_->setFriends(friends);
    if (refreshNameBox) desktop_.refreshRecipients();
  };
  s.openEsp = [this](const std::string& name) { desktop_.openEsp(name); };
  s.friendsWindowChanged = [this] {
    if (listWindows_) listWindows_->refresh(ListWindowKind::Friends);
  };
  s.turfsWindowChanged = [this] {
    if (listWindows_) listWindows_->refresh(ListWindowKind::Turfs);
  };
  s.firstObjectOfClass = [this](int classNumber) -> std::optional<uint16_t> {
    for (const ObjectPtr& o : region_->objects().items())
      if (o && o->classNumber() == classNumber) return o->noid();
    return std::nullopt;
  };
  s.messageBox = [this](const std::string& title, const std::string& text) {
    MessageBoxRequest box;
    box.title = title;
    box.text = text;
    box.icon = BoxIcon::Warning;
    desktop_.messageBox(box);
  };
  s.ignoredNames = [this] {
    // The set elements of the scripts' array "Ignored".
    std::vector<std::string> names;
    ScriptHost* host = scripts_ ? scripts_->host() : nullptr;
    if (!host) return names;
    Tcl_Interp* interp = host->masterInterp();
    Tcl_Obj* list = nullptr;
    // Whatever command is running keeps its result.
    Tcl_Obj* saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    // An empty list, not an error, comes back when the array does not exist.
    if (Tcl_Eval(interp, "if {[array exists ::Ignored]} {array names ::Ignored}") == TCL_OK) {
      list = Tcl_GetObjResult(interp);
      // The list gets its own reference because putting the saved result back would otherwise
      // release it.
      Tcl_IncrRefCount(list);
    }
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    if (!list) return names;
    int count = 0;
    Tcl_Obj** items = nullptr;
    // With a null interpreter a malformed list leaves no error message and simply gives no names.
    if (Tcl_ListObjGetElements(nullptr, list, &count, &items) == TCL_OK)
      for (int i = 0; i < count; ++i) names.emplace_back(Tcl_GetString(items[i]));
    Tcl_DecrRefCount(list);
    return names;
  };
  social_ = std::make_unique<Social>(settings_, std::move(s));
  listWindows_ = std::make_unique<ListWindowGlue>(desktop_, *social_);
  region_->addStranger = [this](const std::string& name) { social_->friends().addStranger(name); };

  // The built-in dialogs' buttons come back as local message 0xF002 (or at once, from the
  // builder's event action).
  local_->dialogEvent = [this](uint16_t code) {
    // Dialog events are dropped when no built-in dialog is open.
    if (dialogs_->isOpen()) social_->dialogEvent(code, builderAccess(*dialogs_));
  };
}

// Opens a built-in dialog for a chat-input request. The friends and turfs list windows open at
// once, even while a dialog is showing.
void Client::openClientDialog(ClientDialog which) {
  SocialDialog dialog = SocialDialog::None;
  switch (which) {
    case ClientDialog::Preferences: dialog = SocialDialog::Preferences; break;
    case ClientDialog::EspPreferences: dialog = SocialDialog::EspPreferences; break;
    case ClientDialog::Ignore: dialog = SocialDialog::IgnoreAvatar; break;
    case ClientDialog::StopIgnoring: dialog = SocialDialog::StopIgnoring; break;
    case ClientDialog::Friends:
      listWindows_->open(ListWindowKind::Friends);
      return;
    case ClientDialog::Turfs:
      listWindows_->open(ListWindowKind::Turfs);
      return;
  }
  // Only one dialog exists at a time: a script's (or another built-in one) keeps it.
  if (dialogs_->isOpen()) return;
  // The ignore dialogs list names by scope, so the scope is refreshed from login just before they
  // are built.
  if (dialog == SocialDialog::IgnoreAvatar || dialog == SocialDialog::StopIgnoring)
    social_->setIgnoreScope(login_->ignoreScope());
  // The social part records the dialog as open only when the builder really showed it; the
  // callback tells it about the close.
  if (showBuiltInDialog(*dialogs_, social_->dialogFor(dialog), [this] { social_->dialogClosed(); }))
    social_->dialogOpened(dialog);
}

// Builds the pointer glue over the view and region, then joins it to the dispatcher's drag and
// block-state hooks and to region changes.
void Client::wirePointer() {
  PointerGlue::Deps d;
  d.log = &log_;
  d.desktop = &desktop_;
  d.region = region_.get();
  d.view = regionView_.get();
  d.scriptHost = [this] { return scripts_->host(); };
  d.classes = classes_.get();
  d.local = local_.get();
  d.postLocal = [this](Message* m) { dispatcher_.postLocalMessage(m); };
  d.dropWaitingLocal = [this](uint16_t number) {
    QueueHead* q = dispatcher_.local();
    if (!q) return;
    // next is taken before qRemove unlinks the element, and every queued local message with that
    // number is released, not only the first.
    for (QueueElement* e = q->first; e;) {
      QueueElement* next = e->next;
      auto* m = static_cast<Message*>(e);
      if (rmMessageGetNumber(m) == number) {
        qRemove(q, e);
        rmMessageRelease(&messages_, m);
      }
      e = next;
    }
  };
  d.blockState = [this] { return dispatcher_.blockState(); };
  pointer_ = std::make_unique<PointerGlue>(std::move(d));
  pointer_->wire();
  dispatcher_.dragging = [this] { return pointer_->dragging(); };
  // The pointer learns of block changes before the hook that was set before it.
  dispatcher_.onBlockStateChanged = [this, next = std::move(dispatcher_.onBlockStateChanged)](uint16_t bits) {
    pointer_->blockStateChanged(bits);
    if (next) next(bits);
  };
  // The dragged object goes with its region.
  region_->regionChangeStarts = [this, next = std::move(region_->regionChangeStarts)] {
    // The drag is cancelled before the region's own change handling runs.
    pointer_->cancelDrag();
    if (next) next();
  };
}

void Client::wireDialogs() {
  DialogSeams seams;
  seams.picture = [this](uint32_t cel, ScriptDialogPicture& picture) {
    // Without a display no picture can be drawn, and false is returned.
    return display_ && renderDialogPicture(rm_, *display_, &log_, cel, picture);
  };
  seams.runAction = [this](const DialogAction& action) {
    switch (action.kind) {
      case DialogActionKind::Message: {
        // Built afresh every time from the message's description, as the scripts' messages are.
        MessageCommandContext* ctx = scripts_ ? scripts_->messageContext() : nullptr;
        // A missing message context or a failed build drops the action silently.
        Message* m = ctx ? buildMessage(*ctx, nullptr, action.message.number, action.message.pairs) : nullptr;
        if (!m) return;
        rmMessageSetNoid(m, action.message.noid);
        dispatcher_.postLocalMessage(m);
        return;
      }
      case DialogActionKind::Script: {
        ScriptHost* host = scripts_ ? scripts_->host() : nullptr;
        uint32_t thread = 0;
        // The new thread's number is not kept; a missing host drops the script.
        if (host) host->newThread(action.script, nullptr, &thread);
        return;
      }
      case DialogActionKind::Event:
        // Events take the same route as local message 0xF002, which reaches the social part only
        // while a dialog is open.
        if (local_ && local_->dialogEvent) local_->dialogEvent(action.eventCode);
        return;
      case DialogActionKind::None:
        return;
    }
  };
  seams.setBlock = [this](bool set) {
    // Only DIALOG_BLOCK_BIT is touched, so other block bits set by the pointer or elsewhere stay
    // as they are.
    if (set) dispatcher_.setBlockBits(DIALOG_BLOCK_BIT);
    else dispatcher_.clearBlockBits(DIALOG_BLOCK_BIT);
  };
  // Graphic controls show nothing yet: cels are not handed to scripts by handle.
  dialogs_ = std::make_unique<DialogBuilder>(&desktop_.scriptDialogs(), std::move(seams));
  region_->killModalDialog = [this, next = std::move(region_->killModalDialog)] {
    dialogs_->regionChange();
    if (next) next();
  };
}

// Starts the scripts part. It dereferences social_, dialogs_, classes_, region_, notices_ and
// regionHooks_ while wiring, so it comes after the methods that create them.
void Client::wireScripts() {
  ClientScripts::Deps d;
  d.dialogs = dialogs_.get();
  d.log = &log_;
  d.timers = &engine_->timers();
  d.heap = &heap_;
  d.messages = &messages_;
  d.dispatcher = &dispatcher_;
  d.classes = classes_.get();
  d.region = region_.get();
  d.notices = notices_.get();
  d.regionHooks = regionHooks_.get();
  d.store = &rm_;
  d.login = login_.get();
  d.enableFadeOuts = &enableFadeOuts_;
  d.clientVersion = &clientVersion_;
  d.showObjectMenu = [this](const PopupMenu& menu, std::function<void(uint16_t)> onChosen) {
    desktop_.showObjectMenu(menu, std::move(onChosen));
  };
  d.sound = &desktop_.sound();
  d.soundEnabled = [this] { return readPreference(settings_, "SoundEnabled", 1) != 0; };
  d.turfs = &social_->turfs();
  d.setUserState = [this](bool waiting) { userWaiting_ = waiting; };
  d.updateGuideHelperText = [this](const std::string& wizard, const std::string& guide, const std::string& helper) {
    afUpdateGuideHelperText(wizard, guide, helper);
  };
  d.openTurfList = [this](std::optional<uint16_t>) { listWindows_->open(ListWindowKind::Turfs); };
  d.chooseFile = [this](const ScriptFileRequest& r) {
    FileDialogRequest f;
    f.save = r.save;
    f.title = r.save ? "Save File" : "Open File";
    f.name = r.name;
    f.ext = r.ext;
    f.folder = r.path;
    return desktop_.chooseFile(f);
  };
  d.openUrl = [this](const std::string& url) { openUrlInBrowser(url); };
  // Reports false when the object has no display state or image. Otherwise it counts loaded cels
  // and adds their stored pixel sizes.
  d.celStats = [this](const RegionObject& o, CelStats& stats) {
    const DisplayState* state = regionView_ ? regionView_->stateOf(o) : nullptr;
    const ImageSet* image = state ? state->draw.image : nullptr;
    if (!image) return false;
    stats.total = long(image->celCount);
    for (size_t i = 0; i < image->cels.size(); ++i) {
      if (!image->cels[i]) continue;
      ++stats.loaded;
      // storedCelPixels may be shorter than cels; cels past its end count as loaded but add no
      // bytes.
      if (i < image->storedCelPixels.size()) stats.bytes += long(image->storedCelPixels[i]);
    }
    return true;
  };
  scripts_ = std::make_unique<ClientScripts>(d);
  region_->playPendingSound = [this] { scripts_->playPendingSound(); };

  Engine::LifeCycle& life = engine_->lifeCycle();
  // The earlier start steps, from wireView, run first; then the resource channel starts, scripts
  // get their reply timeout and start, and the view is connected to the new host.
  life.startWorld = [this, next = std::move(life.startWorld)] {
    if (next) next();
    startResourceChannel();
    scripts_->setReplyTimeout(replyTimeoutMs);
    scripts_->start();
    if (scripts_->host()) connectViewToScripts(*scripts_->host(), *regionView_);
  };
  // Threads end before the objects and classes they refer to; the dialog before the threads that
  // wait for it.
  life.shutdownWorld = [this, next = std::move(life.shutdownWorld)] {
    // With all chained hooks the world shuts down in this order: the dialog, script threads,
    // region objects, classes, whatever was set before, released images, message descriptions, and
    // finally the store.
    if (dialogs_->isOpen()) dialogs_->rwgKillDialog(ONLY_DLGID);
    scripts_->stop();
    if (next) next();
  };
  engine_->steps().scripts = [this] { scripts_->step(); };
  // Each engine step starts the channel, so a channel that finished or went idle can send its next
  // request.
  engine_->steps().channel = [this] {
    if (channel_) channel_->start();
  };
  // A tick is due while names wait and no request is on its way (a request in flight goes on with
  // its socket's reads).
  engine_->addPendingProbe([this] {
    // FINISHED counts as pending so that the next channel step runs promptly.
    if (!channel_) return false;
    const ResourceChannel::State st = channel_->state();
    return st == ResourceChannel::FINISHED || (st == ResourceChannel::IDLE && channel_->imagesLeft() > 0);
  });
  engine_->addPendingProbe([this] { return scripts_->hasReadyWork(); });
}

// Sets the store up as the source of message descriptions and adds opening and closing the store
// to the engine's life cycle.
void Client::wireStore() {
  descriptions_ = std::make_unique<StoreDescriptionSource>(rm_, log_);
  messages_.setDescriptions(descriptions_.get());
  Engine::LifeCycle& life = engine_->lifeCycle();
  life.openStore = [this] {
    // The cache's paths are set before it is initialised and before the check reads it.
    files_.cache().rm_set_paths(paths_.magPath.c_str(), paths_.romPath.c_str(), paths_.tempPath.c_str());
    files_.cache().rm_cache_init();
    // The check repairs what an interrupted update left and gives the level we report at login.
    int r = files_.rm_check(&storeLevel_, &storeError_, ClientArch);
    // The check's error text is logged even on success, at the ordinary log level.
    log_.debugLog(r == 0 ? DEBUG_LOG : DEBUG_ERROR, "Store check", storeError_);
    if (r != 0) return false;
    r = rm_.rm_init();
    if (r != 0) {
      // An init failure replaces the check's text with the store's error text, which storeError
      // then reports.
      storeError_ = rm_error_text(r);
      return false;
    }
    // The image stage and the class stage are registered only after rm_init succeeds; the class
    // table gives back the classes of any store it held before.
    imageRegisterCookStage(rm_);
    classes_->setStore(&rm_);
    return true;
  };
  life.storeError = [this] { return storeError_; };
  // Replaces the default in wireSubsystems, which gave 0 until now.
  storeLevel = [this] { return storeLevel_; };
  storeChunk = [this](uint32_t id, uint32_t ver, const uint8_t* data, uint32_t dataSize, uint32_t fullSize) {
    return files_.rm_store_chunk(ResourceId(id), ver, data, dataSize, fullSize);
  };
  // The store goes last: the world's objects and classes give their handles back first.
  life.shutdownWorld = [this, next = std::move(life.shutdownWorld)] {
    // Everything chained before, including the region and class clearing from wireWorldObjects,
    // runs before images, descriptions and the store are released.
    if (next) next();
    if (regionView_) regionView_->releaseImages();
    descriptions_->releaseAll();
    rm_.rm_shutdown();
  };
}

// Creates the class table, region, notices and region script hooks, and joins them to the
// dispatcher and the toolbar. It must be the first of the wire* methods.
void Client::wireWorldObjects() {
  classes_ = std::make_unique<ClassTable>(log_, messages_);
  region_ = std::make_unique<Region>(log_, dispatcher_, messages_, heap_, *classes_);
  notices_ = std::make_unique<RegionNotices>(log_, messages_, *region_, *classes_);
  regionHooks_ = std::make_unique<RegionScriptHooks>(*region_);
  regionHooks_->pump = [this] { desktop_.pumpMessages(false); };
  // Objects not in the current region give no class, and the class table then has no method to
  // run.
  classes_->objectClass = [this](uint16_t noid) -> std::optional<uint16_t> {
    if (const RegionObject* o = region_->findObject(noid)) return o->classNumber();
    return std::nullopt;
  };
  classes_->avatarKnown = [this] { return region_->avatarKnown(); };
  // Every balloon of the world (the scripts', region entry, notices) gets its colours and its
  // decoded texts from the chat part, which hands it on to the desktop (wireChat).
  auto toBalloon = [this](const Balloon& escaped) {
    // Balloons are dropped until chat_ exists; the chat part passes them on to the desktop through
    // addBalloon.
    if (chat_) chat_->balloon_colours(chatBalloonOf(escaped));
  };
  region_->balloon = toBalloon;
  notices_->balloon = toBalloon;
  // The toolbar reads the world again after the messages that change it, after a region has been
  // entered and after the region object's own notices.
  dispatcher_.dispatched = [this](uint16_t noid, uint16_t number) {
    // The avatar-known flag is read at dispatch time, so refresh messages count only after the
    // avatar has arrived.
    if (toolbarFollows(noid, number, region_->avatarKnown())) desktop_.toolbarNotice(number);
  };
  region_->refreshIndicators = [this] { desktop_.toolbarNotice(TOOLBAR_REFRESH_NOTICE); };
  region_->setUserState = [this](bool waiting) { userWaiting_ = waiting; };
  notices_->refreshIndicators = [this] { desktop_.toolbarNotice(TOOLBAR_REFRESH_NOTICE); };
  notices_->beep = [this] { desktop_.beep(50, 1000); };
  notices_->showWarning = [this](const RegionWarning& w) {
    desktop_.showSystemMessage({w.title, w.text, w.dx, w.dy, w.width, w.height});
  };
  notices_->pageDialogsEnabled = [this] { return readPreference(settings_, "PageDialogEnabled", 0) != 0; };
  notices_->startNoticeProgram = [this](const std::string& text) { desktop_.startNoticeProgram(paths_.exeDir, text); };
  dispatcher_.objectMessage = [this](uint16_t noid, uint16_t number, Message* m) {
    // Object messages are run as methods of the object's class.
    return classes_->deliverToObject(noid, number, m);
  };
  dispatcher_.regionNotice = [this](uint16_t noid, uint16_t number, Message* m) {
    return notices_->regionNotice(noid, number, m);
  };
  dispatcher_.objectBusy = [this](uint16_t noid) { return region_->objectBusy(noid); };
  dispatcher_.avatarWaiting = [this] { return region_->avatarWaiting(); };
  // Objects are freed through their classes' descriptions, and classes give their handles back to
  // the store: both before whatever shuts the store down.
  Engine::LifeCycle& life = engine_->lifeCycle();
  life.shutdownWorld = [this, next = std::move(life.shutdownWorld)] {
    // Objects go before classes because an object is freed through its class's description.
    region_->clear();
    classes_->clear();
    if (next) next();
  };
}

// Builds the named-image table, display, renderer and region view, and adds the view's steps to
// start-up and renderer release.
void Client::wireView() {
  namedImages_ = std::make_unique<NamedIndexTable>(paths_.resPath, &log_);
  namedImages_->setCodec(std::make_shared<NamedImageCodec>());
  display_ = std::make_unique<Display>(desktop_, &log_, DisplayMode::Direct);
  renderer_ = std::make_unique<Renderer>(*display_, &log_);
  RegionView::Deps d;
  d.log = &log_;
  d.region = region_.get();
  d.dispatcher = &dispatcher_;
  d.pacing = &engine_->framePacing();
  d.store = &rm_;
  d.files = &files_;
  d.named = namedImages_.get();
  d.worldName = [this] { return worldName_; };
  d.enableFadeOuts = [this] { return enableFadeOuts_ != 0; };
  regionView_ = std::make_unique<RegionView>(std::move(d), *display_, *renderer_);
  regionView_->wire();

  Engine::LifeCycle& life = engine_->lifeCycle();
  life.startWorld = [this, next = std::move(life.startWorld)] {
    if (next) next();
    // A palette device wins over a sixteen-colour one; otherwise direct colour is used.
    display_->setMode(paletteDisplay_ ? DisplayMode::Palette
                                      : sixteenColors_ ? DisplayMode::SixteenColor : DisplayMode::Direct);
    // Frame skipping defaults to on here, whatever EnableFrameSkip says.
    renderer_->options.frameSkip = readPreference(settings_, "FrameSkip", 1) != 0;
    regionView_->startMainView();
  };
  life.releaseRenderer = [this, next = std::move(life.releaseRenderer)] {
    // The view lets go of the renderer before the hooks chained earlier run.
    regionView_->releaseRenderer();
    if (next) next();
  };
}

// Runs from the world start in ResourceUpdate's hook. It adds a login-history entry, updates the
// title and opens the chat history.
void Client::recordWorldStart() {
  // The world list: who logged in to which world, and when.
  if (const auto& info = login_->connectInfo()) {
    // The entry gets an empty fourth text and the current time in seconds; a failure is only
    // logged as a warning.
    int r = login_history_write(files_.cache(), info->worldName, info->userName, info->accountName, "",
                                uint32_t(std::time(nullptr)));
    if (r != 0) log_.debugLog(DEBUG_WARNING, "World list", rm_error_text(r));
  }
  // "%w" in the title format is replaced by the world name, with the result held to 255
  // characters.
  windowTitle_ = replaceToken(WORLD_TITLE_FORMAT, "%w", worldName_, 255);
  if (frame_) frame_->setTitle(windowTitle_);
  openChatHistory();
}

// Opens chat history for the user name, or the account name when the user name is empty. Nothing
// opens without either or with the preference at 0.
void Client::openChatHistory() {
  const auto& info = login_->connectInfo();
  std::string user = info ? (info->userName.empty() ? info->accountName : info->userName) : std::string();
  if (user.empty() || !readPreference(settings_, HISTORY_ENABLED_KEY, 1)) return;
  // A negative retention setting counts as 0 days.
  const int days = std::max(0, int(readPreference(settings_, HISTORY_DAYS_KEY, 0)));
  history_->open(paths_.programDir, user, days);
  // A store that could not be enabled is hidden from the desktop by passing null; changing the
  // days both saves the preference and applies it.
  desktop_.setChatHistory(history_->store().enabled() ? &history_->store() : nullptr, days, [this](int d) {
    writePreference(settings_, HISTORY_DAYS_KEY, std::max(0, d));
    history_->setRetentionDays(std::max(0, d));
  });
}

// Reports the peer's close only while connected and not already failed, and only when nothing is
// waiting and the peer check confirms the close.
void Client::onSocketReadable() {
  // A closed peer leaves the socket readable with nothing to read; say so now rather than spin
  // until the next write finds out.
  if (transport_.isConnected() && !transport_.failed() && transport_.prvCountBytesWaiting() == 0 &&
      peerHasClosed(transport_.socketFd()))
    transport_.reportSocketError(10054, "prvCountBytesWaiting", true);
}

// Queues the logout and pushes queued output until none is left, the connection ends, or
// logoutFlushMs has passed.
void Client::sendLogoutAndFlush() {
  login_->sendLogout();
  // The logout must reach the socket before the connection is closed: drive the output step until
  // everything queued is written, for a bounded time.
  uint32_t start = desktop_.tickCount();
  // The unsigned subtraction keeps the elapsed time right even when the tick count wraps.
  while (transport_.isConnected() && framing_.outputPending() && desktop_.tickCount() - start < logoutFlushMs) {
    framing_.outputStep();
    if (framing_.outputPending()) usleep(1000);
  }
}

// Detaches the pointer and the text interface from the desktop, which lives longer, and then stops
// the resource channel.
Client::~Client() {
  // The desktop outlives us: it must not post view input into a client that has gone.
  if (pointer_) pointer_->unwire();
  // ... nor serve other programs from a text interface that has gone.
  if (textApi_) desktop_.serveTextApi(nullptr);
  stopResourceChannel();
}

// The named table's sink is cleared first so it stops calling the channel; the channel goes before
// the RPC wrapper it holds, and the wrapper before the request object.
void Client::stopResourceChannel() {
  if (!channel_) return;
  if (namedImages_) namedImages_->setRequestSink(nullptr);
  channel_.reset();
  rpcSeam_.reset();
  rpc_.reset();
}

void Client::openUrlInBrowser(const std::string& text) {
  // Only texts starting with "http", which also covers "https", are opened.
  if (text.size() > 3 && text.compare(0, 4, "http") == 0) desktop_.openUrl(text);
}

// The chat part takes the names in helper, guide, wizard order; the desktop also gets the avatar's
// permission level.
void Client::afUpdateGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper) {
  log_.logMasked(LOG_LIFE, "afUpdateGuideHelperText called!\n");
  if (chat_) chat_->setHelperNames(helper, guide, wizard);
  desktop_.setGuideHelperText(wizard, guide, helper, int(region_->playerPermLevel));
}

// Returns the message box's result; the text names the failed phase and the reason.
int Client::reportApplicationFailure(const std::string& phase, const std::string& reason) {
  std::string text =
      "\nThe " + std::string(PRODUCT_NAME) + " application failed during " + phase + " for the following reason:\n\n" +
      reason + "\n";
  return desktop_.messageBox({"Application Failure", text, BoxButtons::Ok, BoxIcon::Stop, false});
}

// The program's entry point. It reads the connect file, passes a teleport to an instance already
// running, offers the web page when launched with no file, checks font size and version, and then
// runs the client. The result is always 0.
int Client::winMain(const std::string& commandLine) {
  connectPath_ = connectPathFromCommandLine(commandLine);
  // A path typed in a shell is relative to where it was typed; we change to the program directory
  // before the connect request reads it.
  if (char* cwd = getcwd(nullptr, 0)) {
    // The relative path is made absolute before chdir below, so the connect request still finds
    // the file.
    connectPath_ = absoluteFrom(connectPath_, cwd);
    std::free(cwd);
  }

  // The start-up reads of the connect file use the ordinary INI reader (names without regard to
  // case); the connect request reads it again with its own rules.
  IniFile connect(connectPath_);
  bool haveConnect = !connectPath_.empty();
  // Read with the ordinary reader, keeping at most 64 characters.
  worldName_ = haveConnect ? connect.readString("Connect Info", "worldname", "", 64) : "";
  // The short name is the first eight characters of the world name, or of the product title when
  // there is none; other instances are found by it.
  shortWorldName_ = (worldName_.empty() ? std::string(PRODUCT_TITLE) : worldName_).substr(0, 8);
  bool running = InstanceEndpoint::exists(shortWorldName_);

  // A failed chdir is ignored, since the paths in use are absolute.
  if (chdir(paths_.programDir.c_str()) != 0) {
    // Keep going: every path below is absolute.
  }
  log_.debugLogStart(paths_.programDir);
  if (!pathNote_.empty()) log_.debugLog(DEBUG_LOG, "RUN PATH", pathNote_);
  log_.debugLog(DEBUG_LOG, "World Name", shortWorldName_);

  // A teleport for a world that already has a running instance is passed to that instance, and
  // this process ends.
  if (running && haveConnect) {
    std::string type = connect.readString("Message", "messagetype", "", 16);
    if (strcasecmp(type.c_str(), "teleport") == 0) {
      uint32_t region = uint32_t(connect.readInt("Connect Info", "loginregion", 0));
      std::string save = connect.readString("special", "saveivfile", "false", 16);
      // The connect file is deleted unless its saveivfile setting is "true", in any case.
      if (strcasecmp(save.c_str(), "true") != 0) std::remove(connectPath_.c_str());
      InstanceEndpoint::postTeleport(shortWorldName_, region);
      return 0;
    }
  }

  // With no connect file the client does not run; it only offers to open the start page from the
  // settings.
  if (connectPath_.empty()) {
    char text[256];
    std::snprintf(text, sizeof text, "%s must be launched from your browser\nDo you want to go to the %s web page now?",
                  PRODUCT_NAME, PRODUCT_NAME);
    if (desktop_.messageBox({PRODUCT_TITLE, text, BoxButtons::YesNo, BoxIcon::Question, false}) == BOX_YES)
      openUrlInBrowser(settings_.readString("browser", "StartupURL", "https://merewyn.example/", 256));
    return 0;
  }

  desktop_.setFixedViewScale(int(readPreference(settings_, "ViewScale", 0)));
  int fs = readPreference(settings_, "FontSize", 777);
  // Sizes outside 25 to 200 become 100; the default of 777 therefore gives 100 when nothing is
  // saved.
  fontSize_ = uint16_t(fs < 25 || fs > 200 ? 100 : fs);

  IniFile sb32(paths_.programDir + "/sb32.ini");
  int fileVersion = sb32.readInt("version", "version", CLIENT_VERSION);
  // A different version in sb32.ini is used only if the user agrees.
  if (fileVersion != clientVersion_) {
    char text[256];
    std::snprintf(text, sizeof text, "Client version is: %d\n\r%s version is: %d\n\rUse version %d?", clientVersion_,
                  "sb32.ini", fileVersion, fileVersion);
    if (desktop_.messageBox({"version check", text, BoxButtons::YesNo, BoxIcon::Question, false}) == BOX_YES)
      clientVersion_ = fileVersion;
  }

  if (clientInit(connectPath_)) {
    runMainLoop();
    clientShutdown();
  }
  return 0;
}

// Checks the display, sets paths and the font, claims a unique instance name, creates the frame
// window and starts the engine. It returns 0 only when the display is refused; a failed listen or
// frame window is reported and start-up carries on.
int Client::clientInit(const std::string& connectPath) {
  log_.debugLog(DEBUG_LOG, "ivParams", connectPath);

  DisplayCaps caps = desktop_.displayCaps();
  if (caps.paletteDevice) {
    // A palette device must have 256 colours with 20 reserved; any other setup stops start-up.
    if (caps.paletteSize != 256 || caps.reservedColors != 20) {
      desktop_.messageBox({PRODUCT_NAME + std::string(" cannot run"),
                           "This display is not configured for a standard 256 color palette.", BoxButtons::Ok,
                           BoxIcon::Stop, true});
      return 0;
    }
    paletteDisplay_ = true;
    sixteenColors_ = false;
  } else {
    paletteDisplay_ = false;
    // Non-palette displays use sixteen-colour mode only when the device reports exactly 16
    // colours.
    sixteenColors_ = caps.colors == 16;
  }

  log_.debugLog(DEBUG_VERBOSE, "RUN PATH", paths_.programDir);
  log_.debugLog(DEBUG_VERBOSE, "MAG PATH", paths_.magPath);
  log_.debugLog(DEBUG_VERBOSE, "RES PATH", paths_.resPath);
  log_.debugLog(DEBUG_VERBOSE, "ROM PATH", paths_.romPath);
  log_.debugLog(DEBUG_VERBOSE, "TEMP PATH", paths_.tempPath);
  makeDir(paths_.magPath);
  makeDir(paths_.resPath);

  // The font comes with the program; a copy in the program directory (the data directory of an
  // installed client) is taken when the program's own folder has none.
  fontPath_ = paths_.exeDir + "/MEREWYN.FON";
  // The executable's directory is tried first; the font is added only if one of the two files can
  // be read.
  if (access(fontPath_.c_str(), R_OK) != 0) fontPath_ = paths_.programDir + "/MEREWYN.FON";
  if (access(fontPath_.c_str(), R_OK) == 0) fontAdded_ = desktop_.addApplicationFont(fontPath_);

  WindowPlacement place;
  // Saved placement is read back with these defaults when there is none.
  place.x = settings_.readInt("LastPosition", "xOrg", int32_t(0x80000000u));
  place.y = settings_.readInt("LastPosition", "yOrg", int32_t(0x80000000u));
  place.width = settings_.readInt("LastPosition", "xExt", 0);
  place.height = settings_.readInt("LastPosition", "yExt", 0);
  place.maximized = settings_.readInt("LastPosition", "fMax", 0) != 0;
  place.toolbarMode = settings_.readInt("Toolbar", "mode", 1);
  place.smallestWidth = settings_.readInt("Toolbar", "smallest", 0) != 0;
  place.fontPercent = fontSize_;

  IniFile connect(connectPath);
  // Read again from the connect path passed in; an empty world name falls back to the product
  // title below.
  worldName_ = connect.readString("Connect Info", "worldname", "", 64);
  shortWorldName_ = worldName_.substr(0, 8);
  windowTitle_ = worldName_.empty() ? std::string(PRODUCT_TITLE) : std::string(PRODUCT_TITLE) + " - " + worldName_;

  std::string base = shortWorldName_.empty() ? std::string(PRODUCT_TITLE).substr(0, 8) : shortWorldName_;
  // Two clients of one world started at the same moment can both find a name free; the one whose
  // listen fails takes the next free name instead of failing.
  std::vector<std::string> taken;
  // A name counts as used when this process already failed to listen on it, or when another
  // instance exists under it.
  auto inUse = [&taken](const std::string& n) {
    return std::find(taken.begin(), taken.end(), n) != taken.end() || InstanceEndpoint::exists(n);
  };
  std::string unique = uniqueClassName(base, inUse);
  bool listening = instance_.listen(unique);
  // Up to nine names are tried in all: each failed name is marked as taken, so the next pick
  // passes it over.
  for (int tries = 0; !listening && tries < 8; ++tries) {
    taken.push_back(unique);
    unique = uniqueClassName(base, inUse);
    listening = instance_.listen(unique);
  }
  // The chosen name is written back as the connect file's world name when it differs from the base
  // name, or whenever the world had a name.
  if (unique != base || !shortWorldName_.empty()) connect.writeString("Connect Info", "worldname", unique);
  shortWorldName_ = unique;

  // The index file is named after the final instance name, so each instance converts its own.
  convertIndexFile(paths_.resPath + "/" + shortWorldName_ + ".idx");
  log_.debugLog(DEBUG_LOG, "Class Name", shortWorldName_);

  // With no listen socket the failure is reported, but start-up continues with no teleport
  // hand-off.
  if (!listening) {
    reportApplicationFailure("Initialization", "Cannot create window class " + shortWorldName_);
  } else {
    desktop_.watchFd(instance_.fd(), [this] { checkTeleportHandOff(); });
  }

  FrameWindowEvents events;
  events.onTimerTick = [this] { engine_->engineTick(); };
  events.onIdleSecond = [this] {
    const Desktop::PointerPlace p = desktop_.pointerPlace();
    social_->idle().second({p.x, p.y, p.overClient});
  };
  events.onConnectRequest = [this] {
    if (onConnectRequest) onConnectRequest();
  };
  events.onCloseRequested = [this] { requestExit(); };
  events.onDestroy = [this] { writeWindowSettings(); };
  events.onViewScale = [this](int scale) { writePreference(settings_, "ViewScale", scale); };
  events.onFontSize = [this](int percent) {
    fontSize_ = uint16_t(percent);
    writePreference(settings_, "FontSize", percent);
  };
  frame_ = desktop_.createFrameWindow(shortWorldName_, PRODUCT_TITLE, place, std::move(events));
  if (!frame_) reportApplicationFailure("Initialization", "Cannot create Frame window");

  if (frame_) {
    frame_->setTitle(windowTitle_);
    // Bit 4 of inputBlock is held while the window is shown and the engine starts, and cleared
    // after that.
    inputBlock |= 4;
    frame_->show(place.maximized);
  }

  engine_->engineInit();

  // Up to 17 characters of hex are read; see parseLogMask.
  log_.logMaskSetTo(parseLogMask(settings_.readString("Debug", "logging", "", 17)));
  inputBlock &= ~4u;

  enableFadeOuts_ = readPreference(settings_, "EnableFadeOuts", 1);
  social_->load();
  dumpMemoryLeaks_ = readPreference(settings_, "DumpMemoryLeaks", 0);
  sizeSystemRAM_ = readPreference(settings_, "SizeSystemRAM", 16);
  // Values outside 8 to 16 become 16, so a saved 32 is read as 16.
  if (sizeSystemRAM_ > 16 || sizeSystemRAM_ < 8) sizeSystemRAM_ = 16;
  MW_CHECK(&log_, sizeSystemRAM_ >= 8 && sizeSystemRAM_ <= 16, "vmclient");
  // Returns 1 even when the frame window could not be created.
  return 1;
}

// Runs when the instance socket is readable; only an accepted teleport gives a region.
void Client::checkTeleportHandOff() {
  auto region = instance_.acceptTeleport();
  if (!region) return;
  log_.debugLog(DEBUG_LOG, "Teleport hand-off", std::to_string(*region));
  if (onTeleportHandOff) onTeleportHandOff(*region);
}

// Runs until pumpMessages reports the end. Each pass processes window events and one engine tick.
void Client::runMainLoop() {
  for (;;) {
    if (desktop_.pumpMessages(true)) break;
    engine_->engineTick();
    // Sleep only when nothing is waiting: the next window event, a watched socket or the first due
    // engine timer wakes us, so ticks stay prompt and an idle client uses almost no CPU.
    if (!engine_->workPending()) {
      uint32_t wait = engine_->msUntilNextTimer();
      // A wait of 0 means a timer is already due, so the loop goes on without sleeping.
      if (wait != 0) desktop_.waitForEvents(wait);
    }
  }
}

// Runs when the frame window is destroyed. It saves placement, toolbar and log mask, then forgets
// the frame so later calls do nothing.
void Client::writeWindowSettings() {
  if (!frame_) return;
  WindowPlacement p = frame_->placement();
  settings_.writeInt("LastPosition", "xOrg", p.x);
  settings_.writeInt("LastPosition", "yOrg", p.y);
  settings_.writeInt("LastPosition", "xExt", p.width);
  settings_.writeInt("LastPosition", "yExt", p.height);
  settings_.writeInt("LastPosition", "fMax", p.maximized ? 1 : 0);
  settings_.writeInt("Toolbar", "mode", p.toolbarMode);
  settings_.writeInt("Toolbar", "smallest", p.smallestWidth ? 1 : 0);
  char mask[16];
  // Eight upper-case hex digits, which parseLogMask reads back to the same mask.
  std::snprintf(mask, sizeof mask, "%8.8lX", (unsigned long)log_.logMask());
  settings_.writeString("Debug", "logging", mask);
  frame_ = nullptr;
}

// Runs once: shutDown_ turns later calls into no-ops. The channel and chat history close before
// the engine, and the instance socket is closed last.
void Client::clientShutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  writePreference(settings_, "DumpMemoryLeaks", dumpMemoryLeaks_);
  writePreference(settings_, "EnableFadeOuts", enableFadeOuts_);
  stopResourceChannel();
  desktop_.setChatHistory(nullptr, 0, {});
  history_->close();
  engine_->engineShutdown();
  social_->shutdown();
  desktop_.serveTextApi(nullptr);
  desktop_.closeListWindow(ListWindowKind::Friends);
  desktop_.closeListWindow(ListWindowKind::Turfs);
  if (fontAdded_) desktop_.removeApplicationFont(fontPath_);
  if (instance_.fd() >= 0) desktop_.unwatchFd(instance_.fd());
  instance_.close();
}

// Closing the frame window runs its destroy event, which saves the window settings.
void Client::requestExit() { desktop_.destroyFrameWindow(); }

// Ends the session with an optional notice shown by a separate program. The transport is asked to
// disconnect only when disconnect is set, and the frame window is closed.
void Client::exitWithNotice(const char* text, bool disconnect) {
  // The first ending wins: a failure noticed on the way out must not show a second notice.
  if (exiting_) return;
  exiting_ = true;
  if (text) desktop_.startNoticeProgram(paths_.exeDir, text);
  if (disconnect && onDisconnect) onDisconnect();
  desktop_.destroyFrameWindow();
}

}  // namespace mw
