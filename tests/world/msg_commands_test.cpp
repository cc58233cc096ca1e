// The message commands driven through a real script host, message layer, dispatcher and struct
// dictionary, with a fake clock and a hand-made engine tick (dispatch, timers, scripts).

#include "world/msg_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timer.h"
#include "script/struct_commands.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "world/dispatch.h"
#include "world/engine_vars.h"

namespace mw {
namespace {

constexpr uint16_t MSG_ASK = 200;     // a request: x, text
constexpr uint16_t MSG_ANSWER = 201;  // its reply: success, answer, count
constexpr uint16_t MSG_POKE = 300;    // a local message: value
constexpr uint16_t MSG_POINT = 150;   // an object reference
constexpr uint16_t MSG_EMPTY = 400;   // no fields
constexpr uint16_t NOID_REMOTE = 7;   // an object of the server
constexpr uint16_t NOID_LAMP = 12;    // an object with a method for every message

// Message descriptions by number; counts what is held so tests can see every one given back.
class Descriptions : public DescriptionSource {
 public:
  Descriptions() {
    add(MSG_ASK, "bi2 x; bs text;;");
    add(MSG_ANSWER, "bi2 success; bs answer; bi4 count;;");
    add(MSG_POKE, "bi2 value;;");
    add(MSG_POINT, "bo target;;");
    add(MSG_EMPTY, ";");
  }
  void add(uint16_t number, const char* def) {
    auto c = parseStructDefinition(def);
    ASSERT_TRUE(c) << def;
    byId[MESSAGE_DESCRIPTION_BASE | number] = std::move(c);
  }
  const Cutesi* acquire(uint32_t id) override {
    auto it = byId.find(id);
    if (it == byId.end()) return nullptr;
    ++held;
    return it->second.get();
  }
  void release(const Cutesi*) override { --held; }

  std::map<uint32_t, std::unique_ptr<Cutesi>> byId;
  int held = 0;
};

class MessageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timersInit(timers, [this] { return now; });
    layer.setDescriptions(&descriptions);
    layer.init();
    layer.setDeliver([this](Message* m) { dispatcher.queueIncoming(m); });
    dispatcher.init();
    connectReplyWaiter(dispatcher, host);
    dispatcher.objectMessage = [this](uint16_t noid, uint16_t number, Message* m) { return executeMethod(noid, number, m); };
    dispatcher.regionNotice = [this](uint16_t, uint16_t number, Message* m) {
      regionNotices.push_back(number);
      rmMessageRelease(&layer, m);
      return 1;
    };
    host.setHooks(&hooks);
    host.setErrorOutput([this](std::string_view t) { errors += t; });
    ctx.objrefByName = [](std::string_view name, uint16_t& noid) {
      if (name != "lamp") return false;
      noid = NOID_LAMP;
      return true;
    };
    vars.registerBlockCommands(host);
    registerMessageCommands(host, ctx);
    // The method of every class: records its arguments and what the message says.
    ASSERT_EQ(run(R"(
      proc executeMethod {x y noid msg mth number done} {
        lappend ::calls [list $noid $number $done]
        bind-message $msg m
        set ::value [@ m value]
        if {$done ne "none" && [info exists ::finishAtOnce]} { set ::$done 1 }
        if {[info exists ::wakeAtOnce]} { thread }
      }
    )"), TCL_OK);
  }

  void TearDown() override {
    host.setHooks(nullptr);
    dispatcher.shutdown();
  }

  // The object path: the stand-in of the class table's executeMethod.
  int executeMethod(uint16_t noid, uint16_t number, Message* m) {
    if (noid != NOID_LAMP) {
      rmMessageRelease(&layer, m);
      return 0;
    }
    long handle = messages.add(m);
    std::string done = completion.empty() ? "none" : completion;
    completion.clear();
    host.runScript("executeMethod 0 0 " + std::to_string(noid) + " " + messages.tagged(handle) + " MTH1MTH1 " +
                       std::to_string(number) + " " + done,
                   false, nullptr);
    messages.remove(handle);
    rmMessageRelease(&layer, m);
    return 1;
  }

  // One engine tick after the clock has moved on: dispatch, timers, scripts.
  void tick(uint32_t ms = 0) {
    now += ms;
    dispatcher.pumpIncoming();
    timersRun(timers);
    host.scriptStep();
  }

  int run(const std::string& script, std::string* result = nullptr) { return host.runScript(script, false, result); }

  std::string global(const char* name) {
    const char* v = Tcl_GetVar2(host.masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }

  // A frame from the server, as the stream layer hands it on.
  void receive(uint16_t noid, uint16_t number, const std::vector<uint8_t>& body) {
    uint32_t length = uint32_t(MESSAGE_HEADER_SIZE + body.size());
    auto frame = std::make_unique<uint8_t[]>(length);
    uint8_t header[8] = {uint8_t(noid >> 8), uint8_t(noid), uint8_t(number >> 8), uint8_t(number),
                         uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                         uint8_t(body.size())};
    std::memcpy(frame.get(), header, 8);
    if (!body.empty()) std::memcpy(frame.get() + 8, body.data(), body.size());
    receiveFrame(layer, std::move(frame), length);
  }

  // The wire images of the outgoing queue (header and data), taken off the queue.
  std::vector<std::vector<uint8_t>> takeOutgoing() {
    std::vector<std::vector<uint8_t>> images;
    while (QueueElement* e = qRemoveFirst(layer.outgoing())) {
      auto* m = static_cast<Message*>(e);
      images.emplace_back(m->buffer, m->buffer + rmMessageGetWireSize(m));
      rmMessageFree(&layer, m);
    }
    return images;
  }

  uint32_t now = 1000;
  Log log;
  Timers timers{&log};
  StructHeap heap;
  Descriptions descriptions;
  MessageLayer layer{log, heap, &timers};
  Dispatcher dispatcher{log, layer};
  ScriptHost host{log, timers};
  StructCommands structs{host, heap};
  HandleTable<Message> messages{TAG_MESSAGE};
  std::string completion;
  MessageCommandContext ctx{layer, dispatcher, messages, completion, structs.dictionary()};
  EngineVars vars{dispatcher};
  MessageReplyHooks hooks{ctx, &vars};
  std::vector<uint16_t> regionNotices;
  std::string errors;
};

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

// The reply body of MSG_ANSWER: success, answer text, count.
std::vector<uint8_t> answer(int success, const char* text, int count) {
  std::vector<uint8_t> v = bytes({success >> 8, success & 0xFF});
  v.insert(v.end(), text, text + std::strlen(text) + 1);
  for (int shift : {24, 16, 8, 0}) v.push_back(uint8_t(count >> shift));
  return v;
}

struct UsageCase {
  const char* name;
  const char* script;
  const char* result;
};

const UsageCase USAGE_CASES[] = {
    {"request_without_replymsg", "request 7 200 {}",
     "usage: request target_noid message_id { params } replymsg ?replyname?"},
    {"notice_without_pairs", "notice 7 200", "usage: notice target_noid message_id { params }"},
    {"command_with_noid_only", "command 12", "usage: command target_noid message_id { <value pairs> }"},
    {"message_bare", "message", "usage: command target_noid message_id { <value pairs> }"},
    {"queue_msg_without_pairs", "queue-msg 12 300", "usage: command target_noid message_id { <value pairs> }"},
    {"bind_message_one_argument", "bind-message MSG5MSG5", "usage: bind-message msgparam structname"},
    {"bind_message_three_arguments", "bind-message MSG5MSG5 r s", "usage: bind-message msgparam structname"},
    {"free_message_bare", "free-message", "usage: free-message msgparam"},
    {"funkey_three_arguments", "funkey 12 2 300", "usage: funkey noid funkey_index message_id { <value pairs> }"},
    {"funkey_noid_not_integer", "funkey lamp 2 300 {}", "usage: funkey noid funkey_index message_id { <value pairs> }"},
    {"funkey_index_not_integer", "funkey 12 two 300 {}",
     "usage: funkey noid funkey_index message_id { <value pairs> }"},
    {"block_with_argument", "block 1", "usage: block"},
    {"unblock_with_argument", "unblock x", "usage: unblock"},
    {"blockstat_with_argument", "blockstat now", "usage: blockstat"},
    {"noid_not_integer", "notice lamp 200 {}", "expected integer but got \"lamp\""},
    {"number_not_integer", "request 7 ask {} 201", "expected integer but got \"ask\""},
    {"no_description", "notice 7 999 {x 1}",
     "could not get cooked CUTESI for for message 999\nCould not build message, noid: 0x7 msg: 0x3e7 args: x 1\n"},
    {"odd_pairs", "notice 7 200 {x 1 text}",
     "name/value list has odd number of elements\nCould not build message, noid: 0x7 msg: 0xc8 args: x 1 text\n"},
    {"unknown_field", "command 12 300 {colour red}",
     "Could not set struct field colour to red\nCould not build message, noid: 0xc msg: 0x12c args: colour red\n"},
    {"value_not_integer", "queue-msg 12 300 {value high}",
     "Could not set struct field value to high\nCould not build message, noid: 0xc msg: 0x12c args: value high\n"},
    {"funkey_no_description", "funkey 12 2 999 {}",
     "could not get cooked CUTESI for for message 999\nfunkey: could not prep message"},
    {"bind_message_stale_handle", "bind-message MSG5MSG5 r", "bind-message: invalid message MSG5MSG5"},
    {"bind_message_bad_check_digit", "bind-message MSG1048577MSG3 r", "bind-message: invalid message MSG1048577MSG3"},
    {"free_message_unknown_number", "free-message 1048577", "free-message: invalid message 1048577"},
    // A waiting command where it cannot wait fails before anything is sent or delivered.
    {"request_in_brackets", "set x [request 7 200 {} 201]", "Illegal TCL_WAIT returned ParseNestedCmd()\n"},
    {"command_in_brackets", "set x [command 12 300 {value 1}]", "Illegal TCL_WAIT returned ParseNestedCmd()\n"},
};

TEST_F(MessageCommandsTest, UsageAndBuildErrorsGiveTheirTextsAndSendNothing) {
  for (const UsageCase& c : USAGE_CASES) {
    SCOPED_TRACE(c.name);
    std::string result;
    EXPECT_EQ(run(c.script, &result), TCL_ERROR);
    EXPECT_EQ(result, c.result);
  }
  EXPECT_TRUE(takeOutgoing().empty());
  EXPECT_EQ(dispatcher.incoming()->count, 0u);
  EXPECT_EQ(global("calls"), "<unset>");
  EXPECT_TRUE(completion.empty());
  EXPECT_FALSE(host.replyAwaited());
  EXPECT_EQ(dispatcher.blockState(), 0);
  EXPECT_EQ(ctx.funkeyMessage(2), nullptr);
  EXPECT_EQ(descriptions.held, 0);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, BuildFailureQuotesAtMost125CharactersOfThePairs) {
  std::string pairs = "x";
  while (pairs.size() < 200) pairs += " 1 x";  // always an odd count
  std::string result;
  ASSERT_EQ(run("notice 7 200 {" + pairs + "}", &result), TCL_ERROR);
  std::string expected = "name/value list has odd number of elements\nCould not build message, noid: 0x7 msg: 0xc8 args: " +
                         pairs.substr(0, 125) + "\n";
  EXPECT_EQ(result, expected);
}

struct SendCase {
  const char* name;
  const char* script;
  std::vector<uint8_t> wire;  // header (network order) and packed body
};

TEST_F(MessageCommandsTest, NoticeSendsThePackedMessage) {
  ctx.stringHandleText = [](std::string_view value, std::string& text) {
    if (value != "STR5STR5") return false;
    text = "long text";
    return true;
  };
  const SendCase cases[] = {
      {"fields_in_any_order", "notice 7 200 {text hi x 5}", bytes({0, 7, 0, 200, 0, 0, 0, 5, 0, 5, 'h', 'i', 0})},
      {"line_breaks_split_like_blanks", "notice 7 200 \"x\n5\r\ntext hi\"",
       bytes({0, 7, 0, 200, 0, 0, 0, 5, 0, 5, 'h', 'i', 0})},
      {"unset_fields_are_zero", "notice 9 200 {}", bytes({0, 9, 0, 200, 0, 0, 0, 3, 0, 0, 0})},
      {"script_string_value", "notice 7 200 {text STR5STR5}",
       bytes({0, 7, 0, 200, 0, 0, 0, 12, 0, 0, 'l', 'o', 'n', 'g', ' ', 't', 'e', 'x', 't', 0})},
      {"objref_as_noid", "notice 7 150 {target &0x2a}", bytes({0, 7, 0, 150, 0, 0, 0, 4, 0, 0, 0, 0x2a})},
      {"objref_by_binding_name", "notice 7 150 {target lamp}", bytes({0, 7, 0, 150, 0, 0, 0, 4, 0, 0, 0, 12})},
      {"no_fields_pack_to_nothing", "notice 7 400 {}", bytes({0, 7, 1, 0x90, 0, 0, 0, 0})},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result = "<none>";
    EXPECT_EQ(run(c.script, &result), TCL_OK);
    EXPECT_EQ(result, "<none>");  // an empty result
    auto out = takeOutgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.wire);
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
  // In memory a message always carries data: two zero bytes when its description has no fields.
  std::string number;
  ASSERT_EQ(run("message 7 400 {}", &number), TCL_OK);
  EXPECT_EQ(rmMessageGetDataSize(messages.find(std::stol(number))), 2u);
  EXPECT_EQ(descriptions.held, 0);
}

TEST_F(MessageCommandsTest, RequestWaitsForItsReplyAndReadsItsFields) {
  ASSERT_EQ(run(R"(
    request 7 200 {x 1 text q} 201
    set ::got [list [@ reply success] [@ reply answer] [@ reply count]]
    request 7 200 {x 2} 201 second
    set ::second [@ second answer]
  )"), TCL_OK);
  // The request went out and the thread waits; the reply block bit holds back local messages.
  auto out = takeOutgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], bytes({0, 7, 0, 200, 0, 0, 0, 4, 0, 1, 'q', 0}));
  EXPECT_TRUE(host.replyAwaited());
  EXPECT_TRUE(dispatcher.blockState() & BLOCK_REPLY_AWAITED);
  EXPECT_EQ(global("got"), "<unset>");

  // Another message to the object is not the reply; the reply is taken first anyway.
  receive(NOID_LAMP, MSG_POKE, bytes({0, 3}));
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "ok", 7));
  tick();
  EXPECT_EQ(global("got"), "1 ok 7");
  // The thread went straight on into its second request, under another name.
  EXPECT_EQ(takeOutgoing().size(), 1u);
  EXPECT_TRUE(host.replyAwaited());
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "again", 0));
  tick();
  EXPECT_EQ(global("second"), "again");
  EXPECT_FALSE(host.replyAwaited());
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_REPLY_AWAITED);
  EXPECT_EQ(host.threadCount(), 0u);
  // The thread's bindings went with it, and so did every string they held.
  EXPECT_EQ(structs.dictionary().size(), 0u);
  EXPECT_EQ(descriptions.held, 0);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, SecondRequestWhileOneWaitsIsRefusedAndSendsNothing) {
  ASSERT_EQ(run("request 7 200 {x 1} 201; set ::first done"), TCL_OK);
  EXPECT_EQ(takeOutgoing().size(), 1u);
  std::string result;
  EXPECT_EQ(run("request 7 200 {x 2} 201", &result), TCL_ERROR);
  EXPECT_EQ(result, "Cannot issue request, still waiting for a reply\n");
  EXPECT_TRUE(takeOutgoing().empty());
  // The first wait is untouched.
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "", 0));
  tick();
  EXPECT_EQ(global("first"), "done");
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, FailureNoticeBindsTheFailureRecordOverAnEarlierReply) {
  ASSERT_EQ(run(R"(
    request 7 200 {} 201
    set ::firstSuccess [@ reply success]
    request 7 200 {} 201
    set ::got [list [@ reply success] [@ reply answer] [@ reply count]]
  )"), TCL_OK);
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "fine", 3));
  tick();
  EXPECT_EQ(global("firstSuccess"), "1");
  // A failure notice instead of the second reply: success 10, every other field zero.
  receive(NOID_REGION, MSG_FAILURE_NOTICE, bytes({0, 4, 'n', 'o', 0}));
  tick();
  EXPECT_EQ(global("got"), "10 {} 0");
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_REPLY_AWAITED);
  // Without a waiter, a failure notice goes to the region handler like any notice.
  receive(NOID_REGION, MSG_FAILURE_NOTICE, bytes({0, 4}));
  tick();
  EXPECT_EQ(regionNotices, std::vector<uint16_t>{MSG_FAILURE_NOTICE});
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, ReplyThatNeverComesTimesOutWithTheFailureRecord) {
  ctx.replyTimeoutMs = 500;
  ASSERT_EQ(run("block; request 7 200 {} 201 r; set ::got [@ r success]"), TCL_OK);
  EXPECT_TRUE(dispatcher.blockState() & BLOCK_SCRIPT);
  tick(500);  // due at now + 500: not yet
  EXPECT_EQ(global("got"), "<unset>");
  tick(1);
  EXPECT_EQ(global("got"), "10");
  EXPECT_FALSE(host.replyAwaited());
  // The time-out also lifts the script block.
  EXPECT_EQ(vars.blockCount(), 0);
  EXPECT_FALSE(dispatcher.blockState() & (BLOCK_SCRIPT | BLOCK_REPLY_AWAITED));
  // A reply arriving late goes to its object as an ordinary message.
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "late", 0));
  tick();
  EXPECT_EQ(dispatcher.incoming()->count, 0u);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, ReplyWithoutDescriptionMakesRequestFail) {
  ASSERT_EQ(run("catch {request 7 200 {} 202} ::why opts; set ::failed [dict get $opts -code]"), TCL_OK);
  receive(NOID_REMOTE, 202, bytes({1, 2, 3}));
  tick();
  EXPECT_EQ(global("failed"), "1");
  EXPECT_EQ(global("why"), "could not get cooked CUTESI for for message 202\n");
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_REPLY_AWAITED);
}

TEST_F(MessageCommandsTest, KillingTheWaitingThreadEndsTheReplyWait) {
  std::string id;
  ASSERT_EQ(run("thread {request 7 200 {} 201; set ::never 1}", &id), TCL_OK);
  ASSERT_TRUE(host.replyAwaited());
  ASSERT_EQ(run("kill " + id), TCL_OK);
  EXPECT_FALSE(host.replyAwaited());
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_REPLY_AWAITED);
  // The reply that comes later is an ordinary message for its object.
  receive(NOID_LAMP, MSG_ANSWER, answer(1, "", 0));
  tick();
  EXPECT_EQ(global("never"), "<unset>");
  EXPECT_EQ(global("calls"), "{12 201 none}");
}

TEST_F(MessageCommandsTest, RequestWithoutIntegerReplyNumberSendsAndGoesOn) {
  std::string result = "<none>";
  ASSERT_EQ(run("request 7 200 {x 3} none; set ::after 1", &result), TCL_OK);
  EXPECT_EQ(global("after"), "1");
  EXPECT_FALSE(host.replyAwaited());
  EXPECT_EQ(takeOutgoing().size(), 1u);
}

TEST_F(MessageCommandsTest, CommandRunsTheMethodAndResumesOnTheNextTick) {
  ASSERT_EQ(run("set ::finishAtOnce 1; command 12 300 {value 9}; set ::resumed [thread_id]"), TCL_OK);
  // The method ran inside the command and wrote the completion variable at once...
  EXPECT_EQ(global("value"), "9");
  EXPECT_EQ(global("calls"), "{12 300 wvar2}");  // thread 1 defined executeMethod
  EXPECT_TRUE(completion.empty());
  // ...yet the caller continues only at the next tick, and finds the variable gone.
  EXPECT_EQ(global("resumed"), "<unset>");
  tick();
  EXPECT_EQ(global("resumed"), "2");
  EXPECT_EQ(global("wvar2"), "<unset>");
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// The method finishes inside the command and runs the wake-up scan itself (`thread` without
// arguments) while the commanding thread has not yet suspended: the commander must keep its
// place in the waiting list, so that the next tick resumes it and a region change finds it.
TEST_F(MessageCommandsTest, CommandWhoseMethodWakesAtOnceStaysAWaitingThread) {
  struct Case {
    const char* name;
    bool regionChange;  // killAllSleepers before the next tick
  } cases[] = {{"resumes_at_the_next_tick", false}, {"region_change_kills_it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run("unset -nocomplain ::resumed ::calls; set ::finishAtOnce 1; set ::wakeAtOnce 1"), TCL_OK);
    ASSERT_EQ(run("command 12 300 {value 9}; set ::resumed 1"), TCL_OK);
    EXPECT_EQ(global("value"), "9");
    EXPECT_EQ(global("resumed"), "<unset>");
    ASSERT_EQ(host.threadCount(), 1u);
    ASSERT_EQ(host.waiting().size(), 1u);
    if (c.regionChange) host.killAllSleepers();
    tick();
    tick();
    EXPECT_EQ(global("resumed"), c.regionChange ? "<unset>" : "1");
    EXPECT_EQ(host.threadCount(), 0u);
    EXPECT_TRUE(host.waiting().empty());
  }
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, SuccessfulRequestHasAnEmptyResult) {
  ASSERT_EQ(run("catch {request 7 200 {} 201} ::res options; set ::code [dict get $options -code]"), TCL_OK);
  // Another script leaves its result in the interpreter before the reply comes.
  std::string left;
  ASSERT_EQ(run("set ::other leftover", &left), TCL_OK);
  ASSERT_EQ(left, "leftover");
  receive(NOID_REMOTE, MSG_ANSWER, answer(1, "fine", 3));
  tick();
  EXPECT_EQ(global("code"), "0");
  EXPECT_EQ(global("res"), "");
}

// Noid arguments are decimal even with a leading zero; only "0x" makes them hexadecimal.
TEST_F(MessageCommandsTest, TargetNoidsWithALeadingZeroAreDecimal) {
  const SendCase cases[] = {
      {"leading_zero", "notice 010 300 {value 1}", bytes({0, 10, 1, 0x2c, 0, 0, 0, 2, 0, 1})},
      {"leading_zero_with_eight", "notice 08 300 {value 1}", bytes({0, 8, 1, 0x2c, 0, 0, 0, 2, 0, 1})},
      {"hexadecimal", "notice 0x10 300 {value 1}", bytes({0, 16, 1, 0x2c, 0, 0, 0, 2, 0, 1})},
      {"request_target", "request 012 300 {value 2} none", bytes({0, 12, 1, 0x2c, 0, 0, 0, 2, 0, 2})},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.script), TCL_OK);
    auto out = takeOutgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.wire);
  }
  // A local command to "012" reaches the lamp (noid 12), and so does a function key.
  ASSERT_EQ(run("set ::finishAtOnce 1; command 012 300 {value 3}"), TCL_OK);
  EXPECT_EQ(global("value"), "3");
  ASSERT_EQ(run("funkey 012 2 300 {value 4}"), TCL_OK);
  ASSERT_NE(ctx.funkeyMessage(2), nullptr);
  EXPECT_EQ(rmMessageGetNoid(ctx.funkeyMessage(2)), NOID_LAMP);
}

TEST_F(MessageCommandsTest, CommandWaitsUntilTheMethodWritesTheCompletionVariable) {
  ASSERT_EQ(run("command 12 300 {value 4}; set ::resumed 1"), TCL_OK);
  tick();
  tick();
  EXPECT_EQ(global("resumed"), "<unset>");
  ASSERT_EQ(run("set ::wvar2 1"), TCL_OK);  // the method's thread finishing later
  tick();
  EXPECT_EQ(global("resumed"), "1");
}

TEST_F(MessageCommandsTest, CommandToAnObjectWithoutMethodGoesOnAtTheNextTick) {
  ASSERT_EQ(run("command 44 300 {value 1}; set ::resumed 1"), TCL_OK);
  // The name must not reach the next method that runs.
  EXPECT_TRUE(completion.empty());
  tick();
  EXPECT_EQ(global("resumed"), "1");
  EXPECT_EQ(global("calls"), "<unset>");
}

TEST_F(MessageCommandsTest, QueueMsgDeliversLikeAServerMessage) {
  ASSERT_EQ(run("queue-msg 12 300 {value 6}"), TCL_OK);
  ASSERT_EQ(dispatcher.incoming()->count, 1u);
  EXPECT_EQ(global("value"), "<unset>");
  tick();
  EXPECT_EQ(global("value"), "6");
  EXPECT_EQ(global("calls"), "{12 300 none}");
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, KeptMessageBindsByNumberOrHandleAndIsFreedOnce) {
  std::string lines;
  log.logMaskSetTo(LOG_SCRIPT_MISUSE);
  log.setDebugOutput([&](std::string_view line) { lines += line; });
  std::string number;
  ASSERT_EQ(run("message 12 200 {x 4 text kept}", &number), TCL_OK);
  Message* m = messages.find(std::stol(number));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(rmMessageGetNoid(m), NOID_LAMP);
  EXPECT_TRUE(ctx.scriptOwns(m));

  ASSERT_EQ(run("bind-message " + number + " r; set ::bare [list [@ r x] [@ r text]]"), TCL_OK);
  EXPECT_EQ(global("bare"), "4 kept");
  EXPECT_EQ(lines, "bind-message: untagged message value\n");
  ASSERT_EQ(run("bind-message " + messages.tagged(std::stol(number)) + " r; set ::tagged [@ r text]"), TCL_OK);
  EXPECT_EQ(global("tagged"), "kept");

  // A method's own message belongs to dispatch: a script cannot free it.
  ASSERT_EQ(run("proc executeMethod {x y noid msg args} { set ::freed [catch {free-message $msg} ::why] }"), TCL_OK);
  receive(NOID_LAMP, MSG_POKE, bytes({0, 1}));
  tick();
  EXPECT_EQ(global("freed"), "1");
  EXPECT_EQ(global("why").rfind("free-message: invalid message MSG", 0), 0u) << global("why");

  std::string result;
  EXPECT_EQ(run("free-message " + number), TCL_OK);
  EXPECT_EQ(ctx.scriptOwnedCount(), 0u);
  EXPECT_EQ(run("free-message " + number, &result), TCL_ERROR);
  EXPECT_EQ(result, "free-message: invalid message " + number);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(MessageCommandsTest, KeptMessagesLeftByScriptsAreFreedWithTheContext) {
  auto own = std::make_unique<MessageCommandContext>(layer, dispatcher, messages, completion, structs.dictionary());
  registerMessageCommands(host, *own);
  std::string number;
  ASSERT_EQ(run("message 12 200 {text forgotten}", &number), TCL_OK);
  ASSERT_EQ(run("funkey 12 3 200 {text held}"), TCL_OK);
  EXPECT_GT(heap.liveBlocks(), 0u);
  own.reset();
  EXPECT_EQ(heap.liveBlocks(), 0u);
  EXPECT_EQ(messages.size(), 0u);
  // Its commands went with it.
  std::string result;
  EXPECT_EQ(run("message 12 200 {}", &result), TCL_ERROR);
  EXPECT_EQ(result, "invalid command name \"message\"");
}

TEST_F(MessageCommandsTest, FunkeyFillsSlotsTwoToElevenOnly) {
  ASSERT_EQ(run("funkey 12 2 300 {value 1}"), TCL_OK);
  const Message* first = ctx.funkeyMessage(2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(rmMessageGetNoid(first), NOID_LAMP);
  EXPECT_EQ(rmMessageGetNumber(first), MSG_POKE);
  ASSERT_EQ(run("funkey 7 2 200 {text replaced}"), TCL_OK);
  ASSERT_NE(ctx.funkeyMessage(2), nullptr);
  EXPECT_EQ(rmMessageGetNumber(ctx.funkeyMessage(2)), MSG_ASK);
  ASSERT_EQ(run("funkey 7 11 300 {}"), TCL_OK);
  EXPECT_NE(ctx.funkeyMessage(11), nullptr);
  // Index 12 (and 1) build the message and release it at once.
  std::string result = "<none>";
  EXPECT_EQ(run("funkey 12 12 200 {text dropped}", &result), TCL_OK);
  EXPECT_EQ(run("funkey 12 1 200 {text dropped}", &result), TCL_OK);
  EXPECT_EQ(result, "<none>");
  EXPECT_EQ(ctx.funkeyMessage(12), nullptr);
  EXPECT_EQ(ctx.funkeyMessage(1), nullptr);
  EXPECT_EQ(heap.liveBlocks(), 1u);  // only "replaced" is still held
}

TEST_F(MessageCommandsTest, BlockCountsAndUnblockNeverGoesBelowZero) {
  std::string result;
  ASSERT_EQ(run("block; block; blockstat", &result), TCL_OK);
  EXPECT_EQ(result, "blockCount is 2");
  EXPECT_TRUE(dispatcher.blockState() & BLOCK_SCRIPT);
  ASSERT_EQ(run("unblock; blockstat", &result), TCL_OK);
  EXPECT_EQ(result, "blockCount is 1");
  EXPECT_TRUE(dispatcher.blockState() & BLOCK_SCRIPT);
  ASSERT_EQ(run("unblock; unblock; unblock; blockstat", &result), TCL_OK);
  EXPECT_EQ(result, "blockCount is 0");
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_SCRIPT);
  ASSERT_EQ(run("block; blockstat", &result), TCL_OK);
  EXPECT_EQ(result, "blockCount is 1");
}

TEST_F(MessageCommandsTest, LinkedVariablesShowAndTakeEngineValues) {
  vars.linkVariables(host);
  std::string result;
  ASSERT_EQ(run("set PlayerActor", &result), TCL_OK);
  EXPECT_EQ(result, "-1");  // none until the first region
  vars.setPlayerActor(42);
  vars.setPlayerPermFlags(0x80000001u);
  vars.setIgnoreScope(3);
  ASSERT_EQ(run("list $PlayerActor $PlayerPermFlags $IgnoreScope", &result), TCL_OK);
  EXPECT_EQ(result, "42 2147483649 3");
  ASSERT_EQ(run("set PlayerFlags 5; set PlayerPermLevel 2; set PlayerActor 9"), TCL_OK);
  EXPECT_EQ(vars.playerFlags(), 5);
  EXPECT_EQ(vars.playerPermLevel(), 2);
  EXPECT_EQ(vars.playerActor(), 9);
  // Read-only, and 16-bit values stay 16-bit.
  EXPECT_EQ(run("set IgnoreScope 7"), TCL_ERROR);
  EXPECT_EQ(vars.ignoreScope(), 3);
  EXPECT_EQ(run("set PlayerFlags 70000"), TCL_ERROR);
  EXPECT_EQ(vars.playerFlags(), 5);
}

TEST_F(MessageCommandsTest, LinkedVariablesCanLiveInTheEnginesOwnFields) {
  struct {
    int actor = -1;
    uint16_t flags = 0, permLevel = 0;
    uint32_t permFlags = 0;
  } region;
  vars.bindStorage({&region.actor, &region.flags, &region.permLevel, &region.permFlags, nullptr});
  vars.linkVariables(host);
  region.actor = 17;  // written by the region notice, without telling anyone
  std::string result;
  ASSERT_EQ(run("set PlayerActor", &result), TCL_OK);
  EXPECT_EQ(result, "17");
  ASSERT_EQ(run("set PlayerPermLevel 4"), TCL_OK);
  EXPECT_EQ(region.permLevel, 4);
  EXPECT_EQ(vars.playerPermLevel(), 4);
}

}  // namespace
}  // namespace mw
