// The loop of the `merewyn-script` runner for world authors: run Tcl files in a headless client
// context and tick it until every script thread has ended or the time limit passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "script/script_host.h"

namespace mw {

struct ScriptRunOptions {
  struct Source {
    std::string name;  // for messages
    std::string text;
  };
  std::vector<Source> sources;
  uint32_t timeoutMs = 10000;
  // Environment scripts (resources 0x80050001 and 0x80050002); none when empty.
  ScriptHost::ResourceReader environment;
  // Registers further commands on the host before anything runs.
  std::function<void(ScriptHost&)> setup;
  // The clock (milliseconds) and the pause between ticks; the real ones when empty.
  std::function<uint32_t()> clock;
  std::function<void()> idle;
  ScriptLimits limits;
};

// 0 when every thread ended without error, 1 otherwise (an error, or threads still waiting when
// the time ran out, reported on the error output).
int runScriptSources(const ScriptRunOptions& options, Log& log, const ScriptHost::Output& normalOutput,
                     const ScriptHost::Output& errorOutput);

}  // namespace mw
