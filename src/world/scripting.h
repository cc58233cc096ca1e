// The client's scripting: the script host with its commands (struct, message, block and the
// linked variables), the hooks that tie script waits to dispatch and the region, and the store
// as the source of the environment scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "script/script_host.h"
#include "dialogs/dialog_commands.h"
#include "script/struct_commands.h"
#include "world/menu_commands.h"
#include "world/system_commands.h"

namespace mw {

class ClassTable;
class DialogBuilder;
class DialogCommandContext;
class Dispatcher;
class EngineVars;
class Login;
class MessageLayer;
class MediaCommandContext;
class Region;
class RegionNotices;
class RegionScriptHooks;
class ResourceManager;
class SoundOutput;
class StructHeap;
class Turfs;
struct EngineCommandContext;
class MessageCommandContext;
class MessageReplyHooks;

// Object records for "&" names, `@obj` and `@class`: the current region's objects, read and
// written in place, and their classes' definitions.
class RegionStructSource : public StructObjectSource {
 public:
  RegionStructSource(Region& region, ClassTable& classes) : region_(region), classes_(classes) {}
  bool objectRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* desc) override;
  bool classRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* desc) override;

 private:
  Region& region_;
  ClassTable& classes_;
};

class ClientScripts {
 public:
  struct Deps {
    Log* log = nullptr;
    Timers* timers = nullptr;
    StructHeap* heap = nullptr;
    MessageLayer* messages = nullptr;
    Dispatcher* dispatcher = nullptr;
    ClassTable* classes = nullptr;
    Region* region = nullptr;
    RegionNotices* notices = nullptr;
    RegionScriptHooks* regionHooks = nullptr;
    ResourceManager* store = nullptr;
    Login* login = nullptr;
    int* enableFadeOuts = nullptr;
    int* clientVersion = nullptr;
    uint32_t replyTimeoutMs = SCRIPT_REPLY_TIMEOUT_MS;  // how long `request` waits for its reply
    // Pops a script menu up over the view (`menu pop`); may be empty.
    std::function<void(const PopupMenu& menu, std::function<void(uint16_t command)> onChosen)> showObjectMenu;

    // --- for the sound and system commands (each may be empty or null) ---
    SoundOutput* sound = nullptr;         // the sound player (`playSound`)
    std::function<bool()> soundEnabled;   // the "SoundEnabled" preference; empty: on
    Turfs* turfs = nullptr;               // `turfNotify`, `getTurfList`
    std::function<void(bool waiting)> setUserState;
    std::function<void(const std::string& wizard, const std::string& guide, const std::string& helper)>
        updateGuideHelperText;
    std::function<void(std::optional<uint16_t> elevator)> openTurfList;
    // The file dialogs of saveFileDialog and loadFileDialog.
    std::function<std::optional<std::string>(const ScriptFileRequest& request)> chooseFile;
    // Opens a web address in the browser; the commands pass only plain http and https addresses.
    std::function<void(const std::string& url)> openUrl;
    std::function<bool(const RegionObject& object, CelStats& stats)> celStats;
    // The dialog builder the dialog commands work on (null: no dialog commands).
    DialogBuilder* dialogs = nullptr;
  };

  explicit ClientScripts(Deps deps);
  ~ClientScripts();
  ClientScripts(const ClientScripts&) = delete;
  ClientScripts& operator=(const ClientScripts&) = delete;

  // World start: the master interpreter, its commands, the environment scripts.
  void start();
  // Engine shutdown: every thread and command goes, before the region and the classes.
  void stop();
  bool started() const { return host_ != nullptr; }
  void setReplyTimeout(uint32_t ms) { d_.replyTimeoutMs = ms; }

  // The script step of the engine tick.
  void step();
  // Whether a thread is ready to run at the next tick.
  bool hasReadyWork() const;

  ScriptHost* host() const { return host_.get(); }
  EngineVars* vars() const { return vars_.get(); }
  // The message builder's context while the scripts run (function keys, requests), else null.
  MessageCommandContext* messageContext() const { return msgCtx_.get(); }
  MenuCommandContext* menuContext() const { return menuCtx_.get(); }
  // Posts a chosen script menu entry's message while the scripts run; false otherwise.
  bool postMenuChoice(const MenuChoice& choice);
  // The next region has loaded: a sound a script put off with `playSound ... pend` plays now.
  void playPendingSound();
  // A resource's bytes as the scripts read it (cooked ids go through the store).
  bool readResource(uint32_t id, std::string* bytes);

 private:

  Deps d_;
  std::unique_ptr<ScriptHost> host_;
  std::unique_ptr<StructCommands> structs_;
  std::unique_ptr<RegionStructSource> objects_;
  std::unique_ptr<MessageCommandContext> msgCtx_;
  std::unique_ptr<EngineVars> vars_;
  std::unique_ptr<MessageReplyHooks> replyHooks_;
  std::unique_ptr<EngineCommandContext> engineCtx_;
  std::unique_ptr<MenuCommandContext> menuCtx_;
  std::unique_ptr<MediaCommandContext> mediaCtx_;
  std::unique_ptr<SystemCommandContext> systemCtx_;
  std::unique_ptr<DialogCommandContext> dialogCtx_;
  // A menu's choice arrives from the desktop, possibly after we have gone: it reaches us only
  // through this token.
  std::shared_ptr<ClientScripts*> self_ = std::make_shared<ClientScripts*>(this);
};

}  // namespace mw
