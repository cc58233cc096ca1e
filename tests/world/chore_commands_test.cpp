/*
 * Tests the Tcl chore commands that registerChoreCommands installs on the fixture's host. The
 * fixture cooks an image with three chores and two chore states, then adds four objects. A binding
 * gives each object a player, a player and image, or nothing. Each test evaluates scripts in the
 * host's master interpreter and checks the Tcl result, the object's chore fields and flags, the
 * player's queue, and the text sent to the error output. Script chores made by chore-new,
 * chore-copy, chore-cat or chore-load are named by the handle string each returns, and they count
 * against ctx's chore and step limits until chore-free.
 */
#include "world/chore_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../gfx/image_fixture.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::packObject;
using test::WorldFixture;
using Step = std::array<uint16_t, 6>;

// Chores: 0 "stand" {PLAY 0} -> "stand"; 1 "wave" {PLAY 3, PLAY 4} -> "waving" (end chore
// "endwave", flags 5); 2 "idle" {PLAY 7} -> "waving".
// Chore states: 0 "stand" (stand, wave), 1 "waving" (idle, wave).
test::ImageSpec imageSpec() {
  test::ImageSpec s;
  s.colorMap = {0, 1};
  // Each ChoreSpec is {name, end chore, end state, flags, steps}, and each step is {kind, arg,
  // opt1..opt4}; the 0xFFFF option reads back as -1, because chore-step prints options signed.
  s.chores = {
      test::ChoreSpec{"stand", "", "stand", 0, {Step{CHORE_PLAY, 0, 0, 0, 0, 0}}},
      test::ChoreSpec{"wave", "endwave", "waving", 5,
                      {Step{CHORE_PLAY, 3, 1, 2, 3, 4}, Step{CHORE_PLAY, 4, 0xFFFF, 0, 0, 0}}},
      test::ChoreSpec{"idle", "", "waving", 0, {Step{CHORE_PLAY, 7, 0, 0, 0, 0}}},
  };
  // Each state entry is {end state, chore name, chore index}, as chore-lookup prints them, so
  // "wave" (1) can be queued from either state.
  s.choreStates = {
      test::ChoreStateSpec{"stand", 0, {{"stand", "stand", 0}, {"waving", "wave", 1}}},
      test::ChoreStateSpec{"waving", 0, {{"waving", "idle", 2}, {"waving", "wave", 1}}},
  };
  return s;
}

// Shared state lives here: `players` holds the queues the binding hands out, and `errors` collects
// everything the commands write to the error output.
class ChoreCommandsTest : public WorldFixture {
 protected:
  void SetUp() override {
    putClass(20, 0, {});
    putClass(21, 0, {});
    putClass(30, 0, {});
    // Cooking must succeed, or every later chore lookup fails, so the test stops here.
    const std::vector<uint8_t> stored = test::buildStoredImage(imageSpec());
    ASSERT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
    add(5, 30);   // displayed, with the image
    add(6, 30);   // displayed, no image
    add(7, 30);   // no display state
    add(8, 21);   // the user's avatar
    region.playerActor = 8;
    // Indexing default-constructs players for 5, 6 and 8; object 7 gets none, so its binding stays
    // empty.
    players[5];
    players[6];
    players[8];
    // Object 6 gets a player but no image, so chores named from the image are "invalid chore spec"
    // for it, as for object 7.
    ctx.binding = [this](RegionObject& o) {
      ChoreBinding b;
      auto it = players.find(o.noid());
      if (it == players.end()) return b;
      b.player = &it->second;
      if (o.noid() != 6) b.image = image.get();
      return b;
    };
    ctx.errorOutput = [this](std::string_view text) { errors += text; };
    // Registration goes last, after the binding and error sink are set; later tests change ctx
    // limits and the binding afterwards and expect the commands to see the change.
    registerChoreCommands(host, ctx);
  }

  // Failure to unpack is recorded with EXPECT rather than aborting SetUp; nullptr is returned
  // instead of inserting.
  RegionObject* add(uint16_t noid, uint16_t cls) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = "o" + std::to_string(noid);
    std::vector<uint8_t> packed = packObject(s);
    ObjectPtr o = region.unpackObject(packed.data(), packed.size());
    EXPECT_NE(o, nullptr);
    return o ? region.insertObject(region.objects(), std::move(o)) : nullptr;
  }
  // Dereferences without a check, so only the noids added in SetUp may be passed.
  RegionObject& object(uint16_t noid) { return *region.findObject(noid); }

  // On TCL_ERROR the interpreter result holds the error message, which is what the error-text
  // cases compare.
  std::pair<int, std::string> run(const std::string& script) {
    Tcl_Interp* in = host.masterInterp();
    const int code = Tcl_Eval(in, script.c_str());
    return {code, Tcl_GetStringResult(in)};
  }
  // Fails the test with the script and its result when the code is not TCL_OK, and returns the
  // result text.
  std::string ok(const std::string& script) {
    auto [code, text] = run(script);
    EXPECT_EQ(code, TCL_OK) << script << ": " << text;
    return text;
  }

  ImageSetPtr image;
  std::map<uint16_t, ChorePlayer> players;
  std::string errors;
  ChoreCommandContext ctx{region, &log};
};

// Every script must fail with TCL_ERROR and exactly this message; the wrong argument counts return
// bare usage text without a command prefix.
TEST_F(ChoreCommandsTest, UsageAndErrorTexts) {
  struct Case {
    const char* script;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"chore-new 0", "chore-new 0: invalid number of steps"},
      {"chore-new x", "chore-new x: invalid number of steps"},
      {"chore-new -2", "chore-new -2: invalid number of steps"},
      {"chore-new 65536", "chore-new 65536: invalid number of steps"},
      {"chore-copy CHR1CHR1", "chore-copy CHR1CHR1: invalid chore spec"},
      {"chore-copy nothing", "chore-copy nothing: invalid chore spec"},
      {"chore-set a b", "<chore id> <index> { [NOOP|PLAY|LOOP|RESTART] <arg> [<opt1> <opt2> <opt3> <opt4>] }"},
      {"chore-set nothing 0 {PLAY 1}", "chore-set nothing: invalid chore spec"},
      {"chore-set $h 2 {PLAY 1}", "chore-set $H: invalid index (2)"},
      {"chore-set $h -1 {PLAY 1}", "chore-set $H: invalid index (-1)"},
      {"chore-set $h x {PLAY 1}", "chore-set $H: invalid index (x)"},
      {"chore-set $h 0 {}", "chore-set $H: bad command list ()"},
      {"chore-set $h 0 \"{PLAY\"", "chore-set $H: bad command list ({PLAY)"},
      {"chore-step $h 2", "chore-step $H: invalid index (2)"},
      {"chore-copy $h x", "chore-copy $H: invalid number of steps (x)"},
      {"chore-copy $h 65534", "chore-copy $H: invalid number of steps (65534)"},
      {"chore-queue stand", "usage: chore-queue <chore spec|chore id> <noid> [<state>]"},
      {"chore-queue stand 5 a b", "usage: chore-queue <chore spec|chore id> <noid> [<state>]"},
      {"chore-queue stand x", "chore-queue stand: invalid noid spec (x)"},
      {"chore-queue stand 99", "chore-queue stand: invalid noid spec (99)"},
      {"chore-queue nothing 5", "chore-queue nothing: invalid chore spec"},
      {"chore-queue 9 5", "chore-queue 9: invalid chore spec"},
      {"chore-queue stand 6", "chore-queue stand: invalid chore spec"},  // no image
      {"chore-queue stand 7", "chore-queue stand: invalid chore spec"},  // no display state
      {"chore-load stand x", "chore-load stand: invalid noid spec (x)"},
      {"chore-load stand 99", "chore-load stand: invalid noid (99)"},
      {"chore-load idle 5", "chore-load idle: invalid chore spec"},
      {"chore-clear x", "chore-clear x: invalid noid spec"},
      {"chore-clear 99", "chore-clear 99: invalid noid"},
      {"chore-state", "chore-state <noid> [<state>]"},
      {"chore-state 99", "chore-state <noid> [<state>]"},
      {"chore-state 5 a b", "chore-state <noid> [<state>]"},
      {"chore-lookup", "chore-lookup <noid>"},
      {"chore-lookup x", "chore-lookup <noid>"},
      {"chore-lookup 99", "chore-lookup 99: invalid noid spec"},
      {"chore-lookup 7", "chore-lookup 7: invalid object info"},
      {"chore-lookup 6", "chore-lookup 6: failed to lock handle"},
      {"chore-info stand", "chore-info <chore spec> <noid> [<state>]"},
      {"chore-index stand", "chore-index <chore spec> <noid> [<state>]"},
      {"chore-index nothing 5", "chore-index nothing: invalid chore spec"},
      {"chore-state-index stand", "chore-state-index <state> <noid>"},
      {"chore-state-index nowhere 5", "chore-state-index nowhere: invalid state spec"},
      {"chore-state-index stand 6", "chore-state-index stand: invalid state spec"},
      {"chore-cat nothing", "chore-cat nothing: invalid chore spec (nothing)"},
      {"chore-cat $h [chore-new 65535]", "chore-cat $H: unable to catentate chores"},
      {"chore-len x", "chore-len x: invalid chore spec"},
      {"chore-dump nothing", "chore-dump nothing: invalid chore spec"},
      {"chore-free nothing", "chore-free nothing: invalid chore spec (nothing)"},
  };
  for (const Case& c : cases) {
    // $h is a fresh two-step script chore; $H in the expected text stands for its handle.
    const std::string h = ok("set h [chore-new 2]");
    std::string expected = c.result;
    // Only the first "$H" is replaced, which suffices because each expected text holds at most
    // one.
    if (size_t at = expected.find("$H"); at != std::string::npos) expected.replace(at, 2, h);
    auto [code, text] = run(c.script);
    EXPECT_EQ(code, TCL_ERROR) << c.script;
    EXPECT_EQ(text, expected) << c.script;
  }
  // Failing commands report only through the Tcl result, never through the error output.
  EXPECT_EQ(errors, "");
}

TEST_F(ChoreCommandsTest, BuildsAndReadsScriptChores) {
  // A new chore's steps start as NOOP with all values 0.
  const std::string c = ok("chore-new 3");
  EXPECT_EQ(ok("chore-len " + c), "3");
  EXPECT_EQ(ok("chore-step " + c + " 2"), "NOOP 0 0 0 0 0");
  struct Case {
    const char* list;
    const char* step;
  };
  // Kinds match case-insensitively by prefix ("p", "Restart"), and unknown or empty kinds become
  // NOOP. Non-numbers read as 0 and values past the fifth are dropped. Numbers wrap to 16 bits: -1
  // gives arg 65535, 65537 gives 1, and option 40000 prints as 40000-65536 = -25536. "0x10" is hex
  // 16, but "010" is decimal 10.
  const std::vector<Case> cases = {
      {"loop 2", "LOOP 2 0 0 0 0"},
      {"PLAY 5 1 -2 3 4", "PLAY 5 1 -2 3 4"},
      {"p 5 1 -2 3 4 99 100", "PLAY 5 1 -2 3 4"},
      {"Restart", "RESTART 0 0 0 0 0"},
      {"xyz 7 x 3", "NOOP 7 0 3 0 0"},
      {"{} 1", "NOOP 1 0 0 0 0"},
      {"play -1 0x10", "PLAY 65535 16 0 0 0"},
      {"play 65537 40000", "PLAY 1 -25536 0 0 0"},
      {"Loop 010", "LOOP 10 0 0 0 0"},
  };
  for (const Case& k : cases) {
    ok("chore-set " + c + " 1 {" + k.list + "}");
    EXPECT_EQ(ok("chore-step " + c + " 1"), k.step) << k.list;
  }

  EXPECT_EQ(ok("chore-flags " + c), "0");
  ok("chore-flags " + c + " 12");
  EXPECT_EQ(ok("chore-flags " + c), "12");
  // Names keep 32 characters and end states keep 8 ("waving-and-more" becomes "waving-a").
  ok("chore-name " + c + " " + std::string(40, 'n'));
  EXPECT_EQ(ok("chore-name " + c), std::string(32, 'n'));
  ok("chore-endchore " + c + " afterwards");
  EXPECT_EQ(ok("chore-endchore " + c), "afterwards");
  ok("chore-endstate " + c + " waving-and-more");
  EXPECT_EQ(ok("chore-endstate " + c), "waving-a");
  EXPECT_EQ(ok("chore-flags " + c), "0");  // a new end state clears the flags
  EXPECT_EQ(ok("chore-bounds " + c + " 1 2 3"), "");

  // Copying with 2 appends two extra steps to the 3, giving 5, and keeps the name and the existing
  // steps.
  const std::string copy = ok("chore-copy " + c + " 2");
  EXPECT_EQ(ok("chore-len " + copy), "5");
  EXPECT_EQ(ok("chore-name " + copy), std::string(32, 'n'));
  EXPECT_EQ(ok("chore-step " + copy + " 1"), "LOOP 10 0 0 0 0");
  // Concatenation gives 3 + 5 = 8 steps with an empty name; step 4 is the copy's step 1, since the
  // copy starts at index 3.
  const std::string cat = ok("chore-cat " + c + " " + copy);
  EXPECT_EQ(ok("chore-len " + cat), "8");
  EXPECT_EQ(ok("chore-name " + cat), "");
  EXPECT_EQ(ok("chore-step " + cat + " 4"), "LOOP 10 0 0 0 0");

  // The three live chores are c, copy and cat.
  EXPECT_EQ(ctx.scriptChoreCount(), 3u);
  ok("chore-free " + c + " " + copy);
  EXPECT_EQ(ctx.scriptChoreCount(), 1u);
  // A freed handle names nothing, even when its number is handed out again.
  EXPECT_EQ(run("chore-len " + c).first, TCL_ERROR);
  ok("chore-new 1");
  EXPECT_EQ(run("chore-len " + c).first, TCL_ERROR);
  // Only cat's 8 steps and the new chore's 1 remain counted.
  EXPECT_EQ(ctx.scriptSteps(), 9u);
}

TEST_F(ChoreCommandsTest, ScriptChoresAreBounded) {
  // Steps are bounded across all live script chores: 6 + 5 = 11 exceeds 10, while 6 + 4 = 10 fits.
  ctx.scriptStepsMax = 10;
  ok("chore-new 6");
  EXPECT_EQ(run("chore-new 5"), std::make_pair(int(TCL_ERROR), std::string("chore-new 5: no room for more chores")));
  const std::string h = ok("chore-new 4");
  // Two chores exist now, so any further chore, even a copy, fails.
  ctx.scriptChoresMax = 2;
  EXPECT_EQ(run("chore-copy " + h).first, TCL_ERROR);
  ok("chore-free " + h);
  // chore-load also makes a counted script chore: after freeing h, 1 chore with 6 steps plus
  // "stand" gives 2 chores and 7 steps, so a second load hits the chore limit.
  EXPECT_EQ(ok("chore-len [chore-load 0 5]"), "1");
  EXPECT_EQ(run("chore-load 0 5").first, TCL_ERROR);
}

TEST_F(ChoreCommandsTest, QueuesChoresOnObjects) {
  RegionObject& o = object(5);
  // 0x100 stands for unrelated flag bits, which must survive queueing.
  o.setU32(OBJ_FLAGS, CHORE_FLAG_QUEUE_EMPTY | 0x100);
  o.setU16(OBJ_CHORE_STATE, 0);
  o.setU16(OBJ_CHORE_STEP, 9);  // left by an earlier chore
  ChorePlayer& p = players[5];

  ok("chore-queue wave 5");  // by name in the current state
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.queue.back().name, "wave");
  EXPECT_EQ(o.flags(), 0x100u);          // flag value 2 cleared, the rest kept
  EXPECT_EQ(o.u16(OBJ_CHORE_STEP), 0);   // it starts at its first step

  // A number selects the image chore directly; a handle queues that script chore's steps.
  ok("chore-queue 2 5");  // by number
  EXPECT_EQ(p.queue.back().name, "idle");
  const std::string h = ok("chore-new 1");
  ok("chore-set " + h + " 0 {play 9}");
  ok("chore-queue " + h + " 5");  // by handle
  EXPECT_EQ(p.queue.back().steps.at(0).arg, 9);
  // The queue is non-empty now, so queueing appends without resetting the step.
  o.setU16(OBJ_CHORE_STEP, 1);
  ok("chore-queue 0 5");
  EXPECT_EQ(o.u16(OBJ_CHORE_STEP), 1);  // queued behind: the running chore keeps its step

  // A state argument sets the chore state first (by name or index); an unknown name leaves it.
  ok("chore-queue idle 5 waving");
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), 1);
  EXPECT_EQ(p.queue.back().name, "idle");
  ok("chore-queue stand 5 0");
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), 0);
  ok("chore-queue wave 5 nowhere");
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), 0);
  // Seven chores were queued, including the one with an unknown state name.
  EXPECT_EQ(p.size(), 7u);

  // An object without display state is untouched; the user's avatar gets USER_WAIT_BIT.
  EXPECT_EQ(run("chore-queue stand 7").first, TCL_ERROR);
  object(8).setU16(OBJ_CHORE_STATE, 0);
  ok("chore-queue stand 8");
  EXPECT_TRUE(object(8).flags() & USER_WAIT_BIT);

  // Clearing empties the queue and resets the step, and clearing an object without a player still
  // succeeds.
  ok("chore-clear 5");
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(o.u16(OBJ_CHORE_STEP), 0);
  ok("chore-clear 7");  // nothing to clear
}

TEST_F(ChoreCommandsTest, LooksChoresAndStatesUp) {
  RegionObject& o = object(5);
  o.setU16(OBJ_CHORE_STATE, 0);
  // chore-info yields end chore, end state, step count and flags; an empty end chore leaves a
  // leading space, as in " waving 1 0".
  EXPECT_EQ(ok("chore-info wave 5"), "endwave waving 2 5");
  EXPECT_EQ(ok("chore-info 2 5"), " waving 1 0");
  EXPECT_EQ(ok("chore-index wave 5"), "1");
  // The state argument may be a name or an index.
  EXPECT_EQ(ok("chore-index idle 5 waving"), "2");
  EXPECT_EQ(ok("chore-index idle 5 1"), "2");
  // The unknown state falls back to the current state "stand", which has no "idle" entry, so the
  // lookup fails.
  EXPECT_EQ(run("chore-index idle 5 nowhere").first, TCL_ERROR);  // unknown: the current state
  EXPECT_EQ(run("chore-index [chore-new 1] 5").first, TCL_ERROR);  // a script chore has no number
  EXPECT_EQ(ok("chore-state-index waving 5"), "1");

  // Loading copies the image chore's steps and end state into a new script chore.
  const std::string h = ok("chore-load idle 5 waving");
  EXPECT_EQ(ok("chore-len " + h), "1");
  EXPECT_EQ(ok("chore-step " + h + " 0"), "PLAY 7 0 0 0 0");
  EXPECT_EQ(ok("chore-endstate " + h), "waving");
  EXPECT_EQ(ok("chore-step [chore-load 1 5] 1"), "PLAY 4 -1 0 0 0");

  // chore-state: the name, "default" out of range; an unknown name leaves no state.
  EXPECT_EQ(ok("chore-state 5"), "stand");
  ok("chore-state 5 waving");
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), 1);
  EXPECT_EQ(ok("chore-state 5"), "waving");
  ok("chore-state 5 nowhere");
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), CHORE_STATE_NONE);
  EXPECT_EQ(ok("chore-state 5"), "default");
  EXPECT_EQ(ok("chore-state 6"), "default");
  EXPECT_EQ(ok("chore-state 7"), "default");
}

TEST_F(ChoreCommandsTest, LookupAndDumpWriteToTheErrorOutput) {
  object(5).setU16(OBJ_CHORE_STATE, 0);
  // Lookup lists every state in order, with each entry's chore, index and end state.
  ok("chore-lookup 5");
  EXPECT_EQ(errors,
            "Start state: \"stand\" (0) number of end states: 2\n"
            "\tchore \"stand\" (0) ==> end state \"stand\"\n"
            "\tchore \"wave\" (1) ==> end state \"waving\"\n"
            "Start state: \"waving\" (1) number of end states: 2\n"
            "\tchore \"idle\" (2) ==> end state \"waving\"\n"
            "\tchore \"wave\" (1) ==> end state \"waving\"\n");
  errors.clear();
  // Dumping writes a header with flags, end chore and end state, then one line per step.
  ok("chore-dump wave 5 stand");
  EXPECT_EQ(errors,
            "\tchore \"wave\" flags 5 ==> end chore \"endwave\" / end state \"waving\"\n"
            "PLAY 3 1 2 3 4\n"
            "PLAY 4 -1 0 0 0\n");
  errors.clear();
  const std::string h = ok("chore-new 1");
  ok("chore-set " + h + " 0 {restart}");
  ok("chore-dump " + h);
  EXPECT_EQ(errors, "\tchore \"\" flags 0 ==> end chore \"\" / end state \"\"\nRESTART 0 0 0 0 0\n");
}

TEST_F(ChoreCommandsTest, ObjectFieldsRoundTripAndAnEmptiedQueueSetsFlagTwo) {
  RegionObject& o = object(8);
  o.setU16(OBJ_CHORE_STATE, 0);
  o.setU32(OBJ_FLAGS, 0x40);
  // Queueing on the user's avatar adds USER_WAIT_BIT and keeps 0x40.
  ok("chore-queue wave 8");
  EXPECT_EQ(o.flags(), 0x40u | USER_WAIT_BIT);

  ChoreObject c = loadChoreObject(o, region);
  EXPECT_TRUE(c.isPlayer);
  EXPECT_EQ(c.choreState, 0);
  ChorePlayer& p = players[8];
  // choreStep returns the current step's PLAY arg: 3 for wave's first step, then 4 for its last.
  EXPECT_EQ(choreStep(p, c, image.get()), 3);
  storeChoreObject(o, c, region);
  // Storing after the first step saves step 1, and the queue is not yet empty.
  EXPECT_EQ(o.u16(OBJ_CHORE_STEP), 1);
  EXPECT_FALSE(o.flags() & CHORE_FLAG_QUEUE_EMPTY);
  c = loadChoreObject(o, region);
  EXPECT_EQ(choreStep(p, c, image.get()), 4);
  // Finishing wave's last step empties the queue; storing then writes wave's end state "waving"
  // (1), resets the step, sets CHORE_FLAG_QUEUE_EMPTY and keeps 0x40.
  EXPECT_TRUE(c.queueRanEmpty);
  storeChoreObject(o, c, region);
  EXPECT_EQ(o.u16(OBJ_CHORE_STATE), 1);
  EXPECT_EQ(o.u16(OBJ_CHORE_STEP), 0);
  EXPECT_TRUE(o.flags() & CHORE_FLAG_QUEUE_EMPTY);
  EXPECT_TRUE(o.flags() & 0x40);
  // Only region.playerActor loads with isPlayer set.
  EXPECT_FALSE(loadChoreObject(object(5), region).isPlayer);
}

TEST_F(ChoreCommandsTest, WithoutABindingNoObjectHasAChoreQueue) {
  // With no binding, no object has a player or image: queueing fails, state reads "default", and
  // clearing is a no-op.
  ctx.binding = nullptr;
  EXPECT_EQ(run("chore-queue 0 5"), std::make_pair(int(TCL_ERROR), std::string("chore-queue 0: invalid chore spec")));
  EXPECT_EQ(ok("chore-state 5"), "default");
  ok("chore-clear 5");
}

}  // namespace
}  // namespace mw
