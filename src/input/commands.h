// The frame window's menu commands, their greying, the toolbar and its button states, the ghost
// switch and the font-size commands, as pure functions over a small state record. The frame
// widget gathers the state, asks here, and applies the answer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "input/pointer.h"

#include "core/world_ids.h"

namespace mw {

// Command ids of the frame window.
constexpr uint16_t CMD_EXIT = 4353;
constexpr uint16_t CMD_PREFERENCES = 4354;
constexpr uint16_t CMD_FRIENDS = 4355;
constexpr uint16_t CMD_TURFS = 4356;
constexpr uint16_t CMD_SAVE_MESSAGES = 4357;
constexpr uint16_t CMD_ESP_PREFERENCES = 4358;
constexpr uint16_t CMD_FONT_FIRST = 4360;  // 50 %
constexpr uint16_t CMD_FONT_LAST = 4366;   // 200 %
// Starting another world from the running client: a connect file chosen on disk, or one written
// from the details typed into the "Connect to" dialog.
constexpr uint16_t CMD_OPEN_CONNECT_FILE = 4368;
constexpr uint16_t CMD_CONNECT_TO = 4369;
// The chat history window (searchable, kept across sessions).
constexpr uint16_t CMD_HISTORY = 4370;
// The view's size: automatic (the largest the window allows), or fixed at 1×, 2× or 3×.
constexpr uint16_t CMD_VIEW_SCALE_FIRST = 4371;  // automatic
constexpr uint16_t CMD_VIEW_SCALE_LAST = 4374;   // 3×
constexpr uint16_t CMD_UNDO = 4609;
constexpr uint16_t CMD_CUT = 4610;
constexpr uint16_t CMD_COPY = 4611;
constexpr uint16_t CMD_PASTE = 4612;
constexpr uint16_t CMD_SEND_LINE = 4097;
constexpr uint16_t CMD_SPEAK = 4865;
constexpr uint16_t CMD_THINK = 4866;
constexpr uint16_t CMD_ESP = 4867;
constexpr uint16_t CMD_IGNORE = 4869;
constexpr uint16_t CMD_STOP_IGNORING = 4870;
constexpr uint16_t CMD_MOOD_FIRST = 4880;     // moods 0-3, gestures 4-9
constexpr uint16_t CMD_GESTURE_FIRST = 4884;
constexpr uint16_t CMD_FUNKEY_LAST = 4889;
constexpr uint16_t CMD_INSERT_FIRST = 4896;
constexpr uint16_t CMD_INSERT_LAST = 4905;
constexpr uint16_t CMD_HELP_CONTENTS = 5377;
constexpr uint16_t CMD_HELP_SEARCH = 5378;
constexpr uint16_t CMD_HELP_ON_HELP = 5379;
constexpr uint16_t CMD_ABOUT = 5380;
constexpr uint16_t CMD_PAGE_HELPER = 5381;
constexpr uint16_t CMD_PAGE_GUIDE = 5382;
constexpr uint16_t CMD_PAGE_WIZARD = 5383;
constexpr uint16_t CMD_GUIDE_FIRST = 5384;
constexpr uint16_t CMD_GUIDE_LAST = 5408;
constexpr uint16_t CMD_SCENE_FIRST = 5120;
constexpr uint16_t CMD_SCENE_LAST = 5138;
constexpr uint16_t CMD_DIAG_FIRST = 5632;
constexpr uint16_t CMD_DIAG_LAST = 5684;
constexpr uint16_t CMD_TOOLBAR_MODE_FIRST = 5920;  // modes 0, 1, 2
constexpr uint16_t CMD_SMALLEST_WIDTH = 5923;
constexpr uint16_t TOOL_FIRST = 5889;
constexpr uint16_t TOOL_LAST = 5909;
constexpr size_t TOOL_COUNT = TOOL_LAST - TOOL_FIRST + 1;

constexpr uint16_t NOID_GHOST = 15;

enum class TopMenu : uint8_t { File, Edit, Communicate, Toolbar, Help, SceneBuilder };

// One row of the command table. `text` is null for commands without a menu text; `accelerator`
// names the key that sends it, or is null.
struct MenuCommand {
  uint16_t id;
  TopMenu menu;
  const char* text;
  const char* accelerator;
};

std::span<const MenuCommand> menuCommandTable();
const MenuCommand* findMenuCommand(uint16_t id);

// What the frame window knows when it decides.
struct FrameState {
  bool worldStarted = false;
  uint16_t blockState = 0;
  uint16_t avatarNoid = NOID_NONE;
  bool ghost = false;
  int chatMode = 0;  // 0 Speak, 1 Think, 2 ESP
  int toolbarMode = 1;
  bool smallestWidth = false;
  int fontPercent = 100;
  int fixedViewScale = 0;  // the "View Size" choice: 0 automatic, else 1 to 3
  bool heldByClass53 = false;  // the avatar's container is of class 53
  bool preferencesOpen = false;
  bool espPreferencesOpen = false;
  bool ignoreOffered = true;
  bool ignoreDialogOpen = false;
  bool anyoneIgnored = false;
  // The focused control is the input line or the recipient box, and what it can do.
  bool focusIsTextField = false;
  bool focusHasSelection = false;
  bool focusCanUndo = false;
  bool clipboardHasText = false;
};

struct MenuItemState {
  uint16_t id = 0;
  bool present = true;
  bool enabled = true;
  bool checked = false;
};

struct MenuState {
  bool editMenuEnabled = true;
  bool communicateMenuEnabled = true;
  bool toolbarMenuEnabled = true;
  bool moodSubmenuEnabled = true;
  bool gestureSubmenuEnabled = true;
  std::vector<MenuItemState> items;  // one per row of the command table

  const MenuItemState* item(uint16_t id) const;
  // Present, enabled and inside an enabled menu and submenu.
  bool usable(uint16_t id) const;
};

// The menu state as on opening the menu and on message 4103.
MenuState menuState(const FrameState& s);

// ---------------------------------------------------------------------------------------------
// Requests to the world and command decisions

// A message to an object built from name/value pairs.
struct WorldRequest {
  uint16_t noid = NOID_NONE;
  uint16_t number = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  // Posted to the object as a local message, for its class scripts to carry out, instead of sent
  // to the server (the turf and ignore lists' save and load commands).
  bool local = false;

  bool operator==(const WorldRequest&) const = default;
};

// Evaluates a script text and gives its result, or nothing when it failed.
using ScriptEval = std::function<std::optional<std::string>(const std::string& script)>;

enum class CommandKind : uint8_t {
  Ignored,
  OpenPreferences,
  OpenEspPreferences,
  SetFontSize,     // value: percent
  SetViewScale,    // value: 0 automatic, 1 to 3
  ShowFriends,
  ShowTurfs,
  SendRequests,    // requests, in order
  OpenIgnore,
  OpenStopIgnoring,
  SaveMessages,
  ShowHistory,
  OpenConnectFile,
  ConnectTo,
  Exit,
  PostChar,        // value: the character posted to the focused control
  SendInputLine,
  SetChatMode,     // value: 0, 1, 2
  PlayFunkey,      // value: `send_funkey` index 0-9
  InsertChar,      // value: the character put in place of the input line's selection
  SetToolbarMode,  // value: 0, 1, 2
  SetSmallestWidth,  // value: 0 or 1
  HelpContents,
  HelpSearch,
  HelpOnHelp,
  ShowAbout,
  Page,            // value: 0 helper, 1 guide, 2 wizard
  SceneTool,       // value: the command id
  Diagnostics,     // value: the command id
};

struct CommandDecision {
  CommandKind kind = CommandKind::Ignored;
  int value = 0;
  std::vector<WorldRequest> requests;
  bool userActivity = false;
  bool refocusInput = false;  // put the focus back in the input line afterwards
  bool relayout = false;
};

struct ToolbarState;

// Decides a command of the frame window. A command whose menu item is greyed is ignored, so an
// accelerator cannot do what the menu refuses; commands that need the world are ignored before it
// starts and while input is blocked. `eval` is used by the exit buttons only.
CommandDecision decideCommand(uint16_t id, const FrameState& s, const ToolbarState& toolbar,
                              const ScriptEval& eval);

// The character a mood or gesture inserts (index 0-9), as the world font shows it.
unsigned char funkeyCharacter(int index);

// Messages 1915/1918 of the guide, helper and list items 5384-5408; nothing for other ids.
std::optional<WorldRequest> guideRequest(uint16_t id, uint16_t avatarNoid);

// ---------------------------------------------------------------------------------------------
// Toolbar

// The world's readings behind the toolbar.
struct Indicators {
  std::array<int, 4> validExits{0, 0, 0, 0};
  int orientation = 0;
  int mood = -1;  // 0-3, or -1 when unknown
  bool heldByClass53 = false;
};

// Reads exits and orientation of the region, the avatar's mood (kept from `previousMood` unless
// the answer begins with 0-3) and the class of its container.
Indicators readIndicators(const ScriptEval& eval, uint16_t avatarNoid, int previousMood);

// Reads "%d %d %d %d" leniently (braces and blanks skipped, missing entries 0).
std::array<int, 4> parseExits(std::string_view text);

// The exit direction of buttons 5889-5892 for a region orientation, or -1 for other ids.
int exitDirectionForButton(uint16_t id, int orientation);

struct ToolbarState {
  std::array<bool, TOOL_COUNT> enabled{};  // all disabled until the first refresh
  int mood = -1;

  bool isEnabled(uint16_t id) const {
    return id >= TOOL_FIRST && id <= TOOL_LAST && enabled[size_t(id - TOOL_FIRST)];
  }
};

// Whether message `number` is followed by a toolbar refresh (1203, 2000, 2352, 4103).
bool refreshesToolbar(uint16_t number);

// The enabled look of every button after a refresh.
ToolbarState refreshToolbar(const Indicators& in, bool ghost);
// Messages 2400 (movement and gesture buttons 5900-5907 off) and 2404 (back on, as far as the
// refresh rule allows: a ghost does not get gesture buttons from it). Other numbers change nothing.
void applyToolbarNotice(ToolbarState& t, uint16_t number, bool ghost, bool heldByClass53);
// Marks the current mood: its button disabled, the other three enabled (all four off for a ghost).
void markMood(ToolbarState& t, int mood, bool ghost);

// Button state bits and bitmap faces.
constexpr uint8_t BUTTON_PRESSED = 1;
constexpr uint8_t BUTTON_FOCUSED = 2;
constexpr uint8_t BUTTON_CHECKED = 4;
// A disabled tool button shows pressed and checked, which also makes it ignore presses.
uint8_t toolButtonBits(bool enabled, bool focused, bool pressed);
int toolButtonFaceColumn(uint8_t bits);
int localButtonFaceColumn(uint8_t bits);
// The row of a button's face in its bitmap strip (5893 takes the next row for a ghost).
int buttonFaceRow(uint16_t id, bool ghost);

// Toolbar modes: which buttons a mode shows, and the smallest client width it needs.
bool toolbarButtonVisible(int mode, uint16_t id);
int minimumClientWidth(int mode);
int sanitizeToolbarMode(int mode);

// ---------------------------------------------------------------------------------------------
// Ghost switch (100 ms timer)

enum class GhostChange : uint8_t { None, BecameGhost, NoLongerGhost };
// With a change: refresh the menu, relayout, and switch to ESP (became) or Speak (no longer).
GhostChange ghostTransition(bool ghostFlag, bool worldStarted, uint16_t avatarNoid);

// ---------------------------------------------------------------------------------------------
// Font size

int fontPercentForCommand(uint16_t id);  // -1 for other ids
uint16_t fontCommandForPercent(int percent);  // 0 for a percent without a command
int sanitizeFontPercent(int percent);  // a stored percent that is not one of the seven gives 100
int scaledFontHeight(int baseHeight, int percent);

// ---------------------------------------------------------------------------------------------
// Page items of the Help menu

struct PageItem {
  int position;
  uint16_t id;
  std::string text;
};
std::vector<PageItem> pageItems(const std::string& wizard, const std::string& guide,
                                const std::string& helper, int permissionLevel);

}  // namespace mw
