// What the chat history costs on a large database: searches of a history of 1,000,000 balloons
// (a word, a phrase, a prefix, a very common word, filtered searches, the rare pages; 200 rows
// each, the history window's page) and the timer's flush of 100 balloons.
//
// The database is generated once per run into a temporary folder (10 transactions of 100,000
// balloons through the store itself) and removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"

namespace mw {
namespace {

// T0 is the first row's time in milliseconds. Rows are 1500 ms apart, so the last one lands at T0
// + 1,499,998,500.
constexpr int64_t ROWS = 1'000'000;
constexpr int64_t T0 = 1'600'000'000'000;

// An xorshift step. A zero state would stay zero, so the seed below is nonzero.
uint64_t nextRandom(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// 20 × 20 × 10 = 4000 words. The third syllable comes only from the first ten, so "kaloka" (ka,
// lo, ka) exists and "zuzuzu" never does.
std::vector<std::string> vocabulary() {
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "wen", "dar",
                             "el", "qui", "bor", "fen", "gal", "hu", "ix", "jor", "pe", "zu"};
  std::vector<std::string> words;
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b)
      for (int c = 0; c < 10; ++c) words.push_back(std::string(syllables[a]) + syllables[b] + syllables[c]);
  return words;  // 4000 words
}

struct Fixture {
  std::string dir;
  std::unique_ptr<HistoryStore> store;

  Fixture() {
    // mkdtemp replaces the X's with a fresh unique name. Without the folder there is no database,
    // so the run stops.
    char tmpl[] = "/tmp/mw-history-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    HistoryOptions o;
    // Equal to the number of appends between flushes below.
    o.queueCapacity = 100'000;
    store = std::make_unique<HistoryStore>(o);
    if (!store->openForUser(dir, "bench")) {
      std::fprintf(stderr, "%s\n", store->lastProblem().c_str());
      std::abort();
    }
    std::vector<std::string> words = vocabulary();
    const char* common[] = {"the", "a", "is", "and", "you", "hello", "nice", "weather", "fountain", "plaza"};
    // A fixed seed builds the same database on every run, so results can be compared.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int64_t i = 0; i < ROWS; ++i) {
      HistoryEntry e;
      e.timeMs = T0 + i * 1500;
      e.world = i % 3 == 0 ? "Demo" : (i % 3 == 1 ? "Harbour" : "Meadow");
      e.region = "Region " + std::to_string(nextRandom(seed) % 50);
      e.speaker = "Avatar" + std::to_string(nextRandom(seed) % 300);
      // Pages are rare: one balloon in a thousand.
      e.kind = i % 1000 == 0 ? HistoryKind::Page : HistoryKind(nextRandom(seed) % 4);
      // Each row has 3 to 14 words.
      int n = 3 + int(nextRandom(seed) % 12);
      for (int w = 0; w < n; ++w) {
        if (w) e.text += ' ';
        uint64_t r = nextRandom(seed);
        // Half the words come from a few very common ones, the rest from a long tail.
        e.text += r % 2 ? common[(r >> 8) % 10] : words[(r >> 8) % words.size()];
      }
      // Every 97th row, 10,310 in all, ends with the phrase that BM_SearchPhrase looks for.
      if (i % 97 == 0) e.text += " nice weather today";
      store->append(std::move(e));
      // Flushing every 100,000 rows makes the 10 transactions. A failed flush leaves no usable
      // database.
      if ((i + 1) % 100'000 == 0 && !store->flush()) std::abort();
    }
  }
  // The store is closed before its folder is removed.
  ~Fixture() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on first use, outside any timing loop, and torn down at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void runSearch(benchmark::State& state, HistoryQuery q) {
  HistoryStore& store = *fixture().store;
  std::vector<HistoryRow> rows;
  for (auto _ : state) {
    if (!store.search(q, rows)) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(rows.data());
  }
  // Reports the row count of the last search, at most the 200 limit.
  state.counters["rows"] = double(rows.size());
}

HistoryQuery textQuery(const char* text) {
  HistoryQuery q;
  q.text = text;
  q.limit = 200;
  return q;
}

void BM_SearchWord(benchmark::State& state) { runSearch(state, textQuery("kaloka")); }
void BM_SearchCommonWord(benchmark::State& state) { runSearch(state, textQuery("hello")); }
void BM_SearchTwoWords(benchmark::State& state) { runSearch(state, textQuery("kaloka plaza")); }
void BM_SearchPhrase(benchmark::State& state) { runSearch(state, textQuery("\"nice weather today\"")); }
void BM_SearchPrefix(benchmark::State& state) { runSearch(state, textQuery("kalo*")); }
void BM_SearchShortPrefix(benchmark::State& state) { runSearch(state, textQuery("k*")); }
// Neither word occurs anywhere in the generated text.
void BM_SearchRare(benchmark::State& state) { runSearch(state, textQuery("zuzuzu nosuchword")); }
void BM_SearchFiltered(benchmark::State& state) {
  HistoryQuery q = textQuery("weather");
  q.speaker = "Avatar7";
  q.world = "Demo";
  q.kinds = historyKindBit(HistoryKind::Speech) | historyKindBit(HistoryKind::Thought);
  // With rows 1500 ms apart, this window keeps roughly rows 66,667 to 933,333.
  q.fromMs = T0 + 100'000'000;
  q.toMs = T0 + 1'400'000'000;
  runSearch(state, q);
}
void BM_ListFilteredNoText(benchmark::State& state) {
  HistoryQuery q;
  q.speaker = "Avatar7";
  q.region = "Region 3";
  q.limit = 200;
  runSearch(state, q);
}

void BM_ListPages(benchmark::State& state) {
  HistoryQuery q;
  q.kinds = historyKindBit(HistoryKind::Page);
  q.limit = 200;
  runSearch(state, q);
}
void BM_SearchPages(benchmark::State& state) {
  HistoryQuery q = textQuery("hello");
  q.kinds = historyKindBit(HistoryKind::Page);
  runSearch(state, q);
}

// Only the flush is timed; building the 100 entries is not. Times continue past the fixture's last
// row, so they keep rising. The rows it adds stay in the shared database, and it is registered
// last, after the searches.
void BM_Flush100(benchmark::State& state) {
  HistoryStore& store = *fixture().store;
  int64_t t = T0 + ROWS * 1500;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) {
      HistoryEntry e;
      e.timeMs = t++;
      e.world = "Demo";
      e.region = "Plaza";
      e.speaker = "Avatar1";
      e.text = "one more balloon of ordinary chat text, number " + std::to_string(i);
      store.append(std::move(e));
    }
    state.ResumeTiming();
    if (!store.flush()) state.SkipWithError("flush failed");
  }
}

BENCHMARK(BM_SearchWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchShortPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFilteredNoText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flush100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mw
