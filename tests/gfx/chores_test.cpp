/*
 * Exercises the chore player, which keeps a queue of chores (lists of PLAY, LOOP, NOOP and RESTART
 * steps) and on each frame gives an object its graphic state, its movement and, when a chore ends,
 * its new chore state. A stored test image with five chores and four chore states is cooked
 * through imageCook, and Harness runs one frame the way the renderer does: it queues the default
 * chore when the queue is empty, advances, and feeds the graphic state back. The step index lives
 * in the ChoreObject, not the player, and it belongs to whichever chore is at the front. The tests
 * cover step types, movement taken from the following step, bounds on walks and queues, the
 * user-wait bit, lookups by name (state names compared on 8 characters), and the chore value
 * helpers.
 */
#include "gfx/chores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "image_fixture.h"

namespace mw {
namespace {

using test::buildStoredImage;
using test::ChoreSpec;
using test::ChoreStateSpec;
using test::ImageSpec;
using Step = std::array<uint16_t, 6>;

// Short aliases so that the step tables below read as columns of type and argument.
constexpr uint16_t NOOP = CHORE_NOOP;
constexpr uint16_t PLAY = CHORE_PLAY;
constexpr uint16_t LOOP = CHORE_LOOP;
constexpr uint16_t RESTART = CHORE_RESTART;

// Chores of the test image:
//   0 "stand"   PLAY 0                      ends in "stand"
//   1 "wave"    PLAY 3, PLAY 4              ends in "waving"
//   2 "idle"    PLAY 7                      ends in "waving"
//   3 "walk"    PLAY 5 (x+4), PLAY 6 (x+6)  ends in "stand"
//   4 "lost"    PLAY 9                      ends in "nowhere" (no such state)
// Chore states: 0 "stand" (stand, wave, walk), 1 "waving" (idle, wave), 2 "longname" cut to 8
// characters ("longname" and "longnameXYZ" are the same), 3 "empty" (no links).
ImageSpec testSpec() {
  ImageSpec s;
  s.colorMap = {0, 1, 2, 3};
  // Fields in order: name, end chore name, end state, flags and steps. The position in this list
  // is the index queueChoreByIndex takes, so 3 is "walk".
  s.chores = {
      ChoreSpec{"stand", "", "stand", 0, {Step{PLAY, 0, 0, 0, 0, 0}}},
      ChoreSpec{"wave", "endwave", "waving", 5, {Step{PLAY, 3, 0, 0, 0, 0}, Step{PLAY, 4, 0, 0, 0, 0}}},
      ChoreSpec{"idle", "", "waving", 0, {Step{PLAY, 7, 0, 0, 0, 0}}},
      ChoreSpec{"walk", "", "stand", 0, {Step{PLAY, 5, 4, 0, 0, 0}, Step{PLAY, 6, 6, 0, 0, 0}}},
      ChoreSpec{"lost", "", "nowhere", 0, {Step{PLAY, 9, 0, 0, 0, 0}}},
  };
  // Each link names a target state, a chore and that chore's index. The first link of a state is
  // its default chore, so "stand" defaults to chore 0 and "waving" to chore 2.
  s.choreStates = {
      ChoreStateSpec{"stand", 0, {{"stand", "stand", 0}, {"waving", "wave", 1}, {"stand", "walk", 3}}},
      ChoreStateSpec{"waving", 0, {{"waving", "idle", 2}, {"waving", "wave", 1}}},
      ChoreStateSpec{"longname", 0, {{"stand", "stand", 0}}},
      ChoreStateSpec{"empty", 0, {}},
  };
  return s;
}

// A failed cook is recorded as a non-fatal expectation, so the test goes on with whatever pointer
// `image` holds.
ImageSetPtr cook(const ImageSpec& spec) {
  const std::vector<uint8_t> stored = buildStoredImage(spec);
  ImageSetPtr image;
  EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  return image;
}

// Normalizing here cuts the names as a loaded chore would have them; ChoreValues shows the limits:
// 32 for the name, 8 for the end state, and the end chore name stops at its first NUL.
Chore makeChore(std::vector<ChoreStep> steps, std::string endState = "") {
  Chore c;
  c.steps = std::move(steps);
  c.endState = std::move(endState);
  choreNormalize(c);
  return c;
}

// options[3] keeps its default; MovementRunsOneStepAhead sets it by hand.
ChoreStep st(uint16_t type, uint16_t arg, int16_t o1 = 0, int16_t o2 = 0, int16_t o3 = 0) {
  ChoreStep s;
  s.type = type;
  s.arg = arg;
  s.options[0] = o1;
  s.options[1] = o2;
  s.options[2] = o3;
  return s;
}

// One frame as the renderer runs it: the default chore when the queue is empty, the walk, the
// graphic state taken over, and the flag of an emptied queue handed on.
struct Harness {
  ImageSetPtr image = cook(testSpec());
  ChorePlayer player;
  ChoreObject object;
  int emptied = 0;  // how often flag value 2 would have been set

  // The default chore is queued before choreAdvance, so the frame after the queue empties already
  // shows its first step (PLAY 7 of "idle" in the first test).
  ChoreFrame frame() {
    if (player.empty()) raQueueDefaultChore(player, object, image.get());
    ChoreFrame f;
    choreAdvance(player, object, image.get(), f);
    // Fed back because steps that choose nothing report the object's current graphic state, as in
    // the noop and unknown-type cases.
    object.graphicState = int16_t(f.graphicState);
    if (object.queueRanEmpty) {
      ++emptied;
      // Cleared here so that each emptying of the queue is counted once in `emptied`.
      object.queueRanEmpty = false;
    }
    return f;
  }
  // Queues by position in the image's chore list without checking the links of the current state:
  // the movement tests queue "walk" and "idle" from state 3, which has no links.
  int queue(uint32_t chore, bool atFront = false) {
    return queueChoreByIndex(player, object, image.get(), chore, atFront);
  }
};

TEST(Chores, PlayStepsShowOneFrameEachThenEndInTheEndState) {
  Harness h;
  h.object.choreState = 0;
  ASSERT_EQ(h.queue(1), 1);
  ChoreFrame f = h.frame();
  EXPECT_EQ(f.graphicState, 3);
  EXPECT_TRUE(f.chosen);
  EXPECT_TRUE(f.changed);
  EXPECT_FALSE(f.choreEnded);
  // After showing step 0 the index points at the step the next frame plays.
  EXPECT_EQ(h.object.stepIndex, 1);
  f = h.frame();
  EXPECT_EQ(f.graphicState, 4);
  EXPECT_TRUE(f.choreEnded);
  EXPECT_TRUE(f.queueRanEmpty);
  EXPECT_EQ(h.emptied, 1);
  // Ending a chore puts the index back to 0 for the next chore, and the object takes the end state
  // "waving".
  EXPECT_EQ(h.object.stepIndex, 0);
  EXPECT_EQ(h.object.choreState, 1);  // "waving"
  EXPECT_TRUE(h.player.empty());
  // The following frame queues the default chore of "waving": its first link, "idle".
  f = h.frame();
  EXPECT_EQ(f.graphicState, 7);
  EXPECT_EQ(h.object.choreState, 1);
}

TEST(Chores, WithoutAQueuedChoreTheResultIsTheChoreStateIndex) {
  ChorePlayer player;
  ChoreObject object;
  object.choreState = 2;
  object.graphicState = 9;
  // With nothing queued the result is the chore state index (2), not the graphic state (9).
  EXPECT_EQ(choreStep(player, object, nullptr), 2);
  EXPECT_EQ(choreCurrentStep(player, object), nullptr);
}

TEST(Chores, RestartRepeatsUntilClearedOrPreempted) {
  Harness h;
  h.object.choreState = 0;
  const Chore spin = makeChore({st(PLAY, 5), st(PLAY, 6), st(RESTART, 0)});
  ASSERT_EQ(raQueueThisChore(h.player, h.object, &spin, false), 1);
  std::vector<int> shown;
  for (int i = 0; i < 7; ++i) shown.push_back(h.frame().graphicState);
  // RESTART sends the walk back to step 0 within the same frame, so it never shows a frame of its
  // own and the chore never ends.
  EXPECT_EQ(shown, (std::vector<int>{5, 6, 5, 6, 5, 6, 5}));
  EXPECT_EQ(h.player.size(), 1u);
  EXPECT_EQ(h.emptied, 0);

  // A chore queued at the front runs first; the spinning one goes on after it, from step 0 as the
  // index belongs to whichever chore is first.
  const Chore once = makeChore({st(PLAY, 11)}, "stand");
  // The index is shared with the spinning chore, so it is set back to 0 before a chore goes in
  // front.
  h.object.stepIndex = 0;
  ASSERT_EQ(raQueueThisChore(h.player, h.object, &once, true), 1);
  EXPECT_EQ(h.frame().graphicState, 11);
  EXPECT_EQ(h.frame().graphicState, 5);

  // choreClear takes only the player, so the object's step index is set back separately on the
  // following line.
  choreClear(h.player);
  h.object.stepIndex = 0;
  EXPECT_TRUE(h.player.empty());
  EXPECT_EQ(h.player.queuedSteps, 0u);
  EXPECT_EQ(h.frame().graphicState, 0);  // the default chore of "stand"
}

TEST(Chores, StepTypesWalkAsTabled) {
  struct Case {
    const char* name;
    std::vector<ChoreStep> steps;
    int16_t graphicBefore;
    std::vector<int> shown;  // frames until the chore ends (or a fixed count for endless ones)
  };
  // LOOP n goes on at step n+1 within the same frame. In the first case LOOP 0 lands on PLAY 2, so
  // 2 repeats for ever; in the last, LOOP 1 skips PLAY 1. A NOOP takes a frame and keeps the state
  // (3, 3, 4), and PLAY 0xFFFF passes straight on to PLAY 6.
  const std::vector<Case> cases = {
      {"loop jumps past the named step", {st(PLAY, 1), st(PLAY, 2), st(LOOP, 0)}, 0, {1, 2, 2, 2, 2}},
      {"noop keeps the current state", {st(PLAY, 3), st(NOOP, 99), st(PLAY, 4)}, 0, {3, 3, 4}},
      {"unknown types act as noop", {st(7, 1), st(PLAY, 2)}, 8, {8, 2}},
      {"play 0xffff chooses nothing", {st(PLAY, 0xFFFF), st(PLAY, 6)}, 1, {6}},
      {"loop forward skips steps", {st(LOOP, 1), st(PLAY, 1), st(PLAY, 2)}, 0, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChorePlayer player;
    ChoreObject object;
    object.graphicState = c.graphicBefore;
    const Chore chore = makeChore(c.steps);
    ASSERT_EQ(raQueueThisChore(player, object, &chore, false), 1);
    std::vector<int> shown;
    for (size_t i = 0; i < c.shown.size(); ++i) {
      // Run with a null image, so no default chore is queued once the chore ends.
      const int s = choreStep(player, object, nullptr);
      object.graphicState = int16_t(s);
      shown.push_back(s);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(Chores, MovementRunsOneStepAhead) {
  // Queued on an empty queue: the frame showing step 0 moves by step 1's option, the frame that
  // ends the chore moves nothing, and step 0's 4 is never applied.
  {
    Harness h;
    // State 3 has no links, so after "walk" ends nothing is queued and dx stays 0.
    h.object.choreState = 3;  // "empty": no default chore either
    ASSERT_EQ(h.queue(3), 1);
    ChoreFrame f = h.frame();
    EXPECT_EQ(f.graphicState, 5);
    EXPECT_EQ(f.dx, 6);
    f = h.frame();
    EXPECT_EQ(f.graphicState, 6);
    EXPECT_EQ(f.dx, 0);
    EXPECT_TRUE(f.queueRanEmpty);
  }
  // Queued behind another chore: the frame in which that one ends moves by step 0's 4.
  {
    Harness h;
    h.object.choreState = 3;
    ASSERT_EQ(h.queue(2), 1);  // idle: one PLAY
    ASSERT_EQ(h.queue(3), 1);
    // The frame in which "idle" ends already has "walk" at the front, so it takes the movement of
    // walk's step 0 (4). Walk's own first frame then moves by step 1 (6), and its last frame moves
    // nothing.
    ChoreFrame f = h.frame();
    EXPECT_EQ(f.graphicState, 7);
    EXPECT_TRUE(f.choreEnded);
    EXPECT_FALSE(f.queueRanEmpty);
    EXPECT_EQ(f.dx, 4);
    f = h.frame();
    EXPECT_EQ(f.dx, 6);
    f = h.frame();
    EXPECT_EQ(f.dx, 0);
  }
  // All three options move; the fourth is the scripts'.
  {
    ChorePlayer player;
    ChoreObject object;
    Chore c = makeChore({st(PLAY, 1), st(PLAY, 2, -3, 5, 7)});
    // Set by hand; this value appears in none of dx, dy or dz.
    c.steps[1].options[3] = 100;
    ASSERT_EQ(raQueueThisChore(player, object, &c, false), 1);
    ChoreFrame f;
    choreAdvance(player, object, nullptr, f);
    EXPECT_EQ(f.dx, -3);
    EXPECT_EQ(f.dy, 5);
    EXPECT_EQ(f.dz, 7);
  }
}

TEST(Chores, CurrentStepLimitsTheIndexToTheLastStep) {
  ChorePlayer player;
  ChoreObject object;
  const Chore c = makeChore({st(PLAY, 1, 1), st(PLAY, 2, 2)});
  ASSERT_EQ(raQueueThisChore(player, object, &c, false), 1);
  // Past the end of the two steps: the index is limited to step 1, whose first option is 2.
  object.stepIndex = 40;
  const ChoreStep* s = choreCurrentStep(player, object);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->options[0], 2);
  // choreStep limits it the same way: it plays the last step and ends.
  EXPECT_EQ(choreStep(player, object, nullptr), 2);
  EXPECT_TRUE(player.empty());
}

TEST(Chores, DefaultChoreComesFromTheFirstLinkOfTheChoreState) {
  struct Case {
    const char* name;
    uint16_t choreState;
    int queued;
    uint16_t stateAfter;
    int shown;
  };
  // A state that queues nothing shows its own index, which is why the last two cases show 3 and
  // 17. CHORE_STATE_NONE is turned into 0 and queues "stand" (PLAY 0).
  const std::vector<Case> cases = {
      {"none becomes state 0", CHORE_STATE_NONE, 1, 0, 0},
      {"state 1 runs idle", 1, 1, 1, 7},
      {"a state without links queues nothing", 3, 0, 3, 3},
      {"a state out of range queues nothing", 17, 0, 17, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.object.choreState = c.choreState;
    EXPECT_EQ(raQueueDefaultChore(h.player, h.object, h.image.get()), c.queued);
    EXPECT_EQ(h.object.choreState, c.stateAfter);
    EXPECT_EQ(choreStep(h.player, h.object, h.image.get()), c.shown);
  }
  // Without an image nothing is queued and the state index stays as it is.
  ChorePlayer player;
  ChoreObject object;
  EXPECT_EQ(raQueueDefaultChore(player, object, nullptr), 0);
  EXPECT_EQ(object.choreState, CHORE_STATE_NONE);
}

TEST(Chores, DefaultChoreIsQueuedAtTheFront) {
  Harness h;
  h.object.choreState = 1;
  ASSERT_EQ(h.queue(3), 1);
  // The default chore is put in front of the already queued "walk", not behind it.
  ASSERT_EQ(raQueueDefaultChore(h.player, h.object, h.image.get()), 1);
  EXPECT_EQ(h.player.queue.front().name, "idle");
  EXPECT_EQ(h.player.queue.back().name, "walk");
}

TEST(Chores, EndStateThatNamesNoStateLeavesNone) {
  Harness h;
  h.object.choreState = 0;
  ASSERT_EQ(h.queue(4), 1);
  // The end state "nowhere" is not in the image, so the object is left with CHORE_STATE_NONE.
  EXPECT_EQ(h.frame().graphicState, 9);
  EXPECT_EQ(h.object.choreState, CHORE_STATE_NONE);
  // The next default chore treats it as state 0.
  EXPECT_EQ(h.frame().graphicState, 0);
  EXPECT_EQ(h.object.choreState, 0);
}

TEST(Chores, UserWaitBitHoldsThroughThreeDefaultChores) {
  Log log;
  std::vector<std::string> lines;
  // Only the user-wait category is traced, so the collector receives just the set and clear lines.
  log.logMaskSetTo(LOG_CHORE_USER_WAIT);
  log.setDebugOutput([&](std::string_view line) { lines.emplace_back(line); });
  Harness h;
  h.object.isPlayer = true;
  h.object.choreState = 0;
  // The object is a player, so queueing "wave" sets the bit and traces it once.
  ASSERT_EQ(queueChoreByIndex(h.player, h.object, h.image.get(), 1, false, &log), 1);
  EXPECT_TRUE(h.object.flags & CHORE_USER_WAIT_BIT);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("USER_WAIT_BIT set by raQueueThisChore"), std::string::npos);
  choreClear(h.player);
  for (int i = 1; i <= 3; ++i) {
    raQueueDefaultChore(h.player, h.object, h.image.get(), &log);
    EXPECT_TRUE(h.object.flags & CHORE_USER_WAIT_BIT) << "default chore " << i;
  }
  // The fourth default chore after the bit was set clears it.
  raQueueDefaultChore(h.player, h.object, h.image.get(), &log);
  EXPECT_FALSE(h.object.flags & CHORE_USER_WAIT_BIT);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("USER_WAIT_BIT cleared by raQueueDefaultChore"), std::string::npos);
  // A further default chore with the bit clear traces nothing; another chore sets it again and
  // starts the count over.
  raQueueDefaultChore(h.player, h.object, h.image.get(), &log);
  EXPECT_EQ(lines.size(), 2u);
  ASSERT_EQ(h.queue(0), 1);
  EXPECT_TRUE(h.object.flags & CHORE_USER_WAIT_BIT);
  // Queueing a chore other than a default one starts the count again from 0.
  EXPECT_EQ(h.player.avatarDefaults, 0);

  // Other objects never touch the bit.
  Harness other;
  ASSERT_EQ(other.queue(1), 1);
  // A non-player object leaves every flag at 0.
  EXPECT_EQ(other.object.flags, 0u);
}

TEST(Chores, ChoreStateAndChoreLookups) {
  const ImageSetPtr image = cook(testSpec());
  struct StateCase {
    const char* name;
    uint16_t index;
  };
  // Names compare on their first 8 characters: "longnameXYZ" finds state 2, while the shorter
  // "long" and the empty name find nothing.
  for (const StateCase& c : std::vector<StateCase>{{"stand", 0},
                                                   {"waving", 1},
                                                   {"longname", 2},
                                                   {"longnameXYZ", 2},
                                                   {"long", CHORE_INDEX_NONE},
                                                   {"", CHORE_INDEX_NONE},
                                                   {"nowhere", CHORE_INDEX_NONE}}) {
    EXPECT_EQ(choreStateIndex(image.get(), c.name), c.index) << c.name;
  }
  EXPECT_EQ(choreStateIndex(nullptr, "stand"), CHORE_INDEX_NONE);

  const std::string_view stand = "stand", waving = "waving", unknown = "unknown";
  struct ChoreCase {
    const char* label;
    uint16_t current;
    const std::string_view* state;
    const char* chore;
    uint16_t index;
  };
  // A null state means the current one, and an unknown name falls back to the current one too. The
  // chore counts only if a link of that state names it, and a current state out of range, or none,
  // finds nothing.
  const std::vector<ChoreCase> cases = {
      {"current state", 0, nullptr, "walk", 3},
      {"named state", 0, &waving, "idle", 2},
      {"unknown state uses the current one", 1, &unknown, "idle", 2},
      {"not linked from the state", 0, &stand, "idle", CHORE_INDEX_NONE},
      {"current out of range", 9, nullptr, "walk", CHORE_INDEX_NONE},
      {"none", CHORE_STATE_NONE, nullptr, "walk", CHORE_INDEX_NONE},
  };
  for (const ChoreCase& c : cases) {
    EXPECT_EQ(choreIndex(image.get(), c.current, c.state, c.chore), c.index) << c.label;
  }

  ChorePlayer player;
  ChoreObject object;
  object.choreState = 0;
  // Only this call queues; its queue entry copies the name, the end chore name and the flags (5)
  // of "wave" from the image.
  EXPECT_EQ(queueChoreByName(player, object, image.get(), &waving, "wave", false), 1);
  EXPECT_EQ(queueChoreByName(player, object, image.get(), nullptr, "idle", false), 0);
  EXPECT_EQ(queueChoreByIndex(player, object, image.get(), 5, false), 0);
  EXPECT_EQ(queueChoreByIndex(player, object, nullptr, 0, false), 0);
  ASSERT_EQ(player.size(), 1u);
  EXPECT_EQ(player.queue.front().name, "wave");
  EXPECT_EQ(player.queue.front().endChoreName, "endwave");
  EXPECT_EQ(player.queue.front().flags, 5);
}

TEST(Chores, HostileWalksAreBoundedAndKeepTheGraphicState) {
  struct Case {
    const char* name;
    std::vector<ChoreStep> steps;
    bool endsInFirstFrame;
  };
  // The first three cases go round for ever: "two loops" runs step 0, 2, 1, 2, 1 … and never
  // reaches PLAY 3. In "loop to the last step", LOOP 1 lands at step 2, past the end, so the chore
  // ends without playing PLAY 5.
  const std::vector<Case> cases = {
      {"loop to itself", {st(PLAY, 1), st(LOOP, 0)}, false},  // index 1 -> LOOP 0 -> index 1 ...
      {"two loops jumping at each other", {st(LOOP, 1), st(LOOP, 1), st(LOOP, 0), st(PLAY, 3)}, false},
      {"restart without a play", {st(LOOP, 0), st(RESTART, 0)}, false},
      {"loop to the last step", {st(LOOP, 1), st(PLAY, 5)}, true},
      {"loop far beyond the end", {st(LOOP, 0xFFFF)}, true},
      {"loop to 0xfffe", {st(LOOP, 0xFFFE)}, true},
      {"no steps", {}, true},
      {"plays that choose nothing", {st(PLAY, 0xFFFF), st(PLAY, 0xFFFF)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChorePlayer player;
    ChoreObject object;
    object.graphicState = 42;
    const Chore chore = makeChore(c.steps);
    ASSERT_EQ(raQueueThisChore(player, object, &chore, false), 1);
    if (c.endsInFirstFrame) {
      // Nothing chosen and nothing queued behind: the object keeps its state.
      EXPECT_EQ(choreStep(player, object, nullptr), 42);
      EXPECT_TRUE(player.empty());
      EXPECT_TRUE(object.queueRanEmpty);
      continue;
    }
    // The first frame may choose a state before the walk starts going round; from then on every
    // frame stops at the bound and keeps the state.
    object.graphicState = int16_t(choreStep(player, object, nullptr));
    // From here on each frame stops at the walk bound, the chore stays queued, and the queue never
    // reports running empty.
    const int16_t before = object.graphicState;
    for (int frame = 0; frame < 5; ++frame) {
      EXPECT_EQ(choreStep(player, object, nullptr), before);
      EXPECT_FALSE(player.empty());
    }
    EXPECT_FALSE(object.queueRanEmpty);
  }
}

TEST(Chores, AWalkEndsChoresUntilOneChooses) {
  ChorePlayer player;
  ChoreObject object;
  const Chore empty = makeChore({}, "a");
  const Chore skip = makeChore({st(LOOP, 0)}, "b");
  const Chore play = makeChore({st(PLAY, 8)}, "c");
  // In one frame the walk ends the empty chore, the LOOP whose target lies past its only step, and
  // the second empty chore, and then stops at PLAY 8; that chore ends as well, which empties the
  // queue.
  for (const Chore* c : {&empty, &skip, &empty, &play}) ASSERT_EQ(raQueueThisChore(player, object, c, false), 1);
  EXPECT_EQ(choreStep(player, object, nullptr), 8);
  EXPECT_TRUE(player.empty());
  EXPECT_TRUE(object.queueRanEmpty);
}

TEST(Chores, AWalkOfEmptyChoresStopsAtTheBoundAndGoesOnNextFrame) {
  ChorePlayer player;
  ChoreObject object;
  object.graphicState = 3;
  const Chore empty = makeChore({});
  // Two full bounds plus one: the first frame ends CHORE_WALK_MAX chores, the second as many
  // again, and the third ends the last one, emptying the queue.
  const size_t count = size_t(CHORE_WALK_MAX) * 2 + 1;
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(raQueueThisChore(player, object, &empty, false), 1);
  EXPECT_EQ(choreStep(player, object, nullptr), 3);
  EXPECT_EQ(player.size(), count - size_t(CHORE_WALK_MAX));
  EXPECT_FALSE(object.queueRanEmpty);
  EXPECT_EQ(choreStep(player, object, nullptr), 3);
  EXPECT_EQ(choreStep(player, object, nullptr), 3);
  EXPECT_TRUE(player.empty());
  EXPECT_TRUE(object.queueRanEmpty);
}

TEST(Chores, QueuesAreBounded) {
  ChorePlayer player;
  ChoreObject object;
  const Chore one = makeChore({st(PLAY, 1)});
  for (size_t i = 0; i < CHORE_QUEUE_MAX; ++i) ASSERT_EQ(raQueueThisChore(player, object, &one, false), 1);
  // A full queue refuses at the front as well, and a null chore is refused outright.
  EXPECT_EQ(raQueueThisChore(player, object, &one, true), 0);
  EXPECT_EQ(raQueueThisChore(player, object, nullptr, false), 0);
  choreClear(player);

  Chore big;
  ASSERT_TRUE(choreNew(CHORE_STEPS_MAX, &big));
  size_t queued = 0;
  while (raQueueThisChore(player, object, &big, false) == 1) ++queued;
  // A second limit counts queued steps, so a queue of the largest chores fills before it reaches
  // CHORE_QUEUE_MAX chores.
  EXPECT_EQ(queued, CHORE_QUEUE_STEPS_MAX / CHORE_STEPS_MAX);
  EXPECT_LE(player.queuedSteps, CHORE_QUEUE_STEPS_MAX);
  // Ending chores gives the room back.
  while (!player.empty()) {
    // Past the last step, which choreNew filled with NOOP; as in
    // CurrentStepLimitsTheIndexToTheLastStep, the step is played and the chore ends, handing its
    // steps back.
    object.stepIndex = uint16_t(CHORE_STEPS_MAX);
    choreStep(player, object, nullptr);
  }
  EXPECT_EQ(player.queuedSteps, 0u);
}

TEST(Chores, ChoreValues) {
  Chore c;
  ASSERT_TRUE(choreNew(3, &c));
  EXPECT_EQ(c.stepCount, 3);
  EXPECT_EQ(c.steps.size(), 3u);
  EXPECT_EQ(c.steps[2].type, CHORE_NOOP);
  EXPECT_FALSE(choreNew(CHORE_STEPS_MAX + 1, &c));
  EXPECT_TRUE(choreNew(0, &c));
  EXPECT_EQ(choreLength(c), 0);

  Chore a = makeChore({st(PLAY, 1), st(PLAY, 2)}, "stand");
  a.name = "a";
  a.flags = 9;
  Chore copy;
  // Copying with 2 extra steps gives 2 + 2 = 4 steps, and the added steps are NOOP; name and flags
  // are kept.
  ASSERT_TRUE(choreCopy(a, 2, &copy));
  EXPECT_EQ(copy.stepCount, 4);
  EXPECT_EQ(copy.name, "a");
  EXPECT_EQ(copy.flags, 9);
  EXPECT_EQ(copy.steps[1].arg, 2);
  EXPECT_EQ(copy.steps[3].type, CHORE_NOOP);
  // Refused because 2 + (CHORE_STEPS_MAX - 1) is more than CHORE_STEPS_MAX.
  EXPECT_FALSE(choreCopy(a, CHORE_STEPS_MAX - 1, &copy));

  Chore b = makeChore({st(LOOP, 0)});
  Chore cat;
  // The steps are joined 2 + 1 + 2 = 5, and name, end state and flags are left empty; steps[4] is
  // the second step of a (PLAY 2).
  ASSERT_TRUE(choreConcat({&a, &b, &a}, &cat));
  EXPECT_EQ(cat.stepCount, 5);
  EXPECT_EQ(cat.name, "");
  EXPECT_EQ(cat.endState, "");
  EXPECT_EQ(cat.flags, 0);
  EXPECT_EQ(cat.steps[2].type, CHORE_LOOP);
  EXPECT_EQ(cat.steps[4].arg, 2);
  Chore huge;
  ASSERT_TRUE(choreNew(CHORE_STEPS_MAX, &huge));
  // Refused when the joined length passes CHORE_STEPS_MAX, or when a part is null.
  EXPECT_FALSE(choreConcat({&huge, &a}, &cat));
  EXPECT_FALSE(choreConcat({&a, nullptr}, &cat));

  Chore named;
  named.name = std::string(40, 'n');
  named.endState = "abcdefghij";
  named.endChoreName = std::string("xy\0z", 4);
  choreNormalize(named);
  EXPECT_EQ(named.name.size(), 32u);
  EXPECT_EQ(named.endState, "abcdefgh");
  EXPECT_EQ(named.endChoreName, "xy");

  // Compares at most n characters and stops at a NUL, so "ab\0x" equals "ab" while "abc" and
  // "abcd" differ.
  EXPECT_TRUE(choreNamesEqual("abcdefgh", "abcdefghZZ", 8));
  EXPECT_FALSE(choreNamesEqual("abc", "abcd", 8));
  EXPECT_TRUE(choreNamesEqual(std::string_view("ab\0x", 4), "ab", 8));
}

}  // namespace
}  // namespace mw
