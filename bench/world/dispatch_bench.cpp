// Headless dispatch: messages per second from the byte stream through framing, the incoming
// queue and dispatch to a trivial method script, beside framing alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "core/timer.h"
#include "script/script_host.h"
#include "wire/framing.h"
#include "wire/memory_transport.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "world/dispatch.h"

namespace {

constexpr int kMessages = 10000;

std::vector<uint8_t> objectMessages() {
  std::vector<uint8_t> out;
  mw::ByteWriter w(out);
  for (int i = 0; i < kMessages; ++i) {
    w.u16be(uint16_t(20 + i % 8));  // a few objects
    w.u16be(300);
    w.u32be(4);
    w.u32be(uint32_t(i));
  }
  return out;
}

struct Pipeline {
  mw::Log log;
  uint32_t now = 1;
  mw::Timers timers{&log};
  mw::StructHeap heap;
  mw::MessageLayer layer{log, heap, &timers};
  mw::Dispatcher dispatcher{log, layer};
  mw::MemoryFrameTransport transport;
  mw::StreamFraming framing{log, layer, transport};
  size_t handled = 0;

  explicit Pipeline(const std::vector<uint8_t>* stream) {
    mw::timersInit(timers, [this] { return now; });
    layer.init();
    dispatcher.init();
    layer.setDeliver([this](mw::Message* m) { dispatcher.queueIncoming(m); });
    transport.stream = stream;
  }
  // Ticks of engine work without the window system (output step, then dispatch) until every
  // message is handled, once per benchmark iteration.
  void measure(benchmark::State& state) {
    for (auto _ : state) {
      transport.pos = 0;
      handled = 0;
      while (handled < size_t(kMessages)) {
        framing.receiveStep();
        dispatcher.pumpIncoming();
      }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
  }
};

void BM_FramingAlone(benchmark::State& state) {
  std::vector<uint8_t> stream = objectMessages();
  Pipeline p(&stream);
  p.layer.setDeliver([&p](mw::Message* m) {
    ++p.handled;
    mw::rmMessageRelease(&p.layer, m);
  });
  for (auto _ : state) {
    p.transport.pos = 0;
    p.handled = 0;
    while (p.handled < size_t(kMessages)) p.framing.receiveStep();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}
BENCHMARK(BM_FramingAlone)->Unit(benchmark::kMillisecond);

void BM_FramingAndDispatch(benchmark::State& state) {
  std::vector<uint8_t> stream = objectMessages();
  Pipeline p(&stream);
  p.dispatcher.objectMessage = [&p](uint16_t, uint16_t, mw::Message* m) {
    ++p.handled;
    mw::rmMessageRelease(&p.layer, m);
    return 1;
  };
  p.measure(state);
}
BENCHMARK(BM_FramingAndDispatch)->Unit(benchmark::kMillisecond);

void BM_FramingDispatchAndTrivialMethod(benchmark::State& state) {
  std::vector<uint8_t> stream = objectMessages();
  Pipeline p(&stream);
  mw::ScriptHost host(p.log, p.timers);
  std::string ignored;
  host.runScript("proc executeMethod {x y noid msg mth msgnum wvar} { set ::last $noid }", false, &ignored);
  p.dispatcher.objectMessage = [&](uint16_t noid, uint16_t number, mw::Message* m) {
    // What the class table does for a method: one new script thread running executeMethod.
    char text[96];
    std::snprintf(text, sizeof text, "executeMethod 0 0 %u MSG1MSG1 MTH1MTH1 %u none", unsigned(noid), unsigned(number));
    host.runScript(text, false, nullptr);
    ++p.handled;
    mw::rmMessageRelease(&p.layer, m);
    return 1;
  };
  p.measure(state);
}
BENCHMARK(BM_FramingDispatchAndTrivialMethod)->Unit(benchmark::kMillisecond);

}  // namespace
