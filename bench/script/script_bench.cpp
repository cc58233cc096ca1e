// Script threads: the cost of a whole thread, of one suspend/resume, and the memory of many
// suspended threads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/timer.h"
#include "script/script_host.h"

namespace {

struct Host {
  uint32_t now = 1;
  mw::Log log;
  mw::Timers timers{&log};
  std::unique_ptr<mw::ScriptHost> host;
  Host() {
    mw::timersInit(timers, [this] { return now; });
    host = std::make_unique<mw::ScriptHost>(log, timers);
  }
};

long residentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_ThreadCreateRunFinish(benchmark::State& state) {
  Host h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.host->runScript("set x 1", false, nullptr));
  }
}
BENCHMARK(BM_ThreadCreateRunFinish);

// One iteration: the scan resumes the thread, which loops and suspends again.
void BM_SuspendResume(benchmark::State& state) {
  Host h;
  h.host->runScript("proc spin {} { while 1 { systemtask } }; spin", false, nullptr);
  for (auto _ : state) h.host->wakeScan();
  if (h.host->threadCount() != 1) state.SkipWithError("the thread ended");
}
BENCHMARK(BM_SuspendResume);

// The same inside a large procedure body: the bracket check must not re-parse the body per wait.
void BM_SuspendResumeInLargeProc(benchmark::State& state) {
  Host h;
  std::string body = "proc big {} {\n";
  for (int i = 0; i < 2000; ++i) body += "  set v" + std::to_string(i) + " [list a b c]\n";
  body += "  while 1 { if {1} { systemtask } }\n}\nbig";
  h.host->runScript(body, false, nullptr);
  for (auto _ : state) h.host->wakeScan();
  if (h.host->threadCount() != 1) state.SkipWithError("the thread ended");
}
BENCHMARK(BM_SuspendResumeInLargeProc);

// 10,000 threads suspended inside a procedure and a loop; reports the memory they hold and the
// time to resume each of them once.
void BM_TenThousandSuspended(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<Host>();
    h->host->runScript("proc worker {} { foreach i {1 2} { systemtask ::go } }", false, nullptr);
    long before = residentBytes();
    for (int i = 0; i < 10000; ++i) h->host->runScript("worker", false, nullptr);
    long after = residentBytes();
    state.counters["MB"] = double(after - before) / (1024.0 * 1024.0);
    state.counters["bytes_per_thread"] = double(after - before) / 10000.0;
    h->host->runScript("set ::go 1", false, nullptr);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    h->host->wakeScan();  // each thread resumes and waits on ::go again
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    state.counters["resume_us"] = std::chrono::duration<double, std::micro>(t1 - t0).count() / 10000.0;
    if (h->host->threadCount() != 10000) state.SkipWithError("threads lost");
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TenThousandSuspended)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
