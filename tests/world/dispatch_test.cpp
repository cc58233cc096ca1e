/*
 * Tests the Dispatcher through a fixture that swaps each route and each wait check for a lambda
 * writing to the fixture's own fields. Every route handler writes "route:noid/number" to seen_ and
 * releases the message, so a test states its expected delivery order as a list of strings. The
 * tests either call dispatchMessage for one immediate delivery, or queue messages with
 * queueIncoming and postLocalMessage and then call pumpIncoming once per tick. Flipping busy_,
 * avatarWaiting_, awaited_ or the block bits between pumps holds messages back and lets them go.
 */
#include "world/dispatch.h"
#include "world/local_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

using namespace mw;

namespace {

// SetUp must init the message layer before the dispatcher, and TearDown shuts them down in the
// reverse order.
class DispatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_.init();
    d_.init();
    // Builds one recording handler per route. Each handler releases the message it is given, so no
    // test has to free a delivered message. It returns 1 as "handled"; the last-but-one test shows
    // that 0 is reported as an error.
    auto record = [this](const char* route) {
      return [this, route](uint16_t noid, uint16_t number, Message* m) {
        seen_.push_back(std::string(route) + ":" + std::to_string(noid) + "/" + std::to_string(number));
        rmMessageRelease(&layer_, m);
        return 1;
      };
    };
    d_.connectionNotice = record("conn");
    d_.regionNotice = record("region");
    d_.localMessage = record("local");
    d_.objectMessage = record("object");
    // Only noids put in busy_ count as busy, so a test marks an object busy by inserting its noid.
    d_.objectBusy = [this](uint16_t noid) { return busy_.count(noid) > 0; };
    d_.avatarWaiting = [this] { return avatarWaiting_; };
    // A reply is awaited while awaited_ is nonzero. The offer hook records "reply:number" and
    // clears awaited_, so each reply taken ends the wait.
    d_.replyWaiter.waiting = [this] { return awaited_ != 0; };
    d_.replyWaiter.awaitedNumber = [this] { return awaited_; };
    d_.replyWaiter.offer = [this](Message* m) {
      seen_.push_back("reply:" + std::to_string(rmMessageGetNumber(m)));
      awaited_ = 0;
      return true;
    };
  }
  void TearDown() override {
    d_.shutdown();
    layer_.shutdown();
  }
  // Builds a message with an empty body. Only its noid and number matter to the routing under
  // test.
  static Message* msg(uint16_t noid, uint16_t number) {
    Message* m = rmMessageNew(0);
    rmMessageSetNoid(m, noid);
    rmMessageSetNumber(m, number);
    return m;
  }

  // The members start in declaration order. layer_ needs log_ and heap_, and d_ needs log_ and
  // layer_, so these lines must keep their order.
  Log log_;
  StructHeap heap_;
  MessageLayer layer_{log_, heap_};
  Dispatcher d_{log_, layer_};
  std::vector<std::string> seen_;
  std::set<uint16_t> busy_;
  bool avatarWaiting_ = false;
  uint16_t awaited_ = 0;
};

}  // namespace

TEST_F(DispatchFixture, RoutesByNoid) {
  // The noids cover four routes: 10 goes to the connection, 0 to the region, 11 to local and 77 to
  // an object.
  for (uint16_t noid : {10, 0, 11, 77}) d_.dispatchMessage(msg(noid, 5));
  EXPECT_EQ(seen_, (std::vector<std::string>{"conn:10/5", "region:0/5", "local:11/5", "object:77/5"}));
}

TEST_F(DispatchFixture, BusyObjectIsPassedAndDeliveredWhenFree) {
  busy_ = {40};
  // Noid 40 is busy, so the pump passes over it and delivers 41. Message 40 keeps its place until
  // busy_ is emptied.
  d_.queueIncoming(msg(40, 1));
  d_.queueIncoming(msg(41, 2));
  d_.pumpIncoming();
  EXPECT_EQ(seen_, std::vector<std::string>{"object:41/2"});
  d_.pumpIncoming();
  EXPECT_EQ(seen_.size(), 1u);  // still busy: it waits in place
  busy_.clear();
  d_.pumpIncoming();
  EXPECT_EQ(seen_.back(), "object:40/1");
}

TEST_F(DispatchFixture, OneLocalAndOneServerMessagePerTick) {
  // Number 0xF001 is 61441 in the recorded text. A posted local message sets BLOCK_LOCAL_PENDING
  // until a pump finds the local queue empty.
  d_.postLocalMessage(msg(11, 0xF001));
  d_.postLocalMessage(msg(11, 0xF004));
  EXPECT_TRUE(d_.blockState() & BLOCK_LOCAL_PENDING);
  d_.queueIncoming(msg(50, 1));
  d_.queueIncoming(msg(51, 1));
  // One pump delivers one local and one server message: the first of each. The two following pumps
  // drain the rest, and the bit clears only when a pump finds nothing left.
  d_.pumpIncoming();
  EXPECT_EQ(seen_, (std::vector<std::string>{"local:11/61441", "object:50/1"}));
  d_.pumpIncoming();
  d_.pumpIncoming();
  EXPECT_FALSE(d_.blockState() & BLOCK_LOCAL_PENDING);  // found empty
}

TEST_F(DispatchFixture, LocalMessagesWaitForReplyAvatarAndBlocks) {
  d_.postLocalMessage(msg(11, 0xF001));
  // While reply 300 is awaited, the local message is held back, but object 60 still arrives.
  awaited_ = 300;
  d_.queueIncoming(msg(60, 5));
  d_.pumpIncoming();
  // While the reply is awaited the local message waits; other server messages still flow.
  EXPECT_EQ(seen_, std::vector<std::string>{"object:60/5"});
  // Message 61/300 matches the awaited number and goes to the reply waiter, not to the object
  // route. The waiting avatar keeps the local message held on the same pump.
  d_.queueIncoming(msg(61, 300));
  avatarWaiting_ = true;
  d_.pumpIncoming();
  // The reply is taken first; the avatar's chore still holds the local message.
  EXPECT_EQ(seen_.back(), "reply:300");
  EXPECT_EQ(seen_.size(), 2u);
  avatarWaiting_ = false;
  // BLOCK_SCRIPT alone is enough to hold the local message. It comes through only on the pump
  // after the bit is cleared.
  d_.setBlockBits(BLOCK_SCRIPT);
  d_.pumpIncoming();
  EXPECT_EQ(seen_.size(), 2u);
  d_.clearBlockBits(BLOCK_SCRIPT);
  d_.pumpIncoming();
  EXPECT_EQ(seen_.back(), "local:11/61441");
}

TEST_F(DispatchFixture, FailureNoticeWithoutWaiterGoesToTheRegion) {
  // With no reply awaited, the failure notice (number 70) goes to the region. Once awaited_ is
  // set, the same notice is offered as a reply whatever number is awaited, here 900.
  d_.queueIncoming(msg(0, MSG_FAILURE_NOTICE));
  d_.pumpIncoming();
  EXPECT_EQ(seen_, std::vector<std::string>{"region:0/70"});
  awaited_ = 900;
  d_.queueIncoming(msg(0, MSG_FAILURE_NOTICE));
  d_.pumpIncoming();
  EXPECT_EQ(seen_.back(), "reply:70");
}

TEST_F(DispatchFixture, RegionLoadingHoldsServerMessages) {
  // BLOCK_REGION_LOADING holds the queued server message. It is delivered on the first pump after
  // the bit is cleared.
  d_.setBlockBits(BLOCK_REGION_LOADING);
  d_.queueIncoming(msg(70, 1));
  d_.pumpIncoming();
  EXPECT_TRUE(seen_.empty());
  d_.clearBlockBits(BLOCK_REGION_LOADING);
  d_.pumpIncoming();
  EXPECT_EQ(seen_, std::vector<std::string>{"object:70/1"});
}

TEST_F(DispatchFixture, IncompleteMessagesAreDroppedAndUnhandledOnesReported) {
  Message* m = msg(77, 1);
  // A message flagged MSG_INCOMPLETE reaches no route and dispatchMessage returns 0.
  rmMessageAddFlags(m, MSG_INCOMPLETE);
  EXPECT_EQ(d_.dispatchMessage(m), 0);
  EXPECT_TRUE(seen_.empty());
  // A handler returning 0 makes dispatchMessage return 0 and log the error text with the message's
  // number and noid.
  d_.objectMessage = [this](uint16_t, uint16_t, Message* m) {
    rmMessageRelease(&layer_, m);
    return 0;
  };
  EXPECT_EQ(d_.dispatchMessage(msg(77, 9)), 0);
  EXPECT_EQ(log_.lastErrorText(), "Could not process message 9 to noid 77\n");
}

TEST_F(DispatchFixture, LocalMessagesReachTheirHandlers) {
  LocalMessages local(layer_);
  std::vector<std::string> got;
  local.pointerPressed = [&](const Message&) { got.push_back("press"); };
  local.dragStep = [&](const Message&) { got.push_back("step"); };
  local.dragEnd = [&](const Message&) { got.push_back("end"); };
  local.dialogEvent = [&](uint16_t code) { got.push_back("dialog " + std::to_string(code)); };
  // LocalMessages takes over the local route, so dispatchMessage returns whatever handle returns.
  d_.localMessage = [&](uint16_t noid, uint16_t number, Message* m) { return local.handle(noid, number, m); };

  Message* event = msg(11, LOCAL_DIALOG_EVENT);
  // The dialog event code is read from the body as two bytes, high byte first: {0, 3} gives code
  // 3.
  uint8_t code[2] = {0, 3};
  rmMessageAppend(event, code, 2);
  EXPECT_EQ(d_.dispatchMessage(event), 1);
  EXPECT_EQ(d_.dispatchMessage(msg(11, LOCAL_POINTER_PRESSED)), 1);
  EXPECT_EQ(d_.dispatchMessage(msg(11, LOCAL_DRAG_STEP)), 1);
  EXPECT_EQ(d_.dispatchMessage(msg(11, LOCAL_DRAG_END)), 1);
  // A local number with no handler returns 0 and adds nothing to got.
  EXPECT_EQ(d_.dispatchMessage(msg(11, LOCAL_UNHANDLED)), 0);
  EXPECT_EQ(got, (std::vector<std::string>{"dialog 3", "press", "step", "end"}));
}
