/*
 * Checks ChatHistoryRecorder, which turns chat balloons and sent ESP into history rows in one
 * user's store. The fixture gives each test its own temporary directory and a fake timer clock
 * now_ that only tick advances. It also supplies a separate wall clock wallMs_, world and region
 * callbacks, and a list of reported problems. Rows are queued and reach the store when the flush
 * timer fires or flush is called; all() reads them back newest first, at most 100.
 */
#include "world/history_glue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/log.h"

using namespace mw;

namespace {

class HistoryRecorderTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-histglue-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    timersInit(timers_, [this] { return now_; });
    ChatHistoryRecorder::Deps d;
    d.log = &log_;
    d.timers = &timers_;
    d.worldName = [] { return std::string("Corvane"); };
    d.regionName = [this] { return region_; };
    // Wall time for the rows, which retention compares against; it moves independently of the
    // timer clock.
    d.nowMs = [this] { return wallMs_; };
    d.reportProblem = [this](const std::string& p) { problems_.push_back(p); };
    rec_ = std::make_unique<ChatHistoryRecorder>(d);
  }
  void TearDown() override {
    rec_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  static Balloon balloon(int type, std::string name, std::string text, bool system = false) {
    Balloon b;
    b.type = type;
    b.name = std::move(name);
    b.text = std::move(text);
    b.system = system;
    return b;
  }
  void tick(uint32_t ms) {
    now_ += ms;
    timersRun(timers_);
  }
  std::vector<HistoryRow> all() {
    std::vector<HistoryRow> rows;
    HistoryQuery q;
    q.limit = 100;
    EXPECT_TRUE(rec_->store().search(q, rows));
    return rows;
  }

  std::string dir_;
  Log log_;
  uint32_t now_ = 1000;
  int64_t wallMs_ = 1'700'000'000'000;
  Timers timers_{&log_};
  std::string region_ = "Plaza";
  std::unique_ptr<ChatHistoryRecorder> rec_;
  std::vector<std::string> problems_;
};

TEST_F(HistoryRecorderTest, BalloonsAndSentEspAreKeptWithTheirKindWorldAndRegion) {
  // A retention of 0 drops nothing here; the retention test opens with 0 and keeps all three rows.
  ASSERT_TRUE(rec_->open(dir_, "Mira", 0));
  rec_->balloon(balloon(0, "Tom", "hello"), false);
  rec_->balloon(balloon(1, "Tom", "hmm"), false);
  rec_->balloon(balloon(2, "Ann", "psst"), false);
  // The true flag turns the same type-2 balloon into a Page row instead of EspIn.
  rec_->balloon(balloon(2, "Ann", "help!"), true);
  rec_->balloon(balloon(4, "", "Entering Locale: Plaza", true), false);
  rec_->balloon(balloon(7, "", "kept out"), false);  // shows nothing, so it is not history
  // The region is read as each row is recorded, so only the ESP sent after this change is filed
  // under Garden.
  region_ = "Garden";
  rec_->espSent("Ann", "on my way");

  // Nothing is written until the timer runs.
  EXPECT_EQ(rec_->store().queued(), 6u);
  // A timer fires only once the clock is past its due time, so FLUSH_INTERVAL_MS - 1 leaves the
  // six rows queued, and two more milliseconds, the interval plus one in all, write them.
  tick(ChatHistoryRecorder::FLUSH_INTERVAL_MS - 1);
  EXPECT_EQ(rec_->store().queued(), 6u);
  tick(2);
  EXPECT_EQ(rec_->store().queued(), 0u);

  std::vector<HistoryRow> rows = all();
  ASSERT_EQ(rows.size(), 6u);
  struct Want {
    HistoryKind kind;
    const char* speaker;
    const char* text;
    const char* region;
  };
  // Newest first.
  const Want want[] = {
      {HistoryKind::EspOut, "Ann", "on my way", "Garden"}, {HistoryKind::System, "", "Entering Locale: Plaza", "Plaza"},
      {HistoryKind::Page, "Ann", "help!", "Plaza"},         {HistoryKind::EspIn, "Ann", "psst", "Plaza"},
      {HistoryKind::Thought, "Tom", "hmm", "Plaza"},        {HistoryKind::Speech, "Tom", "hello", "Plaza"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].entry.kind, want[i].kind);
    EXPECT_EQ(rows[i].entry.speaker, want[i].speaker);
    EXPECT_EQ(rows[i].entry.text, want[i].text);
    EXPECT_EQ(rows[i].entry.region, want[i].region);
    EXPECT_EQ(rows[i].entry.world, "Corvane");
  }
  EXPECT_TRUE(problems_.empty());
}

TEST_F(HistoryRecorderTest, RetentionDropsOldRowsWhenOpenedAndWhenChanged) {
  ASSERT_TRUE(rec_->open(dir_, "Mira", 0));
  const int64_t day = 86'400'000;
  // Rows are stamped 40 days, 10 days and 0 days before the starting wall time, which wallMs_ is
  // back at for the third row.
  wallMs_ -= 40 * day;
  rec_->balloon(balloon(0, "Tom", "old"), false);
  wallMs_ += 30 * day;
  rec_->balloon(balloon(0, "Tom", "newer"), false);
  wallMs_ += 10 * day;
  rec_->balloon(balloon(0, "Tom", "today"), false);
  rec_->flush();
  EXPECT_EQ(all().size(), 3u);
  // 30 days drops only the 40-day row; reopening with 5 then also drops the 10-day row.
  rec_->setRetentionDays(30);
  EXPECT_EQ(all().size(), 2u);
  rec_->close();
  ASSERT_TRUE(rec_->open(dir_, "Mira", 5));
  ASSERT_EQ(all().size(), 1u);
  EXPECT_EQ(all()[0].entry.text, "today");
}

TEST_F(HistoryRecorderTest, ADamagedDatabaseIsReportedOnceAndChatGoesOn) {
  {
    // 4096 bytes of 'x' make the database unreadable, so open fails and one problem is reported.
    std::ofstream bad(historyDatabasePath(dir_, "Mira"), std::ios::binary);
    bad << std::string(4096, 'x');
  }
  EXPECT_FALSE(rec_->open(dir_, "Mira", 0));
  ASSERT_EQ(problems_.size(), 1u);
  // Later balloons and flushes neither report again nor leave rows in the queue.
  for (int i = 0; i < 5; ++i) rec_->balloon(balloon(0, "Tom", "still talking"), false);
  tick(ChatHistoryRecorder::FLUSH_INTERVAL_MS);
  rec_->flush();
  EXPECT_EQ(problems_.size(), 1u);
  EXPECT_EQ(rec_->store().queued(), 0u);
}

}  // namespace
