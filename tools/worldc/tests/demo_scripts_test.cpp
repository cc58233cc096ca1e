// The demo world's scripts, run in a plain Tcl interpreter whose engine commands are stand-ins
// that record what they were asked to do: catches a method that calls a command wrongly, reads a
// field under the wrong name or never reaches its notice.
#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <string>

#include "core/bytes.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {
namespace {

// Stand-ins for the engine's commands. Struct variables and object fields live in two arrays;
// `request` fills the reply's fields from `replies(N)`; everything sent is appended to `sent`.
constexpr const char* STANDINS = R"TCL(
set sent {}
proc record {args} { global sent; lappend sent $args; return }
proc bind-message {m name} { return 0 }
proc @ {name field args} {
    global fields
    if {[llength $args]} { set fields($name.$field) [lindex $args 0] }
    return $fields($name.$field)
}
proc @obj {noid field args} {
    global objects
    if {[llength $args]} { set objects($noid.$field) [lindex $args 0] }
    return $objects($noid.$field)
}
proc request {noid msg pairs reply {name reply}} {
    global fields replies
    record request $noid $msg $pairs $reply $name
    foreach {k v} $replies($reply) { set fields($name.$k) $v }
    return 0
}
proc notice {noid msg pairs} { record notice $noid $msg $pairs }
proc command {noid msg pairs} { record command $noid $msg $pairs }
proc balloon {noid text {type 0}} { record balloon $noid $text $type }
proc load-method {mth} { global methods; return $methods($mth) }
foreach cmd {dialogMake dialogShow dialogKill ctrlStaticText ctrlListBox ctrlAddListItem ctrlSelectListItem
             ctrlDefButton ctrlEscButton ctrlGraphic turfNotify} {
    proc $cmd {args} "record $cmd {*}\$args"
}
proc dialogCreate {args} { record dialogCreate {*}$args; return 1 }
proc imageCel {image cel} { return "CEL$image.$cel" }
proc dialogGetValue {d name} { record dialogGetValue $d $name; return Trading }
)TCL";

// Lets the unique_ptr below call Tcl_DeleteInterp, so the interpreter is freed after each test.
struct InterpDelete {
  void operator()(Tcl_Interp* i) const { Tcl_DeleteInterp(i); }
};

class DemoScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    interp_.reset(Tcl_CreateInterp());
    ASSERT_EQ(Tcl_Eval(interp_.get(), STANDINS), TCL_OK) << Tcl_GetStringResult(interp_.get());
    for (const WorldResource& res : r.resources) {
      // A resource's type is the upper 16 bits of its id. Only method resources are kept.
      if ((res.id >> 16) != RT_METHOD) continue;
      // A method resource's script starts at byte 8. Building a std::string from a char pointer
      // stops at the first NUL, which ends the script.
      std::string script(reinterpret_cast<const char*>(res.bytes.data() + 8));
      uint32_t number = res.id & 0xFFFF;
      if (number <= ENV_SCRIPT_LAST) {
        ASSERT_EQ(Tcl_Eval(interp_.get(), script.c_str()), TCL_OK) << Tcl_GetStringResult(interp_.get());
      } else {
        Tcl_SetVar2(interp_.get(), "methods", ("MTH" + std::to_string(number)).c_str(), script.c_str(),
                    TCL_GLOBAL_ONLY);
      }
    }
  }
  // Evaluates a script; the result, or "ERROR: " and the error text.
  std::string eval(const std::string& script) {
    // Tcl_Eval's code decides whether the interpreter's result is returned as a value or as an
    // error.
    int code = Tcl_Eval(interp_.get(), script.c_str());
    std::string out = Tcl_GetStringResult(interp_.get());
    return code == TCL_OK ? out : "ERROR: " + out;
  }
  // Runs a method (by its resource number) for a message the way the client does, then gives
  // what it sent.
  std::string runMethod(int noid, int method, int message) {
    // sent is emptied, so the return value lists only what this method sent.
    eval("set sent {}");
    // The second-last argument is the message number. "none" is the completion variable's name
    // (see ExecuteMethodWritesTheCompletionVariableEvenOnError).
    std::string r = eval("executeMethod 10 20 " + std::to_string(noid) + " MSG1234 MTH" +
                         std::to_string(method) + " " + std::to_string(message) + " none");
    // An error is returned as is, in place of the sent list.
    if (r.rfind("ERROR", 0) == 0) return r;
    return eval("set sent");
  }

  std::unique_ptr<Tcl_Interp, InterpDelete> interp_;
};

TEST_F(DemoScripts, MethodsSendWhatTheServerExpects) {
  struct Case {
    const char* setup;
    int noid;
    int method;
    int message;
    const char* sent;
  } cases[] = {
      {"set fields(poke.text) {what time is it}; set replies(302) {success 0 text noon count 3}", 5, 41, 300,
       "{request 5 301 {question {what time is it}} 302 answer} {notice 5 303 {success 0 text noon count "
       "3}}"},
      // The user's own speech goes to the server; someone else's is only shown.
      {"set PlayerActor 7; set fields(said.text) {hi there}; set fields(said.think) 1", 7, 30, 71,
       "{balloon 7 {hi there} 1} {notice 7 71 {noid 7 think 1 text {hi there}}}"},
      {"set fields(said.think) 0", 8, 30, 71, "{balloon 8 {hi there} 0}"},
      {"set fields(leave.exitDir) 2", 0, 21, 102, "{notice 0 102 {exitDir 2}}"},
      {"set fields(change.mood) 3", 7, 31, 2000, "{notice 7 2000 {mood 3}}"},
      {"set objects(0.name) {Demo Plaza}", 0, 20, 52, ""},
      {"set signs {}", 5, 40, 52, ""},
  };
  // Setups add up within the test because the Tcl arrays persist. The third case reuses the "hi
  // there" text that the second case stored.
  for (const Case& c : cases) {
    eval(c.setup);
    EXPECT_EQ(runMethod(c.noid, c.method, c.message), c.sent) << "method " << c.method;
  }
  // These values were left by the cases above: method 31 stored the mood, method 20 copied the
  // region's name, and method 40 appended noid 5 to signs.
  EXPECT_EQ(eval("set objects(7.mood)"), "3");
  EXPECT_EQ(eval("set regionName"), "Demo Plaza");
  EXPECT_EQ(eval("set signs"), "5");
}

TEST_F(DemoScripts, AFailedReplyStillReachesTheReport) {
  // success 10 marks a failed reply. The method still sends its report notice, carrying the
  // reply's fields.
  eval("set fields(poke.text) x; set replies(302) {success 10 text {} count 0}");
  EXPECT_EQ(runMethod(5, 41, 300),
            "{request 5 301 {question x} 302 answer} {notice 5 303 {success 10 text {} count 0}}");
}

TEST_F(DemoScripts, ExecuteMethodWritesTheCompletionVariableEvenOnError) {
  // MTHbad fails on purpose, and wvar9 is the completion variable passed to executeMethod.
  eval("set methods(MTHbad) {error broken}; set wvar9 0");
  EXPECT_EQ(eval("executeMethod 0 0 5 MSG1 MTHbad 1 wvar9"), "ERROR: broken");
  EXPECT_EQ(eval("set wvar9"), "1");
  eval("set objects(0.name) R; set wvar10 0");
  // Method 20 for message 52 gives the region's name as its result.
  EXPECT_EQ(eval("executeMethod 0 0 0 MSG1 MTH20 52 wvar10"), "R");
  EXPECT_EQ(eval("set wvar10"), "1");
}

TEST_F(DemoScripts, ProceduresTheClientCalls) {
  // Object 7 is the player. The class numbers set here decide which objects pointAt and canDrag
  // accept below.
  eval("set PlayerActor 7; set objects(5.classNumber) 30; set objects(7.classNumber) 21; set objects(0.name) {Demo Plaza}");
  struct Case {
    const char* call;
    const char* result;
    const char* sent;
  } cases[] = {
      {"initObject 5", "", "{command 5 52 {}}"},
      // The region itself is a turf visited.
      {"initObject 0", "", "{turfNotify {Demo Plaza}} {command 0 52 {}}"},
      {"pointAt 0 100 50 0", "", "{notice 7 310 {x 100 y 50}}"},
      {"pointAt 5 100 50 0", "", ""},
      {"pointAt 7 100 50 1", "", ""},
      // A double click on the sign builds and shows its dialog.
      {"pointAt 5 100 50 1", "",
       "{dialogCreate 212 90 {Welcome to Merewyn} standard} {ctrlStaticText 1 text 8 6 144 10 {What brings you to "
       "the plaza?}} {ctrlGraphic 1 picture 160 20 46 44 CEL12.0} {ctrlListBox 1 choices 8 20 144 36 {}} {ctrlAddListItem 1 choices 0 {Just looking}} "
       "{ctrlAddListItem 1 choices 0 {Meeting friends}} {ctrlAddListItem 1 choices 0 Trading} {ctrlSelectListItem 1 "
       "choices 0} {ctrlDefButton 1 ok 30 66 44 14 OK {signChoice 1 5}} {ctrlEscButton 1 cancel 86 66 44 14 Cancel "
       "{dialogKill 1}} {dialogMake 1} {dialogShow 1}"},
      {"signChoice 1 5", "", "{dialogGetValue 1 choices} {dialogKill 1} {notice 5 303 {success 1 text Trading count 0}}"},
      {"canDrag 5", "1", ""},
      {"canDrag 7", "0", ""},
      {"canDrag 99", "0", ""},
      {"dragTo 5 1 2 3", "", "{notice 5 311 {x 1 y 2 z 3}}"},
      {"assignAvatarBalloonColor 7", "26", ""},
      {"getBalloonBackColor 7 2", "26", ""},
      {"getBalloonBackColor 7 3", "26", ""},
      {"getBalloonBackColor 7 4", "237", ""},
      {"getBalloonBackColor 99 2", "2", ""},
      {"getBalloonForeColor 7 2", "127", ""},
      {"pageAlert", "1", ""},
      {"espSound", "", ""},
      {"eraseQuip", "", ""},
  };
  // sent is cleared before each call, so each case sees only its own commands, while object fields
  // carry over from the setup.
  for (const Case& c : cases) {
    eval("set sent {}");
    std::string result = eval(c.call);
    EXPECT_EQ(result, c.result) << c.call;
    EXPECT_EQ(eval("set sent"), c.sent) << c.call;
  }
}

}  // namespace
}  // namespace mw::worldc
