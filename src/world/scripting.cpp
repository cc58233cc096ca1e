#include "world/scripting.h"

#include "core/log.h"
#include "session/login.h"
#include "store/resource_manager.h"
#include "wire/message.h"
#include "world/chore_commands.h"
#include "world/classes.h"
#include "world/dialog_glue.h"
#include "world/dispatch.h"
#include "world/engine_commands.h"
#include "world/engine_vars.h"
#include "world/handles.h"
#include "world/media_commands.h"
#include "world/msg_commands.h"
#include "world/notices.h"
#include "world/region.h"
#include "world/spot_commands.h"

namespace mw {

namespace {

// A description the class table keeps alive: shared without ownership.
StructDescription borrowed(const Cutesi* c) { return StructDescription(c, [](const Cutesi*) {}); }

}  // namespace

bool RegionStructSource::objectRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* desc) {
  RegionObject* o = region_.findObject(noid);
  if (!o || !o->desc || o->block.empty()) return false;
  *data = o->block.data();
  *size = uint32_t(o->block.size());
  *desc = borrowed(o->desc);
  return true;
}

bool RegionStructSource::classRecord(uint16_t noid, uint8_t** data, uint32_t* size, StructDescription* desc) {
  RegionObject* o = region_.findObject(noid);
  if (!o) return false;
  ClassEntry* c = classes_.findClass(o->classNumber());
  if (!c || !c->definitionInfo || c->definition.empty()) return false;
  *data = c->definition.data();
  *size = uint32_t(c->definition.size());
  *desc = borrowed(c->definitionInfo);
  return true;
}

ClientScripts::ClientScripts(Deps deps) : d_(deps) {}

ClientScripts::~ClientScripts() { stop(); }

bool ClientScripts::readResource(uint32_t id, std::string* bytes) {
  if (!d_.store || !bytes) return false;
  return rm_read_resource(*d_.store, id, bytes);
}

void ClientScripts::start() {
  if (host_) return;
  Log& log = *d_.log;
  // The waiting commands come after the environment scripts (below), as the registration order
  // asks.
  host_ = std::make_unique<ScriptHost>(log, *d_.timers, ScriptLimits{}, WaitCommands::LATER);
  // The client keeps the scripts' normal output to itself; errors go to the error report.
  host_->setNormalOutput([](std::string_view) {});
  host_->setErrorOutput([&log](std::string_view text) { log.reportError("%.*s", int(text.size()), text.data()); });
  host_->setResourceReader([this](uint32_t id, std::string* bytes) { return readResource(id, bytes); });

  structs_ = std::make_unique<StructCommands>(*host_, *d_.heap);
  objects_ = std::make_unique<RegionStructSource>(*d_.region, *d_.classes);
  structs_->setObjectSource(objects_.get());

  msgCtx_ = std::make_unique<MessageCommandContext>(*d_.messages, *d_.dispatcher, d_.classes->messageHandles(),
                                                    d_.classes->completionVariable, structs_->dictionary());
  msgCtx_->replyTimeoutMs = d_.replyTimeoutMs;
  msgCtx_->objrefByName = [this](std::string_view name, uint16_t& noid) { return structs_->noidOfBinding(name, noid); };
  vars_ = std::make_unique<EngineVars>(*d_.dispatcher);
  replyHooks_ = std::make_unique<MessageReplyHooks>(*msgCtx_, vars_.get(), d_.regionHooks);
  host_->setHooks(replyHooks_.get());
  connectReplyWaiter(*d_.dispatcher, *host_);

  engineCtx_ = std::make_unique<EngineCommandContext>(*d_.classes, *d_.region, *structs_, log);
  engineCtx_->balloon = d_.region->balloon;
  engineCtx_->lastPager = [n = d_.notices] { return n->lastPager; };
  engineCtx_->enableFadeOuts = d_.enableFadeOuts;
  engineCtx_->clientVersion = d_.clientVersion;
  engineCtx_->readResource = [this](uint32_t id, std::string* bytes) { return readResource(id, bytes); };
  // "STR" handles in a message's name/value list stand for their text. The engine context goes
  // before the message context (stop), and no command runs in between.
  msgCtx_->stringHandleText = [ctx = engineCtx_.get()](std::string_view value, std::string& text) {
    return ctx->scriptStringText(value, text);
  };

  d_.classes->setScriptHost(host_.get());
  d_.region->setScriptHost(host_.get());
  d_.notices->setScriptHost(host_.get());

  menuCtx_ = std::make_unique<MenuCommandContext>();
  menuCtx_->readResource = engineCtx_->readResource;
  menuCtx_->showObjectMenu = d_.showObjectMenu;
  menuCtx_->postChoice = [self = std::weak_ptr<ClientScripts*>(self_)](const MenuChoice& choice) {
    auto alive = self.lock();
    return alive && (*alive)->postMenuChoice(choice);
  };

  mediaCtx_ = std::make_unique<MediaCommandContext>(log);
  mediaCtx_->readResource = engineCtx_->readResource;
  mediaCtx_->soundEnabled = d_.soundEnabled;
  mediaCtx_->sound = d_.sound;
  mediaCtx_->balloon = d_.region->balloon;

  systemCtx_ = std::make_unique<SystemCommandContext>(*d_.classes, *d_.region, *structs_, log);
  systemCtx_->messages = d_.messages;
  systemCtx_->store = d_.store;
  systemCtx_->turfs = d_.turfs;
  systemCtx_->celStats = d_.celStats;
  systemCtx_->setUserState = d_.setUserState;
  systemCtx_->updateGuideHelperText = d_.updateGuideHelperText;
  systemCtx_->openTurfList = d_.openTurfList;
  systemCtx_->openUrl = d_.openUrl;

  // The registration order: struct commands (above); funkey and resource; the environment
  // scripts, whose top level can use only these and the thread commands; `menu`, then the
  // waiting, block, message, engine and sound commands (replacing any procedure of theirs the
  // environment defined); the linked variables; the diagnostic and system commands.
  registerFunkeyCommand(*host_, *msgCtx_);
  registerResourceCommand(*host_, *engineCtx_);
  host_->loadScriptEnvironment();
  registerMenuCommand(*host_, *menuCtx_);
  host_->registerWaitCommands();
  vars_->registerBlockCommands(*host_);
  registerMessageCommands(*host_, *msgCtx_);
  registerEngineCommands(*host_, *engineCtx_);
  registerMediaCommands(*host_, *mediaCtx_);
  // Step 6: the chore commands (their context lives as long as the interpreter).
  registerChoreCommands(*host_, *d_.region, d_.log);
  // Step 6: the spot commands (their context lives as long as the interpreter).
  registerSpotCommands(*host_, *d_.region, d_.log);
  // The dialog commands, over the client's one dialog builder.
  if (d_.dialogs) {
    DialogCommandEnv env;
    env.stringHandle = [ctx = engineCtx_.get()](const std::string& word) -> std::optional<std::string> {
      const std::string* text = ctx->scriptString(word);
      if (!text) return std::nullopt;
      return *text;
    };
    env.celHandle = [](const std::string& word) -> std::optional<uint32_t> {
      const long cel = decodeTaggedHandle(TAG_CEL, word);
      if (cel <= 0) return std::nullopt;
      return uint32_t(cel);
    };
    env.composeMessage = [this](const DialogMessage& message) {
      Message* m = msgCtx_ ? buildMessage(*msgCtx_, nullptr, message.number, message.pairs) : nullptr;
      if (!m) return false;
      rmMessageFree(d_.messages, m);
      return true;
    };
    env.controlHandle = [](long controlId) { return makeTaggedHandle(TAG_CONTROL, controlId); };
    env.currentThread = [host = host_.get()] { return host->currentThreadId(); };
    env.chooseFile = d_.chooseFile;
    env.newString = [ctx = engineCtx_.get()](std::string text) { return ctx->addScriptString(std::move(text)); };
    dialogCtx_ = std::make_unique<DialogCommandContext>(*host_, *d_.dialogs, std::move(env));
    dialogCtx_->registerCommands();
  }

  Region& r = *d_.region;
  PlayerValueRefs refs;
  refs.actor = &r.playerActor;
  refs.flags = &r.playerFlags;
  refs.permLevel = &r.playerPermLevel;
  refs.permFlags = &r.playerPermFlags;
  vars_->bindStorage(refs);
  if (d_.login) vars_->setIgnoreScope(d_.login->ignoreScope());
  vars_->linkVariables(*host_);
  linkEngineVariables(*host_, *engineCtx_);
  registerEngineLogCommands(*host_, *engineCtx_);
  registerSystemCommands(*host_, *systemCtx_);
}

void ClientScripts::stop() {
  if (!host_) return;
  d_.classes->setScriptHost(nullptr);
  d_.region->setScriptHost(nullptr);
  d_.notices->setScriptHost(nullptr);
  d_.dispatcher->replyWaiter = {};
  // Sleeping threads go first, while the dictionary, the region and the hooks their cleanup
  // reaches still exist; then the commands' owners, which take their commands off the
  // interpreter; the interpreter last.
  host_->killAllSleepers();
  host_->setHooks(nullptr);
  replyHooks_.reset();
  dialogCtx_.reset();
  if (msgCtx_) msgCtx_->stringHandleText = nullptr;
  menuCtx_.reset();
  systemCtx_.reset();
  mediaCtx_.reset();
  engineCtx_.reset();
  msgCtx_.reset();
  vars_.reset();
  structs_.reset();
  objects_.reset();
  host_.reset();
}

bool ClientScripts::postMenuChoice(const MenuChoice& choice) {
  return msgCtx_ && mw::postMenuChoice(*msgCtx_, choice);
}

void ClientScripts::playPendingSound() {
  if (mediaCtx_) mediaCtx_->playPendingSound();
}

void ClientScripts::step() {
  if (host_) host_->scriptStep();
}

bool ClientScripts::hasReadyWork() const {
  if (!host_) return false;
  // A thread that yields to the next tick, or whose variable has been written, runs at once.
  for (const Sleeper& s : host_->waiting())
    if (s.thread && (s.thread->waitKind == WAIT_YIELD || s.thread->variableFired)) return true;
  return false;
}

}  // namespace mw
