#include "script/script_host.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "script/noid_text.h"
#include "script/sandbox.h"
#include "script/tcl_internals.h"

namespace mw {

namespace {

const char* const ILLEGAL_WAIT_NESTED = "Illegal TCL_WAIT returned ParseNestedCmd()\n";
const char* const ILLEGAL_WAIT_WORDS = "Illegal TCL_WAIT returned to ParseWords()\n";
const char* const THREAD_MAIN = "::mw::threadMain";
const char* const FLAG_SLEEPER_NAME = "blockThreadForFlags";

void setResult(Tcl_Interp* interp, const char* text) { Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1)); }

// The plain entry of an NRE command, for callers that evaluate it from C: runs the NRE entry in
// its own callback loop (a wait from there cannot suspend and fails cleanly).
template <Tcl_ObjCmdProc* NRE>
int nreTrampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return Tcl_NRCallObjProc(interp, NRE, data, objc, objv);
}

// Runs a command given by its token (hidden commands have no name a script could use).
int invokeTokenNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return Tcl_NRCmdSwap(interp, static_cast<Tcl_Command>(data), objc, objv, 0);
}

int debugCmd(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  // The diagnostics command: accepted and ignored by this client.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int threadCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  if (objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "?script? ?varName?");
    return TCL_ERROR;
  }
  if (objc == 1) {
    if (Tcl_AsyncReady()) Tcl_AsyncInvoke(interp, TCL_OK);
    host->wakeScan();
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  int length = 0;
  const char* script = Tcl_GetStringFromObj(objv[1], &length);
  uint32_t id = 0;
  host->newThread(std::string_view(script, size_t(length)), objc == 3 ? Tcl_GetString(objv[2]) : nullptr, &id);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", long(id)));
  return TCL_OK;
}

int threadIdCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", long(host->currentThreadId())));
  return TCL_OK;
}

int killNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?threadId?");
    return TCL_ERROR;
  }
  if (objc == 2) {
    Tcl_WideInt id = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &id) != TCL_OK) return TCL_ERROR;
    if (id > 0 && id <= Tcl_WideInt(UINT32_MAX)) host->killThread(uint32_t(id));
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (host->checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  host->currentThread()->dead = true;
  return host->suspendCurrent(interp);
}

int systemtaskNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?varName?");
    return TCL_ERROR;
  }
  if (host->checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  int code = objc == 1 ? host->sleepYield() : host->sleepOnVariable(Tcl_GetString(objv[1]));
  if (code != TCL_WAIT) return code;
  return host->suspendCurrent(interp);
}

int delayNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  if (objc != 2) {
    setResult(interp, "usage: delay value");
    return TCL_ERROR;
  }
  int ms = 0;
  if (Tcl_GetIntFromObj(nullptr, objv[1], &ms) != TCL_OK) {
    setResult(interp, "delay value must be an integer");
    return TCL_ERROR;
  }
  if (host->checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  int code = host->sleepFor(ms < 0 ? 0u : uint32_t(ms));
  if (code != TCL_WAIT) return code;
  return host->suspendCurrent(interp);
}

int waitBitsNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* host = static_cast<ScriptHost*>(data);
  static const char* const usage = "waitBits <noid> <flags> [<millisecond timeout>]";
  long noid = 0;
  int flags = 0, ms = 0;
  if ((objc != 3 && objc != 4) || noidFromObj(nullptr, objv[1], &noid) != TCL_OK ||
      Tcl_GetIntFromObj(nullptr, objv[2], &flags) != TCL_OK ||
      (objc == 4 && Tcl_GetIntFromObj(nullptr, objv[3], &ms) != TCL_OK)) {
    setResult(interp, usage);
    return TCL_ERROR;
  }
  uint16_t id = uint16_t(noid);
  uint16_t bits = uint16_t(flags);
  // A number outside the noid range names no object; it must not wrap onto one.
  if (noid < 0 || noid > 0xFFFF || !host->hooks().objectExists(id)) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("Unknown noid: %ld\n", noid));
    return TCL_OK;
  }
  Tcl_ResetResult(interp);
  // Bits that are already set would never be reported as a change; there is nothing to wait for.
  if ((host->hooks().objectFlags(id) & bits) == bits) return TCL_OK;
  if (host->checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  int code = host->sleepForFlags(id, bits, ms < 0 ? 0u : uint32_t(ms));
  if (code != TCL_WAIT) return code;
  return host->suspendCurrent(interp);
}

}  // namespace

// --- construction --------------------------------------------------------------------------

ScriptHost::ScriptHost(Log& log, Timers& timers, ScriptLimits limits, WaitCommands waitCommands)
    : log_(log), timers_(timers), limits_(limits), bracketCache_(bracketCacheCreate(), bracketCacheDestroy) {
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  errorOutput_ = [this](std::string_view text) { log_.reportError("%.*s", int(text.size()), text.data()); };
  coroutineObj_ = Tcl_NewStringObj("coroutine", -1);
  threadMainObj_ = Tcl_NewStringObj(THREAD_MAIN, -1);
  yieldObj_ = Tcl_NewStringObj("yield", -1);
  Tcl_IncrRefCount(coroutineObj_);
  Tcl_IncrRefCount(threadMainObj_);
  Tcl_IncrRefCount(yieldObj_);
  registerCommands();
  if (waitCommands == WaitCommands::WITH_INTERPRETER) registerWaitCommands();
  // Taken before the sandbox hides them: the host reaches them by token only.
  coroutineCmd_ = Tcl_FindCommand(interp_, "coroutine", nullptr, TCL_GLOBAL_ONLY);
  yieldCmd_ = Tcl_FindCommand(interp_, "yield", nullptr, TCL_GLOBAL_ONLY);
  if (makeScriptSandbox(interp_, limits_) != TCL_OK) {
    log_.reportError("Tcl sandbox setup failed: %s\n", Tcl_GetStringResult(interp_));
  }
  Tcl_LimitAddHandler(interp_, TCL_LIMIT_COMMANDS, limitReached, this, nullptr);
  Tcl_LimitAddHandler(interp_, TCL_LIMIT_TIME, limitReached, this, nullptr);
  Tcl_SetVar2(interp_, "tcl_interactive", nullptr, "0", TCL_GLOBAL_ONLY);
  Tcl_ResetResult(interp_);
}

ScriptHost::~ScriptHost() {
  shuttingDown_ = true;
  std::vector<uint32_t> ids;
  ids.reserve(threads_.size());
  for (auto& entry : threads_) ids.push_back(entry.first);
  for (uint32_t id : ids) {
    if (ScriptThread* t = findThread(id)) deleteThread(t, true);
  }
  threads_.clear();
  gwaiting_.clear();
  sleeperByThread_.clear();
  Tcl_DecrRefCount(coroutineObj_);
  Tcl_DecrRefCount(threadMainObj_);
  Tcl_DecrRefCount(yieldObj_);
  Tcl_DeleteInterp(interp_);
}

void ScriptHost::registerCommands() {
  Tcl_CreateNamespace(interp_, "::mw", nullptr, nullptr);
  Tcl_NRCreateCommand(interp_, THREAD_MAIN, nreTrampoline<threadMainNre>, threadMainNre, this, nullptr);
  Tcl_CreateObjCommand(interp_, "debug", debugCmd, this, nullptr);
  Tcl_CreateObjCommand(interp_, "thread", threadCmd, this, nullptr);
  Tcl_NRCreateCommand(interp_, "kill", nreTrampoline<killNre>, killNre, this, nullptr);
  Tcl_CreateObjCommand(interp_, "thread_id", threadIdCmd, this, nullptr);
}

void ScriptHost::registerWaitCommands() {
  if (waitCommandsRegistered_) return;
  waitCommandsRegistered_ = true;
  Tcl_NRCreateCommand(interp_, "systemtask", nreTrampoline<systemtaskNre>, systemtaskNre, this, nullptr);
  Tcl_NRCreateCommand(interp_, "delay", nreTrampoline<delayNre>, delayNre, this, nullptr);
  Tcl_NRCreateCommand(interp_, "waitBits", nreTrampoline<waitBitsNre>, waitBitsNre, this, nullptr);
}

// --- the coroutine body ----------------------------------------------------------------------

// ::mw::threadMain script: the bottom of every thread's coroutine.
int ScriptHost::threadMainNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "script");
    return TCL_ERROR;
  }
  // The thread's coroutine is known by its command from the start, whatever a script renames.
  auto* host = static_cast<ScriptHost*>(data);
  ScriptThread* t = host->currentThread();
  if (t && !t->token) t->token = tclCurrentCoroutine(interp);
  Tcl_NRAddCallback(interp, threadMainDone, nullptr, nullptr, nullptr, nullptr);
  return Tcl_NREvalObj(interp, objv[1], 0);
}

// A `return` at a thread's top level ends the thread with its value (or its error, for
// `return -code error`).
int ScriptHost::threadMainDone(ClientData[], Tcl_Interp* interp, int result) {
  if (result != TCL_RETURN) return result;
  Tcl_Obj* options = Tcl_GetReturnOptions(interp, result);
  Tcl_IncrRefCount(options);
  Tcl_Obj* key = Tcl_NewStringObj("-code", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj* value = nullptr;
  int code = TCL_OK;
  if (Tcl_DictObjGet(nullptr, options, key, &value) == TCL_OK && value) {
    if (Tcl_GetIntFromObj(nullptr, value, &code) != TCL_OK) code = TCL_OK;
  }
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  return code == TCL_ERROR ? TCL_ERROR : TCL_OK;
}

// Runs after the yield of a waiting command: either the thread was resumed (the command returns
// the resume code), or the yield failed (the wait is taken back), or the coroutine is being torn
// down (nothing of the thread may be touched beyond its flags).
int ScriptHost::afterYield(ClientData data[], Tcl_Interp* interp, int result) {
  // The thread is looked up by id: a coroutine that a script renamed can outlive its thread.
  auto* host = static_cast<ScriptHost*>(data[0]);
  if (host->shuttingDown_) return result == TCL_OK ? TCL_ERROR : result;
  ScriptThread* t = host->findThread(uint32_t(reinterpret_cast<uintptr_t>(data[1])));
  if (!t || t->deleted) return result == TCL_OK ? TCL_ERROR : result;
  if (!t->running) {
    // Only the host resumes a thread, and then the thread is running. Otherwise a script deleted
    // the parked coroutine's command: Tcl is unwinding it, and the thread goes with it.
    if (t->suspended) {
      t->suspended = false;
      t->token = nullptr;
      host->deleteThread(t, true);
    }
    return result == TCL_OK ? TCL_ERROR : result;
  }
  if (result != TCL_OK) {
    if (!t->suspended) return result;
    // The yield itself failed: a C-level evaluation lies between the command and the thread.
    host->undoSleep(t);
    t->suspended = false;
    setResult(interp, ILLEGAL_WAIT_WORDS);
    return TCL_ERROR;
  }
  t->suspended = false;
  int code = t->resumeCode;
  t->resumeCode = TCL_OK;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(t->resumeResult.data(), int(t->resumeResult.size())));
  t->resumeResult.clear();
  return code;
}

// --- threads -----------------------------------------------------------------------------------

ScriptThread* ScriptHost::findThread(uint32_t threadId) const {
  auto it = threads_.find(threadId);
  return it == threads_.end() ? nullptr : it->second.get();
}

ScriptThread* ScriptHost::createThread() {
  auto t = std::make_unique<ScriptThread>();
  t->host = this;
  t->id = nextThreadId_++;
  t->coroutineName = "mw.thread." + std::to_string(t->id);
  ScriptThread* raw = t.get();
  threads_.emplace(raw->id, std::move(t));
  return raw;
}

void ScriptHost::beginBudget(ScriptThread*) {
  // Threads started from inside a running thread share its budget.
  if (!stack_.empty()) return;
  if (limits_.commandsPerResume > 0) {
    long limit = tclCommandCount(interp_) + long(limits_.commandsPerResume);
    Tcl_LimitSetCommands(interp_, limit > INT_MAX ? INT_MAX : int(limit));
    Tcl_LimitTypeSet(interp_, TCL_LIMIT_COMMANDS);
  }
  if (limits_.millisecondsPerResume > 0) {
    Tcl_Time when;
    Tcl_GetTime(&when);
    long usec = when.usec + long(limits_.millisecondsPerResume % 1000) * 1000;
    when.sec += limits_.millisecondsPerResume / 1000 + usec / 1000000;
    when.usec = usec % 1000000;
    Tcl_LimitSetTime(interp_, &when);
    Tcl_LimitTypeSet(interp_, TCL_LIMIT_TIME);
  }
}

void ScriptHost::endBudget() {
  if (!stack_.empty()) return;
  if (limits_.commandsPerResume > 0) Tcl_LimitTypeReset(interp_, TCL_LIMIT_COMMANDS);
  if (limits_.millisecondsPerResume > 0) Tcl_LimitTypeReset(interp_, TCL_LIMIT_TIME);
}

void ScriptHost::limitReached(ClientData data, Tcl_Interp*) {
  // The limit is not raised: the running thread ends with Tcl's limit error, which `catch`
  // cannot stop, and is reported like any other thread error.
  auto* host = static_cast<ScriptHost*>(data);
  host->log_.logMasked(LOG_WARN, "THREAD: %ld budget exhausted\n", long(host->currentThreadId()));
}

int ScriptHost::enterThread(ScriptThread* t, Tcl_Obj* script) {
  beginBudget(t);
  stack_.push_back(t);
  t->running = true;
  int code;
  if (script) {
    Tcl_Obj* name = Tcl_NewStringObj(t->coroutineName.data(), int(t->coroutineName.size()));
    Tcl_IncrRefCount(name);
    Tcl_Obj* objv[4] = {coroutineObj_, name, threadMainObj_, script};
    code = Tcl_NRCallObjProc(interp_, invokeTokenNre, coroutineCmd_, 4, objv);
    Tcl_DecrRefCount(name);
  } else {
    Tcl_Obj* name = Tcl_NewStringObj(t->coroutineName.data(), int(t->coroutineName.size()));
    Tcl_IncrRefCount(name);
    code = t->token ? Tcl_NRCallObjProc(interp_, invokeTokenNre, t->token, 1, &name) : TCL_ERROR;
    Tcl_DecrRefCount(name);
  }
  stack_.pop_back();
  t->running = false;
  endBudget();
  if (t->suspended) {
    code = TCL_WAIT;
    if (!t->coroutineHidden && t->token) {
      // Once parked, the coroutine is reachable only by the host: a script cannot resume, rename
      // or delete another thread. (A command a script moved out of the global namespace cannot
      // be hidden; the host still reaches it by its token.)
      Tcl_Obj* fullName = Tcl_NewObj();
      Tcl_IncrRefCount(fullName);
      Tcl_GetCommandFullName(interp_, t->token, fullName);
      const char* name = Tcl_GetString(fullName);
      if (name[0] == ':' && name[1] == ':' && !std::strstr(name + 2, "::")) {
        t->coroutineName = name + 2;
        t->coroutineHidden = Tcl_HideCommand(interp_, name + 2, name + 2) == TCL_OK;
      }
      if (!t->coroutineHidden) Tcl_ResetResult(interp_);
      Tcl_DecrRefCount(fullName);
    }
  }
  t->lastCode = code;
  return code;
}

void ScriptHost::output(const Output& out, const std::string& text) {
  if (out) out(text);
}

void ScriptHost::reportThreadError(ScriptThread* t, int code, const char* resultText) {
  std::string text = std::string("error: ") + resultText + "\n";
  log_.logMasked(LOG_TCL, "TCL %ld: ERROR: %d Result: %s\n", long(t->id), code, text.c_str());
  ++failedThreads_;
  output(errorOutput_, text);
}

bool ScriptHost::finishIfDead(ScriptThread* t) {
  if (!t->dead || !t->suspended) return false;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Dead\n", long(t->id));
  t->sleepCount = 0;
  deleteThread(t, true);
  return true;
}

int ScriptHost::runScript(std::string_view text, bool echo, std::string* result) {
  if (Tcl_AsyncReady()) Tcl_AsyncInvoke(interp_, TCL_OK);
  hooks_->pumpMessages();
  if (log_.enabled(LOG_TCL)) {
    log_.logMasked(LOG_TCL, "TCL %ld: %.*s\n", long(nextThreadId_), int(text.size() < 299 ? text.size() : 299),
                   text.data());
  }
  ScriptThread* t = createThread();
  Tcl_Obj* script = Tcl_NewStringObj(text.data(), int(text.size()));
  Tcl_IncrRefCount(script);
  int code = enterThread(t, script);
  Tcl_DecrRefCount(script);
  if (code == TCL_WAIT) code = TCL_OK;
  Tcl_Obj* resultObj = Tcl_GetObjResult(interp_);
  Tcl_IncrRefCount(resultObj);
  int length = 0;
  const char* resultText = Tcl_GetStringFromObj(resultObj, &length);
  if (length > 0) {
    if (code == TCL_ERROR) {
      reportThreadError(t, code, resultText);
    } else if (echo) {
      output(normalOutput_, std::string(resultText, size_t(length)) + "\n");
    }
  } else if (code == TCL_ERROR) {
    ++failedThreads_;
  }
  if (result && length > 0) result->assign(resultText, size_t(length));
  if (!finishIfDead(t)) deleteThread(t, false);
  Tcl_SetObjResult(interp_, resultObj);
  Tcl_DecrRefCount(resultObj);
  return code;
}

int ScriptHost::newThread(std::string_view script, const char* resultVar, uint32_t* threadId) {
  ScriptThread* t = createThread();
  if (resultVar) {
    t->resultVariable = resultVar;
    t->hasResultVariable = true;
  }
  if (threadId) *threadId = t->id;
  Tcl_Obj* scriptObj = Tcl_NewStringObj(script.data(), int(script.size()));
  Tcl_IncrRefCount(scriptObj);
  int code = enterThread(t, scriptObj);
  Tcl_DecrRefCount(scriptObj);
  Tcl_Obj* resultObj = Tcl_GetObjResult(interp_);
  Tcl_IncrRefCount(resultObj);
  // Errors of a thread's first run are reported like those of its later runs.
  if (code != TCL_OK && code != TCL_WAIT) reportThreadError(t, code, Tcl_GetString(resultObj));
  if (code != TCL_WAIT && resultVar) {
    if (!Tcl_SetVar2Ex(interp_, resultVar, nullptr, resultObj, TCL_GLOBAL_ONLY)) Tcl_ResetResult(interp_);
  }
  if (!finishIfDead(t) && code != TCL_WAIT) deleteThread(t, false);
  Tcl_SetObjResult(interp_, resultObj);
  Tcl_DecrRefCount(resultObj);
  return code;
}

void ScriptHost::resumeThread(uint32_t threadId) {
  ScriptThread* t = findThread(threadId);
  if (!t || t->deleted || t->running || !t->suspended) return;
  if (t->dead) {
    log_.logMasked(LOG_THREAD, "THREAD: %ld Dead\n", long(t->id));
    t->sleepCount = 0;
    deleteThread(t, true);
    return;
  }
  if (t->sleepCount > 0) --t->sleepCount;
  t->variableFired = false;
  t->waitKind = WAIT_NONE;
  int code = enterThread(t, nullptr);
  Tcl_Obj* resultObj = Tcl_GetObjResult(interp_);
  Tcl_IncrRefCount(resultObj);
  if (code != TCL_OK && code != TCL_WAIT) reportThreadError(t, code, Tcl_GetString(resultObj));
  if (t->hasResultVariable) {
    if (!Tcl_SetVar2Ex(interp_, t->resultVariable.c_str(), nullptr, resultObj, TCL_GLOBAL_ONLY)) {
      Tcl_ResetResult(interp_);
    }
  }
  Tcl_DecrRefCount(resultObj);
  if (finishIfDead(t)) return;
  if (code != TCL_WAIT) {
    log_.logMasked(LOG_THREAD, "THREAD: %ld Complete\n", long(t->id));
    deleteThread(t, false);
  }
}

void ScriptHost::deleteThread(ScriptThread* t, bool forced) {
  if (!t || t->deleted) return;
  if (!forced && (t->running || t->suspended || t->sleepCount > 0)) {
    t->deletePending = true;
    return;
  }
  if (t->running) {
    // A coroutine on the C stack cannot be torn down; it goes when it returns to the host.
    t->dead = true;
    t->deletePending = true;
    return;
  }
  t->deleted = true;
  removeSleepers(t->id, true);
  if (t->timer) {
    timerFree(timers_, t->timer);
    t->timer = nullptr;
  }
  if (t->varTraced) traceVariable(t, false);
  hooks_->removeFlagWaiters(t->id);
  if (replyAwaited_ && replyWaiter_ == t->id) endReplyWait();
  if (t->suspended && t->token) {
    // Unwinds the suspended evaluation; its catch and finally clauses do not run, which is why
    // all of the cleanup above is done here.
    Tcl_Obj* saved = Tcl_GetObjResult(interp_);
    Tcl_IncrRefCount(saved);
    Tcl_DeleteCommandFromToken(interp_, t->token);
    Tcl_SetObjResult(interp_, saved);
    Tcl_DecrRefCount(saved);
  }
  t->suspended = false;
  uint32_t id = t->id;
  for (size_t i = 0; i < threadDeletedHooks_.size(); ++i) threadDeletedHooks_[i].second(id);
  threads_.erase(id);
}

// --- sleepers ----------------------------------------------------------------------------------

Sleeper* ScriptHost::findSleeper(uint32_t threadId) {
  auto it = sleeperByThread_.find(threadId);
  return it == sleeperByThread_.end() ? nullptr : &*it->second;
}

Sleeper& ScriptHost::addSleeper(ScriptThread* t, uint16_t waitNumber, std::string name) {
  // A thread waits for one thing at a time; a stale entry would wake it twice.
  auto old = sleeperByThread_.find(t->id);
  if (old != sleeperByThread_.end()) removeSleeper(old->second);
  Sleeper s;
  s.key = t->id;
  s.thread = t;
  s.waitNumber = waitNumber;
  s.name = std::move(name);
  s.serial = nextSleeperSerial_++;
  gwaiting_.push_back(std::move(s));
  auto it = std::prev(gwaiting_.end());
  sleeperByThread_[t->id] = it;
  return *it;
}

void ScriptHost::removeSleeper(std::list<Sleeper>::iterator it) {
  sleeperByThread_.erase(it->key);
  gwaiting_.erase(it);
}

void ScriptHost::removeSleepers(uint32_t threadId, bool logFound) {
  auto it = sleeperByThread_.find(threadId);
  if (it == sleeperByThread_.end()) return;
  if (logFound) {
    log_.logMasked(LOG_WARN, "**** Deleting interp 0x%x found on Gwaiting sleeper 0x%llx\n", unsigned(threadId),
                   static_cast<unsigned long long>(it->second->serial));
  }
  removeSleeper(it->second);
}

void ScriptHost::endReplyWait() {
  replyAwaited_ = false;
  replyWaiter_ = 0;
  hooks_->replyWaitEnded();
}

void ScriptHost::armTimer(ScriptThread* t, uint32_t milliseconds, TimerCallback cb) {
  if (!t->timer) t->timer = timerCreate(timers_);
  if (!t->timer || timerSet(timers_, t->timer, milliseconds, cb, reinterpret_cast<uintptr_t>(t)) == 0) {
    log_.logMasked(LOG_WARN, "THREAD: %ld no timer for its wait\n", long(t->id));
  }
}

void ScriptHost::cancelTimer(ScriptThread* t) {
  if (t->timer) timerCancel(timers_, t->timer);
}

void ScriptHost::traceVariable(ScriptThread* t, bool on) {
  const int flags = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;
  if (on && !t->varTraced) {
    if (Tcl_TraceVar2(interp_, t->waitVariable.c_str(), nullptr, flags, variableTrace, t) == TCL_OK) {
      t->varTraced = true;
    } else {
      Tcl_ResetResult(interp_);
    }
  } else if (!on && t->varTraced) {
    Tcl_UntraceVar2(interp_, t->waitVariable.c_str(), nullptr, flags, variableTrace, t);
    t->varTraced = false;
  }
}

char* ScriptHost::variableTrace(ClientData data, Tcl_Interp* interp, const char*, const char*, int flags) {
  auto* t = static_cast<ScriptThread*>(data);
  if (flags & TCL_INTERP_DESTROYED) {
    t->varTraced = false;
    return nullptr;
  }
  ScriptHost* host = t->host;
  t->variableFired = true;
  host->traceVariable(t, false);
  // The variable only carried the signal; the thread finds it gone when it continues.
  Tcl_UnsetVar2(interp, t->waitVariable.c_str(), nullptr, TCL_GLOBAL_ONLY);
  t->resumeResult.clear();
  return nullptr;
}

void ScriptHost::undoSleep(ScriptThread* t) {
  removeSleepers(t->id, false);
  cancelTimer(t);
  if (t->varTraced) traceVariable(t, false);
  hooks_->removeFlagWaiters(t->id);
  if (replyAwaited_ && replyWaiter_ == t->id) endReplyWait();
  if (t->sleepCount > 0) --t->sleepCount;
  t->waitKind = WAIT_NONE;
  t->dead = false;
}

// --- sleep operations --------------------------------------------------------------------------

int ScriptHost::checkMaySuspend(Tcl_Interp* interp) {
  ScriptThread* t = currentThread();
  if (!t) {
    setResult(interp, ILLEGAL_WAIT_WORDS);
    return TCL_ERROR;
  }
  switch (tclCheckSuspend(interp, t->token, t->coroutineName.c_str(), bracketCache_.get())) {
    case SUSPEND_OK:
      return TCL_OK;
    case SUSPEND_IN_BRACKETS:
      setResult(interp, ILLEGAL_WAIT_NESTED);
      return TCL_ERROR;
    default:
      setResult(interp, ILLEGAL_WAIT_WORDS);
      return TCL_ERROR;
  }
}

int ScriptHost::suspendCurrent(Tcl_Interp* interp) {
  ScriptThread* t = currentThread();
  if (!t) {
    setResult(interp, ILLEGAL_WAIT_WORDS);
    return TCL_ERROR;
  }
  // Taken from inside the coroutine: right even if a script renamed the command.
  if (!t->token) t->token = tclCurrentCoroutine(interp);
  t->suspended = true;
  Tcl_NRAddCallback(interp, afterYield, this, reinterpret_cast<void*>(uintptr_t(t->id)), nullptr, nullptr);
  return Tcl_NRCmdSwap(interp, yieldCmd_, 1, &yieldObj_, 0);
}

int ScriptHost::sleepYield() {
  ScriptThread* t = currentThread();
  if (!t) return TCL_ERROR;
  ++t->sleepCount;
  t->waitKind = WAIT_YIELD;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Sleeping - Wait Cmd\n", long(t->id));
  addSleeper(t, 0, std::string());
  return TCL_WAIT;
}

int ScriptHost::sleepOnVariable(const char* name) {
  ScriptThread* t = currentThread();
  if (!t || !name) return TCL_ERROR;
  t->waitVariable = name;
  traceVariable(t, true);
  if (!t->varTraced) {
    // A name that cannot carry a trace (an array, a bad element name) would never wake the thread.
    Tcl_SetObjResult(interp_, Tcl_ObjPrintf("can't wait on variable \"%s\"", name));
    return TCL_ERROR;
  }
  ++t->sleepCount;
  t->waitKind = WAIT_VARIABLE;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Wait on Var: %s\n", long(t->id), name);
  addSleeper(t, 0, std::string());
  return TCL_WAIT;
}

int ScriptHost::sleepFor(uint32_t milliseconds) {
  ScriptThread* t = currentThread();
  if (!t) return TCL_ERROR;
  ++t->sleepCount;
  t->waitKind = WAIT_TIMER;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Sleeping for %lx ms\n", long(t->id), static_cast<unsigned long>(milliseconds));
  addSleeper(t, 0, std::string());
  armTimer(t, milliseconds, sleepTimerFired);
  return TCL_WAIT;
}

int ScriptHost::sleepForReply(uint16_t replyNumber, uint32_t milliseconds, const char* name) {
  ScriptThread* t = currentThread();
  if (!t) return TCL_ERROR;
  if (replyAwaited_) {
    setResult(interp_, "a reply is already awaited");
    return TCL_ERROR;
  }
  std::string sleeperName = name && *name ? name : "reply";
  ++t->sleepCount;
  t->waitKind = WAIT_REPLY;
  t->awaitedReply = replyNumber;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Sleeping for Reply %s:%08lx\n", long(t->id), sleeperName.c_str(),
                 static_cast<unsigned long>(milliseconds));
  replyAwaited_ = true;
  replyWaiter_ = t->id;
  addSleeper(t, replyNumber, std::move(sleeperName));
  if (milliseconds != 0) armTimer(t, milliseconds, replyTimerFired);
  return TCL_WAIT;
}

int ScriptHost::sleepForFlags(uint16_t noid, uint16_t bits, uint32_t milliseconds) {
  ScriptThread* t = currentThread();
  if (!t) return TCL_ERROR;
  ++t->sleepCount;
  t->waitKind = WAIT_TIMER;
  addSleeper(t, noid, FLAG_SLEEPER_NAME);
  hooks_->addFlagWaiter(noid, bits, t->id);
  if (milliseconds != 0) armTimer(t, milliseconds, replyTimerFired);
  return TCL_WAIT;
}

// --- wake-ups ----------------------------------------------------------------------------------

void ScriptHost::sleepTimerFired(uintptr_t user, uint32_t now) {
  auto* t = reinterpret_cast<ScriptThread*>(user);
  ScriptHost* host = t->host;
  uint32_t id = t->id;
  host->removeSleepers(id, false);
  if (host->replyAwaited_ && host->replyWaiter_ == id) host->endReplyWait();
  t->resumeCode = TCL_OK;
  host->log_.logMasked(LOG_THREAD, "THREAD: %ld Timer Restart %08x\n", long(id), now);
  host->resumeThread(id);
}

void ScriptHost::replyTimerFired(uintptr_t user, uint32_t now) {
  auto* t = reinterpret_cast<ScriptThread*>(user);
  ScriptHost* host = t->host;
  uint32_t id = t->id;
  std::string name;
  uint16_t waitNumber = t->awaitedReply;
  if (Sleeper* s = host->findSleeper(id)) {
    name = s->name;
    waitNumber = s->waitNumber;
  }
  host->log_.logMasked(LOG_WARN, "REPLY TIMEOUT: Thread: %ld Reply:%d Name:%s\n", long(id), int(waitNumber),
                       name.c_str());
  host->removeSleepers(id, false);
  if (t->waitKind == WAIT_REPLY || (host->replyAwaited_ && host->replyWaiter_ == id)) {
    if (host->replyAwaited_ && host->replyWaiter_ == id) host->endReplyWait();
    host->hooks_->bindFailedReply(id, name, waitNumber);
    Tcl_ResetResult(host->interp_);
  }
  host->hooks_->removeFlagWaiters(id);
  t->resumeCode = TCL_OK;
  host->log_.logMasked(LOG_THREAD, "THREAD: %ld Reply Time Out, Restart:%08x\n", long(id), now);
  host->resumeThread(id);
  host->hooks_->scriptBlockCleared();
}

void ScriptHost::flagsReached(uint32_t threadId, uint16_t objectFlags) {
  ScriptThread* t = findThread(threadId);
  if (!t || t->deleted) return;
  cancelTimer(t);
  removeSleepers(threadId, false);
  t->resumeCode = TCL_OK;
  log_.logMasked(LOG_THREAD, "THREAD: %ld Flag 0x%04x Restart\n", long(threadId), unsigned(objectFlags));
  resumeThread(threadId);
}

int ScriptHost::offerReply(uint16_t messageNumber, const void* message) {
  if (!replyAwaited_) return 0;
  ScriptThread* t = findThread(replyWaiter_);
  if (!t) {
    endReplyWait();
    return 0;
  }
  if (messageNumber != SCRIPT_FAILURE_MESSAGE && messageNumber != t->awaitedReply) return 0;
  uint32_t id = t->id;
  std::string name = "reply";
  if (Sleeper* s = findSleeper(id)) name = s->name;
  endReplyWait();
  removeSleepers(id, false);
  if (messageNumber == t->awaitedReply) {
    // The interpreter's result still holds whatever the last script left there; a successful
    // binding adds nothing to it, and that stale text must not become the `request` result.
    Tcl_ResetResult(interp_);
    t->resumeCode = hooks_->bindReply(id, name, message);
    t->resumeResult = Tcl_GetStringResult(interp_);
  } else {
    hooks_->bindFailedReply(id, name, t->awaitedReply);
  }
  Tcl_ResetResult(interp_);
  cancelTimer(t);
  log_.logMasked(LOG_THREAD, "THREAD: %ld Reply Restart\n", long(id));
  resumeThread(id);
  return 1;
}

void ScriptHost::scriptStep() {
  if (Tcl_AsyncReady()) Tcl_AsyncInvoke(interp_, TCL_OK);
  wakeScan();
}

void ScriptHost::wakeScan() {
  if (inWakeScan_) return;
  inWakeScan_ = true;
  // Threads that become ready while the scan runs wait for the next one.
  std::vector<std::pair<uint32_t, uint64_t>> ready;
  for (const Sleeper& s : gwaiting_) {
    if (s.thread->variableFired || s.thread->waitKind == WAIT_YIELD) ready.emplace_back(s.key, s.serial);
  }
  for (const auto& [id, serial] : ready) {
    Sleeper* s = findSleeper(id);
    if (!s || s->serial != serial) continue;
    ScriptThread* t = findThread(id);
    // A thread that registered its wait but has not yet suspended (`command` runs the method
    // between the two, and the method may write the variable and call `thread`) cannot be
    // resumed now. It keeps its sleeper, so that the next scan resumes it and a region change
    // still finds it; dropping the sleeper here would leave it parked with nothing to wake it.
    if (t && t->running) continue;
    removeSleepers(id, false);
    if (!t) continue;
    t->resumeCode = TCL_OK;
    log_.logMasked(LOG_THREAD, "THREAD: %ld Timer/WaitVar Restart\n", long(id));
    resumeThread(id);
  }
  inWakeScan_ = false;
}

void ScriptHost::killThread(uint32_t threadId) {
  if (!findSleeper(threadId)) return;
  removeSleepers(threadId, false);
  if (ScriptThread* t = findThread(threadId)) deleteThread(t, true);
}

void ScriptHost::killAllSleepers() {
  std::vector<uint32_t> ids;
  ids.reserve(gwaiting_.size());
  for (const Sleeper& s : gwaiting_) ids.push_back(s.key);
  for (uint32_t id : ids) killThread(id);
}

// --- environment -------------------------------------------------------------------------------

void ScriptHost::loadScriptEnvironment() {
  for (uint32_t id : {SCRIPT_ENV_RESOURCE_1, SCRIPT_ENV_RESOURCE_2}) {
    std::string bytes;
    if (!resourceReader_ || !resourceReader_(id, &bytes) || bytes.size() < 8) {
      char text[96];
      std::snprintf(text, sizeof text, "Tcl environment load error resource id %d (0x%04x)\n", int32_t(id), id);
      output(errorOutput_, text);
      continue;
    }
    // The script text starts at byte 8 of the method-resource layout and may end with a NUL.
    std::string_view script(bytes.data() + 8, bytes.size() - 8);
    size_t nul = script.find('\0');
    if (nul != std::string_view::npos) script = script.substr(0, nul);
    runScript(script, false, nullptr);
  }
}

}  // namespace mw
