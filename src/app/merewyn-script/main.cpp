// merewyn-script [--store MAGDIR] [--timeout SECONDS] FILE...
//
// Runs Tcl files the way the client runs server scripts: in a headless client context with the
// master interpreter, every script command registered so far, the sandbox and its budgets, and
// (with --store) the environment scripts from a resource store. The engine is ticked with the real
// clock until no script thread is left or the time limit passes. The normal output goes to stdout,
// the error output to stderr. Exit status 0 when every thread ended without error, 1 otherwise,
// 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "runner_store.h"
#include "script/script_runner.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: merewyn-script [--store MAGDIR] [--timeout SECONDS] FILE...\n");
}

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string storeDir;
  double timeoutSeconds = 10;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--store" && i + 1 < argc) {
      storeDir = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      timeoutSeconds = std::strtod(argv[++i], &end);
      if (!end || *end || !(timeoutSeconds > 0)) {
        usage();
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      usage();
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    usage();
    return 2;
  }

  mw::Log log;
  mw::ScriptRunOptions options;
  options.timeoutMs = uint32_t(timeoutSeconds * 1000.0);
  bool failed = false;
  for (const std::string& path : files) {
    std::string text;
    if (!readFile(path == "-" ? "/dev/stdin" : path, &text)) {
      std::fprintf(stderr, "merewyn-script: cannot read %s\n", path.c_str());
      failed = true;
      continue;
    }
    options.sources.push_back({path, std::move(text)});
  }

  mw::RunnerStore store(log);
  if (!storeDir.empty()) {
    std::string why;
    if (!store.open(storeDir, &why)) {
      std::fprintf(stderr, "merewyn-script: cannot open the store %s: %s\n", storeDir.c_str(), why.c_str());
      return 1;
    }
    options.environment = [&store](uint32_t id, std::string* bytes) { return store.read(id, bytes); };
  }

  auto toStream = [](FILE* stream) {
    return [stream](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stream);
      std::fflush(stream);
    };
  };
  if (mw::runScriptSources(options, log, toStream(stdout), toStream(stderr)) != 0) failed = true;
  return failed ? 1 : 0;
}
