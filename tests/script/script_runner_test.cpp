// The runner loop of merewyn-script, with a fake clock that each idle pause moves on.

#include "script/script_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace mw {
namespace {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs each text as a source named test.tcl under a fake clock that starts at 1. Each idle pause
// adds 10 ms, so a 100 ms timeout is reached after about ten pauses without real waiting.
RunResult runSources(std::vector<std::string> texts, uint32_t timeoutMs = 1000,
                     ScriptHost::ResourceReader environment = nullptr) {
  Log log;
  uint32_t now = 1;
  ScriptRunOptions options;
  for (auto& t : texts) options.sources.push_back({"test.tcl", std::move(t)});
  options.timeoutMs = timeoutMs;
  options.environment = std::move(environment);
  options.clock = [&now] { return now; };
  options.idle = [&now] { now += 10; };
  RunResult r{0, {}, {}};
  r.status = runScriptSources(
      options, log, [&r](std::string_view t) { r.out += t; }, [&r](std::string_view t) { r.err += t; });
  return r;
}

TEST(ScriptRunnerTest, ThreadsThatEndWithoutErrorExitZero) {
  // The thread's delay 50 and the second source's delay 20 pass only through idle advances of the
  // fake clock; the printed 42 is the first source's last result.
  RunResult r = runSources({"proc p {} { delay 50; set ::x 7 }; thread {p}; expr {6 * 7}", "delay 20; set y 1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "42\n");
  EXPECT_EQ(r.err, "");
}

TEST(ScriptRunnerTest, StructCommandsAreRegistered) {
  RunResult r = runSources({"struct r {bi2 a;;}; @ r a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "256\n");
}

TEST(ScriptRunnerTest, AnErrorInAnyThreadExitsOne) {
  RunResult r = runSources({"thread {delay 30; error {broken method}}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: broken method\n");
}

TEST(ScriptRunnerTest, ThreadsLeftWhenTheTimeRunsOutExitOne) {
  // systemtask ::never keeps its thread waiting, so the 100 ms limit is reached and the thread is
  // reported.
  RunResult r = runSources({"systemtask ::never"}, 100);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "merewyn-script: 1 thread(s) still waiting after 100 ms\n");
}

TEST(ScriptRunnerTest, EnvironmentScriptsRunFirst) {
  RunResult r = runSources({"greet"}, 1000, [](uint32_t id, std::string* bytes) {
    *bytes = std::string(8, '\0') + (id == SCRIPT_ENV_RESOURCE_1 ? "proc greet {} {return hello}" : "set ::two 2");
    return true;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello\n");
}

}  // namespace
}  // namespace mw
