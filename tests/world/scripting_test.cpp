// The client's scripting set-up: the order in which the commands and the environment scripts
// come, and the commands that only the assembled client ties to its store and its messages.

#include "world/scripting.h"

#include <gtest/gtest.h>

#include <string>

#include "world/engine_commands.h"
#include "world/msg_commands.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::WorldFixture;

constexpr uint32_t kEnvironment1 = 0x00050001;
constexpr uint32_t kEnvironment2 = 0x00050002;
constexpr uint32_t kGreeting = 0x00060005;  // a string resource: the text and a NUL
constexpr uint16_t kNoteMessage = 300;

class ClientScriptsTest : public WorldFixture {
 protected:
  ClientScripts::Deps deps() {
    ClientScripts::Deps d;
    d.log = &log;
    d.timers = &timers;
    d.heap = &heap;
    d.messages = &messages;
    d.dispatcher = &dispatcher;
    d.classes = &classes;
    d.region = &region;
    d.notices = &notices;
    d.regionHooks = &hooks;
    d.store = &rm;
    return d;
  }

  // A script on the client's own interpreter, in a thread of its own.
  std::string clientRun(const std::string& script) {
    std::string result;
    scripts.host()->runScript(script, false, &result);
    return result;
  }
  std::string clientGlobal(const char* name) {
    const char* v = Tcl_GetVar2(scripts.host()->masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }

  ClientScripts scripts{deps()};
};

// The environment scripts run after `funkey` and `resource` and before the waiting commands:
// their top level finds `resource` but no `delay`, `systemtask` or `waitBits`, and a procedure of
// one of those names that they define is replaced by the command.
TEST_F(ClientScriptsTest, EnvironmentLoadsBetweenResourceAndTheWaitingCommands) {
  putMethod(kEnvironment1, 0,
            "set ::atLoad [list [info commands delay] [info commands systemtask] [info commands waitBits]]");
  putMethod(kEnvironment2, 0, "proc delay {ms} {return env}; set ::greeting [resource get 0x60005]");
  const std::string greeting = "Hello from the store";
  std::vector<uint8_t> stored(greeting.begin(), greeting.end());
  stored.push_back(0);
  put(kGreeting, stored, 11);

  scripts.start();
  ASSERT_TRUE(scripts.started());
  EXPECT_EQ(clientGlobal("atLoad"), "{} {} {}");
  EXPECT_EQ(clientGlobal("greeting"), greeting);
  // `delay` is the command now, not the environment's procedure: the thread waits.
  clientRun("delay 50; set ::afterDelay 1");
  EXPECT_EQ(clientGlobal("afterDelay"), "<unset>");
  EXPECT_EQ(scripts.host()->threadCount(), 1u);
  scripts.stop();
}

// A script string given as a message value stands for its text.
TEST_F(ClientScriptsTest, ScriptStringsAreTheirTextInMessagePairs) {
  descriptions.add(kNoteMessage, "bs text;;");
  scripts.start();
  EXPECT_EQ(clientRun("set h [lstring set {a long note}]\n"
                      "set m [message 7 300 [list text $h]]\n"
                      "bind-message $m note\n"
                      "free-message $m\n"
                      "@ note text"),
            "a long note");
  scripts.stop();
}

}  // namespace
}  // namespace mw
