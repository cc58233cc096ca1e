/*
 * Encodes the user's chat into outgoing messages and decodes text arriving for balloons.
 * Characters with a meaning in scripts are replaced by backquote pairs from one table: chatEscape
 * applies it when sending, and balloon_colours reverses it with chatUnescape before a balloon is
 * added. Chat keeps the helper, guide and wizard names, a most-recent list of ESP names and the
 * friends list. Every outside effect goes through a world_ callback that is checked before use, so
 * a missing callback turns the call into a no-op that returns 0 or false. Message data is
 * big-endian 16-bit fields and NUL-terminated strings, refused beyond CHAT_MESSAGE_DATA_MAX.
 */
#include "chat/chat.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"

namespace mw {

namespace {

constexpr char ESCAPE = '`';

// The escape table: a character with a meaning in scripts and its substitute after the backquote.
struct EscapePair {
  char plain;
  char substitute;
};
// Every substitute is distinct and the backquote escapes itself, so unescaping inverts escaping
// exactly: "$5" becomes "`S5" and back.
constexpr EscapePair ESCAPES[] = {{'"', '\''}, {'$', 'S'}, {'[', '<'}, {'\\', '/'},
                                  {']', '>'},  {'{', '('}, {'}', ')'}, {'`', '`'}};

std::optional<char> substituteFor(char c) {
  for (const EscapePair& e : ESCAPES)
    if (e.plain == c) return e.substitute;
  return std::nullopt;
}

// A character that is no substitute decodes to itself, so "`x" becomes "x".
char plainFor(char substitute) {
  for (const EscapePair& e : ESCAPES)
    if (e.substitute == substitute) return e.plain;
  return substitute;
}

std::string_view cutAtNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Function key → glyph character, and the menu entries.
constexpr std::array<uint8_t, CHAT_FUNKEYS> FUNKEY_GLYPHS = {176, 179, 177, 178, 181,
                                                             183, 184, 185, 180, 182};
// Menu names in function-key order, index for index with FUNKEY_GLYPHS.
constexpr std::array<std::string_view, CHAT_FUNKEYS> FUNKEY_NAMES = {
    "Normal", "Happy", "Sad", "Mad", "Wave", "Bow", "Shrug", "Present", "Jump", "React"};

// High byte first: 0x1234 is written as 0x12 then 0x34.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The terminator is the only NUL in the field because the texts are cut at their first NUL before
// escaping.
void putString(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

// This check covers the fixed fields added after the callers' early size tests.
std::optional<ChatMessage> finish(ChatMessage m) {
  if (m.data.size() > CHAT_MESSAGE_DATA_MAX) return std::nullopt;
  return m;
}

// Only the first "Helper" is replaced; an empty name simply removes the word.
std::string replaceHelperWord(std::string_view prepared, std::string_view name) {
  std::string out(prepared);
  constexpr std::string_view word = "Helper";
  size_t at = out.find(word);
  if (at != std::string::npos) out.replace(at, word.size(), name);
  return out;
}

}  // namespace

std::string chatEscape(std::string_view text) {
  std::string out;
  // Each escaped character takes two bytes, so the output can reach twice the input's length.
  out.reserve(text.size());
  for (char c : cutAtNul(text)) {
    if (std::optional<char> sub = substituteFor(c)) {
      out.push_back(ESCAPE);
      out.push_back(*sub);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string chatUnescape(std::string_view text) {
  text = cutAtNul(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ESCAPE) {
      out.push_back(text[i]);
      continue;
    }
    // A backquote at the very end has nothing to stand for; the text ends there.
    if (i + 1 >= text.size()) break;
    out.push_back(plainFor(text[++i]));
  }
  return out;
}

// Script characters are dropped from names, not escaped, so a name holds no backquote pairs.
std::string chatStripName(std::string_view name) {
  std::string out;
  for (char c : cutAtNul(name))
    if (!substituteFor(c)) out.push_back(c);
  return out;
}

// Outside 0..CHAT_FUNKEYS-1 the result is 0, which funkeyForGlyph never matches.
uint8_t funkeyGlyph(int index) {
  if (index < 0 || index >= CHAT_FUNKEYS) return 0;
  return FUNKEY_GLYPHS[static_cast<size_t>(index)];
}

int funkeyForGlyph(uint8_t c) {
  for (int i = 0; i < CHAT_FUNKEYS; ++i)
    if (FUNKEY_GLYPHS[static_cast<size_t>(i)] == c) return i;
  return -1;
}

std::string_view funkeyMenuName(int index) {
  if (index < 0 || index >= CHAT_FUNKEYS) return {};
  return FUNKEY_NAMES[static_cast<size_t>(index)];
}

std::optional<int> funkeyIndexForSlot(int slot) {
  if (slot < CHAT_FUNKEY_SLOT_FIRST || slot > CHAT_FUNKEY_SLOT_LAST) return std::nullopt;
  return slot - CHAT_FUNKEY_SLOT_FIRST;
}

// The play range and the toolbar range map onto the same function-key indexes.
std::optional<int> funkeyForCommand(int command) {
  if (command >= CHAT_CMD_PLAY_FIRST && command < CHAT_CMD_PLAY_FIRST + CHAT_FUNKEYS)
    return command - CHAT_CMD_PLAY_FIRST;
  if (command >= CHAT_CMD_TOOLBAR_FIRST && command < CHAT_CMD_TOOLBAR_FIRST + CHAT_FUNKEYS)
    return command - CHAT_CMD_TOOLBAR_FIRST;
  return std::nullopt;
}

std::optional<uint8_t> insertGlyphForCommand(int command) {
  if (command < CHAT_CMD_INSERT_FIRST || command >= CHAT_CMD_INSERT_FIRST + CHAT_FUNKEYS) return std::nullopt;
  return funkeyGlyph(command - CHAT_CMD_INSERT_FIRST);
}

// Data: avatar noid, then 1 for thought or 0 for speech, then the escaped text with its NUL.
std::optional<ChatMessage> speechMessage(uint16_t avatar, std::string_view text, bool think) {
  ChatMessage m{avatar, MSG_CHAT_SPEECH, {}};
  std::string escaped = chatEscape(text);
  if (escaped.size() > CHAT_MESSAGE_DATA_MAX) return std::nullopt;
  putU16(m.data, avatar);
  putU16(m.data, think ? 1 : 0);
  putString(m.data, escaped);
  return finish(std::move(m));
}

// Data: a 16-bit field that is 1 only when kind is 0, then the stripped name and the escaped text,
// each NUL-terminated.
std::optional<ChatMessage> espMessage(std::string_view text, std::string_view target, int kind) {
  ChatMessage m{CHAT_REGION_NOID, MSG_CHAT_ESP, {}};
  std::string escaped = chatEscape(text);
  std::string name = chatStripName(target);
  if (escaped.size() + name.size() > CHAT_MESSAGE_DATA_MAX) return std::nullopt;
  putU16(m.data, kind == 0 ? 1 : 0);
  putString(m.data, name);
  putString(m.data, escaped);
  return finish(std::move(m));
}

std::optional<ChatMessage> webFollowMessage(std::string_view text) {
  ChatMessage m{CHAT_REGION_NOID, MSG_WEB_FOLLOW, {}};
  std::string escaped = chatEscape(text);
  if (escaped.size() > CHAT_MESSAGE_DATA_MAX) return std::nullopt;
  putString(m.data, escaped);
  return finish(std::move(m));
}

std::string helperPageText(std::string_view helper) {
  return replaceHelperWord(CHAT_HELPER_PAGE_TEXT, helper);
}

// When the recipient is in the box, its item's data decides the kind; otherwise it is a plain
// name. A separator chosen as recipient sends nothing. The result is true whenever a non-empty
// line reaches sending, even if the send fails.
bool Chat::chat_send(int mode, std::string_view line, std::string_view recipient,
                     const std::vector<RecipientItem>& box) {
  if (world_.blockState && world_.blockState() != 0) return false;
  if (line.empty()) return false;
  if (mode == CHAT_MODE_ESP) {
    if (recipient.empty()) return false;
    int kind = RECIPIENT_NAME;
    auto found =
        std::find_if(box.begin(), box.end(), [&](const RecipientItem& i) { return i.text == recipient; });
    if (found != box.end()) kind = found->data;
    if (kind != RECIPIENT_SEPARATOR) send_esp(line, recipient, kind);
    return true;
  }
  send_speech(line, mode == CHAT_MODE_THINK);
  // Every glyph in a spoken line triggers its function key in order, so two glyphs make two
  // gestures.
  for (char c : line) {
    int key = funkeyForGlyph(static_cast<uint8_t>(c));
    if (key >= 0) send_funkey(key);
  }
  return true;
}

int Chat::send_speech(std::string_view text, bool think) {
  const uint16_t avatar = world_.avatarNoid ? world_.avatarNoid() : CHAT_NO_NOID;
  // Speech goes to the user's own avatar; with none there is nobody to speak.
  if (avatar == CHAT_NO_NOID || !world_.postLocal) return 0;
  std::optional<ChatMessage> m = speechMessage(avatar, text, think);
  if (!m) return 0;
  return world_.postLocal(*m) ? 1 : 0;
}

// espSent is reported only after the server callback accepts the message.
int Chat::send_esp(std::string_view text, std::string_view target, int kind) {
  if (!world_.sendToServer) return 0;
  std::optional<ChatMessage> m = espMessage(text, target, kind);
  if (!m) return 0;
  if (!world_.sendToServer(*m)) return 0;
  if (world_.espSent) world_.espSent(target, text);
  return 1;
}

// A known name moves to the front only when toFront is set; otherwise it stays where it is. A full
// list loses its last name before any addition, even one added at the back.
void Chat::esp_names_add(std::string_view name, bool toFront) {
  // An empty name is nobody to write to (and would match a helper that is not set).
  if (name.empty()) return;
  if (name == helper_ || name == guide_ || name == wizard_) return;
  if (world_.avatarName && name == world_.avatarName()) return;
  auto found = std::find(espNames_.begin(), espNames_.end(), name);
  if (found != espNames_.end()) {
    if (toFront) {
      std::string moved = std::move(*found);
      espNames_.erase(found);
      espNames_.push_front(std::move(moved));
    }
    return;
  }
  if (espNames_.size() >= limESPUsers) espNames_.pop_back();
  if (toFront)
    espNames_.emplace_front(name);
  else
    espNames_.emplace_back(name);
}

// The separator and friends follow the recent names only when there are friends.
std::vector<RecipientItem> Chat::esp_names_refresh() const {
  std::vector<RecipientItem> items;
  for (const std::string& n : espNames_) items.push_back({n, RECIPIENT_NAME});
  if (!friends_.empty()) {
    items.push_back({std::string(RECIPIENT_FRIENDS_SEPARATOR), RECIPIENT_SEPARATOR});
    for (const std::string& f : friends_) items.push_back({f, RECIPIENT_NAME});
  }
  return items;
}

void Chat::esp_names_clear() {
  espNames_.clear();
  friends_.clear();
  helper_.clear();
  guide_.clear();
  wizard_.clear();
}

void Chat::setHelperNames(std::string helper, std::string guide, std::string wizard) {
  helper_ = std::move(helper);
  guide_ = std::move(guide);
  wizard_ = std::move(wizard);
}

// With a 16-bit noid the script fits the 64-byte buffer. It counts as held only when
// parseLeadingDecimal of the result equals CHAT_HOLDING_CLASS.
bool Chat::holdingContainer(uint16_t avatar) {
  if (avatar == CHAT_NO_NOID || !world_.evalScript) return false;
  char script[64];
  std::snprintf(script, sizeof script, "@obj [@obj %d container_noid] classNumber", static_cast<int>(avatar));
  std::optional<std::string> result = world_.evalScript(script);
  return result && parseLeadingDecimal(*result) == CHAT_HOLDING_CLASS;
}

// The checks run in this order: index, container block, callbacks, target. A target of
// CHAT_NO_NOID means the avatar itself. The mood is marked even when posting fails.
int Chat::send_funkey(int index) {
  if (index < 0 || index >= CHAT_FUNKEYS) return 0;
  const uint16_t avatar = world_.avatarNoid ? world_.avatarNoid() : CHAT_NO_NOID;
  // Held by an object of the holding class, the avatar cannot make the larger gestures.
  if (index >= CHAT_HELD_FIRST_BLOCKED && holdingContainer(avatar)) return 0;
  if (!world_.funkeyTarget || !world_.postFunkey) return 0;
  std::optional<uint16_t> target = world_.funkeyTarget(index);
  if (!target) return 0;
  const uint16_t noid = *target == CHAT_NO_NOID ? avatar : *target;
  if (noid == CHAT_NO_NOID) return 0;
  const int posted = world_.postFunkey(index, noid) ? 1 : 0;
  if (index < CHAT_FIRST_GESTURE && world_.markMood) world_.markMood(index);
  return posted;
}

int Chat::page_help_menu_helper() {
  if (helper_.empty()) return 0;
  return send_esp(helperPageText(helper_), helper_, RECIPIENT_PAGE);
}

// Both buttons post a local dialog event; the argument tells the chosen page apart from cancel.
PageHelperDialog Chat::page_helper_dialog(std::string_view helperName, int buttonArgument) const {
  PageHelperDialog d;
  d.caption = replaceHelperWord("Page Helper", helperName);
  d.label = "Enter message to send:";
  d.editText = helperPageText(helperName);
  d.ok = {"OK", CHAT_LOCAL_NOID, MSG_LOCAL_DIALOG_EVENT, buttonArgument};
  d.cancel = {"Cancel", CHAT_LOCAL_NOID, MSG_LOCAL_DIALOG_EVENT, CHAT_PAGE_CANCEL_ARGUMENT};
  return d;
}

// A guide name must be known and the level must reach guide level, whoever the helper is.
int Chat::page_helper_with_text(std::string_view text, std::string_view helper) {
  if (guide_.empty() || helper.empty()) return 0;
  const int level = world_.permissionLevel ? world_.permissionLevel() : 0;
  if (level < CHAT_GUIDE_LEVEL) return 0;
  return send_esp(text, helper, RECIPIENT_PAGE);
}

// The first command sends at once and returns no dialog. The other two return a dialog only when
// that name is known.
std::optional<PageHelperDialog> Chat::page_command(int command) {
  switch (command) {
    case 5381:
      page_help_menu_helper();
      return std::nullopt;
    case 5382:
      if (guide_.empty()) return std::nullopt;
      return page_helper_dialog(guide_, CHAT_PAGE_GUIDE_ARGUMENT);
    case 5383:
      if (wizard_.empty()) return std::nullopt;
      return page_helper_dialog(wizard_, CHAT_PAGE_WIZARD_ARGUMENT);
    default:
      return std::nullopt;
  }
}

// 0 pages the helper, 1 the guide and 2 the wizard, each needing its own permission level.
int Chat::page_helper(int which) {
  if (which == 0) return page_help_menu_helper();
  if (which != 1 && which != 2) return 0;
  const std::string& name = which == 1 ? guide_ : wizard_;
  const int needed = which == 1 ? CHAT_GUIDE_LEVEL : CHAT_WIZARD_LEVEL;
  const int level = world_.permissionLevel ? world_.permissionLevel() : 0;
  if (name.empty() || level < needed) return 0;
  return send_esp(helperPageText(name), name, RECIPIENT_PAGE);
}

// The script text is "<script> <noid> <type>". A missing callback or result gives 0, which
// balloon_colours treats as invalid.
int Chat::colourIndex(const char* script, uint16_t noid, uint16_t type) {
  if (!world_.evalScript) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s %ld %d", script, static_cast<long>(noid), static_cast<int>(type));
  std::optional<std::string> result = world_.evalScript(text);
  return result ? parseLeadingDecimal(*result) : 0;
}

void Chat::balloon_colours(ChatBalloon b) {
  int back = 0;
  int fore = 0;
  // Balloons without a noid skip the scripts and so get the default colours.
  if (b.noid != CHAT_NO_NOID) {
    back = colourIndex("getBalloonBackColor", b.noid, b.type);
    fore = colourIndex("getBalloonForeColor", b.noid, b.type);
  }
  // A script's number is only an index when it names a colour of the map: 1 to 238.
  auto valid = [](int i) { return i > 0 && i < CHAT_WORLD_COLOURS; };
  // Both indexes must be valid; otherwise both fall back together, so a script colour is never
  // paired with a default.
  if (!valid(back) || !valid(fore)) {
    fore = CHAT_DEFAULT_FOREGROUND;
    back = CHAT_DEFAULT_BACKGROUND;
  }
  b.foreground = world_.worldColour ? world_.worldColour(fore) : static_cast<uint8_t>(fore);
  b.background = world_.worldColour ? world_.worldColour(back) : static_cast<uint8_t>(back);
  if (!world_.addBalloon) return;
  // Text and name are unescaped only just before handing off, and only when there is a callback to
  // take them.
  b.text = chatUnescape(b.text);
  b.name = chatUnescape(b.name);
  world_.addBalloon(b);
}

void Chat::balloon_colours(uint16_t noid, std::string_view name, std::string_view text, int16_t anchorX,
                           int16_t anchorY, uint16_t type) {
  ChatBalloon b;
  b.noid = noid;
  b.name = name;
  b.text = text;
  b.anchorX = anchorX;
  b.anchorY = anchorY;
  b.type = type;
  balloon_colours(std::move(b));
}

int Chat::afSendWebFollowMessage(std::string_view text) {
  if (!world_.postLocal) return 0;
  std::optional<ChatMessage> m = webFollowMessage(text);
  if (!m) return 0;
  return world_.postLocal(*m) ? 1 : 0;
}

}  // namespace mw
