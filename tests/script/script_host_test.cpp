// The script host driven with a fake clock and a hand-made engine tick (timers, then wakeScan).

#include "script/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mw {
namespace {

// Stands in for the region's objects and the message layer.
class FakeEngine : public ScriptEngineHooks {
 public:
  // One registered flag wait: the object's noid, the bits that must all be set before it is due,
  // and the thread that `flagsReached` is then called for.
  struct Waiter {
    uint16_t noid;
    uint16_t bits;
    uint32_t thread;
  };
  // A noid counts as existing only while it is a key here, and its value is what `objectFlags`
  // reports; tests add entries directly before running `waitBits`.
  std::map<uint16_t, uint16_t> objects;  // noid -> flag bits
  // Pending flag waits in registration order: `setFlags` removes the satisfied ones and
  // `removeFlagWaiters` removes all of one thread's.
  std::vector<Waiter> waiters;
  // A text log of the reply and block hooks in call order, so tests can compare whole sequences
  // such as wait ended, failure bound, block cleared.
  std::vector<std::string> events;
  // Returned from `bindReply`, so a test can make binding fail; set to TCL_ERROR, the resumed
  // thread's `catch` sees code 1.
  int bindCode = TCL_OK;

  bool objectExists(uint16_t noid) override { return objects.count(noid) != 0; }
  // `count` is checked first because `operator[]` would insert a zero entry for an unknown noid,
  // which would make it exist from then on.
  uint16_t objectFlags(uint16_t noid) override { return objects.count(noid) ? objects[noid] : 0; }
  // Only records the wait; nothing here wakes it, that happens in `setFlags`.
  void addFlagWaiter(uint16_t noid, uint16_t bits, uint32_t threadId) override {
    waiters.push_back({noid, bits, threadId});
  }
  void removeFlagWaiters(uint32_t threadId) override {
    // Drops every waiter of that thread; after a `waitBits` time-out the tests expect the list to
    // be empty again.
    std::erase_if(waiters, [&](const Waiter& w) { return w.thread == threadId; });
  }
  int bindReply(uint32_t threadId, const std::string& name, const void* message) override {
    // The message pointer is read as a C string, since the tests pass literals to `offerReply`;
    // thread 2, name `answer` and body `body` give "bind 2 answer body".
    events.push_back("bind " + std::to_string(threadId) + " " + name + " " + static_cast<const char*>(message));
    return bindCode;
  }
  void bindFailedReply(uint32_t threadId, const std::string& name, uint16_t replyNumber) override {
    // When `request` names no binding, the tests see the name `reply` here, e.g. "failed 2 reply
    // 33" for thread 2 and reply 33.
    events.push_back("failed " + std::to_string(threadId) + " " + name + " " + std::to_string(replyNumber));
  }
  // Logged so tests can check that the wait ends before the reply or failure record is bound.
  void replyWaitEnded() override { events.push_back("reply wait ended"); }
  // In the time-out tests this comes last, after the failure record is bound.
  void scriptBlockCleared() override { events.push_back("block cleared"); }

  // The object side of a flag change: waiters whose bits are all set are removed and reported.
  void setFlags(ScriptHost& host, uint16_t noid, uint16_t flags) {
    // The new flags are stored before any thread is woken, so `objectFlags` already returns them
    // to code that runs from `flagsReached`.
    objects[noid] = flags;
    // Due waiters are copied out first because `flagsReached` runs script code that may add or
    // remove waiters, which would invalidate a loop over `waiters`.
    std::vector<Waiter> due;
    for (const Waiter& w : waiters) {
      // All requested bits must be set: for bits 6, flags 3 gives 3 & 6 = 2 and stays waiting,
      // while flags 7 gives 6 and is due.
      if (w.noid == noid && (flags & w.bits) == w.bits) due.push_back(w);
    }
    // The same test as above, so exactly the copied waiters leave the list before any callback
    // runs.
    std::erase_if(waiters, [&](const Waiter& w) { return w.noid == noid && (flags & w.bits) == w.bits; });
    // Each due thread is woken with the new flags, in registration order.
    for (const Waiter& w : due) host.flagsReached(w.thread, flags);
  }
};

// A stand-in for the message layer's `request`: request replyNumber ?ms? ?name?
int requestNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // The client data is the host that `makeHost` passed when it registered the command.
  auto* host = static_cast<ScriptHost*>(data);
  // Without a second argument the wait uses `SCRIPT_REPLY_TIMEOUT_MS`.
  int number = 0, ms = int(SCRIPT_REPLY_TIMEOUT_MS);
  // A missing or non-integer reply number fails at once; the value is narrowed to `uint16_t` when
  // it is passed on.
  if (objc < 2 || Tcl_GetIntFromObj(interp, objv[1], &number) != TCL_OK) return TCL_ERROR;
  if (objc > 2 && Tcl_GetIntFromObj(interp, objv[2], &ms) != TCL_OK) return TCL_ERROR;
  // Checked before `sleepForReply`, so a refused suspension never records a reply wait.
  if (host->checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  // The optional third argument is the binding name; without it a null pointer is passed.
  int code = host->sleepForReply(uint16_t(number), uint32_t(ms), objc > 3 ? Tcl_GetString(objv[3]) : nullptr);
  // Any code other than TCL_WAIT, an error included, ends the command here and the thread is not
  // parked.
  if (code != TCL_WAIT) return code;
  // Only a TCL_WAIT result parks the calling thread.
  return host->suspendCurrent(interp);
}
int requestCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // The plain entry point sends the same arguments through the NRE trampoline, so both entry
  // points share `requestNre`.
  return Tcl_NRCallObjProc(interp, requestNre, data, objc, objv);
}
// An engine command that kills every sleeper from inside a running thread (a region change).
int killAllCmd(ClientData data, Tcl_Interp*, int, Tcl_Obj* const[]) {
  // Runs inside a thread that is executing, which lets a test check that only sleeping threads are
  // killed.
  static_cast<ScriptHost*>(data)->killAllSleepers();
  return TCL_OK;
}

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timer clock reads the fixture's `now`, so `tick` moves time by simple addition.
    timersInit(timers, [this] { return now; });
    // Default limits; `HostileScriptTest` replaces `SetUp` and passes tighter ones.
    makeHost(ScriptLimits{});
  }

  void makeHost(ScriptLimits limits) {
    // The old host is destroyed before the new one is built.
    host.reset();
    // The host borrows `log` and `timers` from the fixture, and they are declared before it.
    host = std::make_unique<ScriptHost>(log, timers, limits);
    host->setHooks(&engine);
    // Echoed results and error texts are collected as separate lines for the assertions.
    host->setNormalOutput([this](std::string_view t) { out.emplace_back(t); });
    host->setErrorOutput([this](std::string_view t) { err.emplace_back(t); });
    // `request` is registered with both its plain and its NRE entry point, with the host as client
    // data.
    Tcl_NRCreateCommand(host->masterInterp(), "request", requestCmd, requestNre, host.get(), nullptr);
    Tcl_CreateObjCommand(host->masterInterp(), "killall", killAllCmd, host.get(), nullptr);
  }

  // The timer and script steps of one engine tick, after the clock has moved on.
  void tick(uint32_t ms = 0) {
    // The clock moves before the timers run, so a timer due at `now + ms` fires only once a later
    // tick has moved past it.
    now += ms;
    // Timers run before `scriptStep`, the order of one engine tick.
    timersRun(timers);
    host->scriptStep();
  }

  // No echo; `result`, when given, receives the interpreter's result text, error messages
  // included.
  int run(const std::string& script, std::string* result = nullptr) { return host->runScript(script, false, result); }

  std::string global(const char* name) {
    // Reads from the master interpreter's global scope. An unset variable comes back as "<unset>",
    // which keeps it apart from an empty value.
    const char* v = Tcl_GetVar2(host->masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }

  // The clock starts at 1000, so the first `delay 500` is due at 1500.
  uint32_t now = 1000;
  Log log;
  Timers timers{&log};
  FakeEngine engine;
  std::unique_ptr<ScriptHost> host;  // after timers: it frees its timer records first
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// The three `delay`s sit inside `foreach`, `catch` and a proc; their locals must survive each
// suspension and the caught error must still be seen.
TEST_F(ScriptHostTest, DelayInsideForeachInsideCatchInsideProcKeepsItsState) {
  ASSERT_EQ(run(R"(
    proc walk {} {
      set total 0
      catch {
        foreach i {1 2 3} {
          set local [expr {$i * 10}]
          delay 500
          incr total $local
          lappend ::seen $i
        }
        error "late failure"
      } msg options
      set ::outcome [list [dict get $options -code] $msg $total]
    }
    walk
  )"), TCL_OK);
  // Nothing is appended before the first delay ends.
  EXPECT_EQ(global("seen"), "<unset>");
  EXPECT_EQ(host->waiting().size(), 1u);
  tick(500);  // the timer is due at now + 500 and fires only once the clock has passed it
  EXPECT_EQ(global("seen"), "<unset>");
  // Now 1501, past 1500: the first iteration completes, and the next delay is due at 2001.
  tick(1);
  EXPECT_EQ(global("seen"), "1");
  // Now 2002, past 2001; the third delay is due at 2502, and the next tick reaches 2503.
  tick(501);
  tick(501);
  EXPECT_EQ(global("seen"), "1 2 3");
  // Code 1 from the error, its message, and a total of 10 + 20 + 30 = 60 from the locals kept
  // across the waits.
  EXPECT_EQ(global("outcome"), "1 {late failure} 60");
  // The thread is deleted once the script ends.
  EXPECT_EQ(host->threadCount(), 0u);
  EXPECT_TRUE(err.empty());
}

// `name` becomes the test's suffix and `script` is wrapped by each parameterised test.
struct WaitCase {
  const char* name;
  const char* script;
};

// Waits inside brackets fail with the nested-command text, and `catch` sees that error.
class BracketCaseTest : public ScriptHostTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(BracketCaseTest, FailsWithNestedCommandText) {
  // The catch is a statement: in brackets it would make every wait inside it illegal.
  std::string script = std::string("catch {") + GetParam().script + "} ::msg ::opts; set ::code [dict get $::opts -code]";
  // The outer `catch` turns the illegal wait into an ordinary result, so `runScript` itself
  // returns TCL_OK.
  ASSERT_EQ(run(script), TCL_OK);
  EXPECT_EQ(global("code"), "1");
  // The expected text ends in a newline.
  EXPECT_EQ(global("msg"), "Illegal TCL_WAIT returned ParseNestedCmd()\n");
  // A refused wait leaves no parked thread and no live thread.
  EXPECT_TRUE(host->waiting().empty());
  EXPECT_EQ(host->threadCount(), 0u);
}

// Each case puts a waiting command where its result would be substituted into a word or
// expression, directly or through procs, `eval`, `uplevel` or `subst`.
INSTANTIATE_TEST_SUITE_P(
    Brackets, BracketCaseTest,
    ::testing::Values(WaitCase{"Set", "set x [delay 1]"}, WaitCase{"IfTest", "if {[delay 1] eq {}} {}"},
                      WaitCase{"Expr", "expr {[delay 1] + 0}"}, WaitCase{"QuotedWord", "set x \"a [delay 1] b\""},
                      WaitCase{"NestedProc", "proc inner {} {delay 1}; proc outer {} {set x [inner]}; outer"},
                      WaitCase{"Eval", "set x [eval {delay 1}]"},
                      WaitCase{"EvalList", "set x [eval [list delay 1]]"},
                      WaitCase{"Uplevel", "proc up {} {uplevel 1 {delay 1}}; set x [up]"},
                      WaitCase{"Subst", "subst {[delay 1]}"}, WaitCase{"WhileTest", "while {[delay 1] ne {x}} {break}"},
                      WaitCase{"Systemtask", "set x [systemtask]"}, WaitCase{"ProcBody", "proc pb {} {set x [delay 1]}; pb"},
                      WaitCase{"ListWord", "list a [foreach i {1} {delay 1}]"},
                      WaitCase{"Kill", "set x [kill]"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Waits in statement position suspend and the script finishes after the wake-ups.
class StatementCaseTest : public ScriptHostTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(StatementCaseTest, SuspendsAndFinishes) {
  // The marker is appended after the case, so its being set shows that the whole script ran to its
  // end.
  std::string script = std::string(GetParam().script) + "\nset ::done 1";
  ASSERT_EQ(run(script), TCL_OK);
  EXPECT_EQ(global("done"), "<unset>");
  EXPECT_EQ(host->waiting().size(), 1u);
  // Up to six 2 ms ticks; the `For` and `ProcInLoop` cases wait twice. The loop stops as soon as
  // the marker is set.
  for (int i = 0; i < 6 && global("done") == "<unset>"; ++i) tick(2);
  EXPECT_EQ(global("done"), "1");
  // The streamed message is evaluated only when the check fails, so `front()` is read only when
  // `err` has an entry.
  EXPECT_TRUE(err.empty()) << err.front();
  EXPECT_EQ(host->threadCount(), 0u);
}

// Each case makes the wait a whole command inside a control structure, a proc, `eval`, `apply` or
// `namespace eval`, or runs it directly.
INSTANTIATE_TEST_SUITE_P(
    Statements, StatementCaseTest,
    ::testing::Values(WaitCase{"Plain", "delay 1"}, WaitCase{"Foreach", "foreach i {1} { delay 1 }"},
                      WaitCase{"Catch", "catch { delay 1 }"}, WaitCase{"While", "set n 0; while {$n < 1} { delay 1; incr n }"},
                      WaitCase{"For", "for {set i 0} {$i < 2} {incr i} { delay 1 }"},
                      WaitCase{"Switch", "switch a { a { delay 1 } b { } }"}, WaitCase{"Try", "try { delay 1 } finally { }"},
                      WaitCase{"If", "if {1} { delay 1 } else { }"}, WaitCase{"ProcInLoop", "proc q {} { foreach i {1 2} { delay 1 } }; q"},
                      WaitCase{"Eval", "eval {delay 1}"}, WaitCase{"UplevelGlobal", "proc u {} { uplevel #0 {delay 1} }; u"},
                      WaitCase{"DictFor", "dict for {k v} {a 1} { delay 1 }"}, WaitCase{"Apply", "apply {{} { delay 1 }}"},
                      WaitCase{"NamespaceEval", "namespace eval ::nsx { delay 1 }"},
                      WaitCase{"QuotedBody", "if 1 \"delay 1\""}, WaitCase{"Systemtask", "systemtask"},
                      WaitCase{"BracketsBefore", "set x [list a]; delay 1; set y [list b]"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// `lsort -command` calls its comparison from C code, so the wait inside it is refused with the
// word-parser text, and the error reaches `catch`.
TEST_F(ScriptHostTest, WaitFromAnEvaluationOnTheCStackFailsWithWordParserText) {
  ASSERT_EQ(run("catch {lsort -command {apply {{a b} {delay 1; return 0}}} {2 1}} ::msg ::opts\n"
                "set ::code [dict get $::opts -code]"),
            TCL_OK);
  EXPECT_EQ(global("code"), "1");
  EXPECT_EQ(global("msg"), "Illegal TCL_WAIT returned to ParseWords()\n");
  EXPECT_TRUE(host->waiting().empty());
  EXPECT_EQ(host->threadCount(), 0u);
}

// `Tcl_Eval` runs outside `runScript`, so no thread exists to suspend.
TEST_F(ScriptHostTest, WaitOutsideAnyThreadFailsWithWordParserText) {
  Tcl_Interp* interp = host->masterInterp();
  EXPECT_EQ(Tcl_Eval(interp, "delay 1"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "Illegal TCL_WAIT returned to ParseWords()\n");
  EXPECT_TRUE(host->waiting().empty());
}

TEST_F(ScriptHostTest, ThreadResultVariableIsSetOnlyWhenTheThreadEnds) {
  // The thread runs until its `delay 100` and then returns, so `id` is set right away.
  ASSERT_EQ(run("set ::id [thread {delay 100; set ::x 5; expr {40 + 2}} r]"), TCL_OK);
  EXPECT_EQ(global("id"), "2");  // the thread of runScript itself was 1
  EXPECT_EQ(global("r"), "<unset>");
  // Now 1101, past the delay due at 1100: the thread finishes, and `r` takes its last result, 42.
  tick(101);
  EXPECT_EQ(global("x"), "5");
  EXPECT_EQ(global("r"), "42");
  EXPECT_EQ(host->threadCount(), 0u);
}

TEST_F(ScriptHostTest, ThreadIdsCountFromOneAndAreNeverReused) {
  std::string r1, r2, r3;
  run("thread_id", &r1);
  run("thread_id", &r2);
  run("thread {thread_id} ::inner", &r3);
  EXPECT_EQ(r1, "1");
  EXPECT_EQ(r2, "2");
  // The ids go 1 and 2 to the first two runs, 3 to the third run's own thread and 4 to the thread
  // it creates.
  EXPECT_EQ(r3, "4");
  EXPECT_EQ(global("inner"), "4");
  std::string usage;
  // Extra arguments give the standard wrong-args message.
  EXPECT_EQ(run("thread_id x", &usage), TCL_ERROR);
  EXPECT_EQ(usage, "wrong # args: should be \"thread_id\"");
}

TEST_F(ScriptHostTest, SystemtaskThreadsResumeInWaitingOrderAtTheNextTick) {
  run("thread {systemtask; lappend ::order a}");
  run("thread {systemtask; lappend ::order b}");
  EXPECT_EQ(global("order"), "<unset>");
  ASSERT_EQ(host->waiting().size(), 2u);
  // The thread that waited first has the smaller key, and it resumes first.
  EXPECT_LT(host->waiting().front().key, host->waiting().back().key);
  tick();
  EXPECT_EQ(global("order"), "a b");
}

// A `systemtask` reached while the scan resumes the thread waits for the next tick, so each tick
// advances it one step.
TEST_F(ScriptHostTest, SystemtaskInsideTheScanWaitsForTheNextScan) {
  run("thread {systemtask; lappend ::order 1; systemtask; lappend ::order 2}");
  tick();
  EXPECT_EQ(global("order"), "1");
  tick();
  EXPECT_EQ(global("order"), "1 2");
}

TEST_F(ScriptHostTest, VariableWaitResumesAtTheNextTickWithTheVariableGone) {
  run("thread {systemtask ::signal; set ::seen [info exists ::signal]}");
  // The waiting thread does not run during the `set`; its wait is checked on the next tick.
  run("set ::signal 1");
  EXPECT_EQ(global("seen"), "<unset>");
  // By the time the setting script returns, the variable has been unset, and the resumed thread
  // also sees it gone.
  EXPECT_EQ(global("signal"), "<unset>");
  tick();
  EXPECT_EQ(global("seen"), "0");
}

TEST_F(ScriptHostTest, VariableWaitWakesOnUnsetToo) {
  // Here the variable exists first, and removing it counts as a change.
  run("set ::signal 0; thread {systemtask ::signal; set ::seen 1}");
  run("unset ::signal");
  tick();
  EXPECT_EQ(global("seen"), "1");
}

TEST_F(ScriptHostTest, ReplyBindsAndResumesWithTheBindingResult) {
  // Thread 2 waits for reply 33 with a time-out of 0 and binds it to `answer`; `catch` records the
  // code that resuming returns.
  run("thread {catch {request 33 0 answer} ::msg ::opts; set ::code [dict get $::opts -code]}");
  EXPECT_TRUE(host->replyAwaited());
  // A reply with another number is not taken and yields 0.
  EXPECT_EQ(host->offerReply(34, "other"), 0);
  engine.bindCode = TCL_ERROR;
  // A matching reply is taken (1): the wait ends, the body is bound, and the failing bind code
  // resumes the thread with an error.
  EXPECT_EQ(host->offerReply(33, "body"), 1);
  EXPECT_FALSE(host->replyAwaited());
  EXPECT_EQ(global("code"), "1");
  ASSERT_EQ(engine.events.size(), 2u);
  EXPECT_EQ(engine.events[0], "reply wait ended");
  EXPECT_EQ(engine.events[1], "bind 2 answer body");
}

TEST_F(ScriptHostTest, FailureNoticeBindsTheFailureRecord) {
  run("thread {request 33; set ::resumed 1}");
  // A failure notice counts as the awaited reply; the resumed thread binds a failure record naming
  // reply 33.
  EXPECT_EQ(host->offerReply(SCRIPT_FAILURE_MESSAGE, "notice"), 1);
  EXPECT_EQ(global("resumed"), "1");
  EXPECT_EQ(engine.events.back(), "failed 2 reply 33");
}

TEST_F(ScriptHostTest, ReplyTimeOutBindsTheFailureRecordAndClearsTheBlock) {
  run("thread {request 33; set ::resumed 1}");
  // Exactly at the time-out nothing happens; it takes one more millisecond.
  tick(SCRIPT_REPLY_TIMEOUT_MS);
  EXPECT_EQ(global("resumed"), "<unset>");
  tick(1);
  EXPECT_EQ(global("resumed"), "1");
  EXPECT_FALSE(host->replyAwaited());
  std::vector<std::string> expected = {"reply wait ended", "failed 2 reply 33", "block cleared"};
  EXPECT_EQ(engine.events, expected);
  // Once the wait has timed out, a late reply is not taken.
  EXPECT_EQ(host->offerReply(33, "late"), 0);
}

TEST_F(ScriptHostTest, OnlyOneReplyWaitAtATime) {
  run("thread {request 33}");
  std::string msg;
  // `runScript`'s own thread asks while thread 2 holds the only reply wait, and is refused with
  // this message.
  EXPECT_EQ(run("request 34", &msg), TCL_ERROR);
  EXPECT_EQ(msg, "a reply is already awaited");
  EXPECT_EQ(host->replyWaiterThread(), 2u);
}

TEST_F(ScriptHostTest, KillingTheReplyWaiterEndsTheReplyWait) {
  run("thread {request 33; set ::resumed 1}");
  ASSERT_TRUE(host->replyAwaited());
  // Thread 2 is the first thread created by the first `runScript`.
  host->killThread(2);
  EXPECT_FALSE(host->replyAwaited());
  EXPECT_EQ(host->offerReply(33, "body"), 0);  // goes to its object normally
  EXPECT_EQ(host->threadCount(), 0u);
  tick(SCRIPT_REPLY_TIMEOUT_MS + 1);  // its time-out went with it
  EXPECT_EQ(global("resumed"), "<unset>");
}

// `kill` with an id deletes that sleeper; an id that no thread has is ignored without error.
TEST_F(ScriptHostTest, KillFromAScriptDeletesASleeperAndIgnoresUnknownIds) {
  run("set ::id [thread {delay 10; set ::ran 1}]");
  EXPECT_EQ(run("kill $::id; kill 9999"), TCL_OK);
  tick(20);
  EXPECT_EQ(global("ran"), "<unset>");
  EXPECT_EQ(host->threadCount(), 0u);
  EXPECT_TRUE(host->waiting().empty());
}

TEST_F(ScriptHostTest, KillWithoutArgumentsEndsTheCallingThread) {
  // `kill` with no arguments ends its own thread quietly, with no error output.
  run("thread {kill; set ::after 1}");
  EXPECT_EQ(global("after"), "<unset>");
  EXPECT_EQ(host->threadCount(), 0u);
  EXPECT_TRUE(err.empty());
}

TEST_F(ScriptHostTest, KillAllSleepersLeavesRunningThreadsAlone) {
  run("thread {delay 10; set ::a 1}");
  run("thread {systemtask ::never; set ::b 1}");
  // `killall` runs inside this thread, so this thread survives, sets `c`, and then parks on its
  // own `delay 5`, the only entry left waiting.
  run("thread {killall; set ::c 1; delay 5; set ::d 1}");
  EXPECT_EQ(global("c"), "1");
  EXPECT_EQ(host->waiting().size(), 1u);
  // The killed sleepers never resume, while the survivor's delay expires and it finishes.
  tick(20);
  EXPECT_EQ(global("a"), "<unset>");
  EXPECT_EQ(global("b"), "<unset>");
  EXPECT_EQ(global("d"), "1");
  EXPECT_EQ(host->threadCount(), 0u);
}

TEST_F(ScriptHostTest, SleepingThreadOfRunScriptIsDeletedWhenItCompletes) {
  run("delay 5; set ::done 1");
  // `runScript`'s own thread stays alive while it sleeps.
  EXPECT_EQ(host->threadCount(), 1u);
  tick(6);
  EXPECT_EQ(global("done"), "1");
  EXPECT_EQ(host->threadCount(), 0u);
}

TEST_F(ScriptHostTest, OutputHooksGetEchoAndErrors) {
  std::string result;
  // With echo on, the result goes to normal output with a newline added; without echo nothing is
  // written.
  EXPECT_EQ(host->runScript("expr {1 + 2}", true, &result), TCL_OK);
  EXPECT_EQ(result, "3");
  EXPECT_EQ(host->runScript("expr {1 + 2}", false, nullptr), TCL_OK);
  // Errors are written as "error: " plus the message, echo or not.
  EXPECT_EQ(host->runScript("error boom", true, nullptr), TCL_ERROR);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "3\n");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "error: boom\n");
}

TEST_F(ScriptHostTest, ErrorInTheFirstRunOfAThreadIsReportedAndTheIdStillReturned) {
  std::string id;
  // `thread` still returns the new id 2, and its variable receives the error message.
  EXPECT_EQ(run("thread {error early} ::r", &id), TCL_OK);
  EXPECT_EQ(id, "2");
  EXPECT_EQ(global("r"), "early");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "error: early\n");
}

TEST_F(ScriptHostTest, ErrorAfterResumingIsReported) {
  run("delay 1; error {late boom}");
  EXPECT_TRUE(err.empty());
  tick(2);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "error: late boom\n");
  // An error after a wait is reported at the tick that resumes the thread, and is counted by
  // `failedThreads`.
  EXPECT_EQ(host->failedThreads(), 1u);
}

TEST_F(ScriptHostTest, CommandUsageTexts) {
  struct Case {
    const char* script;
    const char* text;
  };
  const Case cases[] = {
      {"delay", "usage: delay value"},
      {"delay 1 2", "usage: delay value"},
      {"delay soon", "delay value must be an integer"},
      {"waitBits 1", "waitBits <noid> <flags> [<millisecond timeout>]"},
      {"waitBits x 1", "waitBits <noid> <flags> [<millisecond timeout>]"},
      {"systemtask a b", "wrong # args: should be \"systemtask ?varName?\""},
      {"thread a b c", "wrong # args: should be \"thread ?script? ?varName?\""},
      {"set ::scalar 1; systemtask ::scalar(1)", "can't wait on variable \"::scalar(1)\""},
  };
  // Each script must fail, and the result must match its usage text exactly.
  for (const Case& c : cases) {
    std::string msg;
    EXPECT_EQ(run(c.script, &msg), TCL_ERROR) << c.script;
    EXPECT_EQ(msg, c.text) << c.script;
  }
}

TEST_F(ScriptHostTest, WaitBitsWithAFakeObject) {
  std::string msg;
  // An unknown noid is not an error: the command returns TCL_OK with this text, trailing newline
  // included.
  EXPECT_EQ(run("waitBits 7 1", &msg), TCL_OK);
  EXPECT_EQ(msg, "Unknown noid: 7\n");

  engine.objects[12] = 0x0001;
  // Flags 1 already contain bit 1, so `waitBits` returns without waiting.
  run("waitBits 12 1; set ::already 1");  // bits already set: no wait
  EXPECT_EQ(global("already"), "1");

  // Bits 6 need both 2 and 4, and neither is set yet.
  run("thread {waitBits 12 6; set ::flagged 1}");
  ASSERT_EQ(engine.waiters.size(), 1u);
  ASSERT_EQ(host->waiting().size(), 1u);
  // The waiting entry is named `blockThreadForFlags`, and its wait number is the noid.
  EXPECT_EQ(host->waiting().front().name, "blockThreadForFlags");
  EXPECT_EQ(host->waiting().front().waitNumber, 12);
  engine.setFlags(*host, 12, 0x0003);
  EXPECT_EQ(global("flagged"), "<unset>");
  engine.setFlags(*host, 12, 0x0007);
  EXPECT_EQ(global("flagged"), "1");
  EXPECT_TRUE(host->waiting().empty());
}

TEST_F(ScriptHostTest, WaitBitsTimeOutRemovesTheWaiter) {
  engine.objects[12] = 0;
  // A 50 ms time-out from now 1000 is due at 1050; the tick to 1051 resumes the thread.
  run("thread {waitBits 12 4 50; set ::resumed 1}");
  tick(51);
  EXPECT_EQ(global("resumed"), "1");
  EXPECT_TRUE(engine.waiters.empty());
  // The time-out also removes the engine-side waiter and ends with "block cleared".
  EXPECT_EQ(engine.events.back(), "block cleared");
}

TEST_F(ScriptHostTest, EnvironmentScriptsComeFromTheResourceReader) {
  host->setResourceReader([](uint32_t id, std::string* bytes) {
    // Only the first environment resource is supplied; every other id is refused, and one load
    // error is reported for it.
    if (id != SCRIPT_ENV_RESOURCE_1) return false;
    *bytes = std::string(8, '\x01') + "proc envProc {} {return env}" + std::string(1, '\0');
    return true;
  });
  host->loadScriptEnvironment();
  std::string r;
  run("envProc", &r);
  EXPECT_EQ(r, "env");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "Tcl environment load error resource id -2147155966 (0x80050002)\n");
}

TEST_F(ScriptHostTest, WaitBitsNoidWithALeadingZeroIsDecimal) {
  engine.objects[10] = 0;
  engine.objects[12] = 0;
  // With objects 10 and 12 both present, an octal reading of `012` would also find an object; the
  // waiter must be on 12.
  run("thread {waitBits 012 4; set ::resumed 1}");
  EXPECT_EQ(global("resumed"), "<unset>");
  ASSERT_EQ(engine.waiters.size(), 1u);
  EXPECT_EQ(engine.waiters[0].noid, 12);
  engine.setFlags(*host, 12, 4);
  EXPECT_EQ(global("resumed"), "1");
  // A number outside the noid range names no object rather than wrapping onto one.
  std::string r;
  // 65546 is 65536 + 10, so wrapping would land on object 10, which exists.
  run("waitBits 65546 4", &r);
  EXPECT_EQ(r, "Unknown noid: 65546\n");
}

// The client loads its environment scripts before the waiting commands exist: their top level
// cannot wait, and a procedure of the same name they define is replaced by the command.
TEST_F(ScriptHostTest, WaitCommandsCanBeRegisteredAfterTheEnvironment) {
  // The host is built without the waiting commands, so the environment loads before they exist.
  host = std::make_unique<ScriptHost>(log, timers, ScriptLimits{}, WaitCommands::LATER);
  host->setHooks(&engine);
  host->setErrorOutput([this](std::string_view t) { err.emplace_back(t); });
  // The first resource records which waiting commands exist at load; every other resource defines
  // procs named `delay` and `systemtask`.
  host->setResourceReader([](uint32_t id, std::string* bytes) {
    *bytes = std::string(8, '\0');
    if (id == SCRIPT_ENV_RESOURCE_1) {
      *bytes += "set ::atLoad [list [info commands delay] [info commands systemtask] [info commands waitBits]]";
    } else {
      *bytes += "proc delay {ms} {return fromEnvironment}; proc systemtask {} {return fromEnvironment}";
    }
    return true;
  });
  host->loadScriptEnvironment();
  // None of the three existed while the environment loaded.
  EXPECT_EQ(global("atLoad"), "{} {} {}");
  host->registerWaitCommands();
  host->registerWaitCommands();  // a second call changes nothing
  std::string r;
  // `afterDelay` staying unset below shows that `delay` now suspends, so the command has replaced
  // the environment's proc.
  run("set ::a [info commands waitBits]; delay 10; set ::afterDelay 1", &r);
  EXPECT_EQ(global("a"), "waitBits");
  EXPECT_EQ(global("afterDelay"), "<unset>");
  run("systemtask; set ::afterYield 1");
  // One tick past the delay also reaches the `systemtask` waiter.
  tick(11);
  EXPECT_EQ(global("afterDelay"), "1");
  EXPECT_EQ(global("afterYield"), "1");
  EXPECT_TRUE(err.empty());
}

TEST_F(ScriptHostTest, TwoHostsInOneProcessAreIndependent) {
  // The second host has its own timers and clock; only the log is shared.
  Timers otherTimers{&log};
  uint32_t otherNow = 5;
  timersInit(otherTimers, [&] { return otherNow; });
  ScriptHost other(log, otherTimers);
  run("set ::shared host1; delay 10; set ::after1 1");
  std::string r;
  other.runScript("thread_id", false, &r);
  // Thread ids are counted per host: the second host starts again at 1.
  EXPECT_EQ(r, "1");
  EXPECT_EQ(Tcl_GetVar2(other.masterInterp(), "shared", nullptr, TCL_GLOBAL_ONLY), nullptr);
  other.runScript("delay 3; set ::after2 1", false, nullptr);
  // Only the second clock moves, 4 ms past its `delay 3`.
  otherNow += 4;
  timersRun(otherTimers);
  EXPECT_NE(Tcl_GetVar2(other.masterInterp(), "after2", nullptr, TCL_GLOBAL_ONLY), nullptr);
  // The first host's sleeper is not woken by the other host's timers.
  EXPECT_EQ(global("after1"), "<unset>");
  tick(11);
  EXPECT_EQ(global("after1"), "1");
}

TEST_F(ScriptHostTest, ThreadThatRenamesItsCoroutineStillResumes) {
  // The thread renames its own coroutine before it waits.
  run("thread {rename [info coroutine] renamed; delay 5; set ::done 1}");
  EXPECT_EQ(run("renamed"), TCL_ERROR);  // hidden once parked
  tick(6);
  EXPECT_EQ(global("done"), "1");
  EXPECT_EQ(host->threadCount(), 0u);
}

// Deleting the parked coroutine under its new name ends the thread and removes its waiting entry;
// the later tick does not run it.
TEST_F(ScriptHostTest, ScriptDeletingAParkedCoroutineEndsItsThread) {
  run("namespace eval ::ns {}; thread {rename [info coroutine] ::ns::c; delay 5; set ::never 1}");
  EXPECT_EQ(host->threadCount(), 1u);
  EXPECT_EQ(run("rename ::ns::c {}"), TCL_OK);
  EXPECT_EQ(host->threadCount(), 0u);
  EXPECT_TRUE(host->waiting().empty());
  tick(6);
  EXPECT_EQ(global("never"), "<unset>");
}

TEST_F(ScriptHostTest, DestroyingTheHostWithSleepersIsClean) {
  // One sleeper each on a timer, a variable and a reply.
  run("thread {delay 10}");
  run("thread {systemtask ::v}");
  run("thread {request 5}");
  EXPECT_EQ(host->threadCount(), 3u);
  // No assertion follows: the test passes when destruction and the later `timersRun` both
  // complete.
  host.reset();
  timersRun(timers);
}

// Hostile scripts: each is contained and reported, and the host stays usable.
struct HostileCase {
  const char* name;
  const char* script;
  // The expected start of the error text, after the "error: " prefix.
  const char* errorStart;
};

class HostileScriptTest : public ScriptHostTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    timersInit(timers, [this] { return now; });
    ScriptLimits limits;
    // Tighter limits than the defaults: 200000 commands and 300 ms per resumption, and values of
    // at most 1u << 20 = 1048576 bytes.
    limits.commandsPerResume = 200000;
    limits.millisecondsPerResume = 300;
    limits.maxValueBytes = 1u << 20;
    makeHost(limits);
  }
};

TEST_P(HostileScriptTest, IsContainedAndReported) {
  // Each hostile script must fail and be reported exactly once.
  EXPECT_EQ(run(GetParam().script), TCL_ERROR);
  ASSERT_EQ(err.size(), 1u);
  // `rfind` at position 0 tests whether the text starts with the expected prefix.
  EXPECT_EQ(err[0].rfind(std::string("error: ") + GetParam().errorStart, 0), 0u) << err[0];
  std::string r;
  // The host must still evaluate scripts and resume waits after the failure.
  EXPECT_EQ(run("expr {6 * 7}", &r), TCL_OK);
  EXPECT_EQ(r, "42");
  EXPECT_EQ(run("delay 1; set ::fine 1"), TCL_OK);
  tick(2);
  EXPECT_EQ(global("fine"), "1");
}

TEST_F(HostileScriptTest, BudgetAppliesToEachResumption) {
  // Each resumption has a fresh budget: many short runs add up to more than one budget.
  EXPECT_EQ(run("for {set i 0} {$i < 4} {incr i} { for {set j 0} {$j < 30000} {incr j} {}; delay 1 }; set ::done 1"),
            TCL_OK);
  // One 2 ms tick per `delay 1`, four in all.
  for (int i = 0; i < 4; ++i) tick(2);
  EXPECT_EQ(global("done"), "1");
  EXPECT_TRUE(err.empty());
  // A runaway loop after a wait ends that thread only.
  run("thread {delay 1; while 1 {incr i}}");
  // Woken by the same tick, this thread still runs to its end.
  run("thread {delay 1; set ::other 1}");
  tick(2);
  ASSERT_EQ(err.size(), 1u);
  // The runaway thread is ended by the command-count limit and reported once.
  EXPECT_EQ(err[0], "error: command count limit exceeded\n");
  EXPECT_EQ(global("other"), "1");
}

// Commands that reach files, processes or the event loop are absent, and loops, recursion and huge
// values hit the limits.
INSTANTIATE_TEST_SUITE_P(
    Sandbox, HostileScriptTest,
    ::testing::Values(
        HostileCase{"Exec", "exec ls", "invalid command name \"exec\""},
        HostileCase{"Open", "open /etc/passwd", "invalid command name \"open\""},
        HostileCase{"File", "file delete /tmp/x", "invalid command name \"file\""},
        HostileCase{"FileInternal", "::tcl::file::delete /tmp/x", "not allowed to invoke subcommand delete"},
        HostileCase{"Socket", "socket localhost 80", "invalid command name \"socket\""},
        HostileCase{"Load", "load libc.so.6", "invalid command name \"load\""},
        HostileCase{"Source", "source /etc/passwd", "invalid command name \"source\""},
        HostileCase{"Cd", "cd /", "invalid command name \"cd\""},
        HostileCase{"Pwd", "pwd", "invalid command name \"pwd\""},
        HostileCase{"Glob", "glob *", "invalid command name \"glob\""},
        HostileCase{"Exit", "exit 3", "invalid command name \"exit\""},
        HostileCase{"Interp", "interp invokehidden {} exec ls", "invalid command name \"interp\""},
        HostileCase{"After", "after 100000", "invalid command name \"after\""},
        HostileCase{"Vwait", "vwait ::forever", "invalid command name \"vwait\""},
        HostileCase{"Coroutine", "coroutine c apply {{} {yield}}", "invalid command name \"coroutine\""},
        HostileCase{"Yield", "yield", "invalid command name \"yield\""},
        HostileCase{"Inject", "::tcl::unsupported::inject x", "invalid command name"},
        HostileCase{"EmptyLoop", "while 1 {}", "time limit exceeded"},
        HostileCase{"CountedLoop", "while 1 {incr i}", "command count limit exceeded"},
        HostileCase{"CaughtLoop", "catch {while 1 {incr i}}; set ::escaped 1", "command count limit exceeded"},
        HostileCase{"Recursion", "proc f {} {f}; f", "too many nested evaluations"},
        HostileCase{"StringRepeat", "string repeat x 1000000000", "string size exceeds the script limit"},
        HostileCase{"Lrepeat", "lrepeat 1000000000 x", "list size exceeds the script limit"},
        HostileCase{"FormatWidth", "format %2000000000s x", "string size exceeds the script limit"},
        HostileCase{"FormatStar", "format %*s 2000000000 x", "string size exceeds the script limit"},
        HostileCase{"BinaryFormat", "binary format a2000000000 x", "string size exceeds the script limit"},
        HostileCase{"StringMap", "string map {a 0123456789} [string repeat a 500000]", "string size exceeds the script limit"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mw
