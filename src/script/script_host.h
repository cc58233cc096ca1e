// The script host: one Tcl master interpreter per client context and the script threads that run
// on it.
//
// A script thread is a Tcl coroutine over the master interpreter, so every thread shares the
// master's commands and global variables. A waiting command (delay, systemtask, waitBits, a
// request) registers its wake-up with one of the sleep operations and yields the coroutine; the
// host resumes it later by calling the coroutine again, and the waiting command then returns the
// thread's resume code. Everything between the command and the thread's top level (procedure
// bodies, loops, catch, uplevel, eval) survives the suspension because Tcl 8.6 evaluates those
// without recursing on the C stack. Deleting a suspended coroutine unwinds it without running its
// catch or finally clauses, so every piece of a thread's cleanup is done here in C++.
//
// Scripts come from the server and must not reach the user's machine: the master interpreter is
// made safe, and each resumption runs under a command budget and a time budget.
//
// One ScriptHost belongs to one client context; nothing here is process-wide.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/timer.h"

namespace mw {

// The extra return code with which a command suspends its thread.
constexpr int TCL_WAIT = 101;

// Wait kinds of a thread.
enum ScriptWaitKind : uint8_t {
  WAIT_NONE = 0,
  WAIT_YIELD = 1,
  WAIT_VARIABLE = 2,
  WAIT_REPLY = 3,
  WAIT_TIMER = 4,  // a timer or object flags
};

constexpr uint32_t SCRIPT_ENV_RESOURCE_1 = 0x80050001;
constexpr uint32_t SCRIPT_ENV_RESOURCE_2 = 0x80050002;
constexpr uint32_t SCRIPT_REPLY_TIMEOUT_MS = 90000;
constexpr uint16_t SCRIPT_FAILURE_MESSAGE = 70;

// Budgets of the sandbox. A zero turns that budget off.
struct ScriptLimits {
  int commandsPerResume = 2000000;  // Tcl commands one run or resumption of a thread may execute
  int millisecondsPerResume = 5000; // wall-clock time one run or resumption may take
  int recursionLimit = 1000;        // nesting depth of Tcl evaluations
  size_t maxValueBytes = 16u << 20; // the largest string or list one command may build
};

// What the host needs from the rest of the engine. Every hook has a harmless default so that a
// host can run headless (the runner, tests) before the engine's modules exist.
class ScriptEngineHooks {
 public:
  virtual ~ScriptEngineHooks() = default;

  // Object records of the current region, for `waitBits`. The object calls
  // ScriptHost::flagsReached when all the bits of a waiter are set.
  virtual bool objectExists(uint16_t /*noid*/) { return false; }
  virtual uint16_t objectFlags(uint16_t /*noid*/) { return 0; }
  virtual void addFlagWaiter(uint16_t /*noid*/, uint16_t /*bits*/, uint32_t /*threadId*/) {}
  // Removes every flag waiter of the thread, on every object.
  virtual void removeFlagWaiters(uint32_t /*threadId*/) {}

  // Replies: binds the message to the thread's struct variable `name`; the result (0 or 1) becomes
  // the waiting command's return code.
  virtual int bindReply(uint32_t /*threadId*/, const std::string& /*name*/, const void* /*message*/) {
    return TCL_OK;
  }
  // Binds a zero-filled record of the awaited reply's description with "success" = 10.
  virtual void bindFailedReply(uint32_t /*threadId*/, const std::string& /*name*/, uint16_t /*replyNumber*/) {}
  // The reply wait ended: clear block bit 0x0001.
  virtual void replyWaitEnded() {}
  // After a reply or flag time-out: script block count to 0, clear block bits 0x0008 and 0x0001.
  virtual void scriptBlockCleared() {}
  // Pumps pending window messages (stopping at mouse messages) before a script runs.
  virtual void pumpMessages() {}
};

class ScriptHost;
struct BracketCache;

// When the host registers its waiting commands (`systemtask`, `delay`, `waitBits`). The client
// registers them only after its environment scripts have run, so that those scripts' top level
// cannot wait and a procedure of the same name that they define is replaced by the command. A
// host that runs no environment scripts of the client's (tests, benchmarks) has them at once.
enum class WaitCommands : uint8_t { WITH_INTERPRETER, LATER };

// One script thread. Owned by its host; handed out only as ids and (inside commands) as the
// host's current thread.
struct ScriptThread {
  ScriptHost* host = nullptr;
  uint32_t id = 0;
  uint32_t sleepCount = 0;
  bool dead = false;           // set by `kill` without arguments
  bool running = false;        // being run or resumed
  bool variableFired = false;  // the awaited variable was written or unset
  bool suspended = false;      // its coroutine is parked in a yield
  bool deletePending = false;  // a delete was asked while it could not be done
  bool deleted = false;        // its coroutine is being torn down
  uint8_t waitKind = WAIT_NONE;
  uint16_t awaitedReply = 0;
  int resumeCode = TCL_OK;
  std::string resumeResult;    // result the waiting command returns with when resumed
  std::string waitVariable;
  std::string resultVariable;  // global that receives the result, or empty
  bool hasResultVariable = false;
  std::string coroutineName;   // the coroutine command (hidden once the thread first suspends)
  bool coroutineHidden = false;
  Tcl_Command token = nullptr;  // the coroutine command, once the thread has suspended
  Timer* timer = nullptr;      // sleep or time-out timer, created on first use
  bool varTraced = false;      // a trace on waitVariable is in place
  int lastCode = TCL_OK;       // code with which the thread last returned to the host
};

// A `Gwaiting` entry.
struct Sleeper {
  uint32_t key = 0;  // thread id
  ScriptThread* thread = nullptr;
  uint16_t waitNumber = 0;
  std::string name;  // reply variable name, "blockThreadForFlags", or empty
  uint64_t serial = 0;
};

class ScriptHost {
 public:
  using Output = std::function<void(std::string_view text)>;
  // Returns the bytes of a resource (its cooked data) or false when it cannot be had.
  using ResourceReader = std::function<bool(uint32_t resourceId, std::string* bytes)>;

  ScriptHost(Log& log, Timers& timers, ScriptLimits limits = {},
             WaitCommands waitCommands = WaitCommands::WITH_INTERPRETER);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // The master interpreter: safe, with `debug`, `thread`, `kill` and `thread_id` registered, and
  // `systemtask`, `delay` and `waitBits` unless they were left for registerWaitCommands. Created
  // with the host.
  Tcl_Interp* masterInterp() const { return interp_; }
  // Registers `systemtask`, `delay` and `waitBits` (replacing whatever has those names); once.
  void registerWaitCommands();
  Log& log() const { return log_; }
  Timers& timers() const { return timers_; }
  const ScriptLimits& limits() const { return limits_; }

  void setHooks(ScriptEngineHooks* hooks) { hooks_ = hooks ? hooks : &defaultHooks_; }
  ScriptEngineHooks& hooks() const { return *hooks_; }
  void setNormalOutput(Output out) { normalOutput_ = std::move(out); }
  void setErrorOutput(Output out) { errorOutput_ = std::move(out); }
  void setResourceReader(ResourceReader reader) { resourceReader_ = std::move(reader); }
  // Called with the id of every thread that is deleted (the struct dictionary frees its bindings).
  // Returns a number for removeThreadDeletedHook.
  int addThreadDeletedHook(std::function<void(uint32_t threadId)> hook) {
    threadDeletedHooks_.emplace_back(nextHookId_, std::move(hook));
    return nextHookId_++;
  }
  void removeThreadDeletedHook(int id) {
    std::erase_if(threadDeletedHooks_, [id](const auto& h) { return h.first == id; });
  }

  // Runs any script text in a new thread. A result of TCL_WAIT counts as 0.
  int runScript(std::string_view text, bool echo, std::string* result);
  // Creates a thread and runs the script in it until it ends or first waits.
  int newThread(std::string_view script, const char* resultVar, uint32_t* threadId);
  // Continues a suspended thread; called by the wake-ups.
  void resumeThread(uint32_t threadId);

  // Sleep operations, for waiting commands: they register the wake-up of the current thread and
  // return TCL_WAIT; the command then finishes with suspendCurrent. Outside a thread they fail
  // (TCL_ERROR with a message in the interpreter).
  int sleepYield();
  int sleepOnVariable(const char* name);
  int sleepFor(uint32_t milliseconds);
  int sleepForReply(uint16_t replyNumber, uint32_t milliseconds, const char* name);
  int sleepForFlags(uint16_t noid, uint16_t bits, uint32_t milliseconds);
  // For a waiting command (an NRE command) whose sleep operation answered TCL_WAIT: parks the
  // thread in a yield; when the thread is resumed the command returns the resume code.
  int suspendCurrent(Tcl_Interp* interp);
  // Checks that the current command may suspend its thread; on failure sets the error text
  // ("Illegal TCL_WAIT returned ParseNestedCmd()\n" inside brackets) and returns TCL_ERROR.
  int checkMaySuspend(Tcl_Interp* interp);

  // The script step of the engine tick: pending asynchronous handlers, then wakeScan.
  void scriptStep();

  // Wake-ups.
  int offerReply(uint16_t messageNumber, const void* message);
  void wakeScan();
  // Called by the object when all the bits of the thread's flag waiter are set.
  void flagsReached(uint32_t threadId, uint16_t objectFlags);

  void killThread(uint32_t threadId);
  void killAllSleepers();

  // Evaluates the two environment resources through the resource reader.
  void loadScriptEnvironment();

  // Queries.
  ScriptThread* currentThread() const { return stack_.empty() ? nullptr : stack_.back(); }
  uint32_t currentThreadId() const { return stack_.empty() ? 0 : stack_.back()->id; }
  ScriptThread* findThread(uint32_t threadId) const;
  size_t threadCount() const { return threads_.size(); }
  const std::list<Sleeper>& waiting() const { return gwaiting_; }
  bool replyAwaited() const { return replyAwaited_; }
  uint32_t replyWaiterThread() const { return replyWaiter_; }
  // Number of threads that ended with an error since the host was made.
  uint64_t failedThreads() const { return failedThreads_; }

 private:
  // Tcl entry points.
  static int threadMainNre(void*, Tcl_Interp*, int, Tcl_Obj* const[]);
  static int threadMainDone(void* data[], Tcl_Interp* interp, int result);
  static int afterYield(void* data[], Tcl_Interp* interp, int result);
  static void limitReached(void* data, Tcl_Interp* interp);
  static char* variableTrace(void* data, Tcl_Interp* interp, const char* name1, const char* name2, int flags);
  // Timer callbacks; the user value is the thread.
  static void sleepTimerFired(uintptr_t user, uint32_t now);
  static void replyTimerFired(uintptr_t user, uint32_t now);

  void registerCommands();
  ScriptThread* createThread();
  // Runs the thread's coroutine (first run when `script` is set, else a resumption) under the
  // budgets; returns the code, TCL_WAIT when it suspended again.
  int enterThread(ScriptThread* t, Tcl_Obj* script);
  // A fresh budget for an outermost run or resumption; nested threads share it.
  void beginBudget(ScriptThread* t);
  void endBudget();
  void reportThreadError(ScriptThread* t, int code, const char* resultText);
  // Deletes a thread that `kill` (without arguments) parked for good; true when it did.
  bool finishIfDead(ScriptThread* t);
  // Deletes a thread; a non-forced delete of a suspended or running thread only marks it.
  void deleteThread(ScriptThread* t, bool forced);
  // Takes back a registered wait whose yield failed.
  void undoSleep(ScriptThread* t);

  Sleeper* findSleeper(uint32_t threadId);
  Sleeper& addSleeper(ScriptThread* t, uint16_t waitNumber, std::string name);
  void removeSleeper(std::list<Sleeper>::iterator it);
  void removeSleepers(uint32_t threadId, bool logFound);
  void endReplyWait();
  void armTimer(ScriptThread* t, uint32_t milliseconds, TimerCallback cb);
  void cancelTimer(ScriptThread* t);
  void traceVariable(ScriptThread* t, bool on);
  void output(const Output& out, const std::string& text);

  Log& log_;
  Timers& timers_;
  ScriptLimits limits_;
  Tcl_Interp* interp_ = nullptr;
  // `coroutine` and `yield` are hidden from scripts; the host reaches them by token.
  Tcl_Command coroutineCmd_ = nullptr;
  Tcl_Command yieldCmd_ = nullptr;
  Tcl_Obj* coroutineObj_ = nullptr;
  Tcl_Obj* threadMainObj_ = nullptr;
  Tcl_Obj* yieldObj_ = nullptr;
  ScriptEngineHooks defaultHooks_;
  ScriptEngineHooks* hooks_ = &defaultHooks_;
  Output normalOutput_;
  Output errorOutput_;
  ResourceReader resourceReader_;
  std::vector<std::pair<int, std::function<void(uint32_t)>>> threadDeletedHooks_;
  int nextHookId_ = 1;

  uint32_t nextThreadId_ = 1;
  uint64_t nextSleeperSerial_ = 1;
  std::unordered_map<uint32_t, std::unique_ptr<ScriptThread>> threads_;
  std::list<Sleeper> gwaiting_;  // `Gwaiting`, in the order the waits began
  std::unordered_map<uint32_t, std::list<Sleeper>::iterator> sleeperByThread_;
  std::vector<ScriptThread*> stack_;  // threads being run or resumed, innermost last
  bool replyAwaited_ = false;
  uint32_t replyWaiter_ = 0;  // thread id of the reply waiter
  bool inWakeScan_ = false;
  bool waitCommandsRegistered_ = false;
  bool shuttingDown_ = false;
  uint64_t failedThreads_ = 0;
  std::unique_ptr<BracketCache, void (*)(BracketCache*)> bracketCache_;
};

}  // namespace mw
