/*
 * Runs the given Tcl sources in one headless script host and returns 0 or 1. The host is built
 * with the waiting commands deferred; then the setup hook runs, the environment scripts load, the
 * waiting commands are registered and the sources run, in that order. After that the host is
 * ticked (timers, then one script step) until no thread remains or the timeout passes.
 */
#include "script/script_runner.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/timer.h"
#include "script/struct_commands.h"
#include "wire/struct_heap.h"

namespace mw {

int runScriptSources(const ScriptRunOptions& options, Log& log, const ScriptHost::Output& normalOutput,
                     const ScriptHost::Output& errorOutput) {
  std::function<uint32_t()> clock = options.clock;
  if (!clock) {
    const auto start = std::chrono::steady_clock::now();
    clock = [start] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // The +1 makes a reading taken within the first millisecond 1 rather than 0; a reading 250
      // ms in gives 251.
      return uint32_t(ms.count()) + 1;
    };
  }
  std::function<void()> idle = options.idle;
  if (!idle) idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };

  Timers timers(&log);
  timersInit(timers, clock);
  bool failed = false;
  {
    // As in the client, the environment scripts load before the waiting commands exist.
    ScriptHost host(log, timers, options.limits, WaitCommands::LATER);
    StructHeap heap;
    // Declared after host and heap, so it is destroyed before them at the end of the block; its
    // destructor can still remove its hook and commands from a live host.
    StructCommands structs(host, heap);
    host.setNormalOutput(normalOutput);
    host.setErrorOutput(errorOutput);
    if (options.setup) options.setup(host);
    if (options.environment) {
      host.setResourceReader(options.environment);
      host.loadScriptEnvironment();
    }
    host.registerWaitCommands();
    for (const ScriptRunOptions::Source& source : options.sources) host.runScript(source.text, true, nullptr);

    // The engine tick of a headless client: timers, then the script step.
    const uint32_t start = clock();
    // The subtraction is unsigned, so it stays correct if the 32-bit clock wraps; a timeoutMs of 0
    // skips the loop and leaves any running thread reported as still waiting.
    while (host.threadCount() > 0 && clock() - start < options.timeoutMs) {
      timersRun(timers);
      host.scriptStep();
      // The pause only happens when threads remain, so a run whose last thread just ended returns
      // at once.
      if (host.threadCount() > 0) idle();
    }
    if (host.threadCount() > 0) {
      char text[128];
      std::snprintf(text, sizeof text, "merewyn-script: %zu thread(s) still waiting after %u ms\n",
                    host.threadCount(), unsigned(options.timeoutMs));
      if (errorOutput) errorOutput(text);
      failed = true;
    }
    // A thread that ended in error fails the run even when every thread has finished.
    if (host.failedThreads() > 0) failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace mw
