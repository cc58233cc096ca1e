/*
 * Checks how ResourceUpdate handles the start, chunk and end notices of a resource update. The
 * fixture wraps each payload in a real Message and hands it to connectionNotice. The Deps lambdas
 * record every stored chunk, exit notice and world start, so tests inspect vectors instead of disk
 * or process state. The headless desktop keeps every progress view and dialog box shown. Timers
 * read the fixture's own clock, so a test moves time only by changing now_ and calling timersRun.
 */
#include "session/resource_update.h"

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/log.h"
#include "platform/headless.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

using namespace mw;

namespace {

// One storeChunk call: its identifiers, declared data and full sizes, and a copy of the bytes it
// was given.
struct Stored {
  uint32_t id, ver, dataSize, fullSize;
  std::vector<uint8_t> bytes;
};

class UpdateFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // Timers take the time from now_, so raising now_ and running the timers simulates elapsed
    // milliseconds.
    timersInit(timers_, [this] { return now_; });
    ResourceUpdate::Deps d;
    d.log = &log_;
    d.desktop = &desk_;
    d.timers = &timers_;
    d.messages = &layer_;
    // Copies exactly size bytes and returns storeResult_, so a test makes the store fail by
    // setting that field nonzero first.
    d.storeChunk = [this](uint32_t id, uint32_t ver, const uint8_t* data, uint32_t size, uint32_t full) {
      stored_.push_back({id, ver, size, full, std::vector<uint8_t>(data, data + size)});
      return storeResult_;
    };
    d.exitWithNotice = [this](const char* t, bool) { notices_.push_back(t); };
    d.startWorld = [this] { ++worldStarts_; };
    // Built after Deps is filled; calling SetUp again replaces u_ with a fresh instance but leaves
    // the recording vectors alone.
    u_ = std::make_unique<ResourceUpdate>(d);
  }
  // Uses noid 10 both in the message and as the connection argument; an empty payload is never
  // appended, leaving a message with no body.
  void notice(uint16_t number, const std::vector<uint8_t>& data) {
    Message* m = rmMessageNew(uint32_t(data.size()));
    rmMessageSetNoid(m, 10);
    rmMessageSetNumber(m, number);
    if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
    u_->connectionNotice(10, number, m);
  }
  // The start payload is 8 bytes: item count, then total bytes, each a big-endian u32.
  void start(uint32_t count, uint32_t size) {
    std::vector<uint8_t> b;
    ByteWriter w(b);
    w.u32be(count);
    w.u32be(size);
    notice(MSG_RESUPDATE_START, b);
  }
  // A 16-byte header of four big-endian u32s, then actualBytes counting bytes 0,1,2…; an
  // actualBytes below dataSize builds a chunk shorter than it claims.
  void chunk(uint32_t id, uint32_t ver, uint32_t full, uint32_t dataSize, uint32_t actualBytes) {
    std::vector<uint8_t> b;
    ByteWriter w(b);
    for (uint32_t v : {id, ver, full, dataSize}) w.u32be(v);
    for (uint32_t i = 0; i < actualBytes; ++i) w.u8(uint8_t(i));
    notice(MSG_RESUPDATE_NOTICE, b);
  }

  Log log_;
  uint32_t now_ = 5000;
  Timers timers_{&log_};
  StructHeap heap_;
  MessageLayer layer_{log_, heap_};
  HeadlessDesktop desk_;
  std::unique_ptr<ResourceUpdate> u_;
  std::vector<Stored> stored_;
  std::vector<std::string> notices_;
  int storeResult_ = 0;
  int worldStarts_ = 0;
};

}  // namespace

// Arguments are total bytes, bytes still left and elapsed ms. 4096 total with 2048 left after
// 10000 ms means the remaining half takes another 10 s, right-aligned in nine columns.
TEST(UpdateFormulas, TimeLeftText) {
  EXPECT_EQ(updateTimeLeft(4096, 4096 - 900, 5000), "");   // under 1024 bytes done
  EXPECT_EQ(updateTimeLeft(4096, 2048, 50), "");           // under 100 ms
  EXPECT_EQ(updateTimeLeft(1000000, 990000, 5000), "");    // under a fiftieth done
  EXPECT_EQ(updateTimeLeft(4096, 2048, 10000), "     0:10");
  EXPECT_EQ(updateTimeLeft(100u << 20, 50u << 20, 3600u * 1000), "  1:00:00");
}

// The third argument is bytes still left: 1000 total with 500 left fills half of 200, a zero total
// fills nothing and zero left fills the whole width.
TEST(UpdateFormulas, BarWidthAcrossSizes) {
  EXPECT_EQ(progressBarFill(200, 0, 0), 0u);
  EXPECT_EQ(progressBarFill(200, 1000, 500), 100u);
  EXPECT_EQ(progressBarFill(200, 100000, 25000), 149u);  // sizes shifted by 7 lose a little
  EXPECT_EQ(progressBarFill(200, 10000000, 5000000), 99u);  // shifted by 15: no overflow
  EXPECT_EQ(progressBarFill(200, 0xFFFFFFFFu, 0), 200u);
  EXPECT_EQ(progressBarFill(200, 10000000, 0), 200u);
}

// Bytes left drop by each chunk's dataSize: 2000+2000+1000+500 = 5500. The item count only drops
// once a chunk for a different id arrives.
TEST_F(UpdateFixture, ChunksReachTheStoreAndCountItems) {
  start(3, 10000);
  ASSERT_TRUE(desk_.progressOpen);
  EXPECT_EQ(desk_.progressViews.back().summary,
            "There were 3 obsolete or missing resources found which represent 10000 total bytes to download.");
  chunk(0x00050001, 7, 5000, 2000, 2000);
  chunk(0x00050001, 7, 0xFFFFFFFF, 2000, 2000);
  chunk(0x00050001, 7, 0, 1000, 1000);
  EXPECT_EQ(u_->itemsLeft(), 3u);
  chunk(0x00050002, 7, 500, 500, 500);  // the notice after the last chunk counts the resource
  EXPECT_EQ(u_->itemsLeft(), 2u);
  EXPECT_EQ(u_->bytesLeft(), 10000u - 5500u);
  ASSERT_EQ(stored_.size(), 4u);
  // The full-size field reaches the store unchanged, even at its maximum value.
  EXPECT_EQ(stored_[1].fullSize, 0xFFFFFFFFu);
  EXPECT_EQ(stored_[2].bytes.size(), 1000u);
  // The end notice both closes the window and starts the world exactly once.
  notice(MSG_RESUPDATE_END, {});
  EXPECT_FALSE(desk_.progressOpen);
  EXPECT_EQ(worldStarts_, 1);
}

// A count of zero never opens the progress window, and the end notice still starts the world
// without any exit notice.
TEST_F(UpdateFixture, NothingToUpdateStillStartsTheWorld) {
  start(0, 0);
  EXPECT_EQ(desk_.progressOpened, 0);
  notice(MSG_RESUPDATE_END, {});
  EXPECT_EQ(worldStarts_, 1);
  EXPECT_TRUE(notices_.empty());
}

// Each case is a payload too short by one byte, items with zero bytes, a chunk before any start, a
// chunk one byte shorter than declared, and a repeated start.
TEST_F(UpdateFixture, ProtocolViolationsNeverReachTheStore) {
  struct Case {
    const char* what;
    std::function<void(UpdateFixture&)> run;
  } cases[] = {
      {"start of 7 bytes", [](UpdateFixture& f) { f.notice(MSG_RESUPDATE_START, {0, 0, 0, 1, 0, 0, 1}); }},
      {"items without bytes", [](UpdateFixture& f) { f.start(2, 0); }},
      {"chunk without window", [](UpdateFixture& f) { f.chunk(1, 1, 10, 10, 10); }},
      {"short chunk", [](UpdateFixture& f) {
         f.start(1, 100);
         f.chunk(1, 1, 100, 100, 99);
       }},
      {"second start", [](UpdateFixture& f) {
         f.start(1, 100);
         f.start(1, 100);
       }},
  };
  for (const auto& c : cases) {
    // SetUp does not reset the recording vectors, so they are cleared here; worldStarts_ and
    // storeResult_ keep their zero values across cases.
    SetUp();
    stored_.clear();
    notices_.clear();
    c.run(*this);
    EXPECT_TRUE(stored_.empty()) << c.what;
    EXPECT_EQ(notices_, std::vector<std::string>{"Corvane has terminated due to a network error."}) << c.what;
    EXPECT_EQ(worldStarts_, 0) << c.what;
  }
}

TEST_F(UpdateFixture, StoreErrorEndsTheClient) {
  start(1, 10);
  // Set before the chunk so its store call returns 11, which must become an exit notice naming the
  // id in hex and the code.
  storeResult_ = 11;
  chunk(0x00010014, 3, 10, 10, 10);
  EXPECT_EQ(notices_, std::vector<std::string>{"Error updating resource 0x00010014 - error code 11\n"});
}

TEST_F(UpdateFixture, CancelAsksWithNoAsDefault) {
  start(1, 10);
  // With no scripted answers the box takes its default, No, so the update goes on.
  desk_.progressCancel();
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].request.title, "Cancel Resource Update?");
  EXPECT_EQ(desk_.boxes[0].answer, BOX_NO);
  EXPECT_TRUE(notices_.empty());
  desk_.scriptedAnswers = {BOX_YES};
  desk_.progressCancel();
  EXPECT_EQ(notices_, std::vector<std::string>{NOTICE_UPDATE_CANCELLED});
  EXPECT_FALSE(desk_.progressOpen);
}

TEST_F(UpdateFixture, WindowRefreshesFromTheTimer) {
  start(1, 4096);
  // Half of the 4096 bytes arrive; 10 s later the timer's refresh must estimate 10 s more and one
  // item left.
  chunk(1, 1, 4096, 2048, 2048);
  size_t views = desk_.progressViews.size();
  now_ += 10000;
  timersRun(timers_);
  ASSERT_GT(desk_.progressViews.size(), views);
  EXPECT_EQ(desk_.progressViews.back().timeLeft, "Estimated time to complete resource update:      0:10");
  EXPECT_EQ(desk_.progressViews.back().itemsLeft, "Resources remaining: 1");
  EXPECT_EQ(desk_.progressViews.back().bytesLeft, "2048 bytes");
}
