// The message commands of the script host: scripts build messages from a message number and a
// list of field names and values, and send them to the server (`notice`, `request`), deliver them
// to a local object (`command`), queue them as if received (`queue-msg`), keep them (`message`),
// bind a message to a struct variable (`bind-message`), free a kept message (`free-message`) or
// put one on a function key (`funkey`).
//
// A built message holds the unpacked record of its number's description and is marked
// MSG_STRUCT, so the send path packs it. `request` sends and then suspends its script thread
// through the script host's reply waiter; the reply (or a failure notice 70, or the time-out)
// is bound to the thread's struct variable and the thread goes on. Only one reply wait exists in
// the client at a time: a second `request` while one waits is refused.
//
// Messages are handed to scripts as numbers of the client's message HandleTable ("MSG" handles,
// or the bare number from `message`), never as addresses. A number that is stale or made up
// names nothing.
//
// One MessageCommandContext belongs to one client context. It owns the messages a script kept
// with `message` and the function-key slots, and frees them when it goes.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/script_host.h"
#include "wire/struct_text.h"
#include "world/handles.h"
#include "world/owned_commands.h"

namespace mw {

class Dispatcher;
class EngineVars;
class MessageLayer;
class StructDictionary;
struct Message;

constexpr int FUNKEY_FIRST = 2;
constexpr int FUNKEY_LAST = 11;
// The "success" value of the record bound when a reply wait fails.
constexpr int REPLY_FAILED_SUCCESS = 10;

class MessageCommandContext {
 public:
  MessageCommandContext(MessageLayer& layer, Dispatcher& dispatcher, HandleTable<Message>& messages,
                        std::string& completionVariable, StructDictionary& dictionary);
  ~MessageCommandContext();
  MessageCommandContext(const MessageCommandContext&) = delete;
  MessageCommandContext& operator=(const MessageCommandContext&) = delete;

  MessageLayer& layer;
  Dispatcher& dispatcher;
  // Numbers of the messages scripts can name ("MSG" handles); shared with executeMethod.
  HandleTable<Message>& messages;
  // The completion variable `command` leaves for the next executeMethod, which reads and clears it.
  std::string& completionVariable;
  // Where bind-message and replies bind records.
  StructDictionary& dictionary;
  // How long `request` waits for its reply.
  uint32_t replyTimeoutMs = SCRIPT_REPLY_TIMEOUT_MS;
  // Objref values given by name: the noid of the record bound to that name.
  ObjrefResolver objrefByName;
  // The text a value stands for when it is a script string ("STR" handle); false for any other
  // value. The client points it at the engine commands' script strings (`lstring`); empty, every
  // value is its own text.
  std::function<bool(std::string_view value, std::string& text)> stringHandleText;

  // The message held by function-key slot 2..11, or null (the input side copies and sends it).
  const Message* funkeyMessage(int slot) const;
  // Whether a script keeps the message (made by `message` and not freed).
  bool scriptOwns(const Message* m) const { return scriptOwned_.count(m) != 0; }
  size_t scriptOwnedCount() const { return scriptOwned_.size(); }

  // --- used by the commands ---
  ScriptHost* host() const { return host_; }
  OwnedCommands& commands() { return commands_; }
  // Enters a kept message in the table; its number, or 0 (then the message was freed).
  long keepMessage(Message* m);
  // Frees a kept message; false when the message is not one.
  bool freeKeptMessage(Message* m);
  void setFunkey(int slot, Message* m);

 private:
  friend void registerFunkeyCommand(ScriptHost& host, MessageCommandContext& ctx);
  friend void registerMessageCommands(ScriptHost& host, MessageCommandContext& ctx);

  ScriptHost* host_ = nullptr;
  OwnedCommands commands_;
  std::unordered_set<const Message*> scriptOwned_;
  Message* funkeys_[FUNKEY_LAST - FUNKEY_FIRST + 1] = {};
};

// Registers `request`, `notice`, `command`, `message`, `queue-msg`, `bind-message` and
// `free-message` on the host's master interpreter, and `funkey` unless registerFunkeyCommand did
// already. The context must outlive the commands or go first (it then removes them).
void registerMessageCommands(ScriptHost& host, MessageCommandContext& ctx);
// Only `funkey`, for the registration step before the script environment loads.
void registerFunkeyCommand(ScriptHost& host, MessageCommandContext& ctx);

// Builds a message for `number` from a name/value list text (CR and LF count as blanks). Null
// on failure, with the reason in the interpreter's result (or the error log without one):
// "could not get cooked CUTESI for for message %d\n", "name/value list has odd number of
// elements\n", "Could not set struct field %s to %s\n".
Message* buildMessage(MessageCommandContext& ctx, Tcl_Interp* interp, uint16_t number, std::string_view pairsText);
// The same from words already split (script menus, dialog controls).
Message* buildMessageFromWords(MessageCommandContext& ctx, Tcl_Interp* interp, uint16_t number,
                               const std::vector<std::string>& words);

// Builds the message of `number` from name/value pairs (as a script's list would give them),
// addresses it to `noid` and sends it to the server through the outgoing queue. True when it was
// queued; a message that cannot be built or sent is dropped (the reason goes to the error log).
bool sendMessageFromPairs(MessageCommandContext& ctx, uint16_t noid, uint16_t number,
                          const std::vector<std::pair<std::string, std::string>>& fields);

// Binds the message's record to the thread's struct variable `name` (a deep copy of a built
// message, else the message unpacked by its description). 0, or 1 when the message has no
// description or cannot be unpacked (the reason goes to the interpreter's result when given).
int bindMessage(MessageCommandContext& ctx, const Message* m, std::string_view name, uint32_t threadId,
                Tcl_Interp* interp = nullptr);
// Binds a zero-filled record of the reply's description with its field "success" set to `code`.
void bindFailureRecord(MessageCommandContext& ctx, uint32_t threadId, std::string_view name, uint16_t replyNumber,
                       int code);

// Points the dispatcher's reply-waiter seam at the script host: while a thread waits, the awaited
// reply or a failure notice 70 is offered to it before anything else.
void connectReplyWaiter(Dispatcher& dispatcher, ScriptHost& host);

// The reply side of the script host's engine hooks: replies and failed waits bind records, the
// end of a wait clears block bit 0x0001, a time-out resets the script block. Everything about
// objects (flag waiters) and pumping goes to `inner` when one is given.
class MessageReplyHooks : public ScriptEngineHooks {
 public:
  MessageReplyHooks(MessageCommandContext& ctx, EngineVars* vars, ScriptEngineHooks* inner = nullptr)
      : ctx_(ctx), vars_(vars), inner_(inner) {}

  bool objectExists(uint16_t noid) override { return inner_ && inner_->objectExists(noid); }
  uint16_t objectFlags(uint16_t noid) override { return inner_ ? inner_->objectFlags(noid) : 0; }
  void addFlagWaiter(uint16_t noid, uint16_t bits, uint32_t threadId) override {
    if (inner_) inner_->addFlagWaiter(noid, bits, threadId);
  }
  void removeFlagWaiters(uint32_t threadId) override {
    if (inner_) inner_->removeFlagWaiters(threadId);
  }
  void pumpMessages() override {
    if (inner_) inner_->pumpMessages();
  }

  int bindReply(uint32_t threadId, const std::string& name, const void* message) override;
  void bindFailedReply(uint32_t threadId, const std::string& name, uint16_t replyNumber) override;
  void replyWaitEnded() override;
  void scriptBlockCleared() override;

 private:
  MessageCommandContext& ctx_;
  EngineVars* vars_;
  ScriptEngineHooks* inner_;
};

}  // namespace mw
