/*
 * Turns menu and toolbar command ids into decisions, and works out which menu items and toolbar
 * buttons are present, enabled and checked. menuState builds one item state per COMMANDS entry
 * from a FrameState snapshot. decideCommand first asks that state whether the id is usable, then
 * maps id ranges and single ids to a CommandKind, a value and any world requests. refreshToolbar
 * rebuilds the button states from Indicators that readIndicators gathers through script
 * evaluation; markMood and applyToolbarNotice adjust them afterwards. The remaining helpers map
 * ids, modes and percentages to button faces, window widths and font sizes.
 */
#include "input/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mw {

namespace {

// Every command the menus know, with its top menu, label and accelerator; a tab in a label
// separates the shortcut shown beside it. findMenuCommand, menuCommandTable and menuState walk
// this table in order, so menuState's items come out in this same order.
constexpr MenuCommand COMMANDS[] = {
    // Menu texts are Windows-1252: 0x85 is the ellipsis.
    {CMD_OPEN_CONNECT_FILE, TopMenu::File, "&Open Connect File\x85", nullptr},
    {CMD_CONNECT_TO, TopMenu::File, "Co&nnect to\x85", nullptr},
    {CMD_PREFERENCES, TopMenu::File, "&Preferences", nullptr},
    {CMD_ESP_PREFERENCES, TopMenu::File, "&ESP Preferences", nullptr},
    {4360, TopMenu::File, "50%", nullptr},
    {4361, TopMenu::File, "75%", nullptr},
    {4362, TopMenu::File, "100%", nullptr},
    {4363, TopMenu::File, "125%", nullptr},
    {4364, TopMenu::File, "150%", nullptr},
    {4365, TopMenu::File, "175%", nullptr},
    {4366, TopMenu::File, "200%", nullptr},
    {4371, TopMenu::File, "&Automatic", nullptr},
    {4372, TopMenu::File, "&1\xD7", nullptr},
    {4373, TopMenu::File, "&2\xD7", nullptr},
    {4374, TopMenu::File, "&3\xD7", nullptr},
    {CMD_HISTORY, TopMenu::File, "&History\x85", "Ctrl+H"},
    {CMD_SAVE_MESSAGES, TopMenu::File, "&Save Messages", nullptr},
    {CMD_EXIT, TopMenu::File, "E&xit", nullptr},
    {CMD_UNDO, TopMenu::Edit, "&Undo\t^Z", "Ctrl+Z"},
    {CMD_CUT, TopMenu::Edit, "Cu&t\t^X", "Ctrl+X"},
    {CMD_COPY, TopMenu::Edit, "&Copy\t^C", "Ctrl+C"},
    {CMD_PASTE, TopMenu::Edit, "&Paste\t^V", "Ctrl+V"},
    {CMD_SPEAK, TopMenu::Communicate, "&Speak", nullptr},
    {CMD_THINK, TopMenu::Communicate, "&Think", nullptr},
    {CMD_ESP, TopMenu::Communicate, "&E.S.P.", nullptr},
    {4880, TopMenu::Communicate, "Normal", "F2"},
    {4881, TopMenu::Communicate, "Happy", "F3"},
    {4882, TopMenu::Communicate, "Sad", "F4"},
    {4883, TopMenu::Communicate, "Mad", "F5"},
    {4884, TopMenu::Communicate, "Wave", "F6"},
    {4885, TopMenu::Communicate, "Bow", "F7"},
    {4886, TopMenu::Communicate, "Shrug", "F8"},
    {4887, TopMenu::Communicate, "Present", "F9"},
    {4888, TopMenu::Communicate, "Jump", "F10"},
    {4889, TopMenu::Communicate, "React", "F11"},
    {4896, TopMenu::Communicate, "Normal", "Shift+F2"},
    {4897, TopMenu::Communicate, "Happy", "Shift+F3"},
    {4898, TopMenu::Communicate, "Sad", "Shift+F4"},
    {4899, TopMenu::Communicate, "Mad", "Shift+F5"},
    {4900, TopMenu::Communicate, "Wave", "Shift+F6"},
    {4901, TopMenu::Communicate, "Bow", "Shift+F7"},
    {4902, TopMenu::Communicate, "Shrug", "Shift+F8"},
    {4903, TopMenu::Communicate, "Present", "Shift+F9"},
    {4904, TopMenu::Communicate, "Jump", "Shift+F10"},
    {4905, TopMenu::Communicate, "React", "Shift+F11"},
    {CMD_FRIENDS, TopMenu::Communicate, "&Friends List", nullptr},
    {CMD_TURFS, TopMenu::Communicate, "&Turfs List", nullptr},
    {5405, TopMenu::Communicate, "&Save Turf List", nullptr},
    {5406, TopMenu::Communicate, "&Load Turf List", nullptr},
    {CMD_IGNORE, TopMenu::Communicate, "Ignore &Avatar...", nullptr},
    {CMD_STOP_IGNORING, TopMenu::Communicate, "Stop I&gnoring...", nullptr},
    {5407, TopMenu::Communicate, "&Save Ignore List", nullptr},
    {5408, TopMenu::Communicate, "&Load Ignore List", nullptr},
    {5920, TopMenu::Toolbar, nullptr, nullptr},
    {5921, TopMenu::Toolbar, "Movement/&Status", nullptr},
    {5922, TopMenu::Toolbar, "Movement/&Gestures", nullptr},
    {CMD_SMALLEST_WIDTH, TopMenu::Toolbar, "&Always use smallest width", nullptr},
    {CMD_HELP_CONTENTS, TopMenu::Help, "&Contents\tF1", "F1"},
    {CMD_HELP_SEARCH, TopMenu::Help, nullptr, nullptr},
    {CMD_HELP_ON_HELP, TopMenu::Help, nullptr, nullptr},
    {CMD_ABOUT, TopMenu::Help, "&About Merewyn...", nullptr},
    {CMD_PAGE_HELPER, TopMenu::Help, "&Page Acolyte", nullptr},
};

// Indexed by id - CMD_FONT_FIRST; fontPercentForCommand and fontCommandForPercent both depend on
// this order.
constexpr int FONT_PERCENTS[] = {50, 75, 100, 125, 150, 175, 200};

// 5384-5404 by id - 5378: message number and "type".
struct GuideType {
  uint16_t offset, number, type;
};
constexpr GuideType GUIDE_TYPES[] = {
    {6, 1915, 192}, {7, 1915, 55},  {14, 1915, 56}, {15, 1915, 58}, {16, 1915, 14},
    {17, 1918, 26}, {18, 1918, 27}, {19, 1918, 19}, {20, 1918, 20}, {21, 1915, 15},
    {22, 1915, 59}, {23, 1915, 61}, {24, 1915, 60}, {25, 1915, 252}, {26, 1915, 251},
};

// Builds a request whose only argument is "type" carrying the number as decimal text.
WorldRequest typeRequest(uint16_t noid, uint16_t number, int type) {
  return WorldRequest{noid, number, {{"type", std::to_string(type)}}};
}

bool avatarKnown(const FrameState& s) { return s.avatarNoid != NOID_NONE; }

// Formats a single int into a 64-byte buffer; text longer than that is cut off by snprintf.
std::string format(const char* fmt, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

std::span<const MenuCommand> menuCommandTable() { return COMMANDS; }

// Linear search; when an id appears twice, the first entry wins.
const MenuCommand* findMenuCommand(uint16_t id) {
  for (const MenuCommand& c : COMMANDS)
    if (c.id == id) return &c;
  return nullptr;
}

const MenuItemState* MenuState::item(uint16_t id) const {
  for (const MenuItemState& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

// An id with no item state is allowed. Otherwise the item must be present and enabled, its top
// menu must be enabled, and an id in the mood or gesture range also needs its submenu enabled.
bool MenuState::usable(uint16_t id) const {
  const MenuItemState* i = item(id);
  if (!i) return true;  // not a menu item: nothing in the menu refuses it
  if (!i->present || !i->enabled) return false;
  const MenuCommand* c = findMenuCommand(id);
  if (c && c->menu == TopMenu::Edit && !editMenuEnabled) return false;
  if (c && c->menu == TopMenu::Communicate && !communicateMenuEnabled) return false;
  if (c && c->menu == TopMenu::Toolbar && !toolbarMenuEnabled) return false;
  if (id >= CMD_MOOD_FIRST && id < CMD_GESTURE_FIRST && !moodSubmenuEnabled) return false;
  if (id >= CMD_GESTURE_FIRST && id <= CMD_FUNKEY_LAST && !gestureSubmenuEnabled) return false;
  return true;
}

// Edit, Communicate and Toolbar open only once the world has started. The mood and gesture
// submenus are closed to ghosts and while input is blocked.
MenuState menuState(const FrameState& s) {
  MenuState m;
  const bool blocked = inputBlocked(s.blockState);
  m.editMenuEnabled = m.communicateMenuEnabled = m.toolbarMenuEnabled = s.worldStarted;
  m.moodSubmenuEnabled = m.gestureSubmenuEnabled = !s.ghost && !blocked;
  for (const MenuCommand& c : COMMANDS) {
    MenuItemState i;
    i.id = c.id;
    switch (c.id) {
      case CMD_PREFERENCES: i.enabled = !s.preferencesOpen; break;
      case CMD_ESP_PREFERENCES: i.enabled = !s.espPreferencesOpen; break;
      case CMD_CUT:
      case CMD_COPY: i.enabled = s.focusIsTextField && s.focusHasSelection; break;
      case CMD_PASTE: i.enabled = s.clipboardHasText; break;
      case CMD_UNDO: i.enabled = s.focusCanUndo; break;
      case CMD_SPEAK:
      case CMD_THINK:
        i.enabled = !s.ghost;
        // The mode number is the id's distance from CMD_SPEAK, the same number decideCommand sends
        // with SetChatMode.
        i.checked = s.chatMode == c.id - CMD_SPEAK;
        break;
      case CMD_ESP: i.checked = s.chatMode == 2; break;
      case CMD_IGNORE:
        i.present = s.ignoreOffered;
        i.enabled = !s.ignoreDialogOpen;
        break;
      case CMD_STOP_IGNORING:
        i.present = s.ignoreOffered;
        i.enabled = s.anyoneIgnored;
        break;
      case CMD_SMALLEST_WIDTH: i.checked = s.smallestWidth; break;
      case CMD_PAGE_HELPER: i.enabled = s.worldStarted && !blocked; break;
      default:
        // Several ranges can match one id, so each range sets its own field, independently of the
        // others.
        if (c.id >= CMD_GESTURE_FIRST + 1 && c.id <= CMD_FUNKEY_LAST) i.enabled = !s.heldByClass53;
        if (c.id >= CMD_FONT_FIRST && c.id <= CMD_FONT_LAST) i.checked = fontPercentForCommand(c.id) == s.fontPercent;
        if (c.id >= CMD_VIEW_SCALE_FIRST && c.id <= CMD_VIEW_SCALE_LAST)
          i.checked = c.id - CMD_VIEW_SCALE_FIRST == s.fixedViewScale;
        if (c.id >= CMD_TOOLBAR_MODE_FIRST && c.id < CMD_SMALLEST_WIDTH)
          i.checked = c.id - CMD_TOOLBAR_MODE_FIRST == s.toolbarMode;
        break;
    }
    m.items.push_back(i);
  }
  return m;
}

// ---------------------------------------------------------------------------------------------

unsigned char funkeyCharacter(int index) {
  static constexpr unsigned char CHARS[10] = {0xB0, 0xB3, 0xB1, 0xB2, 0xB5, 0xB7, 0xB8, 0xB9, 0xB4, 0xB6};
  // Any index outside 0..9 yields 0.
  return index >= 0 && index < 10 ? CHARS[index] : 0;
}

std::optional<WorldRequest> guideRequest(uint16_t id, uint16_t avatarNoid) {
  switch (id) {
    // The four list save and load ids map in order to types 11..14 on 1918; for example 5407 gives
    // 11 + 2 = 13. Only these requests are marked local.
    case 5405:
    case 5406:
    case 5407:
    case 5408: {
      // The avatar's scripts save and load the lists (they know the ignore list; the server keeps
      // what they send it).
      WorldRequest r = typeRequest(avatarNoid, 1918, 11 + (id - 5405));
      r.local = true;
      return r;
    }
    default: break;
  }
  // Within the guide range, an id whose offset has no GUIDE_TYPES entry gets no request; for
  // example 5384 has offset 6 and gives (1915, 192), while 5386 (offset 8) gives nothing.
  if (id < CMD_GUIDE_FIRST || id > 5404) return std::nullopt;
  for (const GuideType& g : GUIDE_TYPES)
    if (g.offset == id - 5378) return typeRequest(avatarNoid, g.number, g.type);
  return std::nullopt;
}

CommandDecision decideCommand(uint16_t id, const FrameState& s, const ToolbarState& toolbar,
                              const ScriptEval& eval) {
  // Every refusal returns this default decision, with no kind or requests set.
  CommandDecision d;
  const MenuState menu = menuState(s);
  if (!menu.usable(id)) return d;
  const bool blocked = inputBlocked(s.blockState);
  const bool worldReady = s.worldStarted && !blocked && avatarKnown(s);
  // make returns a copy of d taken after kind and value are set, so flags and requests added
  // earlier travel with it.
  auto make = [&d](CommandKind k, int v = 0) {
    d.kind = k;
    d.value = v;
    return d;
  };

  // The order of these range tests matters: the guide lookup comes before the tool range, and the
  // switch handles only ids that no range has caught.
  if (id >= CMD_FONT_FIRST && id <= CMD_FONT_LAST) return make(CommandKind::SetFontSize, fontPercentForCommand(id));
  if (id >= CMD_VIEW_SCALE_FIRST && id <= CMD_VIEW_SCALE_LAST)
    return make(CommandKind::SetViewScale, id - CMD_VIEW_SCALE_FIRST);
  if (id >= CMD_TOOLBAR_MODE_FIRST && id < CMD_SMALLEST_WIDTH) {
    d.relayout = true;
    return make(CommandKind::SetToolbarMode, id - CMD_TOOLBAR_MODE_FIRST);
  }
  if (id >= CMD_SCENE_FIRST && id <= CMD_SCENE_LAST) return make(CommandKind::SceneTool, id);
  if (id >= CMD_DIAG_FIRST && id <= CMD_DIAG_LAST) return make(CommandKind::Diagnostics, id);

  if (id >= CMD_MOOD_FIRST && id <= CMD_FUNKEY_LAST) {
    // Refuses before userActivity is set, so a refused funkey does not count as activity.
    if (!s.worldStarted || s.ghost || blocked) return d;
    d.userActivity = true;
    return make(CommandKind::PlayFunkey, id - CMD_MOOD_FIRST);
  }
  if (id >= CMD_INSERT_FIRST && id <= CMD_INSERT_LAST) {
    if (!s.worldStarted) return d;
    d.userActivity = true;
    return make(CommandKind::InsertChar, funkeyCharacter(id - CMD_INSERT_FIRST));
  }
  // Guide and list requests need a started world, unblocked input and a known avatar.
  if (std::optional<WorldRequest> r = guideRequest(id, s.avatarNoid)) {
    if (!worldReady) return d;
    d.requests.push_back(std::move(*r));
    return make(CommandKind::SendRequests);
  }

  if (id >= TOOL_FIRST && id <= TOOL_LAST) {
    // A disabled button's command (from the keyboard, or one posted before a refresh) is refused
    // like a press on it would be.
    if (!worldReady || !toolbar.isEnabled(id)) return d;
    d.userActivity = true;
    d.refocusInput = true;
    const uint16_t avatar = s.avatarNoid;
    // Exit buttons: the direction comes from the button and the room orientation, and nothing is
    // sent when that exit's entry in validExits is 0 or when either script answer is missing.
    if (id <= 5892) {
      if (!eval) return d;
      const std::optional<std::string> o = eval("@obj 0 orientation");
      const std::optional<std::string> e = eval("@obj 0 validExits");
      if (!o || !e) return d;
      const int dir = exitDirectionForButton(id, std::atoi(o->c_str()));
      if (parseExits(*e)[size_t(dir)] == 0) return d;
      d.requests.push_back(WorldRequest{NOID_REGION, 102, {{"exitDir", std::to_string(dir)}}});
      return make(CommandKind::SendRequests);
    }
    if (id == 5893 || id == 5894) {
      // A ghost avatar gets a request on the ghost noid with coordinates "0 0 0"; any other avatar
      // targets itself.
      if (avatar == NOID_GHOST)
        d.requests.push_back(WorldRequest{NOID_GHOST, 2004, {{"coords", "0 0 0"}}});
      else
        d.requests.push_back(WorldRequest{avatar, 1586, {{"target", std::to_string(avatar)}}});
      return make(CommandKind::SendRequests);
    }
    // The ten funkey buttons play funkeys 0..9.
    if (id >= 5895 && id <= 5904) return make(CommandKind::PlayFunkey, id - 5895);
    if (id >= 5905 && id <= 5907) {
      // 5905, 5906 and 5907 send directions 2, 1 and 3.
      static constexpr int DIRECTION[3] = {2, 1, 3};
      d.requests.push_back(WorldRequest{avatar, 1687, {{"direction", std::to_string(DIRECTION[id - 5905])}}});
      return make(CommandKind::SendRequests);
    }
    if (id == 5908) {
      d.requests.push_back(typeRequest(avatar, 1915, 58));
      d.requests.push_back(typeRequest(avatar, 1915, 14));
      return make(CommandKind::SendRequests);
    }
    // The only tool id left at this point is 5909.
    d.requests.push_back(typeRequest(avatar, 1915, 59));  // 5909
    return make(CommandKind::SendRequests);
  }

  switch (id) {
    case CMD_PREFERENCES: return make(CommandKind::OpenPreferences);
    case CMD_ESP_PREFERENCES: return make(CommandKind::OpenEspPreferences);
    case CMD_FRIENDS: return s.worldStarted ? make(CommandKind::ShowFriends) : d;
    case CMD_TURFS: return s.worldStarted ? make(CommandKind::ShowTurfs) : d;
    case CMD_IGNORE: return s.worldStarted ? make(CommandKind::OpenIgnore) : d;
    case CMD_STOP_IGNORING: return s.worldStarted ? make(CommandKind::OpenStopIgnoring) : d;
    case CMD_SAVE_MESSAGES: return make(CommandKind::SaveMessages);
    case CMD_HISTORY: return make(CommandKind::ShowHistory);
    case CMD_OPEN_CONNECT_FILE: return make(CommandKind::OpenConnectFile);
    case CMD_CONNECT_TO: return make(CommandKind::ConnectTo);
    case CMD_EXIT: return make(CommandKind::Exit);
    // Edit commands are posted as the control codes of their shortcut letters: Z=26, X=24, C=3,
    // V=22.
    case CMD_UNDO: return make(CommandKind::PostChar, 26);
    case CMD_CUT: return make(CommandKind::PostChar, 24);
    case CMD_COPY: return make(CommandKind::PostChar, 3);
    case CMD_PASTE: return make(CommandKind::PostChar, 22);
    case CMD_SEND_LINE:
      if (!s.worldStarted) return d;
      d.userActivity = true;
      return make(CommandKind::SendInputLine);
    case CMD_SPEAK:
    case CMD_THINK:
    case CMD_ESP:
      if (s.ghost && id != CMD_ESP) return d;
      d.relayout = true;
      d.refocusInput = true;
      return make(CommandKind::SetChatMode, id - CMD_SPEAK);
    // Sends the opposite of the current setting: 1 to turn it on, 0 to turn it off.
    case CMD_SMALLEST_WIDTH: return make(CommandKind::SetSmallestWidth, s.smallestWidth ? 0 : 1);
    case CMD_HELP_CONTENTS: return make(CommandKind::HelpContents);
    case CMD_HELP_SEARCH: return make(CommandKind::HelpSearch);
    case CMD_HELP_ON_HELP: return make(CommandKind::HelpOnHelp);
    case CMD_ABOUT: return make(CommandKind::ShowAbout);
    case CMD_PAGE_HELPER:
    case CMD_PAGE_GUIDE:
    case CMD_PAGE_WIZARD:
      if (!s.worldStarted || blocked) return d;
      // The value is the page target's distance from CMD_PAGE_HELPER.
      return make(CommandKind::Page, id - CMD_PAGE_HELPER);
    default: return d;
  }
}

// ---------------------------------------------------------------------------------------------

std::array<int, 4> parseExits(std::string_view text) {
  // Words are split on whitespace and braces, and at most four are read; missing words stay 0. A
  // word that is not wholly a decimal number, or that lies outside -32768..65535, also gives 0, so
  // "{1 0 3 x}" gives {1, 0, 3, 0}.
  std::array<int, 4> out{0, 0, 0, 0};
  size_t i = 0, n = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}'; };
  while (i < text.size() && n < out.size()) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    std::string w(text.substr(start, i - start));
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    out[n++] = (end && *end == '\0' && v >= -32768 && v <= 65535) ? int(v) : 0;
  }
  return out;
}

int exitDirectionForButton(uint16_t id, int orientation) {
  static constexpr int OFFSET[4] = {3, 0, 2, 1};
  // Only the exit buttons, TOOL_FIRST..5892, have a direction; any other id gives -1.
  if (id < TOOL_FIRST || id > 5892) return -1;
  // A negative orientation from a script still names one of the four directions.
  return (((orientation + OFFSET[id - TOOL_FIRST]) % 4) + 4) % 4;
}

Indicators readIndicators(const ScriptEval& eval, uint16_t avatarNoid, int previousMood) {
  Indicators in;
  // Each field keeps its default (the mood keeps previousMood) when eval is missing or a script
  // gives no answer.
  in.mood = previousMood;
  if (!eval) return in;
  if (auto e = eval("@obj 0 validExits")) in.validExits = parseExits(*e);
  if (auto o = eval("@obj 0 orientation")) in.orientation = std::atoi(o->c_str());
  // Without an avatar the mood and holder checks are skipped.
  if (avatarNoid == NOID_NONE) return in;
  // Only an answer beginning with a digit 0..3 replaces the mood.
  if (auto m = eval(format("@obj %d mood", avatarNoid)); m && !m->empty() && (*m)[0] >= '0' && (*m)[0] <= '3')
    in.mood = (*m)[0] - '0';
  // The nested @obj asks for the class of whatever contains the avatar.
  if (auto c = eval(format("@obj [@obj %d container_noid] classNumber", avatarNoid)))
    in.heldByClass53 = std::atoi(c->c_str()) == 53;
  return in;
}

bool refreshesToolbar(uint16_t number) {
  return number == 1203 || number == 2000 || number == 2352 || number == 4103;
}

namespace {

// Indexes by id - TOOL_FIRST, so callers must pass a tool id.
void setEnabled(ToolbarState& t, uint16_t id, bool on) { t.enabled[size_t(id - TOOL_FIRST)] = on; }

// A ghost keeps the gesture buttons only when heldByClass53 holds.
bool gestureButtonsAllowed(bool ghost, bool heldByClass53) { return !ghost || heldByClass53; }

}  // namespace

// The four mood buttons 5895..5898 are all enabled except the current mood's, and all are disabled
// for a ghost. A mood outside 0..3 leaves t.mood as it was.
void markMood(ToolbarState& t, int mood, bool ghost) {
  if (mood >= 0 && mood <= 3) t.mood = mood;
  for (int i = 0; i < 4; ++i) setEnabled(t, uint16_t(5895 + i), !ghost && i != t.mood);
}

ToolbarState refreshToolbar(const Indicators& in, bool ghost) {
  ToolbarState t;
  for (uint16_t id = TOOL_FIRST; id <= 5892; ++id)
    setEnabled(t, id, in.validExits[size_t(exitDirectionForButton(id, in.orientation))] != 0);
  setEnabled(t, 5893, true);
  setEnabled(t, 5894, true);
  setEnabled(t, 5908, true);
  setEnabled(t, 5899, !ghost);
  setEnabled(t, 5909, !ghost);
  for (uint16_t id = 5900; id <= 5907; ++id) setEnabled(t, id, gestureButtonsAllowed(ghost, in.heldByClass53));
  // Resetting to -1 first means an invalid mood marks none, and all four mood buttons stay enabled
  // for a non-ghost.
  t.mood = -1;
  markMood(t, in.mood, ghost);
  return t;
}

void applyToolbarNotice(ToolbarState& t, uint16_t number, bool ghost, bool heldByClass53) {
  // Only these two numbers affect the toolbar: 2400 turns buttons 5900..5907 off, and 2404 turns
  // them on when gestureButtonsAllowed says so.
  if (number != 2400 && number != 2404) return;
  const bool on = number == 2404 && gestureButtonsAllowed(ghost, heldByClass53);
  for (uint16_t id = 5900; id <= 5907; ++id) setEnabled(t, id, on);
}

uint8_t toolButtonBits(bool enabled, bool focused, bool pressed) {
  uint8_t bits = focused ? BUTTON_FOCUSED : 0;
  // A disabled button is drawn as pressed and checked, keeping only its focus bit.
  if (!enabled) return uint8_t(bits | BUTTON_PRESSED | BUTTON_CHECKED);
  return uint8_t(bits | (pressed ? BUTTON_PRESSED : 0));
}

int toolButtonFaceColumn(uint8_t bits) {
  // Checked buttons use columns 4 and 5; any other button uses the value of its pressed and
  // focused bits together.
  if (bits & BUTTON_CHECKED) return (bits & BUTTON_FOCUSED) ? 5 : 4;
  return bits & (BUTTON_PRESSED | BUTTON_FOCUSED);
}

int localButtonFaceColumn(uint8_t bits) { return bits & 7; }

int buttonFaceRow(uint16_t id, bool ghost) {
  // A ghost's 5893 button uses the next row, the one 5894 would use.
  if (id >= TOOL_FIRST && id <= TOOL_LAST) return id - TOOL_FIRST + ((ghost && id == 5893) ? 1 : 0);
  if (id >= CMD_SPEAK && id <= CMD_ESP) return id - CMD_SPEAK;
  return -1;
}

bool toolbarButtonVisible(int mode, uint16_t id) {
  // Mode 0 shows no buttons, and mode 2 adds the ten funkey buttons to what mode 1 shows.
  if (mode != 1 && mode != 2) return false;
  if ((id >= TOOL_FIRST && id <= 5893) || (id >= 5905 && id <= 5909)) return true;
  if (id >= 5895 && id <= 5904) return mode == 2;
  return false;  // 5894 has no place in either layout
}

int minimumClientWidth(int mode) {
  // An invalid mode counts as mode 1, giving 572.
  switch (sanitizeToolbarMode(mode)) {
    case 0: return 512;
    case 1: return 572;
    default: return 622;
  }
}

int sanitizeToolbarMode(int mode) { return mode >= 0 && mode <= 2 ? mode : 1; }

GhostChange ghostTransition(bool ghostFlag, bool worldStarted, uint16_t avatarNoid) {
  if (!worldStarted) return GhostChange::None;
  // The ghost flag is compared with the avatar noid: a flagged ghost with a real avatar is no
  // longer a ghost, and an unflagged client on NOID_GHOST has become one.
  if (ghostFlag && avatarNoid != NOID_GHOST && avatarNoid != NOID_NONE) return GhostChange::NoLongerGhost;
  if (!ghostFlag && avatarNoid == NOID_GHOST) return GhostChange::BecameGhost;
  return GhostChange::None;
}

int fontPercentForCommand(uint16_t id) {
  if (id < CMD_FONT_FIRST || id > CMD_FONT_LAST) return -1;
  return FONT_PERCENTS[id - CMD_FONT_FIRST];
}

uint16_t fontCommandForPercent(int percent) {
  for (size_t i = 0; i < std::size(FONT_PERCENTS); ++i)
    if (FONT_PERCENTS[i] == percent) return uint16_t(CMD_FONT_FIRST + i);
  // 0 means the percent is not one of FONT_PERCENTS.
  return 0;
}

// Any percent not in FONT_PERCENTS becomes 100.
int sanitizeFontPercent(int percent) { return fontCommandForPercent(percent) ? percent : 100; }

// Integer arithmetic: base 16 at 125% gives 20, and at an unlisted 130% falls back to 100%, giving
// 16.
int scaledFontHeight(int baseHeight, int percent) { return baseHeight * sanitizeFontPercent(percent) / 100; }

std::vector<PageItem> pageItems(const std::string& wizard, const std::string& guide, const std::string& helper,
                                int permissionLevel) {
  auto text = [](const std::string& name, const char* fallback) {
    // An empty name falls back to the fixed label; any other name is shown as "Page <name>".
    return name.empty() ? std::string(fallback) : "Page " + name;
  };
  std::vector<PageItem> out;
  // The first item is always offered; the other two need permission levels of 1000 and 2000.
  out.push_back({4, CMD_PAGE_HELPER, text(helper, "Page Acolyte")});
  if (permissionLevel >= 1000) out.push_back({5, CMD_PAGE_GUIDE, text(guide, "Page Oracle")});
  if (permissionLevel >= 2000) out.push_back({6, CMD_PAGE_WIZARD, text(wizard, "Page Dog")});
  return out;
}

}  // namespace mw
