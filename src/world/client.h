// The client context: owns every subsystem of one running client and carries out start-up, the
// main loop and the orderly shutdown. Nothing here is process-wide, so two clients can live in one
// test process (each with its own Desktop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chat/chat.h"
#include "core/ini.h"
#include "core/log.h"
#include "dialogs/dialog_builder.h"
#include "net/frame_link.h"
#include "net/transport.h"
#include "platform/instance.h"
#include "session/login.h"
#include "session/net_glue.h"
#include "session/program_upgrade.h"
#include "session/resource_update.h"
#include "social/social.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"
#include "wire/framing.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "world/classes.h"
#include "world/descriptions.h"
#include "world/dispatch.h"
#include "world/engine.h"
#include "world/history_glue.h"
#include "world/local_messages.h"
#include "world/notices.h"
#include "world/pointer_glue.h"
#include "world/region.h"
#include "world/region_view.h"
#include "world/scripting.h"

namespace mw {

class Desktop;
class FrameWindow;
class ListWindowGlue;
class TextApiGlue;
class RpcRequest;
class ResourceChannel;
class ChannelRpc;

inline constexpr const char* PRODUCT_NAME = "Corvane";
inline constexpr const char* PRODUCT_TITLE = "Corvane 2.7.3-alpha";
// Noid-10 notices of the program upgrade, and what the user reads when one arrives.
constexpr uint16_t MSG_UPGRADE_START = 7;
constexpr uint16_t MSG_UPGRADE_CHUNK = 8;
constexpr uint16_t MSG_UPGRADE_END = 9;
// The window title once a world has started; %w is the world's name.
inline constexpr const char* WORLD_TITLE_FORMAT = "Merewyn : %w";
inline constexpr const char* NOTICE_PROGRAM = "merewyn-notice";
inline constexpr int CLIENT_VERSION = 325;
inline constexpr uint32_t KEEPALIVE_DEFAULT_MS = 50000;

// Where the client's files live.
struct ClientPaths {
  std::string exeDir;      // directory of the executable (the notice program sits beside it)
  std::string programDir;  // "RUN PATH": debug log, store, connect files; also the current directory
  std::string configDir;   // the settings files "vmcl.ini" and "pavo.ini"
  std::string magPath;
  std::string resPath;
  std::string romPath;
  std::string tempPath;
};

// Works out the program directory: MEREWYN_HOME when set, else the executable's directory, or the
// per-user data directory ($XDG_DATA_HOME/merewyn, default ~/.local/share/merewyn) when that is
// not writable. The settings go to the program directory too, except for an installed copy (the
// last case), whose settings go to $XDG_CONFIG_HOME/merewyn (default ~/.config/merewyn). The
// directories are created. `note` receives a line for the debug log.
ClientPaths resolveClientPaths(const std::string& exePath, std::string* note);

// The command-line quote rule: one leading double quote skipped, then one trailing one removed.
std::string connectPathFromCommandLine(const std::string& commandLine);
// A path given relative to `cwd` made absolute (the client changes to its program directory
// before it reads the connect file); absolute and empty paths stay as they are.
std::string absoluteFrom(const std::string& path, const std::string& cwd);

// The unique class name: the short name itself, then the short name with "00".."98" appended (up
// to 6 characters) or put in place of its 7th and 8th characters. `inUse` tells whether a window of
// a class exists. The short name stays when all 100 are taken.
std::string uniqueClassName(const std::string& shortName, const std::function<bool(const std::string&)>& inUse);

// The log mask from up to 16 hexadecimal digits; any other character counts as a 0 digit.
uint32_t parseLogMask(const std::string& text);

// The index file conversion of start-up: a file with 56024 at offset 16 is rewritten with 280024
// there. Returns true when the file was converted.
bool convertIndexFile(const std::string& path);

// A world balloon as the chat part takes it (texts still escaped), and a coloured, decoded one as
// the desktop shows it.
ChatBalloon chatBalloonOf(const Balloon& balloon);
Balloon desktopBalloonOf(const ChatBalloon& balloon);

// The toolbar follows a dispatched message: 1203, 2000, 2352 and 4103 while the user's avatar is
// known, 2400 and 2404 always; connection notices and client-local messages never.
bool toolbarFollows(uint16_t noid, uint16_t number, bool avatarKnown);
// What the toolbar is told after a region has been entered (or the region object's exits and
// orientation may have changed): read the world again, as after message 4103.
constexpr uint16_t TOOLBAR_REFRESH_NOTICE = 4103;

class Client {
 public:
  Client(Desktop& desktop, std::string exePath);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The process entry: returns the process's exit code (0).
  int winMain(const std::string& commandLine);

  int clientInit(const std::string& connectPath);
  void runMainLoop();
  void clientShutdown();

  void exitWithNotice(const char* text, bool disconnect);
  int reportApplicationFailure(const std::string& phase, const std::string& reason);
  void openUrlInBrowser(const std::string& text);
  // The page names of the Help menu, at each region entry and from the `setGuideHelperText`
  // command: the chat part's helper names, and the Help menu's items for the user's permission
  // level.
  void afUpdateGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper);
  // SIGTERM/SIGINT and the "E&xit" command: an orderly end through the frame window.
  void requestExit();

  Log& log() { return log_; }
  Engine& engine() { return *engine_; }
  MessageLayer& messages() { return messages_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  Transport& transport() { return transport_; }
  StreamFraming& framing() { return framing_; }
  Login& login() { return *login_; }
  ResourceUpdate& resourceUpdate() { return *update_; }
  ProgramUpgrade& programUpgrade() { return *upgrade_; }
  ChatHistoryRecorder& chatHistory() { return *history_; }
  ClientScripts& scripts() { return *scripts_; }
  // The one dialog that scripts and the client's own dialogs build.
  DialogBuilder& dialogs() { return *dialogs_; }
  LocalMessages& localMessages() { return *local_; }
  StructHeap& structHeap() { return heap_; }
  ResourceFiles& resourceFiles() { return files_; }
  ResourceManager& resources() { return rm_; }
  uint32_t storeLevelAtStart() const { return storeLevel_; }
  ClassTable& classes() { return *classes_; }
  Region& region() { return *region_; }
  RegionNotices& notices() { return *notices_; }
  Display& display() { return *display_; }
  Renderer& renderer() { return *renderer_; }
  RegionView& regionView() { return *regionView_; }
  NamedIndexTable& namedImages() { return *namedImages_; }
  // The object side of the script host's hooks (flag waiters), for the reply hooks' `inner`.
  RegionScriptHooks& regionScriptHooks() { return *regionHooks_; }
  // The view's pointer input: clicks, drags and the block pointer.
  PointerGlue& pointer() { return *pointer_; }
  // Speech, thought and ESP typed by the user, and the recent ESP partners.
  Chat& chat() { return *chat_; }
  Desktop& desktop() { return desktop_; }
  const ClientPaths& paths() const { return paths_; }
  IniFile& settings() { return settings_; }
  // The turfs visited in this run and the favourite turfs (kept in the settings file).
  Turfs& turfs() { return social_->turfs(); }
  // Preferences, the idle time-out, friends, turfs and ignoring, with their dialogs.
  Social& social() { return *social_; }
  // The user state: waiting while a region change is under way, or as a script sets it.
  bool userWaiting() const { return userWaiting_; }

  const std::string& shortWorldName() const { return shortWorldName_; }
  const std::string& connectPath() const { return connectPath_; }
  const std::string& windowTitle() const { return windowTitle_; }
  int clientVersion() const { return clientVersion_; }
  uint16_t fontSize() const { return fontSize_; }
  int sizeSystemRAM() const { return sizeSystemRAM_; }
  bool paletteDisplay() const { return paletteDisplay_; }
  bool sixteenColorDisplay() const { return sixteenColors_; }
  uint32_t keepAliveMs = KEEPALIVE_DEFAULT_MS;
  uint32_t inputBlock = 0;

  // Seams for later modules.
  std::function<void()> onConnectRequest;               // window message 4096 (first time)
  std::function<void(uint32_t region)> onTeleportHandOff;  // window message 1807
  std::function<void()> onDisconnect;                   // exitWithNotice's disconnect
  // The resource store's level, sent at login, and its chunk writer (rm_store_chunk).
  std::function<uint32_t()> storeLevel;
  std::function<int(uint32_t id, uint32_t version, const uint8_t* data, uint32_t dataSize, uint32_t fullSize)> storeChunk;
  // Called when the world has started (after the resource update).
  std::function<void()> onWorldStarted;
  // Noid-10 notices beyond the login's (resource update, program upgrade).
  Dispatcher::Handler otherConnectionNotice;
  // Every word balloon of the world objects (region entry, failure notices, pages, speech).
  std::function<void(const Balloon&)> onBalloon;
  // How long a script's `request` waits for its reply (90 s; tests shorten it).
  uint32_t replyTimeoutMs = SCRIPT_REPLY_TIMEOUT_MS;
  // How long the logout may take to reach the socket at shutdown.
  uint32_t logoutFlushMs = 1000;

 private:
  void checkTeleportHandOff();
  void writeWindowSettings();
  void wireSubsystems();
  void wireStore();
  void wireScripts();
  // The dialog builder over the desktop's dialog host, and its actions; before the scripts.
  void wireDialogs();
  // The class table, the region and the noid-0 notices, and their dispatch seams. The store and
  // the script host are attached later (ClassTable::setStore, setScriptHost of all three).
  void wireWorldObjects();
  // The display, the renderer and the region view, and their start and end with the world.
  void wireView();
  // The view's pointer input, its local messages and the pointer shape; after the view and the
  // script host.
  void wirePointer();
  // Chat: its world seam, and the frame window's chat controls through the desktop.
  void wireChat();
  // The social layer: its dialogs on the dialog builder, the idle warning on the desktop; before
  // the chat controls, which open its dialogs.
  void wireSocial();
  void wireTextApi();
  void startResourceChannel();
  void stopResourceChannel();
  void namedImageArrived(const std::string& name);
  void openClientDialog(ClientDialog which);
  void sendLogoutAndFlush();
  void onSocketReadable();
  // The world-start steps of the client itself: the world list record and the window title.
  void recordWorldStart();
  void openChatHistory();

  Desktop& desktop_;
  Log log_;
  std::string exePath_;
  std::string pathNote_;  // before paths_: resolving the paths writes it
  ClientPaths paths_;
  IniFile settings_;
  bool userWaiting_ = false;
  std::unique_ptr<Engine> engine_;
  StructHeap heap_;
  ResourceFiles files_;
  ResourceManager rm_;
  std::unique_ptr<StoreDescriptionSource> descriptions_;  // before messages_: the layer uses it
  uint32_t storeLevel_ = 0;
  std::string storeError_;
  MessageLayer messages_;
  Dispatcher dispatcher_;
  ClientNetHost netHost_;
  Transport transport_;
  TransportFrameLink frameAdapter_;
  StreamFraming framing_;
  std::unique_ptr<Login> login_;
  std::unique_ptr<ResourceUpdate> update_;
  std::unique_ptr<ProgramUpgrade> upgrade_;
  std::unique_ptr<ChatHistoryRecorder> history_;
  // Before the scripts: their dialog commands work on it.
  std::unique_ptr<DialogBuilder> dialogs_;
  std::unique_ptr<ClientScripts> scripts_;
  std::unique_ptr<LocalMessages> local_;
  int watchedSocket_ = -1;
  FrameWindow* frame_ = nullptr;
  InstanceEndpoint instance_;

  std::string connectPath_;
  std::string shortWorldName_;
  std::string worldName_;
  std::string windowTitle_;
  int clientVersion_ = CLIENT_VERSION;
  uint16_t fontSize_ = 100;
  int sizeSystemRAM_ = 16;
  int enableFadeOuts_ = 1;
  int dumpMemoryLeaks_ = 0;
  bool paletteDisplay_ = false;
  bool sixteenColors_ = false;
  bool fontAdded_ = false;
  std::string fontPath_;
  bool shutDown_ = false;
  bool exiting_ = false;

  // The named images, the display and the renderer, and the view that connects them to the
  // region: before the region, whose objects give their display states back to the view when the
  // region goes.
  std::unique_ptr<NamedIndexTable> namedImages_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<RegionView> regionView_;

  // World objects, last: they refer to the dispatcher, the message layer and the heap above.
  std::unique_ptr<ClassTable> classes_;
  std::unique_ptr<Region> region_;
  std::unique_ptr<RegionNotices> notices_;
  std::unique_ptr<RegionScriptHooks> regionHooks_;
  // Last: it refers to the local messages, the view, the region and the scripts above.
  std::unique_ptr<PointerGlue> pointer_;
  std::unique_ptr<Chat> chat_;
  std::unique_ptr<Social> social_;
  std::unique_ptr<ListWindowGlue> listWindows_;
  std::unique_ptr<TextApiGlue> textApi_;
  // The resource channel over its RPC connection, made when the world starts (the connect file
  // gives the server and port); the channel goes first.
  std::unique_ptr<RpcRequest> rpc_;
  std::unique_ptr<ChannelRpc> rpcSeam_;
  std::unique_ptr<ResourceChannel> channel_;
};

}  // namespace mw
