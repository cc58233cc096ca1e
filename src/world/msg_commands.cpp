/*
 * Implements the script commands that build messages from name/value lists and then send them to
 * the server, dispatch them locally, queue them, keep them or bind them: request, notice, command,
 * message, queue-msg, bind-message, free-message and funkey. Every message is made by
 * buildMessage, which splits the pairs, fills a zero-filled record of the message number's
 * description field by field, and puts the record behind a message header. MessageCommandContext
 * owns the messages scripts keep and the funkey messages, and frees them on destruction after its
 * commands are removed. request and command suspend the calling script thread, using the
 * dispatcher's block bits and the completion variable. bindMessage and the reply hooks turn a
 * reply, or a failed reply, into a record bound to a name for one thread.
 */
#include "world/msg_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "script/noid_text.h"
#include "script/struct_commands.h"
#include "wire/message.h"
#include "world/dispatch.h"
#include "world/engine_vars.h"

namespace mw {

namespace {

enum Variant { V_REQUEST = 0, V_NOTICE = 1, V_COMMAND = 2, V_MESSAGE = 3, V_QUEUE = 4 };

const char* const USAGE_REQUEST = "usage: request target_noid message_id { params } replymsg ?replyname?";
const char* const USAGE_NOTICE = "usage: notice target_noid message_id { params }";
// `message` and `queue-msg` answer with the usage text of `command`.
const char* const USAGE_COMMAND = "usage: command target_noid message_id { <value pairs> }";
const char* const USAGE_BIND = "usage: bind-message msgparam structname";
const char* const USAGE_FREE = "usage: free-message msgparam";
const char* const USAGE_FUNKEY = "usage: funkey noid funkey_index message_id { <value pairs> }";
const char* const STILL_WAITING = "Cannot issue request, still waiting for a reply\n";
const char* const DEFAULT_REPLY_NAME = "reply";
// How much of the pairs text a build failure quotes.
constexpr int BUILD_FAILURE_QUOTE = 125;

// Copies the text into a new result object. The -1 length makes Tcl read up to the terminating
// zero.
void setResult(Tcl_Interp* interp, const char* text) { Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1)); }

// Reports to the script's result when there is an interpreter, else to the error log.
void reportFailure(MessageCommandContext& ctx, Tcl_Interp* interp, const std::string& text) {
  // Callers with no interpreter, such as sendMessageFromPairs and the reply hooks on a host
  // without an interpreter, still get their failure recorded.
  if (interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
  } else {
    ctx.layer.log().reportError("%s", text.c_str());
  }
}

std::string format(const char* fmt, ...) MW_PRINTF(1, 2);
std::string format(const char* fmt, ...) {
  // Output longer than 159 characters is cut short by vsnprintf, which always writes a terminating
  // zero here, so the returned string is never longer than that.
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

// The description of a message number, held for as long as a binding uses it.
StructDescription acquireShared(MessageLayer& layer, uint16_t number) {
  // The returned handle carries a deleter that gives the description back to the same layer, so
  // every early return releases it.
  const Cutesi* d = layer.acquireDescription(number);
  if (!d) return nullptr;
  MessageLayer* owner = &layer;
  return StructDescription(d, [owner](const Cutesi* c) { owner->releaseDescription(c); });
}

// Grows a record to the end of every field of a zero-filled record (switches select case 0).
int sizeField(const ReportTarget& rt, void*, int, StructInstance& inst, uint16_t desc, uint32_t& cursor) {
  // fieldAdvance gives the end of this field. The record is grown to that end before the cursor
  // moves, and the walk gets 1 when it cannot grow.
  uint32_t next = fieldAdvance(rt, inst, desc, cursor);
  if (inst.ensure(next) != StructInstance::GROW_OK) return 1;
  cursor = next;
  return 0;
}

// A zero-filled record of the description, as large as its fields (a description without fields
// gives an empty record).
void zeroRecord(const Cutesi* desc, StructHeap& heap, std::vector<uint8_t>& block) {
  block.clear();
  StructInstance inst = StructInstance::growable(desc, &heap, block);
  uint32_t cursor = 0;
  // Walks every field from the first descriptor, so the block ends up as long as the last field's
  // end, all zero.
  structWalk(ReportTarget(), inst, nullptr, sizeField, desc->fieldCount(), desc->firstDescriptor(), cursor, 0);
}

// Collects what the struct library reports while a script's message is built; the script sees
// the build failure text, the details go to the masked log.
struct Collector {
  std::string text;
  // The lambda captures this, so the Collector must outlive every ReportTarget made from it.
  ReportTarget target(Log& log) {
    return ReportTarget(&log, [this](std::string_view t) { text.append(t); });
  }
};

// The message named by a script value: an "MSG" handle, or a bare number (logged as misuse).
Message* messageOfParam(MessageCommandContext& ctx, const char* command, std::string_view text) {
  // For example, "12" is neither a tagged handle nor starts with the tag, so it is parsed as bare
  // number 12 and the misuse is logged.
  long number = decodeTaggedHandle(TAG_MESSAGE, text);
  if (number == 0 && text.substr(0, 3) != TAG_MESSAGE) {
    long bare = 0;
    if (parseInteger(text, bare)) {
      ctx.layer.log().logMasked(LOG_SCRIPT_MISUSE, "%s: untagged message value\n", command);
      number = bare;
    }
  }
  return ctx.messages.find(number);
}

// Stores the record as the thread's own binding of the name, replacing an earlier one.
void bindThreadRecord(MessageCommandContext& ctx, std::string_view name, uint32_t threadId, StructDescription desc,
                      std::vector<uint8_t> block) {
  ctx.dictionary.bindOwned(name, threadId, std::move(desc), std::move(block));
}

void releaseMessage(MessageCommandContext& ctx, Message* m) { rmMessageFree(&ctx.layer, m); }

// Sends to the server; a message the layer cannot take yet is freed here.
void send(MessageCommandContext& ctx, Message* m) {
  // sendMessage returning 0 means the layer never took the message, so it is still ours to free.
  if (sendMessage(ctx.layer, m) == 0) {
    ctx.layer.log().logMasked(LOG_WARN, "message %d to noid %d not sent: no outgoing queue\n", rmMessageGetNumber(m),
                              rmMessageGetNoid(m));
    releaseMessage(ctx, m);
  }
}

// The shared handler of request, notice, command, message and queue-msg.
int messageVariant(MessageCommandContext& ctx, int variant, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Indexed by the variant, so the enum order must match. message and queue-msg reuse the usage
  // text of command.
  static const char* const usages[] = {USAGE_REQUEST, USAGE_NOTICE, USAGE_COMMAND, USAGE_COMMAND, USAGE_COMMAND};
  // request also needs the reply number, so it takes four arguments (noid, number, pairs, reply)
  // and the others take three. Words past those are ignored, except request's optional reply name.
  int needed = variant == V_REQUEST ? 4 : 3;
  if (objc - 1 < needed) {
    setResult(interp, usages[variant]);
    return TCL_ERROR;
  }
  long noid = 0;
  int number = 0;
  if (noidFromObj(interp, objv[1], &noid) != TCL_OK) return TCL_ERROR;
  if (Tcl_GetIntFromObj(interp, objv[2], &number) != TCL_OK) return TCL_ERROR;
  int pairsLength = 0;
  // objv[3] exists because objc is at least needed + 1, which is 4 or 5.
  const char* pairs = Tcl_GetStringFromObj(objv[3], &pairsLength);
  Message* m = buildMessage(ctx, interp, uint16_t(number), std::string_view(pairs, size_t(pairsLength)));
  if (!m) {
    // buildMessage may already have put its reason in the result. A copy is extended, because the
    // result object may be shared and must not be changed in place.
    Tcl_Obj* result = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_AppendPrintfToObj(result, "Could not build message, noid: 0x%lx msg: 0x%lx args: ", noid, long(number));
    // At most BUILD_FAILURE_QUOTE (125) bytes of the pairs are quoted. Shorter lists are quoted
    // whole.
    Tcl_AppendToObj(result, pairs, pairsLength < BUILD_FAILURE_QUOTE ? pairsLength : BUILD_FAILURE_QUOTE);
    Tcl_AppendToObj(result, "\n", 1);
    Tcl_SetObjResult(interp, result);
    return TCL_ERROR;
  }
  rmMessageSetNoid(m, uint16_t(noid));
  ScriptHost& host = *ctx.host();

  switch (variant) {
    case V_REQUEST: {
      // Only one reply can be awaited at a time. The built message is freed, so nothing is sent.
      if (host.replyAwaited()) {
        setResult(interp, STILL_WAITING);
        releaseMessage(ctx, m);
        return TCL_ERROR;
      }
      int reply = 0;
      // No interpreter is passed, so a reply argument that is not an integer leaves no error
      // behind. The request is then sent like a notice, and the script goes on without waiting.
      if (Tcl_GetIntFromObj(nullptr, objv[4], &reply) != TCL_OK) {
        send(ctx, m);
        Tcl_ResetResult(interp);
        return TCL_OK;
      }
      // Checked before sending: a request that cannot wait for its reply is not sent at all,
      // since its reply would otherwise reach the object as a stray message.
      if (host.checkMaySuspend(interp) != TCL_OK) {
        releaseMessage(ctx, m);
        return TCL_ERROR;
      }
      send(ctx, m);
      const char* name = objc > 5 ? Tcl_GetString(objv[5]) : DEFAULT_REPLY_NAME;
      // The bit is set before sleeping and is cleared here only when no wait began. Otherwise
      // replyWaitEnded clears it once the wait ends.
      ctx.dispatcher.setBlockBits(BLOCK_REPLY_AWAITED);
      int code = host.sleepForReply(uint16_t(reply), ctx.replyTimeoutMs, name);
      if (code != TCL_WAIT) {
        ctx.dispatcher.clearBlockBits(BLOCK_REPLY_AWAITED);
        return code;
      }
      Tcl_ResetResult(interp);
      return host.suspendCurrent(interp);
    }
    case V_NOTICE:
      send(ctx, m);
      Tcl_ResetResult(interp);
      return TCL_OK;
    case V_COMMAND: {
      if (host.checkMaySuspend(interp) != TCL_OK) {
        releaseMessage(ctx, m);
        return TCL_ERROR;
      }
      // The variable is named after the thread, so thread 7 sleeps on the global "wvar7". It is
      // set to "0" before the sleep, and the method that takes the message writes it, which wakes
      // the thread.
      std::string var = format("wvar%ld", long(host.currentThreadId()));
      if (!Tcl_SetVar2(interp, var.c_str(), nullptr, "0", TCL_GLOBAL_ONLY)) {
        releaseMessage(ctx, m);
        return TCL_ERROR;
      }
      // The completion variable tells the method that handles the message which variable to write.
      // It is cleared again when no wait began.
      ctx.completionVariable = var;
      int code = host.sleepOnVariable(var.c_str());
      if (code != TCL_WAIT) {
        ctx.completionVariable.clear();
        releaseMessage(ctx, m);
        return code;
      }
      if (!ctx.dispatcher.dispatchMessage(m)) {
        // No method took the message, so nobody will write the variable: the name must not
        // reach an unrelated method, and the commanding thread goes on at the next tick instead
        // of waiting for good.
        if (ctx.completionVariable == var) ctx.completionVariable.clear();
        Tcl_SetVar2(interp, var.c_str(), nullptr, "1", TCL_GLOBAL_ONLY);
      }
      Tcl_ResetResult(interp);
      return host.suspendCurrent(interp);
    }
    case V_MESSAGE: {
      // keepMessage has already freed the message when it returns 0, so the error path frees
      // nothing here.
      long handle = ctx.keepMessage(m);
      if (!handle) {
        setResult(interp, "message: too many messages kept");
        return TCL_ERROR;
      }
      // The result is the plain handle number, which messageOfParam accepts as a bare number.
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", handle));
      return TCL_OK;
    }
    default:
      // Only V_QUEUE reaches this branch. The message goes to the local incoming queue instead of
      // the server.
      ctx.dispatcher.queueIncoming(m);
      Tcl_ResetResult(interp);
      return TCL_OK;
  }
}

template <int VARIANT>
int messageNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Does the work for each variant. The variant is fixed at compile time, so one handler per
  // command can be registered as both the plain and the NRE procedure.
  return messageVariant(*OwnedCommands::ownerOf<MessageCommandContext>(data), VARIANT, interp, objc, objv);
}

template <int VARIANT>
int messageCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Runs the handler through Tcl's non-recursive engine, so request and command can suspend the
  // script thread from a plain call.
  return Tcl_NRCallObjProc(interp, messageNre<VARIANT>, data, objc, objv);
}

int bindMessageCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Binds the record of a kept message to the name given, for the current script thread. A later
  // binding of the same name replaces the earlier one.
  auto& ctx = *OwnedCommands::ownerOf<MessageCommandContext>(data);
  if (objc != 3) {
    setResult(interp, USAGE_BIND);
    return TCL_ERROR;
  }
  const char* param = Tcl_GetString(objv[1]);
  Message* m = messageOfParam(ctx, "bind-message", param);
  if (!m) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("bind-message: invalid message %s", param));
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return bindMessage(ctx, m, Tcl_GetString(objv[2]), ctx.host()->currentThreadId(), interp);
}

int freeMessageCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto& ctx = *OwnedCommands::ownerOf<MessageCommandContext>(data);
  if (objc != 2) {
    setResult(interp, USAGE_FREE);
    return TCL_ERROR;
  }
  const char* param = Tcl_GetString(objv[1]);
  Message* m = messageOfParam(ctx, "free-message", param);
  // Only messages the script keeps are its to free; a method's message belongs to dispatch.
  if (!m || !ctx.freeKeptMessage(m)) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("free-message: invalid message %s", param));
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int funkeyCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto& ctx = *OwnedCommands::ownerOf<MessageCommandContext>(data);
  long noid = 0;
  int slot = 0, number = 0;
  // Any wrong count or non-integer argument gives the usage text. A null interpreter keeps Tcl's
  // own parse messages out of the result.
  if (objc != 5 || noidFromObj(nullptr, objv[1], &noid) != TCL_OK ||
      Tcl_GetIntFromObj(nullptr, objv[2], &slot) != TCL_OK || Tcl_GetIntFromObj(nullptr, objv[3], &number) != TCL_OK) {
    setResult(interp, USAGE_FUNKEY);
    return TCL_ERROR;
  }
  int pairsLength = 0;
  const char* pairs = Tcl_GetStringFromObj(objv[4], &pairsLength);
  Message* m = buildMessage(ctx, interp, uint16_t(number), std::string_view(pairs, size_t(pairsLength)));
  if (!m) {
    Tcl_Obj* result = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_AppendToObj(result, "funkey: could not prep message", -1);
    Tcl_SetObjResult(interp, result);
    return TCL_ERROR;
  }
  rmMessageSetNoid(m, uint16_t(noid));
  // A slot outside FUNKEY_FIRST..FUNKEY_LAST is not an error: the message is freed and the command
  // still returns TCL_OK.
  if (slot >= FUNKEY_FIRST && slot <= FUNKEY_LAST) {
    ctx.setFunkey(slot, m);
  } else {
    releaseMessage(ctx, m);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

// --- the context -------------------------------------------------------------------------------

MessageCommandContext::MessageCommandContext(MessageLayer& layer_, Dispatcher& dispatcher_,
                                             HandleTable<Message>& messages_, std::string& completionVariable_,
                                             StructDictionary& dictionary_)
    : layer(layer_),
      dispatcher(dispatcher_),
      messages(messages_),
      completionVariable(completionVariable_),
      dictionary(dictionary_) {}

MessageCommandContext::~MessageCommandContext() {
  // Commands go first, so no script call can reach a message while it is being freed. Kept
  // messages also leave the handle table before they are freed.
  commands_.clear();
  for (const Message* m : scriptOwned_) {
    messages.removeTarget(m);
    rmMessageFree(&layer, const_cast<Message*>(m));
  }
  for (Message*& m : funkeys_) {
    rmMessageFree(&layer, m);
    m = nullptr;
  }
}

long MessageCommandContext::keepMessage(Message* m) {
  // The handle number comes from the shared message table. A full table gives 0, and the message
  // is then freed here, so the caller owns nothing.
  long number = messages.add(m);
  if (!number) {
    rmMessageFree(&layer, m);
    return 0;
  }
  scriptOwned_.insert(m);
  return number;
}

bool MessageCommandContext::freeKeptMessage(Message* m) {
  // Only messages entered by keepMessage are in scriptOwned_. Anything else is refused without
  // being touched.
  if (!scriptOwned_.erase(m)) return false;
  messages.removeTarget(m);
  rmMessageFree(&layer, m);
  return true;
}

void MessageCommandContext::setFunkey(int slot, Message* m) {
  // The caller checks the slot range. The message held before in this slot is freed and replaced
  // by the new one.
  Message*& held = funkeys_[slot - FUNKEY_FIRST];
  rmMessageFree(&layer, held);
  held = m;
}

const Message* MessageCommandContext::funkeyMessage(int slot) const {
  if (slot < FUNKEY_FIRST || slot > FUNKEY_LAST) return nullptr;
  return funkeys_[slot - FUNKEY_FIRST];
}

// --- registration --------------------------------------------------------------------------------

void registerFunkeyCommand(ScriptHost& host, MessageCommandContext& ctx) {
  // Records the host, because the handlers reach it through ctx.host().
  ctx.host_ = &host;
  ctx.commands_.add(host.masterInterp(), "funkey", funkeyCmd, nullptr, &ctx);
}

void registerMessageCommands(ScriptHost& host, MessageCommandContext& ctx) {
  ctx.host_ = &host;
  Tcl_Interp* interp = host.masterInterp();
  OwnedCommands& c = ctx.commands_;
  c.add(interp, "request", messageCmd<V_REQUEST>, messageNre<V_REQUEST>, &ctx);
  c.add(interp, "notice", messageCmd<V_NOTICE>, messageNre<V_NOTICE>, &ctx);
  c.add(interp, "command", messageCmd<V_COMMAND>, messageNre<V_COMMAND>, &ctx);
  c.add(interp, "message", messageCmd<V_MESSAGE>, messageNre<V_MESSAGE>, &ctx);
  c.add(interp, "queue-msg", messageCmd<V_QUEUE>, messageNre<V_QUEUE>, &ctx);
  c.add(interp, "bind-message", bindMessageCmd, nullptr, &ctx);
  c.add(interp, "free-message", freeMessageCmd, nullptr, &ctx);
  // funkey is added only if this context does not already own it, so calling both registration
  // functions adds it once.
  if (!c.owns(interp, "funkey")) registerFunkeyCommand(host, ctx);
}

// --- building and binding ------------------------------------------------------------------------

Message* buildMessageFromWords(MessageCommandContext& ctx, Tcl_Interp* interp, uint16_t number,
                               const std::vector<std::string>& words) {
  // Builds a message from alternating field names and values. It fails with a report when there is
  // no description, when the word count is odd, or when a field cannot be set; the partly filled
  // record is freed in the last case.
  Log& log = ctx.layer.log();
  StructDescription desc = acquireShared(ctx.layer, number);
  if (!desc) {
    reportFailure(ctx, interp, format("could not get cooked CUTESI for for message %d\n", int(number)));
    return nullptr;
  }
  // Every name needs a value. For example, four words make two fields, and three words fail before
  // any record is made.
  if (words.size() % 2 != 0) {
    reportFailure(ctx, interp, "name/value list has odd number of elements\n");
    return nullptr;
  }
  std::vector<uint8_t> block;
  StructHeap& heap = ctx.layer.heap();
  zeroRecord(desc.get(), heap, block);
  // The growable instance works on the zero-filled block, so fields the pairs do not name keep
  // their zero value.
  StructInstance inst = StructInstance::growable(desc.get(), &heap, block);
  Collector details;
  ReportTarget rt = details.target(log);
  std::string text;
  for (size_t i = 0; i < words.size(); i += 2) {
    const std::string& name = words[i];
    const std::string* value = &words[i + 1];
    // When the value names a string handle, the handle's text is used instead. text is reused for
    // each pair.
    if (ctx.stringHandleText && ctx.stringHandleText(*value, text)) value = &text;
    if (setField(rt, inst, name, *value, ctx.objrefByName) != 0) {
      log.logMasked(LOG_TCL, "message %d field %s: %s\n", number, name.c_str(), details.text.c_str());
      // Frees the strings and arrays the fields set so far have taken from the heap, before the
      // block is dropped.
      structFree(ReportTarget(&log), inst, true);
      std::string failure = "Could not set struct field " + name + " to " + words[i + 1] + "\n";
      reportFailure(ctx, interp, failure);
      return nullptr;
    }
  }
  // A message always carries data; a description without fields gives two zero bytes.
  if (block.empty()) block.assign(2, 0);
  // The header comes first, then the record. For example, a 10-byte record gives an image of
  // MESSAGE_HEADER_SIZE + 10 zero-started bytes, with the record copied in after the header.
  std::vector<uint8_t> image(MESSAGE_HEADER_SIZE + block.size(), 0);
  std::memcpy(image.data() + MESSAGE_HEADER_SIZE, block.data(), block.size());
  Message* m = rmMessageWrap(std::move(image));
  if (!m) {
    structFree(ReportTarget(&log), inst, true);
    reportFailure(ctx, interp, format("could not get cooked CUTESI for for message %d\n", int(number)));
    return nullptr;
  }
  rmMessageSetNumber(m, number);
  // MSG_STRUCT marks the data as a record in the in-memory layout. bindMessage deep-copies such
  // messages instead of unpacking them.
  rmMessageAddFlags(m, MSG_STRUCT);
  return m;
}

Message* buildMessage(MessageCommandContext& ctx, Tcl_Interp* interp, uint16_t number, std::string_view pairsText) {
  // Line breaks in a pairs list separate words like blanks.
  std::string text(pairsText);
  // Carriage returns and line feeds become blanks before splitList, so "a 1\nb 2" splits into four
  // words.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::vector<std::string> words;
  std::string error;
  if (!splitList(text, words, &error)) {
    // A message without a description fails for that first, whatever its list.
    if (!acquireShared(ctx.layer, number)) {
      reportFailure(ctx, interp, format("could not get cooked CUTESI for for message %d\n", int(number)));
    } else {
      reportFailure(ctx, interp, error + "\n");
    }
    return nullptr;
  }
  return buildMessageFromWords(ctx, interp, number, words);
}

// Has no interpreter, so every failure goes to the error log. It returns true only when the layer
// accepted the message.
bool sendMessageFromPairs(MessageCommandContext& ctx, uint16_t noid, uint16_t number,
                          const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> words;
  words.reserve(fields.size() * 2);
  for (const auto& [name, value] : fields) {
    words.push_back(name);
    words.push_back(value);
  }
  Message* m = buildMessageFromWords(ctx, nullptr, number, words);
  if (!m) return false;
  rmMessageSetNoid(m, noid);
  // 0 means there was no outgoing queue and the message is still ours. A refused message has
  // already been freed, and 1 means it was sent.
  const int r = sendMessage(ctx.layer, m);
  // Without an outgoing queue the message is still ours; a refused one has been freed.
  if (r == 0) releaseMessage(ctx, m);
  return r == 1;
}

int bindMessage(MessageCommandContext& ctx, const Message* m, std::string_view name, uint32_t threadId,
                Tcl_Interp* interp) {
  // Returns 0 on success and 1 on failure, with a reason reported for every failure except a null
  // message.
  if (!m) return 1;
  uint16_t number = uint16_t(rmMessageGetNumber(m));
  StructDescription desc = acquireShared(ctx.layer, number);
  if (!desc) {
    reportFailure(ctx, interp, format("could not get cooked CUTESI for for message %d\n", int(number)));
    return 1;
  }
  StructHeap& heap = ctx.layer.heap();
  Log& log = ctx.layer.log();
  std::vector<uint8_t> block;
  // A record message is cloned field by field from its data. Any other message is unpacked by the
  // layer into a record of the same description.
  if (m->flags & MSG_STRUCT) {
    // A deep copy: the binding gets its own strings and arrays.
    StructInstance src = StructInstance::fixed(desc.get(), &heap, m->data(), rmMessageGetDataSize(m));
    StructInstance dst = StructInstance::growable(desc.get(), &heap, block);
    structClone(ReportTarget(&log), src, dst);
  } else {
    Collector details;
    if (unpack_message(details.target(log), ctx.layer, m, block) != 0) {
      reportFailure(ctx, interp, details.text.empty() ? std::string("unpack_message Error\n") : details.text);
      return 1;
    }
  }
  bindThreadRecord(ctx, name, threadId, std::move(desc), std::move(block));
  return 0;
}

// Binds a zero record of the reply's description whose "success" field holds the code, so a script
// waiting for a reply that failed still finds a record under its name.
void bindFailureRecord(MessageCommandContext& ctx, uint32_t threadId, std::string_view name, uint16_t replyNumber,
                       int code) {
  Log& log = ctx.layer.log();
  StructDescription desc = acquireShared(ctx.layer, replyNumber);
  if (!desc) {
    log.reportError("could not get cooked CUTESI for for message %d\n", replyNumber);
    return;
  }
  StructHeap& heap = ctx.layer.heap();
  std::vector<uint8_t> block;
  zeroRecord(desc.get(), heap, block);
  StructInstance inst = StructInstance::growable(desc.get(), &heap, block);
  // Sixteen bytes hold any int in decimal with its sign and terminating zero.
  char value[16];
  std::snprintf(value, sizeof value, "%d", code);
  // A reply without a "success" field still gets its zero record; the script sees no success.
  if (setField(ReportTarget(&log), inst, "success", value) != 0) {
    log.logMasked(LOG_WARN, "reply %d has no field success\n", replyNumber);
  }
  bindThreadRecord(ctx, name, threadId, std::move(desc), std::move(block));
}

void connectReplyWaiter(Dispatcher& dispatcher, ScriptHost& host) {
  // The three lambdas keep a raw pointer to the host, so the host must outlive the dispatcher's
  // use of replyWaiter.
  ScriptHost* h = &host;
  dispatcher.replyWaiter.waiting = [h] { return h->replyAwaited(); };
  dispatcher.replyWaiter.awaitedNumber = [h] {
    ScriptThread* t = h->findThread(h->replyWaiterThread());
    // With no waiting thread, the awaited number is 0.
    return t ? t->awaitedReply : uint16_t(0);
  };
  // The dispatcher learns that the reply was taken only when offerReply returns 1.
  dispatcher.replyWaiter.offer = [h](Message* m) { return h->offerReply(uint16_t(rmMessageGetNumber(m)), m) == 1; };
}

// --- the reply hooks -----------------------------------------------------------------------------

int MessageReplyHooks::bindReply(uint32_t threadId, const std::string& name, const void* message) {
  // Binding errors go to the master interpreter's result when the host exists, and otherwise to
  // the error log.
  ScriptHost* host = ctx_.host();
  return bindMessage(ctx_, static_cast<const Message*>(message), name, threadId, host ? host->masterInterp() : nullptr);
}

void MessageReplyHooks::bindFailedReply(uint32_t threadId, const std::string& name, uint16_t replyNumber) {
  bindFailureRecord(ctx_, threadId, name, replyNumber, REPLY_FAILED_SUCCESS);
}

// Clears the bit that request set before it suspended its thread.
void MessageReplyHooks::replyWaitEnded() { ctx_.dispatcher.clearBlockBits(BLOCK_REPLY_AWAITED); }

void MessageReplyHooks::scriptBlockCleared() {
  // When engine variables are connected they clear the script block themselves. Otherwise both the
  // script and reply-wait bits are cleared on the dispatcher directly.
  if (vars_) {
    vars_->clearScriptBlock();
  } else {
    ctx_.dispatcher.clearBlockBits(BLOCK_SCRIPT | BLOCK_REPLY_AWAITED);
  }
}

}  // namespace mw
