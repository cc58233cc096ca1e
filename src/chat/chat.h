// Chat and ESP: what happens to the text the user types. Speak and Think become the local message
// 71 to the user's avatar, ESP the message 109 to the server; the mood and gesture characters
// trigger the function-key messages; the recent ESP partners fill the recipient box; incoming
// word balloons get their colours here before they reach the balloon list.
//
// Chat text passes through scripts, so it travels escaped (chatEscape / chatUnescape); an ESP
// target name is stripped of the same characters instead.
//
// This layer decides and builds; it never sends. Everything that needs the world (the block
// state, the avatar, posting and sending messages, scripts, the colour map, the balloon list) is
// reached through ChatWorld, a seam of functions each of which may be left empty.
//
// Message data is built in wire form: 16-bit numbers big-endian, strings as their bytes and a NUL.
//
//   71   speech      0 u16 avatar noid; 2 u16 think (1 think, 0 speak); 4 escaped text, NUL
//   109  ESP         0 u16 flag (1 when the recipient's kind is 0); 2 stripped target, NUL;
//                    then the escaped text, NUL
//   182  web follow  0 escaped text, NUL
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// Input modes, set by the Speak, Think and ESP controls.
constexpr int CHAT_MODE_SPEAK = 0;
constexpr int CHAT_MODE_THINK = 1;
constexpr int CHAT_MODE_ESP = 2;

constexpr uint16_t CHAT_NO_NOID = 0xFFFF;
constexpr uint16_t CHAT_REGION_NOID = 0;
constexpr uint16_t CHAT_LOCAL_NOID = 11;
constexpr uint16_t MSG_CHAT_SPEECH = 71;
constexpr uint16_t MSG_CHAT_ESP = 109;
constexpr uint16_t MSG_WEB_FOLLOW = 182;
constexpr uint16_t MSG_LOCAL_DIALOG_EVENT = 0xF002;
// Largest message data (a message's wire image, with its 8-byte header, fits 16 bits).
constexpr size_t CHAT_MESSAGE_DATA_MAX = 0xFFFF - 8;

// Recent ESP partners kept.
constexpr size_t limESPUsers = 6;

// Recipient box item data.
constexpr int RECIPIENT_NAME = 0;
constexpr int RECIPIENT_PAGE = 1;  // the kind of a page to a helper
constexpr int RECIPIENT_SEPARATOR = 2;
constexpr std::string_view RECIPIENT_FRIENDS_SEPARATOR = " \xAB Friends \xBB ";  // " « Friends » "

// Function keys: 0 to 3 moods, 4 to 9 gestures.
constexpr int CHAT_FUNKEYS = 10;
constexpr int CHAT_FIRST_GESTURE = 4;
constexpr int CHAT_FUNKEY_SLOT_FIRST = 2;  // the `funkey` command's slots 2 to 11, keys F2 to F11
constexpr int CHAT_FUNKEY_SLOT_LAST = 11;
// Inside a container of this class, keys 5 to 9 do nothing.
constexpr int CHAT_HOLDING_CLASS = 53;
constexpr int CHAT_HELD_FIRST_BLOCKED = 5;
// Menu commands: play (F2 to F11), insert (Shift or Ctrl with them), toolbar buttons.
constexpr int CHAT_CMD_PLAY_FIRST = 4880;
constexpr int CHAT_CMD_INSERT_FIRST = 4896;
constexpr int CHAT_CMD_TOOLBAR_FIRST = 5895;

// The world colour map has 239 entries; 1 is black, 2 white.
constexpr int CHAT_WORLD_COLOURS = 239;
constexpr int CHAT_DEFAULT_FOREGROUND = 1;
constexpr int CHAT_DEFAULT_BACKGROUND = 2;

// Paging helpers.
constexpr std::string_view CHAT_HELPER_PAGE_TEXT = "Helper paged from the Help menu.";
constexpr int CHAT_GUIDE_LEVEL = 1000;
constexpr int CHAT_WIZARD_LEVEL = 2000;
constexpr int CHAT_PAGE_GUIDE_ARGUMENT = 11;
constexpr int CHAT_PAGE_WIZARD_ARGUMENT = 12;
constexpr int CHAT_PAGE_CANCEL_ARGUMENT = 13;

// --- escaping ---

// Every character with a meaning in scripts becomes a backquote and a substitute:
// " `'   $ `S   [ `<   \ `/   ] `>   { `(   } `)   ` ``
std::string chatEscape(std::string_view text);
// The reverse; a backquote before any other character yields that character; a backquote before
// a NUL or at the very end ends the text, and so does a NUL.
std::string chatUnescape(std::string_view text);
// A name is not escaped: the same characters are dropped (and a NUL ends it).
std::string chatStripName(std::string_view name);

// --- moods and gestures ---

// The glyph character of a function key (176 to 185), or 0 for an index out of range.
uint8_t funkeyGlyph(int index);
// The function key whose glyph a character is, or -1.
int funkeyForGlyph(uint8_t c);
// The Mood or Gesture menu entry of a key ("Normal", "Happy", ... "React"), empty out of range.
std::string_view funkeyMenuName(int index);
// The index a `funkey` slot (2 to 11) is kept at; nothing for other slots.
std::optional<int> funkeyIndexForSlot(int slot);
// The key a play command (4880-4889) or a toolbar button (5895-5904) plays.
std::optional<int> funkeyForCommand(int command);
// The glyph an Insert command (4896-4905) puts into the input line.
std::optional<uint8_t> insertGlyphForCommand(int command);

// --- messages ---

// A message the world layer sends (ESP) or posts (the others); data in wire form.
struct ChatMessage {
  uint16_t noid = 0;
  uint16_t number = 0;
  std::vector<uint8_t> data;
  bool operator==(const ChatMessage&) const = default;
};

// Nothing when the data would pass CHAT_MESSAGE_DATA_MAX. Texts and names end at a NUL.
std::optional<ChatMessage> speechMessage(uint16_t avatar, std::string_view text, bool think);
std::optional<ChatMessage> espMessage(std::string_view text, std::string_view target, int kind);
std::optional<ChatMessage> webFollowMessage(std::string_view text);

// "Helper paged from the Help menu." with "Helper" replaced by the helper's name.
std::string helperPageText(std::string_view helper);

// An entry of the recipient box.
struct RecipientItem {
  std::string text;
  int data = RECIPIENT_NAME;
  bool operator==(const RecipientItem&) const = default;
};

// The page-helper dialog, as data for the dialog builder.
struct PageHelperButton {
  std::string text;
  uint16_t noid = CHAT_LOCAL_NOID;
  uint16_t number = MSG_LOCAL_DIALOG_EVENT;
  int argument = 0;
};
struct PageHelperDialog {
  int width = 180;
  int height = 58;
  std::string caption;  // "Page Helper" with "Helper" replaced by the name
  std::string label;    // "Enter message to send:"
  std::string editText;
  PageHelperButton ok;
  PageHelperButton cancel;
};

// A word balloon on its way to the balloon list. Texts arrive escaped and leave decoded; the
// colours are filled in by balloon_colours.
struct ChatBalloon {
  uint16_t noid = CHAT_NO_NOID;  // the object it is attributed to
  std::string name;
  std::string text;
  uint16_t type = 0;
  bool system = false;  // a system balloon (no object, no name)
  uint8_t foreground = 0;  // master palette indexes
  uint8_t background = 0;
  int16_t anchorX = 0;  // view pixels at normal size; passed on unchanged
  int16_t anchorY = 0;
  bool anchored = false;  // placed over its speaker
  bool operator==(const ChatBalloon&) const = default;
};

// What chat needs from the world.
struct ChatWorld {
  std::function<uint16_t()> blockState;  // any bit set: typed text stays
  std::function<uint16_t()> avatarNoid;  // CHAT_NO_NOID while unknown
  std::function<std::string()> avatarName;
  std::function<int()> permissionLevel;
  std::function<int(const ChatMessage& m)> postLocal;     // the local queue; 1 posted, 0 not
  std::function<int(const ChatMessage& m)> sendToServer;  // the outgoing path; 1 queued, 0 not
  // Evaluates a script in the script host: its result, or nothing on error.
  std::function<std::optional<std::string>(const std::string& script)> evalScript;
  // The noid the message of function-key index i is addressed to, or nothing for an empty slot.
  std::function<std::optional<uint16_t>(int index)> funkeyTarget;
  // Posts a copy of function-key message i addressed to `noid`; 1 posted, 0 not.
  std::function<int(int index, uint16_t noid)> postFunkey;
  std::function<void(int mood)> markMood;  // mark one of the four mood buttons as current
  // The master palette index of a world colour (1 to 238).
  std::function<uint8_t(int worldColour)> worldColour;
  // The balloon list's afAddBalloon: a decoded balloon with its colours.
  std::function<void(const ChatBalloon& balloon)> addBalloon;
  // An ESP or page the user sent (the text as typed, before escaping).
  std::function<void(std::string_view target, std::string_view text)> espSent;
};

class Chat {
 public:
  explicit Chat(ChatWorld world) : world_(std::move(world)) {}

  ChatWorld& world() { return world_; }

  // Enter or a Speak, Think or ESP control with the input line's text, the recipient box's text
  // and its entries. True when the input line is to be cleared.
  bool chat_send(int mode, std::string_view line, std::string_view recipient,
                 const std::vector<RecipientItem>& box);

  // Local message 71 to the user's avatar; 1 posted, 0 not (no avatar, too long, not posted).
  int send_speech(std::string_view text, bool think);
  // Message 109 to noid 0; 1 queued, 0 not.
  int send_esp(std::string_view text, std::string_view target, int kind);

  // Adds a recent ESP partner: the helpers and the user's own name are ignored; a known name moves
  // to the front only with `toFront`; a new name goes to the front or the back, pushing out the
  // last one when six are listed.
  void esp_names_add(std::string_view name, bool toFront);
  // The recipient box's entries: the recent names, then, when there are friends, the separator
  // and the friends.
  std::vector<RecipientItem> esp_names_refresh() const;
  // At exit: both lists emptied and the helper names forgotten.
  void esp_names_clear();
  const std::deque<std::string>& espNames() const { return espNames_; }

  // Friends, in the order they were loaded (kept by the friends list).
  void setFriends(std::vector<std::string> friends) { friends_ = std::move(friends); }
  const std::vector<std::string>& friends() const { return friends_; }

  // The helper paged from the Help menu, the guide (level 1000 and above) and the wizard (2000).
  void setHelperNames(std::string helper, std::string guide, std::string wizard);
  const std::string& helper() const { return helper_; }
  const std::string& guide() const { return guide_; }
  const std::string& wizard() const { return wizard_; }

  // Posts the prepared message of function key `index` (0 to 9); 1 posted, 0 not.
  int send_funkey(int index);

  // Pages the Help menu's helper with the prepared text; 1 sent, 0 not.
  int page_help_menu_helper();
  // The dialog with which a guide (argument 11) or wizard (12) is paged.
  PageHelperDialog page_helper_dialog(std::string_view helperName, int buttonArgument) const;
  // Pages `helper` with `text` when a guide is set and the user's level is at least 1000.
  int page_helper_with_text(std::string_view text, std::string_view helper);
  // Menu commands 5381 (helper), 5382 (guide), 5383 (wizard): the dialog to open for the guide and
  // the wizard, nothing for the helper (paged at once) or when the name is not set.
  std::optional<PageHelperDialog> page_command(int command);
  // The Help menu's page items without a dialog: the helper (0) as page_help_menu_helper; the
  // guide (1, level 1000 and above) and the wizard (2, level 2000 and above) get the prepared text
  // at once. 1 sent, 0 not.
  int page_helper(int which);

  // Colours an incoming balloon and hands it, decoded, to the balloon list. Every balloon of the
  // world passes here: the scripts' `balloon`, region entry, notices.
  void balloon_colours(ChatBalloon balloon);
  // The same for a balloon given by its parts (not a system balloon, no anchor flag).
  void balloon_colours(uint16_t noid, std::string_view name, std::string_view text, int16_t anchorX,
                       int16_t anchorY, uint16_t type);

  // The exported web-follow entry: local message 182 to noid 0; the result of posting.
  int afSendWebFollowMessage(std::string_view text);

 private:
  bool holdingContainer(uint16_t avatar);
  int colourIndex(const char* script, uint16_t noid, uint16_t type);

  ChatWorld world_;
  std::deque<std::string> espNames_;
  std::vector<std::string> friends_;
  std::string helper_;
  std::string guide_;
  std::string wizard_;
};

}  // namespace mw
