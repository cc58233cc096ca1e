/*
 * Exercises the chat history store and its helpers: parsing search text into terms, building the
 * full-text match expression and highlight ranges, naming the per-user database file, formatting
 * times, and exporting rows as text, CSV and HTML. The HistoryTest fixture gives each test a fresh
 * temporary directory with a real SQLite file, and fill appends six balloons whose speakers,
 * kinds, worlds, regions and times the search and filter counts are traced from. Appends only
 * queue in memory until flush, but search, retention and the destructor all see queued entries.
 * The failure tests lock, corrupt or fill the file and check that the store turns itself off and
 * reports a readable problem.
 */
#include "history/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mw {
namespace {

namespace fs = std::filesystem;

constexpr int64_t T0 = 1'700'000'000'000;  // a Tuesday in November 2023
// Milliseconds in one day (24 × 60 × 60 × 1000), used to place the retention rows whole days
// before T0.
constexpr int64_t DAY = 86'400'000;

// Defaults to Speech in world "Demo", region "Plaza", so every fill row without an explicit place
// lands there; the filter counts depend on these defaults.
HistoryEntry entry(int64_t t, std::string speaker, std::string text, HistoryKind kind = HistoryKind::Speech,
                   std::string world = "Demo", std::string region = "Plaza") {
  HistoryEntry e;
  e.timeMs = t;
  e.speaker = std::move(speaker);
  e.text = std::move(text);
  e.kind = kind;
  e.world = std::move(world);
  e.region = std::move(region);
  return e;
}

// Keeps the returned order, so comparing against a vector checks both which rows came back and
// that they are newest first.
std::vector<std::string> texts(const std::vector<HistoryRow>& rows) {
  std::vector<std::string> out;
  for (const HistoryRow& r : rows) out.push_back(r.entry.text);
  return out;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so each test has its own directory and no database
    // carries over between tests.
    char tmpl[] = "/tmp/mw-history-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // This is the file openForUser(dir_, "tester") creates, which lets tests reach the same
    // database through plain sqlite3 calls or HistoryStore::open.
    path_ = dir_ + "/history-tester.sqlite";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  HistoryOptions quick() {
    HistoryOptions o;
    // The lock tests rely on this to get an immediate "in use" failure instead of a wait.
    o.busyTimeoutMs = 0;  // a locked database fails at once
    return o;
  }

  // The store filled with a small conversation.
  void fill(HistoryStore& store) {
    // The rows are one second apart, so newest-first order is the reverse of this order. Ann
    // speaks three times, "hello" appears in two cases, "weather" twice, the Garden region twice
    // (once in world Other), and the System row has an empty speaker.
    store.append(entry(T0 + 1000, "Ann", "Hello everyone, welcome to the plaza"));
    store.append(entry(T0 + 2000, "Bob", "hello ANN, nice weather today"));
    store.append(entry(T0 + 3000, "Ann", "The weather is nice indeed", HistoryKind::Thought));
    store.append(entry(T0 + 4000, "Cid", "psst, meet me at the fountain", HistoryKind::EspIn, "Demo", "Garden"));
    store.append(entry(T0 + 5000, "Ann", "Fountains everywhere", HistoryKind::EspOut, "Other", "Garden"));
    store.append(entry(T0 + 6000, "", "Region closing soon", HistoryKind::System));
  }

  std::vector<std::string> find(HistoryStore& store, HistoryQuery q) {
    std::vector<HistoryRow> rows;
    // EXPECT rather than ASSERT, so a failed search is reported with its text while the caller
    // still compares whatever rows came back.
    EXPECT_TRUE(store.search(q, rows)) << q.text;
    return texts(rows);
  }
  std::vector<std::string> find(HistoryStore& store, std::string text) {
    HistoryQuery q;
    q.text = std::move(text);
    return find(store, q);
  }

  std::string dir_;
  std::string path_;
};

TEST(HistorySearchSyntax, ParsesWordsPhrasesAndPrefixes) {
  struct Case {
    const char* input;
    std::vector<HistoryTerm> want;
  };
  // Words are ASCII-lowercased and split at non-word bytes, so "don't" becomes "don" and "t".
  // Quotes make a phrase, and a * right after a word or closing quote makes it a prefix. An
  // unclosed quote falls back to plain words, OR and NEAR are ordinary words, input of only
  // punctuation gives no terms, and a non-ASCII byte stays inside its word.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"Hello", {{{"hello"}, false}}},
      {"hello world", {{{"hello"}, false}, {{"world"}, false}}},
      {"\"nice Weather\"", {{{"nice", "weather"}, false}}},
      {"\"nice wea\"*", {{{"nice", "wea"}, true}}},
      {"foun*", {{{"foun"}, true}}},
      {"don't", {{{"don"}, false}, {{"t"}, false}}},
      {"\"unclosed phrase", {{{"unclosed"}, false}, {{"phrase"}, false}}},
      {"a OR b", {{{"a"}, false}, {{"or"}, false}, {{"b"}, false}}},
      {"NEAR(x y)", {{{"near"}, false}, {{"x"}, false}, {{"y"}, false}}},
      {"\"\" * ** ()", {}},
      {"caf\xE9", {{{"caf\xE9"}, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHistorySearch(c.input), c.want) << c.input;
}

TEST(HistorySearchSyntax, ExpressionQuotesEveryToken) {
  // Every word is wrapped in double quotes so the full-text engine never reads it as an operator;
  // the prefix star stays outside the closing quote.
  EXPECT_EQ(historyMatchExpression(parseHistorySearch("a \"b c\"* d*")), "\"a\" \"b c\"* \"d\"*");
  // A quote that reached a term (built by hand, not by the parser) is doubled.
  EXPECT_EQ(historyMatchExpression({{{"x\"y"}, false}}), "\"x\"\"y\"");
  // No terms give an empty expression.
  EXPECT_EQ(historyMatchExpression({}), "");
}

TEST(HistorySearchSyntax, MatchRanges) {
  struct Case {
    const char* text;
    const char* search;
    std::vector<HistoryRange> want;
  };
  // Ranges are {start, length} byte offsets matched case-insensitively on whole words only, so
  // "hellohello" gives none. A phrase range runs from its first word's start to its last word's
  // end, punctuation included: "nice, weather" yields {0, 12}. A prefix range covers the whole
  // word, e.g. "Fountains" {0, 9}, and the single {0, 15} shows that words already inside a
  // matched phrase add no range of their own.
  const Case cases[] = {
      {"Hello hello, world", "hello", {{0, 5}, {6, 5}}},
      {"Hello hello, world", "HELLO world", {{0, 5}, {6, 5}, {13, 5}}},
      {"nice weather, nice day", "\"nice day\"", {{14, 8}}},
      {"nice weather, nice day", "\"nice, weather\"", {{0, 12}}},
      {"Fountains and a fountain", "fount*", {{0, 9}, {16, 8}}},
      {"hellohello", "hello", {}},
      {"overlap overlap", "\"overlap overlap\" overlap", {{0, 15}}},
      {"", "anything", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(historyMatchRanges(c.text, parseHistorySearch(c.search)), c.want) << c.text << " / " << c.search;
}

TEST(HistoryNames, UserPartIsSanitised) {
  // Any byte that is not an ASCII letter, digit, underscore or hyphen becomes one underscore, so
  // "../../" turns into six underscores and a non-ASCII byte into one. An empty name becomes "_",
  // and the path joins folder and file with exactly one slash, whether or not the folder ends in
  // one.
  EXPECT_EQ(historySafeUserName("Ann_Lee-2"), "Ann_Lee-2");
  EXPECT_EQ(historySafeUserName("../../etc/passwd"), "______etc_passwd");
  EXPECT_EQ(historySafeUserName("a b\xE9"), "a_b_");
  EXPECT_EQ(historySafeUserName(""), "_");
  EXPECT_EQ(historyDatabasePath("/data", "Ann Lee"), "/data/history-Ann_Lee.sqlite");
  EXPECT_EQ(historyDatabasePath("/data/", "x"), "/data/history-x.sqlite");
}

TEST(HistoryNames, TimeText) {
  EXPECT_EQ(historyTimeText(0), "1970-01-01 00:00:00");
  // Times are UTC: 951782400000 ms is midnight of the date shown, plus 3,723,000 ms = 1 h 2 min 3
  // s. A negative time counts back from 1970, -1000 ms being one second before.
  EXPECT_EQ(historyTimeText(951782400000 + 3723000), "2000-02-29 01:02:03");
  EXPECT_EQ(historyTimeText(-1000), "1969-12-31 23:59:59");
  EXPECT_EQ(historyTimeText(T0), "2023-11-14 22:13:20");
}

// Checks that the store puts the file in WAL mode, stamps user_version 1 as its schema version,
// and that rows written through openForUser are found again after a plain open of the same path.
TEST_F(HistoryTest, OpensWithWalAndSchemaVersionAndKeepsRowsAcrossOpens) {
  {
    HistoryStore store(quick());
    ASSERT_TRUE(store.openForUser(dir_, "tester")) << store.lastProblem();
    fill(store);
  }  // the destructor flushes
  // Opened only after the first store's scope ends, so nothing else holds the file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);

  HistoryStore again(quick());
  ASSERT_TRUE(again.open(path_));
  // Bob's speech and Ann's thought both contain "weather".
  EXPECT_EQ(find(again, "weather").size(), 2u);
}

TEST_F(HistoryTest, RefusesADatabaseOfANewerVersion) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // A schema version above the one the store writes; the store must refuse the file rather than
  // read it.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  HistoryStore store(quick());
  EXPECT_FALSE(store.open(path_));
  EXPECT_FALSE(store.enabled());
  EXPECT_NE(store.lastProblem().find("newer"), std::string::npos) << store.lastProblem();
}

TEST_F(HistoryTest, AppendOnlyQueuesUntilFlush) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  store.append(entry(T0, "Ann", "queued words"));
  EXPECT_EQ(store.queued(), 1u);
  // Another connection sees nothing before the flush.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The balloon table already exists because open created the schema, so the count works before
  // any flush.
  auto count = [db] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM balloon", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  // The appended entry is only in the store's memory queue, so the second connection counts
  // nothing.
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(store.queued(), 0u);
  EXPECT_EQ(count(), 1);
  sqlite3_close(db);
}

TEST_F(HistoryTest, SearchesWordsPhrasesPrefixesAndCase) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  fill(store);
  using V = std::vector<std::string>;
  // Matching ignores case, and Bob's row (T0+2000) comes before Ann's (T0+1000) because results
  // are newest first.
  EXPECT_EQ(find(store, "HELLO"), (V{"hello ANN, nice weather today", "Hello everyone, welcome to the plaza"}));
  // Two plain words match rows having both in any order; the quoted form below needs them adjacent
  // and in order.
  EXPECT_EQ(find(store, "nice weather"), (V{"The weather is nice indeed", "hello ANN, nice weather today"}));
  EXPECT_EQ(find(store, "\"nice weather\""), (V{"hello ANN, nice weather today"}));
  EXPECT_EQ(find(store, "\"weather nice\""), V{});
  EXPECT_EQ(find(store, "fountain"), (V{"psst, meet me at the fountain"}));
  EXPECT_EQ(find(store, "fount*"), (V{"Fountains everywhere", "psst, meet me at the fountain"}));
  EXPECT_EQ(find(store, "\"the fount\"*"), (V{"psst, meet me at the fountain"}));
  // The speaker's name is searched as well.
  EXPECT_EQ(find(store, "cid"), (V{"psst, meet me at the fountain"}));
  EXPECT_EQ(find(store, "nothing-like-this"), V{});
  // World and region names are not searched as words.
  EXPECT_EQ(find(store, "garden"), V{});
  EXPECT_EQ(find(store, "demo"), V{});
}

TEST_F(HistoryTest, NonAsciiBytesAreWordBytesAndNotFolded) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  store.append(entry(T0, "Zo\xEB", "Caf\xE9 au lait \xB3 grin"));
  EXPECT_EQ(find(store, "caf\xE9").size(), 1u);
  EXPECT_EQ(find(store, "zo\xEB").size(), 1u);
  EXPECT_EQ(find(store, "caf").size(), 0u);  // the accented byte belongs to the word
  // The prefix reaches the word that the plain search "caf" does not.
  EXPECT_EQ(find(store, "caf*").size(), 1u);
  EXPECT_EQ(find(store, "CAF\xC9").size(), 0u);  // only ASCII letters are folded
}

TEST_F(HistoryTest, FiltersAndTheirCombinations) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  fill(store);
  struct Case {
    const char* name;
    HistoryQuery q;
    size_t want;
  };
  // Runs setup on a default query, so each case changes only the fields it names; the "everything"
  // row shows the default matches all six rows of every kind.
  auto q = [](auto setup) {
    HistoryQuery query;
    setup(query);
    return query;
  };
  // Counts traced from fill: world "other" finds the one Other row, so world matches ignore case;
  // speaker "ann" finds Ann's three rows but "An" none, so a speaker must match whole. fromMs is
  // inclusive and toMs exclusive: from T0+4000 keeps 4000, 5000 and 6000; to T0+4000 keeps 1000,
  // 2000 and 3000. "nice" is in Bob's row and Ann's thought, and only the thought is Ann's. Offset
  // 5 of six rows leaves one, and a negative limit falls back to a default large enough for all
  // six.
  const Case cases[] = {
      {"everything", {}, 6},
      {"world", q([](HistoryQuery& x) { x.world = "other"; }), 1},
      {"region", q([](HistoryQuery& x) { x.region = "Garden"; }), 2},
      {"world and region", q([](HistoryQuery& x) { x.world = "Demo"; x.region = "Garden"; }), 1},
      {"speaker", q([](HistoryQuery& x) { x.speaker = "ann"; }), 3},
      {"speaker is exact", q([](HistoryQuery& x) { x.speaker = "An"; }), 0},
      {"punctuation counts in a filter", q([](HistoryQuery& x) { x.world = "Demo!"; }), 0},
      {"a filter with no word", q([](HistoryQuery& x) { x.region = "!?"; }), 0},
      {"empty speaker is any speaker", q([](HistoryQuery& x) { x.speaker = ""; }), 6},
      {"kinds", q([](HistoryQuery& x) {
         x.kinds = historyKindBit(HistoryKind::EspIn) | historyKindBit(HistoryKind::EspOut);
       }), 2},
      {"no kind", q([](HistoryQuery& x) { x.kinds = 0; }), 0},
      {"from", q([](HistoryQuery& x) { x.fromMs = T0 + 4000; }), 3},
      {"to is exclusive", q([](HistoryQuery& x) { x.toMs = T0 + 4000; }), 3},
      {"from and to", q([](HistoryQuery& x) { x.fromMs = T0 + 2000; x.toMs = T0 + 3001; }), 2},
      {"empty range", q([](HistoryQuery& x) { x.fromMs = T0 + 5000; x.toMs = T0; }), 0},
      {"text and speaker", q([](HistoryQuery& x) { x.text = "nice"; x.speaker = "Ann"; }), 1},
      {"text and date", q([](HistoryQuery& x) { x.text = "hello"; x.fromMs = T0 + 1500; }), 1},
      {"text and kind", q([](HistoryQuery& x) { x.text = "fount*"; x.kinds = historyKindBit(HistoryKind::EspOut); }), 1},
      {"limit", q([](HistoryQuery& x) { x.limit = 2; }), 2},
      {"offset", q([](HistoryQuery& x) { x.offset = 5; }), 1},
      {"bad limit gives the default", q([](HistoryQuery& x) { x.limit = -3; }), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(find(store, c.q).size(), c.want) << c.name;
}

TEST_F(HistoryTest, NewestFirstIncludingBalloonsOfOneMillisecond) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  // Equal times are ordered with the later append first, across separate flushes too, and the
  // negative time still sorts last.
  store.append(entry(T0 + 10, "A", "second"));
  store.append(entry(T0, "A", "first"));
  store.append(entry(T0 + 10, "A", "third, same millisecond"));
  store.append(entry(-5, "A", "before 1970 counts as 1970"));
  ASSERT_TRUE(store.flush());
  // A later batch in a millisecond that already has rows goes after them.
  store.append(entry(T0 + 10, "A", "fourth, same millisecond"));
  using V = std::vector<std::string>;
  EXPECT_EQ(find(store, HistoryQuery{}),
            (V{"fourth, same millisecond", "third, same millisecond", "second", "first", "before 1970 counts as 1970"}));
  HistoryQuery paged;
  paged.limit = 2;
  // Skips the newest row and takes the next two.
  paged.offset = 1;
  EXPECT_EQ(find(store, paged), (V{"third, same millisecond", "second"}));
}

TEST_F(HistoryTest, RowsCarryTheirFieldsAndHighlightRanges) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  store.append(entry(T0 + 7, "Weatherman", "Weather: nice weather", HistoryKind::Page, "W", "R"));
  std::vector<HistoryRow> rows;
  HistoryQuery q;
  q.text = "weather*";
  ASSERT_TRUE(store.search(q, rows));
  ASSERT_EQ(rows.size(), 1u);
  const HistoryRow& r = rows[0];
  EXPECT_EQ(r.entry.timeMs, T0 + 7);
  EXPECT_EQ(r.entry.world, "W");
  EXPECT_EQ(r.entry.region, "R");
  EXPECT_EQ(r.entry.speaker, "Weatherman");
  EXPECT_EQ(r.entry.kind, HistoryKind::Page);
  // "Weather" starts at 0 and "weather" at 14 (after "Weather: nice "); the prefix covers all
  // seven letters of each, and all ten letters of the speaker "Weatherman".
  EXPECT_EQ(r.textMatches, (std::vector<HistoryRange>{{0, 7}, {14, 7}}));
  EXPECT_EQ(r.speakerMatches, (std::vector<HistoryRange>{{0, 10}}));
}

TEST_F(HistoryTest, SpecialCharactersInSearchesNeitherBreakNorInject) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  fill(store);
  store.append(entry(T0 + 9000, "Eve", "x'); DROP TABLE balloon; -- \"quoted\" a*b (c) d:e ^f"));
  // Each search text carries quotes, stars, brackets, colons, SQL fragments, control or non-ASCII
  // bytes, and must still give a successful search with the store left on. "a\0b" reaches the
  // store as "a", since the literal ends at the NUL.
  const char* inputs[] = {
      "\"", "\"\"", "\"\"\"", "'", "''", "*", "**", "a**", "(", ")", "()", "(hello", "hello)", "^hello", "-hello",
      "+hello", "hello:", "text:hello", "speaker:ann", "{text}: hello", "NEAR(hello plaza)", "hello OR weather",
      "NOT hello", "hello AND", "AND", "OR", "NOT", "x'); DROP TABLE balloon; --", "\"; DELETE FROM balloon; --",
      "%", "_", "\\", "\x01\x02", "\xFF\xFE", "\xE9*", "a\0b", "hello\"*\"", "\"hello\"*\"*", "*hello",
  };
  for (const char* in : inputs) {
    HistoryQuery q;
    q.text = in;
    std::vector<HistoryRow> rows;
    EXPECT_TRUE(store.search(q, rows)) << in;
    // ASSERT stops at the first input that turned the store off, naming it with the problem text.
    ASSERT_TRUE(store.enabled()) << in << ": " << store.lastProblem();
  }
  // Filters are bound values, not SQL.
  HistoryQuery q;
  q.world = "' OR 1=1 --";
  EXPECT_TRUE(find(store, q).empty());
  // Everything is still there and the words of the odd balloon are found as words.
  EXPECT_EQ(find(store, HistoryQuery{}).size(), 7u);
  EXPECT_EQ(find(store, "drop table").size(), 1u);
  // "a*b (c)" holds the words a, b and c next to each other once punctuation is ignored, so the
  // phrase matches.
  EXPECT_EQ(find(store, "\"a b c\"").size(), 1u);
  EXPECT_EQ(find(store, "hello OR weather").size(), 0u);  // OR is a word here, and no balloon has it
}

TEST_F(HistoryTest, RetentionDeletesOldRowsFromTableAndIndex) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  store.append(entry(T0 - 10 * DAY, "A", "ancient apple"));
  store.append(entry(T0 - 3 * DAY, "A", "older apple"));
  store.append(entry(T0 - DAY, "A", "recent apple"));
  // applyRetention(days, nowMs) returns how many rows it deleted. With 2 days from T0 the 10- and
  // 3-day-old rows go and the 1-day-old row stays; a second call finds nothing more.
  EXPECT_EQ(store.applyRetention(0, T0), 0);  // keep forever
  EXPECT_EQ(find(store, "apple").size(), 3u);
  EXPECT_EQ(store.applyRetention(2, T0), 2);
  EXPECT_EQ(find(store, "apple"), std::vector<std::string>{"recent apple"});
  EXPECT_EQ(find(store, "ancient").size(), 0u);
  EXPECT_EQ(store.applyRetention(2, T0), 0);
  // The index stays consistent with its content table.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The FTS5 integrity-check command fails if the index still holds entries for rows deleted from
  // the content table.
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO balloon_fts(balloon_fts, rank) VALUES('integrity-check', 1)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(HistoryTest, ClearRemovesEverythingAndKeepsWorking) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  fill(store);
  ASSERT_TRUE(store.flush());
  store.append(entry(T0 + 9000, "Q", "still queued"));
  // The clear also drops the entry still in the queue, so nothing of it is found afterwards.
  EXPECT_TRUE(store.clear());
  EXPECT_EQ(store.queued(), 0u);
  EXPECT_TRUE(find(store, HistoryQuery{}).empty());
  EXPECT_TRUE(find(store, "hello").empty());
  store.append(entry(T0 + 10000, "Q", "after the clear"));
  EXPECT_EQ(find(store, "clear").size(), 1u);
  // No deleted text is left in the file.
  std::ifstream in(path_, std::ios::binary);
  // Reads the main database file raw to check that cleared text is no longer anywhere in its
  // pages.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("welcome to the plaza"), std::string::npos);
}

TEST_F(HistoryTest, FullQueueDropsTheOldest) {
  HistoryOptions o = quick();
  // Five appends into a queue of three drop item1 and item2, counted by dropped(), and keep the
  // newest three.
  o.queueCapacity = 3;
  HistoryStore store(o);
  ASSERT_TRUE(store.open(path_));
  for (int i = 1; i <= 5; ++i) store.append(entry(T0 + i, "A", "item" + std::to_string(i)));
  EXPECT_EQ(store.queued(), 3u);
  EXPECT_EQ(store.dropped(), 2u);
  EXPECT_EQ(find(store, HistoryQuery{}), (std::vector<std::string>{"item5", "item4", "item3"}));
}

TEST_F(HistoryTest, ADatabaseLockedAtOpenTurnsHistoryOff) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // Holds an exclusive lock on the file for the rest of the test, so the store's open meets a
  // locked database.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); BEGIN EXCLUSIVE;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  HistoryStore store(quick());
  EXPECT_FALSE(store.open(path_));
  EXPECT_FALSE(store.enabled());
  EXPECT_NE(store.lastProblem().find("in use"), std::string::npos) << store.lastProblem();
  // Once off, the store ignores appends, and flush and search report failure.
  store.append(entry(T0, "A", "ignored"));
  EXPECT_EQ(store.queued(), 0u);
  EXPECT_FALSE(store.flush());
  std::vector<HistoryRow> rows;
  EXPECT_FALSE(store.search(HistoryQuery{}, rows));
  sqlite3_close(other);
}

TEST_F(HistoryTest, ADatabaseLockedAtFlushTurnsHistoryOffOnce) {
  HistoryStore store(quick());
  ASSERT_TRUE(store.open(path_));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock, so the store opens fine but its next flush cannot write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO balloon(id,time,world,region,speaker,kind,text) "
                                "VALUES(1,0,'','','',0,'x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  store.append(entry(T0, "A", "blocked"));
  EXPECT_FALSE(store.flush());
  EXPECT_FALSE(store.enabled());
  std::string first = store.lastProblem();
  EXPECT_NE(first.find("in use"), std::string::npos) << first;
  store.append(entry(T0, "A", "ignored"));
  EXPECT_EQ(store.queued(), 0u);
  // After the store turns off, retention returns -1 and clear fails, and neither replaces the
  // first problem text.
  EXPECT_EQ(store.applyRetention(1, T0), -1);
  EXPECT_FALSE(store.clear());
  EXPECT_EQ(store.lastProblem(), first);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(HistoryTest, AGarbageFileTurnsHistoryOff) {
  {
    std::ofstream out(path_, std::ios::binary);
    // 4096 bytes of a fixed pattern that is not a SQLite file, which the store must report as
    // damaged.
    for (int i = 0; i < 4096; ++i) out.put(char((i * 37 + 11) & 0xFF));
  }
  HistoryStore store(quick());
  EXPECT_FALSE(store.openForUser(dir_, "tester"));
  EXPECT_FALSE(store.enabled());
  EXPECT_NE(store.lastProblem().find("damaged"), std::string::npos) << store.lastProblem();
}

TEST_F(HistoryTest, AFullDiskTurnsHistoryOffAndKeepsEarlierRows) {
  HistoryOptions o = quick();
  o.maxPageCount = 40;  // about 160 KiB with 4 KiB pages
  {
    HistoryStore store(o);
    ASSERT_TRUE(store.open(path_)) << store.lastProblem();
    store.append(entry(T0, "A", "kept before the disk filled"));
    ASSERT_TRUE(store.flush());
    // 200 rows of 2000 bytes, about 400,000 bytes, cannot fit under the page cap, so this flush
    // fails; reopening shows none of the 200 were kept, only the earlier flushed row.
    for (int i = 0; i < 200; ++i) store.append(entry(T0 + 1 + i, "A", std::string(2000, char('a' + i % 26))));
    EXPECT_FALSE(store.flush());
    EXPECT_FALSE(store.enabled());
    EXPECT_NE(store.lastProblem().find("disk is full"), std::string::npos) << store.lastProblem();
  }
  HistoryStore again(quick());
  ASSERT_TRUE(again.open(path_));
  EXPECT_EQ(find(again, HistoryQuery{}), std::vector<std::string>{"kept before the disk filled"});
}

TEST_F(HistoryTest, AMissingFolderTurnsHistoryOff) {
  HistoryStore store(quick());
  // A folder that does not exist is reported as "cannot be written" rather than created.
  EXPECT_FALSE(store.openForUser(dir_ + "/no/such/folder", "tester"));
  EXPECT_NE(store.lastProblem().find("cannot be written"), std::string::npos) << store.lastProblem();
}

// ---- exports ----

std::vector<HistoryRow> exportRows() {
  HistoryRow a;
  // Row a puts commas, quotes, a newline and HTML markup in its fields to exercise every format's
  // escaping; its one match {5, 2} covers "hi" after the opening quote. Row b is 61 seconds later
  // and carries a non-ASCII byte.
  a.entry = entry(T0, "Ann, \"the\" Brave", "Say \"hi\",\nthen <b>bold</b> & more", HistoryKind::EspIn, "W1", "R,1");
  a.textMatches = {{5, 2}};
  HistoryRow b;
  b.entry = entry(T0 + 61000, "Bob", "plain \xE9", HistoryKind::System, "W1", "R2");
  return {a, b};
}

TEST(HistoryExport, Text) {
  // Each line is "time [world / region] kind speaker: text", with the newline inside the text
  // turned into a space. The second argument shifts the shown time, 3,600,000 ms being one hour.
  EXPECT_EQ(exportText(exportRows()),
            "2023-11-14 22:13:20 [W1 / R,1] esp-in Ann, \"the\" Brave: Say \"hi\", then <b>bold</b> & more\n"
            "2023-11-14 22:14:21 [W1 / R2] system Bob: plain \xE9\n");
  EXPECT_EQ(exportText(exportRows(), 3600000).substr(0, 19), "2023-11-14 23:13:20");
}

TEST(HistoryExport, CsvQuotesWhatNeedsIt) {
  // CRLF ends each record; a field with a comma, quote or newline is quoted, its quotes doubled,
  // and an embedded newline is kept inside the quotes.
  EXPECT_EQ(exportCsv(exportRows()),
            "time,world,region,kind,speaker,text\r\n"
            "2023-11-14 22:13:20,W1,\"R,1\",esp-in,\"Ann, \"\"the\"\" Brave\",\"Say \"\"hi\"\",\nthen <b>bold</b> & more\"\r\n"
            "2023-11-14 22:14:21,W1,R2,system,Bob,plain \xE9\r\n");
}

TEST(HistoryExport, HtmlEscapesAndMarks) {
  // The page declares its byte encoding, escapes &, <, > and double quotes, and wraps each match
  // range in <mark>; the search for "<b>" confirms the text's own markup never appears raw.
  std::string html = exportHtml(exportRows());
  EXPECT_NE(html.find("<meta charset=\"windows-1252\">"), std::string::npos);
  EXPECT_NE(html.find("<td>Ann, &quot;the&quot; Brave</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>Say &quot;<mark>hi</mark>&quot;,\nthen &lt;b&gt;bold&lt;/b&gt; &amp; more</td>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // A range that does not fit the text is ignored rather than read past the end.
  std::vector<HistoryRow> bad = exportRows();
  bad[1].textMatches = {{3, 100}, {200, 1}};
  EXPECT_NE(exportHtml(bad).find("<td>plain \xE9</td>"), std::string::npos);
}

}  // namespace
}  // namespace mw
