/*
 * Tests the menu and toolbar logic that turns the frame's state into what the user can do: the
 * command table, which menu items are present, enabled and checked for a FrameState, what
 * decideCommand makes of a command id, toolbar enabling from region indicators, and helpers for
 * fonts, button faces, ghost changes and page items. Everything tested is a plain function of its
 * inputs, so each test builds a FrameState, usually from started(), changes one field, and
 * compares results. Script answers come through a ScriptEval built from a fixed map, so no world
 * or script engine is needed.
 */
#include "input/commands.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <set>

namespace mw {
namespace {

FrameState started() {
  // The baseline for most tests: world started, avatar noid 300 and region loaded. The request
  // tests expect 300 as the target of avatar requests, and each GREY_CASES "before" value is read
  // from this state.
  FrameState s;
  s.worldStarted = true;
  s.avatarNoid = 300;
  s.blockState = BLOCK_REGION_LOADED;
  return s;
}

bool enabled(const MenuState& m, uint16_t id) {
  // A missing id reads as disabled instead of dereferencing null.
  const MenuItemState* i = m.item(id);
  return i && i->present && i->enabled;
}

bool checked(const MenuState& m, uint16_t id) {
  const MenuItemState* i = m.item(id);
  return i && i->checked;
}

TEST(CommandTable, IdsAreUniqueAndTextsAreTheSystemsOwn) {
  std::set<uint16_t> ids;
  // insert returns false in .second on a duplicate id, which names the offending id in the
  // failure.
  for (const MenuCommand& c : menuCommandTable()) EXPECT_TRUE(ids.insert(c.id).second) << c.id;
  const std::pair<uint16_t, const char*> texts[] = {
      {4354, "&Preferences"}, {4358, "&ESP Preferences"}, {4364, "150%"}, {4357, "&Save Messages"},
      {4353, "E&xit"}, {4609, "&Undo\t^Z"}, {4612, "&Paste\t^V"}, {4867, "&E.S.P."},
      {4869, "Ignore &Avatar..."}, {4870, "Stop I&gnoring..."}, {5923, "&Always use smallest width"},
      {5377, "&Contents\tF1"}, {5380, "&About Merewyn..."}, {5381, "&Page Acolyte"}};
  for (auto [id, text] : texts) {
    const MenuCommand* c = findMenuCommand(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_STREQ(c->text, text);
  }
  EXPECT_EQ(findMenuCommand(4882)->accelerator, std::string("F4"));
}

TEST(MenuState, BeforeTheWorldStartsEditCommunicateAndToolbarAreGreyed) {
  // A default FrameState is the state before the world starts: the Edit, Communicate and Toolbar
  // menus are greyed while Preferences and Exit stay usable.
  FrameState s;
  MenuState m = menuState(s);
  EXPECT_FALSE(m.editMenuEnabled);
  EXPECT_FALSE(m.communicateMenuEnabled);
  EXPECT_FALSE(m.toolbarMenuEnabled);
  EXPECT_FALSE(enabled(m, CMD_PAGE_HELPER));
  EXPECT_FALSE(m.usable(CMD_SPEAK));
  EXPECT_TRUE(m.usable(CMD_PREFERENCES));
  EXPECT_TRUE(m.usable(CMD_EXIT));
}

// One row per greying rule: the state that triggers it and the item it greys.
struct GreyCase {
  const char* name;
  // Applied to a started() state to trigger the rule; enabledBefore and enabledAfter are the
  // item's expected state on either side, so rules that enable an item (Cut, Paste, Undo) start
  // from false.
  void (*change)(FrameState&);
  uint16_t id;
  bool enabledBefore;
  bool enabledAfter;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

const GreyCase GREY_CASES[] = {
    {"preferences dialog open", [](FrameState& s) { s.preferencesOpen = true; }, CMD_PREFERENCES, true, false},
    {"ESP preferences open", [](FrameState& s) { s.espPreferencesOpen = true; }, CMD_ESP_PREFERENCES, true, false},
    {"cut needs a selection in a text field",
     [](FrameState& s) { s.focusIsTextField = s.focusHasSelection = true; }, CMD_CUT, false, true},
    {"copy needs a selection in a text field",
     [](FrameState& s) { s.focusIsTextField = s.focusHasSelection = true; }, CMD_COPY, false, true},
    {"selection outside a text field does not count", [](FrameState& s) { s.focusHasSelection = true; }, CMD_COPY,
     false, false},
    {"paste needs clipboard text", [](FrameState& s) { s.clipboardHasText = true; }, CMD_PASTE, false, true},
    {"undo when the control can undo", [](FrameState& s) { s.focusCanUndo = true; }, CMD_UNDO, false, true},
    {"ignore dialog open", [](FrameState& s) { s.ignoreDialogOpen = true; }, CMD_IGNORE, true, false},
    {"stop ignoring needs someone ignored", [](FrameState& s) { s.anyoneIgnored = true; }, CMD_STOP_IGNORING,
     false, true},
    {"held by class 53 greys Bow", [](FrameState& s) { s.heldByClass53 = true; }, 4885, true, false},
    {"held by class 53 greys React", [](FrameState& s) { s.heldByClass53 = true; }, 4889, true, false},
    {"held by class 53 leaves Wave", [](FrameState& s) { s.heldByClass53 = true; }, 4884, true, true},
    {"ghost greys Speak", [](FrameState& s) { s.ghost = true; }, CMD_SPEAK, true, false},
    {"ghost greys Think", [](FrameState& s) { s.ghost = true; }, CMD_THINK, true, false},
    {"ghost leaves ESP", [](FrameState& s) { s.ghost = true; }, CMD_ESP, true, true},
    {"blocked greys paging", [](FrameState& s) { s.blockState |= BLOCK_REPLY_AWAITED; }, CMD_PAGE_HELPER, true, false},
};

class MenuGreying : public ::testing::TestWithParam<GreyCase> {};

TEST_P(MenuGreying, RuleGreysItsItem) {
  const GreyCase& c = GetParam();
  // Each case starts from started(), checks the item, applies its single change, then checks it
  // again.
  FrameState s = started();
  EXPECT_EQ(enabled(menuState(s), c.id), c.enabledBefore) << c.name;
  c.change(s);
  EXPECT_EQ(enabled(menuState(s), c.id), c.enabledAfter) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rules, MenuGreying, ::testing::ValuesIn(GREY_CASES));

TEST(MenuState, MoodAndGestureSubmenusGreyForGhostAndWhileBlocked) {
  FrameState s = started();
  EXPECT_TRUE(menuState(s).moodSubmenuEnabled);
  s.ghost = true;
  EXPECT_FALSE(menuState(s).moodSubmenuEnabled);
  EXPECT_FALSE(menuState(s).gestureSubmenuEnabled);
  s.ghost = false;
  // A script block greys the mood submenu just as ghosting does, and the mood command 4880 is no
  // longer usable.
  s.blockState = BLOCK_SCRIPT;
  EXPECT_FALSE(menuState(s).moodSubmenuEnabled);
  EXPECT_FALSE(menuState(s).usable(4880));
}

TEST(MenuState, IgnoreItemsRemovedWhenIgnoringIsNotOffered) {
  FrameState s = started();
  // When ignoring is not offered the items are removed outright (present false), not merely
  // greyed.
  s.ignoreOffered = false;
  MenuState m = menuState(s);
  EXPECT_FALSE(m.item(CMD_IGNORE)->present);
  EXPECT_FALSE(m.item(CMD_STOP_IGNORING)->present);
}

TEST(MenuState, ChecksChatModeFontSizeViewSizeAndToolbarMode) {
  FrameState s = started();
  s.chatMode = 2;
  s.fontPercent = 150;
  s.fixedViewScale = 3;
  s.toolbarMode = 2;
  s.smallestWidth = true;
  MenuState m = menuState(s);
  // Exactly one item in each group is checked; the view-scale check shows scale 3 marks 4374 and
  // scale 0 marks the first item. The toolbar-mode loop below still reads m, built while
  // toolbarMode was 2.
  for (uint16_t id = CMD_SPEAK; id <= CMD_ESP; ++id) EXPECT_EQ(checked(m, id), id == CMD_ESP);
  for (uint16_t id = CMD_FONT_FIRST; id <= CMD_FONT_LAST; ++id) EXPECT_EQ(checked(m, id), id == 4364) << id;
  for (uint16_t id = CMD_VIEW_SCALE_FIRST; id <= CMD_VIEW_SCALE_LAST; ++id) EXPECT_EQ(checked(m, id), id == 4374) << id;
  s.fixedViewScale = 0;
  EXPECT_TRUE(checked(menuState(s), CMD_VIEW_SCALE_FIRST));
  for (uint16_t id = 5920; id <= 5922; ++id) EXPECT_EQ(checked(m, id), id == 5922);
  EXPECT_TRUE(checked(m, CMD_SMALLEST_WIDTH));
}

// ---------------------------------------------------------------------------------------------

ScriptEval answers(std::map<std::string, std::string> a) {
  // Looks expressions up by their exact text; any expression not in the map has no answer
  // (nullopt), letting tests cover what the code does without one.
  return [a = std::move(a)](const std::string& t) -> std::optional<std::string> {
    auto it = a.find(t);
    if (it == a.end()) return std::nullopt;
    return it->second;
  };
}

ToolbarState allEnabled() {
  ToolbarState t;
  // Every button enabled, so a decision is never refused by the toolbar state alone.
  t.enabled.fill(true);
  return t;
}

TEST(DecideCommand, MoodsAndGesturesNeedTheWorldNoGhostAndNoBlock) {
  FrameState s = started();
  // 4884 plays funkey 4 and counts as user activity; a ghost, a block or a world not yet started
  // turns the same kind of command into Ignored.
  CommandDecision d = decideCommand(4884, s, {}, nullptr);
  EXPECT_EQ(d.kind, CommandKind::PlayFunkey);
  EXPECT_EQ(d.value, 4);
  EXPECT_TRUE(d.userActivity);
  FrameState ghost = s;
  ghost.ghost = true;
  EXPECT_EQ(decideCommand(4884, ghost, {}, nullptr).kind, CommandKind::Ignored);
  FrameState blocked = s;
  blocked.blockState = BLOCK_REPLY_AWAITED;
  EXPECT_EQ(decideCommand(4880, blocked, {}, nullptr).kind, CommandKind::Ignored);
  EXPECT_EQ(decideCommand(4880, FrameState{}, {}, nullptr).kind, CommandKind::Ignored);
  // A greyed gesture cannot be had through its function key either.
  FrameState held = s;
  held.heldByClass53 = true;
  EXPECT_EQ(decideCommand(4885, held, {}, nullptr).kind, CommandKind::Ignored);
}

TEST(DecideCommand, InsertCommandsGiveTheMoodAndGestureCharacters) {
  // One fixed character per insert command, not in ascending order, so each is checked against its
  // own entry.
  const int expected[10] = {0xB0, 0xB3, 0xB1, 0xB2, 0xB5, 0xB7, 0xB8, 0xB9, 0xB4, 0xB6};
  for (int i = 0; i < 10; ++i) {
    CommandDecision d = decideCommand(uint16_t(CMD_INSERT_FIRST + i), started(), {}, nullptr);
    EXPECT_EQ(d.kind, CommandKind::InsertChar);
    EXPECT_EQ(d.value, expected[i]) << i;
  }
}

TEST(DecideCommand, EditCommandsPostControlCharacters) {
  // The control codes of Z, X, C and V, matching the ^Z and ^V accelerators in the table; all four
  // enabling flags are set so none of the commands is greyed.
  const std::pair<uint16_t, int> cases[] = {{CMD_UNDO, 26}, {CMD_CUT, 24}, {CMD_COPY, 3}, {CMD_PASTE, 22}};
  FrameState s = started();
  s.focusIsTextField = s.focusHasSelection = s.focusCanUndo = s.clipboardHasText = true;
  for (auto [id, ch] : cases) {
    CommandDecision d = decideCommand(id, s, {}, nullptr);
    EXPECT_EQ(d.kind, CommandKind::PostChar);
    EXPECT_EQ(d.value, ch);
  }
}

TEST(DecideCommand, ChatModeSpeakAndThinkIgnoredForAGhost) {
  FrameState s = started();
  EXPECT_EQ(decideCommand(CMD_THINK, s, {}, nullptr).value, 1);
  s.ghost = true;
  EXPECT_EQ(decideCommand(CMD_SPEAK, s, {}, nullptr).kind, CommandKind::Ignored);
  EXPECT_EQ(decideCommand(CMD_THINK, s, {}, nullptr).kind, CommandKind::Ignored);
  // A ghost may still switch to ESP, which sets chat mode 2 and moves focus back to the input.
  CommandDecision esp = decideCommand(CMD_ESP, s, {}, nullptr);
  EXPECT_EQ(esp.kind, CommandKind::SetChatMode);
  EXPECT_EQ(esp.value, 2);
  EXPECT_TRUE(esp.refocusInput);
}

TEST(DecideCommand, GuideAndListItemsAddressTypedRequestsToTheAvatar) {
  const struct {
    uint16_t id, number;
    int type;
  } cases[] = {{5384, 1915, 192}, {5385, 1915, 55},  {5392, 1915, 56},  {5393, 1915, 58}, {5394, 1915, 14},
               {5395, 1918, 26},  {5396, 1918, 27},  {5397, 1918, 19},  {5398, 1918, 20}, {5399, 1915, 15},
               {5400, 1915, 59},  {5401, 1915, 61},  {5402, 1915, 60},  {5403, 1915, 252}, {5404, 1915, 251},
               {5405, 1918, 11},  {5406, 1918, 12},  {5407, 1918, 13},  {5408, 1918, 14}};
  // Each request goes to the avatar (300) with the message number and a "type" parameter; the last
  // field is true only for ids from 5405 up.
  for (const auto& c : cases) {
    CommandDecision d = decideCommand(c.id, started(), {}, nullptr);
    ASSERT_EQ(d.kind, CommandKind::SendRequests) << c.id;
    ASSERT_EQ(d.requests.size(), 1u);
    // The list commands go to the avatar's scripts; the guide's items to the server.
    EXPECT_EQ(d.requests[0], (WorldRequest{300, c.number, {{"type", std::to_string(c.type)}}, c.id >= 5405}))
        << c.id;
  }
  // Ids between the listed ones have no type.
  EXPECT_EQ(decideCommand(5386, started(), {}, nullptr).kind, CommandKind::Ignored);
  FrameState blocked = started();
  blocked.blockState = BLOCK_SCRIPT;
  // A script block stops the guide items as it does moods and gestures.
  EXPECT_EQ(decideCommand(5384, blocked, {}, nullptr).kind, CommandKind::Ignored);
}

TEST(DecideCommand, ExitButtonsFollowTheRegionOrientation) {
  // Orientation 1: buttons 5889-5892 lead to directions 0, 1, 3, 2.
  ScriptEval eval = answers({{"@obj 0 orientation", "1"}, {"@obj 0 validExits", "{5 0 7 9}"}});
  const struct {
    uint16_t id;
    int dir;  // -1: no exit there
  } cases[] = {{5889, 0}, {5890, -1}, {5891, 3}, {5892, 2}};
  for (const auto& c : cases) {
    CommandDecision d = decideCommand(c.id, started(), allEnabled(), eval);
    if (c.dir < 0) {
      EXPECT_TRUE(d.requests.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(d.requests.size(), 1u) << c.id;
    EXPECT_EQ(d.requests[0], (WorldRequest{0, 102, {{"exitDir", std::to_string(c.dir)}}})) << c.id;
    EXPECT_TRUE(d.refocusInput);
    EXPECT_TRUE(d.userActivity);
  }
}

TEST(DecideCommand, ToolButtonsSendTheirMessages) {
  FrameState s = started();
  auto one = [&](uint16_t id, const FrameState& st) { return decideCommand(id, st, allEnabled(), nullptr); };
  // With the toolbar fully enabled, each button sends its fixed requests; 5908 sends two, in
  // order, and the mood button 5897 plays funkey 2 instead of sending.
  EXPECT_EQ(one(5893, s).requests, (std::vector<WorldRequest>{{300, 1586, {{"target", "300"}}}}));
  FrameState ghost = s;
  // The ghost case replaces the avatar noid with NOID_GHOST and sets the ghost flag together.
  ghost.avatarNoid = NOID_GHOST;
  ghost.ghost = true;
  EXPECT_EQ(one(5894, ghost).requests, (std::vector<WorldRequest>{{15, 2004, {{"coords", "0 0 0"}}}}));
  EXPECT_EQ(one(5906, s).requests, (std::vector<WorldRequest>{{300, 1687, {{"direction", "1"}}}}));
  EXPECT_EQ(one(5907, s).requests, (std::vector<WorldRequest>{{300, 1687, {{"direction", "3"}}}}));
  EXPECT_EQ(one(5908, s).requests,
            (std::vector<WorldRequest>{{300, 1915, {{"type", "58"}}}, {300, 1915, {{"type", "14"}}}}));
  EXPECT_EQ(one(5909, s).requests, (std::vector<WorldRequest>{{300, 1915, {{"type", "59"}}}}));
  CommandDecision mood = one(5897, s);
  EXPECT_EQ(mood.kind, CommandKind::PlayFunkey);
  EXPECT_EQ(mood.value, 2);
}

TEST(DecideCommand, DisabledOrBlockedToolButtonsDoNothing) {
  FrameState s = started();
  ToolbarState t = allEnabled();
  // A button is looked up in ToolbarState by its offset from TOOL_FIRST; disabling that one entry
  // is enough to ignore it, and a block ignores even an enabled button.
  t.enabled[5895 - TOOL_FIRST] = false;
  EXPECT_EQ(decideCommand(5895, s, t, nullptr).kind, CommandKind::Ignored);
  s.blockState = BLOCK_REPLY_AWAITED;
  EXPECT_EQ(decideCommand(5909, s, allEnabled(), nullptr).kind, CommandKind::Ignored);
}

TEST(DecideCommand, FontAndToolbarModeCommands) {
  FrameState s = started();
  // Font commands carry their percent as the value; the smallest-width command's value is the
  // opposite of the current setting, 1 when off and 0 when on.
  EXPECT_EQ(decideCommand(4364, s, {}, nullptr).value, 150);
  CommandDecision mode = decideCommand(5922, s, {}, nullptr);
  EXPECT_EQ(mode.kind, CommandKind::SetToolbarMode);
  EXPECT_EQ(mode.value, 2);
  EXPECT_EQ(decideCommand(CMD_SMALLEST_WIDTH, s, {}, nullptr).value, 1);
  s.smallestWidth = true;
  EXPECT_EQ(decideCommand(CMD_SMALLEST_WIDTH, s, {}, nullptr).value, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(Toolbar, RefreshEnablesByExitsGhostAndMood) {
  Indicators in;
  // Orientation 0 sends buttons 5889–5892 to directions 3, 0, 2 and 1; exits exist at 0 and 3, so
  // the first two buttons are on and the last two off. Mood buttons start at 5895 for mood 0, so
  // mood 2 turns 5897 off as the current-mood mark.
  in.validExits = {1, 0, 0, 1};
  in.orientation = 0;  // buttons lead to 3, 0, 2, 1
  in.mood = 2;
  ToolbarState t = refreshToolbar(in, false);
  EXPECT_TRUE(t.isEnabled(5889));
  EXPECT_TRUE(t.isEnabled(5890));
  EXPECT_FALSE(t.isEnabled(5891));
  EXPECT_FALSE(t.isEnabled(5892));
  for (uint16_t id : {5893, 5894, 5899, 5900, 5907, 5908, 5909}) EXPECT_TRUE(t.isEnabled(id)) << id;
  EXPECT_TRUE(t.isEnabled(5895));
  EXPECT_TRUE(t.isEnabled(5896));
  EXPECT_FALSE(t.isEnabled(5897)) << "the current mood is marked";
  EXPECT_TRUE(t.isEnabled(5898));
}

TEST(Toolbar, GhostRules) {
  Indicators in;
  in.mood = 0;
  // As a ghost only 5908 among 5895–5909 stays on, and 5893 is on as well; with heldByClass53 set,
  // 5900–5907 turn on while 5899 and 5909 stay off.
  ToolbarState t = refreshToolbar(in, true);
  for (uint16_t id = 5895; id <= 5909; ++id) {
    bool expected = id == 5908;
    EXPECT_EQ(t.isEnabled(id), expected) << id;
  }
  EXPECT_TRUE(t.isEnabled(5893));
  in.heldByClass53 = true;
  t = refreshToolbar(in, true);
  for (uint16_t id = 5900; id <= 5907; ++id) EXPECT_TRUE(t.isEnabled(id)) << id;
  EXPECT_FALSE(t.isEnabled(5899));
  EXPECT_FALSE(t.isEnabled(5909));
}

TEST(Toolbar, Notices2400And2404) {
  ToolbarState t = refreshToolbar(Indicators{}, false);
  // Notice 2400 turns 5900–5907 off and leaves 5899; 2404 turns them back on, except for a ghost,
  // whose refresh rule keeps them off. 2400 itself does not ask for a refresh.
  applyToolbarNotice(t, 2400, false, false);
  for (uint16_t id = 5900; id <= 5907; ++id) EXPECT_FALSE(t.isEnabled(id));
  EXPECT_TRUE(t.isEnabled(5899));
  applyToolbarNotice(t, 2404, false, false);
  for (uint16_t id = 5900; id <= 5907; ++id) EXPECT_TRUE(t.isEnabled(id));
  // 2404 does not hand a ghost the buttons the refresh rule refuses it.
  ToolbarState g = refreshToolbar(Indicators{}, true);
  applyToolbarNotice(g, 2404, true, false);
  for (uint16_t id = 5900; id <= 5907; ++id) EXPECT_FALSE(g.isEnabled(id));
  for (uint16_t n : {1203, 2000, 2352, 4103}) EXPECT_TRUE(refreshesToolbar(n));
  EXPECT_FALSE(refreshesToolbar(2400));
}

TEST(Toolbar, ChoosingAMoodMovesTheMark) {
  ToolbarState t = refreshToolbar(Indicators{}, false);
  // With no mood known all four mood buttons are on; marking mood 3 turns 5898 off, and a value
  // outside 0–3 leaves the mark where it was.
  for (uint16_t id = 5895; id <= 5898; ++id) EXPECT_TRUE(t.isEnabled(id)) << "no mood known";
  markMood(t, 3, false);
  EXPECT_FALSE(t.isEnabled(5898));
  markMood(t, 7, false);  // not a mood: the mark stays
  EXPECT_FALSE(t.isEnabled(5898));
  EXPECT_TRUE(t.isEnabled(5895));
}

TEST(Toolbar, ReadIndicatorsKeepsTheMoodUnlessTheAnswerIsOne) {
  // "happy" is not a number, so the mood stays at the passed-in 1, while the numeric answer "2"
  // replaces it. The exit list is read without braces, and a container classNumber answer of "53"
  // sets heldByClass53.
  ScriptEval eval = answers({{"@obj 0 validExits", "1 2 0 4"},
                             {"@obj 0 orientation", "3"},
                             {"@obj 300 mood", "happy"},
                             {"@obj [@obj 300 container_noid] classNumber", "53"}});
  Indicators in = readIndicators(eval, 300, 1);
  EXPECT_EQ(in.validExits, (std::array<int, 4>{1, 2, 0, 4}));
  EXPECT_EQ(in.orientation, 3);
  EXPECT_EQ(in.mood, 1);
  EXPECT_TRUE(in.heldByClass53);
  ScriptEval eval2 = answers({{"@obj 300 mood", "2"}});
  EXPECT_EQ(readIndicators(eval2, 300, 1).mood, 2);
}

TEST(Toolbar, ExitDirectionsForEveryOrientation) {
  // Each orientation rotates the button-to-direction mapping by one place. For orientation -1 the
  // test expects 2 from the first button, the value orientation 3 gives; a button outside
  // 5889–5892 gives -1.
  const int expected[4][4] = {{3, 0, 2, 1}, {0, 1, 3, 2}, {1, 2, 0, 3}, {2, 3, 1, 0}};
  for (int o = 0; o < 4; ++o)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(exitDirectionForButton(uint16_t(5889 + b), o), expected[o][b]);
  EXPECT_EQ(exitDirectionForButton(5889, -1), 2);
  EXPECT_EQ(exitDirectionForButton(5893, 0), -1);
}

TEST(Toolbar, ModesShowTheirButtonsAndNeedTheirWidth) {
  // Each mode needs a wider client area; mode 0 hides every tool button, mode 1 shows the exit
  // buttons and 5909 but not the mood buttons, mode 2 shows those too, and an unknown mode such as
  // 7 is clamped to 1.
  EXPECT_EQ(minimumClientWidth(0), 512);
  EXPECT_EQ(minimumClientWidth(1), 572);
  EXPECT_EQ(minimumClientWidth(2), 622);
  for (uint16_t id = TOOL_FIRST; id <= TOOL_LAST; ++id) EXPECT_FALSE(toolbarButtonVisible(0, id));
  EXPECT_TRUE(toolbarButtonVisible(1, 5889));
  EXPECT_TRUE(toolbarButtonVisible(1, 5909));
  EXPECT_FALSE(toolbarButtonVisible(1, 5895));
  EXPECT_TRUE(toolbarButtonVisible(2, 5895));
  EXPECT_TRUE(toolbarButtonVisible(2, 5904));
  EXPECT_EQ(sanitizeToolbarMode(7), 1);
}

TEST(ToolButtons, FacesForStateBits) {
  // The three state bits select the face column, and the button id with a flag selects the row;
  // local buttons use their own bit constants.
  EXPECT_EQ(toolButtonFaceColumn(toolButtonBits(true, false, false)), 0);
  EXPECT_EQ(toolButtonFaceColumn(toolButtonBits(true, false, true)), 1);
  EXPECT_EQ(toolButtonFaceColumn(toolButtonBits(true, true, true)), 3);
  EXPECT_EQ(toolButtonFaceColumn(toolButtonBits(false, false, false)), 4);
  EXPECT_EQ(toolButtonFaceColumn(toolButtonBits(false, true, false)), 5);
  EXPECT_EQ(localButtonFaceColumn(BUTTON_PRESSED | BUTTON_CHECKED), 5);
  EXPECT_EQ(buttonFaceRow(5893, false), 4);
  EXPECT_EQ(buttonFaceRow(5893, true), 5);
  EXPECT_EQ(buttonFaceRow(4867, true), 2);
}

TEST(Ghost, TransitionsOnlyOnceTheWorldStarted) {
  // Only a call with true as second argument changes anything: a ghost noid there starts ghosting,
  // and a real noid (300) ends it. NOID_NONE does not end it.
  EXPECT_EQ(ghostTransition(false, false, NOID_GHOST), GhostChange::None);
  EXPECT_EQ(ghostTransition(false, true, NOID_GHOST), GhostChange::BecameGhost);
  EXPECT_EQ(ghostTransition(true, true, NOID_GHOST), GhostChange::None);
  EXPECT_EQ(ghostTransition(true, true, NOID_NONE), GhostChange::None);
  EXPECT_EQ(ghostTransition(true, true, 300), GhostChange::NoLongerGhost);
  EXPECT_EQ(ghostTransition(false, true, 300), GhostChange::None);
}

TEST(FontSize, CommandsPercentsAndHeights) {
  // Seven commands map to 50–200% in steps of 25, in both directions; a non-font command gives -1
  // and an unlisted percent such as 130 falls back to 100. Scaling keeps the height's sign: -16 at
  // 150% is -24, and 16 at 75% is 12.
  const int percents[] = {50, 75, 100, 125, 150, 175, 200};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fontPercentForCommand(uint16_t(CMD_FONT_FIRST + i)), percents[i]);
    EXPECT_EQ(fontCommandForPercent(percents[i]), CMD_FONT_FIRST + i);
  }
  EXPECT_EQ(fontPercentForCommand(4359), -1);
  EXPECT_EQ(sanitizeFontPercent(130), 100);
  EXPECT_EQ(scaledFontHeight(-16, 150), -24);
  EXPECT_EQ(scaledFontHeight(16, 75), 12);
}

TEST(PageItems, PermissionDecidesTheGuideAndWizardItems) {
  // With every argument empty or zero there is one item, "Page Acolyte", at position 4. With a
  // name first, another third and 2000 last there are three items, the Oracle one using
  // CMD_PAGE_GUIDE, while the case with "Gil" second and 1999 gives two.
  auto items = pageItems("", "", "", 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Page Acolyte");
  EXPECT_EQ(items[0].position, 4);
  items = pageItems("Rex", "", "Ann", 2000);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "Page Ann");
  EXPECT_EQ(items[1].text, "Page Oracle");
  EXPECT_EQ(items[1].id, CMD_PAGE_GUIDE);
  EXPECT_EQ(items[2].text, "Page Rex");
  EXPECT_EQ(pageItems("", "Gil", "", 1999).size(), 2u);
}

}  // namespace
}  // namespace mw
