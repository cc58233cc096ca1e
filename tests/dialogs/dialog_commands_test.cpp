// The dialog commands' argument checks and texts, and the word rules they read arguments by.
#include "dialogs/dialog_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "dialogs/dialog_text.h"

namespace mw {
namespace {

using test::DialogFixture;
using W = std::vector<std::string>;

// Tests the dialog commands and the word helpers they read arguments with. A table of bad command
// lines is run against one made dialog. Each line must fail with its exact text and leave the
// dialog unchanged. Further tests check command names, format helpers, file dialog arguments, and
// integer, list, cleaning and line-end rules. manyStops(n) builds n blank-separated stops 8, 16,
// and so on; for n = 3 it gives "8 16 24 ".
std::string manyStops(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::to_string(8 * (i + 1)) + " ";
  return s;
}

// Every failure leaves the dialog as it was: a dialog with one line edit "e" and one list "l"
// (made, not shown) is checked after each case.
TEST(DialogCommands, BadArgumentsGiveTheirTexts) {
  // Each case pairs a command's words with the exact text its failure must return.
  struct Case {
    W words;
    const char* text;
  } cases[] = {
      {{"dialogCreate", "1", "2", "t"}, DIALOG_USAGE_CREATE},
      {{"dialogCreate", "wide", "2", "t", "standard"}, DIALOG_ERR_WIDTH},
      {{"dialogCreate", "1", "2.5", "t", "standard"}, DIALOG_ERR_HEIGHT},
      {{"dialogCreate", "1", "2", "t", "modeless"}, DIALOG_ERR_TYPE_STANDARD},
      {{"dialogCreate", "1", "2", "t", "standard"}, DIALOG_ERR_CREATE_DIALOG},
      {{"dialogMake"}, DIALOG_USAGE_MAKE},
      {{"dialogMake", "one"}, DIALOG_ERR_DLOG},
      {{"dialogMake", "1"}, DIALOG_ERR_MAKE_DIALOG},  // made already
      {{"dialogShow", "1", "2"}, DIALOG_USAGE_SHOW},
      {{"dialogShow", "x"}, DIALOG_ERR_DLOG},
      {{"dialogShow", "2"}, DIALOG_ERR_SHOW_DIALOG},
      {{"dialogKill"}, DIALOG_USAGE_KILL},
      {{"dialogKill", "2"}, DIALOG_ERR_KILL_DIALOG},
      {{"dialogGetValue", "1"}, DIALOG_USAGE_GET_VALUE},
      {{"dialogGetValue", "?", "e"}, DIALOG_ERR_DLOG},
      {{"dialogGetValue", "1", "nobody"}, DIALOG_ERR_FINDING_NAME},
      {{"dialogGetValue", "2", "e"}, DIALOG_ERR_FINDING_NAME},
      {{"dialogSetValue", "1", "e"}, DIALOG_USAGE_SET_VALUE},
      {{"dialogSetValue", "1", "nobody", "v"}, DIALOG_ERR_FINDING_NAME},
      {{"dialogSetValue", "1", "l", "no such item"}, DIALOG_ERR_SETTING_CONTROL},
      {{"ctrlButton", "1", "b", "0", "0", "1", "1"}, DIALOG_USAGE_CTRL},
      {{"ctrlButton", "1", "b", "0", "0", "1", "1", "t", "noid", "msg"}, DIALOG_USAGE_CTRL},
      {{"ctrlButton", "d", "b", "0", "0", "1", "1", "t"}, DIALOG_ERR_DLOG},
      {{"ctrlButton", "1", "b", "x", "0", "1", "1", "t"}, DIALOG_ERR_X},
      {{"ctrlButton", "1", "b", "0", "y", "1", "1", "t"}, DIALOG_ERR_Y},
      {{"ctrlButton", "1", "b", "0", "0", "w", "1", "t"}, DIALOG_ERR_WIDTH},
      {{"ctrlButton", "1", "b", "0", "0", "1", "h", "t"}, DIALOG_ERR_HEIGHT},
      {{"ctrlGraphic", "1", "g", "0", "0", "1", "1", "CEL8CEL8"}, DIALOG_ERR_CEL_ID},
      {{"ctrlButton", "1", "b", "0", "0", "1", "1", "t", "n", "1", "a 1"}, DIALOG_ERR_NOID},
      {{"ctrlButton", "1", "b", "0", "0", "1", "1", "t", "5", "m", "a 1"}, DIALOG_ERR_MSG},
      {{"ctrlButton", "1", "b", "0", "0", "1", "1", "t", "5", "1", "odd"}, DIALOG_ERR_COMPOSING},
      {{"ctrlButton", "2", "b", "0", "0", "1", "1", "t"}, DIALOG_ERR_CREATE_CONTROL},
      {{"ctrlButton", "1", std::string(81, 'b'), "0", "0", "1", "1", "t"}, DIALOG_ERR_CONTROL_NAME},
      {{"ctrlAddListItem", "1", "l", "0"}, DIALOG_USAGE_ADD_LIST_ITEM},
      {{"ctrlAddListItem", "1", "l", "0", "t", "5", "1"}, DIALOG_USAGE_ADD_LIST_ITEM},
      {{"ctrlAddListItem", "z", "l", "0", "t"}, DIALOG_ERR_DLOG},
      {{"ctrlAddListItem", "1", "nobody", "0", "t"}, DIALOG_ERR_CONTROL_ID},
      {{"ctrlAddListItem", "1", "l", "first", "t"}, DIALOG_ERR_ITEM_NUMBER},
      {{"ctrlAddListItem", "1", "l", "0", "t", "n", "1", "a 1"}, DIALOG_ERR_NOID},
      {{"ctrlAddListItem", "1", "l", "0", "t", "5", "m", "a 1"}, DIALOG_ERR_MSG},
      {{"ctrlAddListItem", "1", "l", "0", "t", "5", "1", "odd"}, DIALOG_ERR_COMPOSING},
      {{"ctrlAddListItem", "1", "e", "0", "t"}, DIALOG_ERR_ADD_LIST_ITEM},
      {{"ctrlAddListItem", "1", "l", "-1", "t"}, DIALOG_ERR_ADD_LIST_ITEM},
      {{"ctrlDelListItem", "1", "l"}, DIALOG_USAGE_DEL_LIST_ITEM},
      {{"ctrlDelListItem", "1", "l", "0"}, DIALOG_ERR_DEL_LIST_ITEM},
      {{"ctrlGetListCount", "1"}, DIALOG_USAGE_GET_LIST_COUNT},
      {{"ctrlGetListCount", "1", "e"}, DIALOG_ERR_GET_LIST_COUNT},
      {{"ctrlGetListItemName", "1", "l"}, DIALOG_USAGE_GET_LIST_ITEM_NAME},
      {{"ctrlGetListItemName", "1", "l", "0"}, DIALOG_ERR_GET_LIST_ITEM_NAME},
      {{"ctrlSetListColumns", "1", "l"}, DIALOG_USAGE_SET_LIST_COLUMNS},
      {{"ctrlSetListColumns", "1", "l", "10 wide"}, DIALOG_ERR_COLUMN_WIDTH},
      {{"ctrlSetListColumns", "1", "l", "{10"}, DIALOG_ERR_COLUMN_WIDTH},
      {{"ctrlSetListColumns", "1", "l", manyStops(DIALOG_TAB_STOPS_MAX + 1)}, DIALOG_ERR_OUT_OF_MEMORY},
      {{"ctrlSetListColumns", "1", "e", "10"}, DIALOG_ERR_SET_LIST_COLS},
      {{"ctrlHide", "1"}, DIALOG_USAGE_CTRL_STATE},
      {{"ctrlEnable", "1", "nobody"}, DIALOG_ERR_CONTROL_ID},
      {{"ctrlSelectListItem", "1", "l"}, DIALOG_USAGE_SELECT_LIST_ITEM},
      {{"ctrlSelectListItem", "1", "l", "1"}, DIALOG_ERR_SELECT_LIST_ITEM},
      {{"ctrlGetSelectedListItem", "1", "l", "0"}, DIALOG_USAGE_GET_SELECTED_LIST_ITEM},
      {{"ctrlGetSelectedListItem", "1", "e"}, DIALOG_ERR_GET_SELECTED_LIST_ITEM},
      {{"ctrlEnableListItem", "1", "l"}, DIALOG_USAGE_ENABLE_LIST_ITEM},
      {{"ctrlDisableListItem", "1", "l", "0"}, DIALOG_ERR_ENABLE_LIST_ITEM},
      {{"ctrlIsListItemEnabled", "1", "l"}, DIALOG_USAGE_IS_LIST_ITEM_ENABLED},
      {{"ctrlIsListItemEnabled", "1", "l", "3"}, DIALOG_ERR_IS_LIST_ITEM_ENABLED},
      {{"ctrlSetMaxTextLength", "1", "e"}, DIALOG_USAGE_SET_MAX_TEXT_LENGTH},
      {{"ctrlSetMaxTextLength", "1", "e", "many"}, DIALOG_ERR_MAX_LENGTH},
      {{"ctrlSetMaxTextLength", "1", "l", "4"}, DIALOG_ERR_SET_MAX_TEXT_LENGTH},
      {{"ctrlSetPasswordEdit", "1"}, DIALOG_USAGE_SET_PASSWORD_EDIT},
      {{"ctrlSetPasswordEdit", "1", "l"}, DIALOG_ERR_SET_PASSWORD_EDIT},
  };
  // Dialog 1 gets a line edit "e" and a list box "l" and is then made, so "dialogMake 1" fails as
  // already made and dialog 2 does not exist.
  DialogFixture f;
  f.line("dialogCreate 100 50 T standard");
  f.line("ctrlLineEdit 1 e 0 0 40 12 text");
  f.line("ctrlListBox 1 l 0 20 40 40 x");
  f.line("dialogMake 1");
  // A copy taken before any case, so every case is compared with the same starting state rather
  // than with what the previous case left.
  const ScriptDialogView before = f.builder.view();
  for (const Case& c : cases) {
    DialogCommandResult r = f.run(c.words);
    // Several cases share a command name, so the first word and the word count together point to
    // the failing case.
    EXPECT_EQ(r.code, DIALOG_CMD_ERROR) << c.words[0];
    EXPECT_EQ(r.text, c.text) << c.words[0] << " " << c.words.size();
    EXPECT_TRUE(f.builder.isOpen());
    // ASSERT stops here if the count changed, because the loop below indexes both views' controls
    // by the same i.
    ASSERT_EQ(f.builder.view().controls.size(), before.controls.size()) << c.words[0];
    for (size_t i = 0; i < before.controls.size(); ++i) {
      EXPECT_EQ(f.builder.view().controls[i].text, before.controls[i].text);
      // No case may add an item, including "-1" or "e" given to ctrlAddListItem.
      EXPECT_EQ(f.builder.view().controls[i].items.size(), 0u);
    }
  }
  // wakes is raised only by the waiter the fixture hands out, so zero means no failing command
  // woke a waiting script.
  EXPECT_EQ(f.wakes, 0);
  // An unknown first word falls through to a text that quotes the name.
  EXPECT_EQ(f.run({"noSuchCommand"}).text, "invalid command name \"noSuchCommand\"");
}

// Checked by membership only: neither the order nor the number of names is fixed here.
TEST(DialogCommands, NamesAndFormats) {
  const auto& names = dialogCommandNames();
  for (const char* n : {"dialogCreate", "dialogShow", "ctrlStaticText", "ctrlEscButton", "ctrlAddListItem",
                        "ctrlHide", "ctrlDisableListItem", "ctrlSetPasswordEdit"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  // The helpers for the only dialog id give the wait variable's name and the script that kills the
  // dialog.
  EXPECT_EQ(dialogWaitVariable(ONLY_DLGID), "dlogWait_1");
  EXPECT_EQ(dialogKillScript(ONLY_DLGID), "dialogKill 1");
  EXPECT_EQ(std::string(dialogControlClass(CTRL_GRAPHIC)), "GraphicControl");
  // The style is compared as an unsigned number.
  EXPECT_EQ(dialogControlStyle(CTRL_LIST_BOX), 0x50B10051u);
}

TEST(DialogCommands, FileDialogArguments) {
  DialogFixture f;
  ScriptFileRequest req;
  // "STR5STR5" is the one word the fixture's stringHandle resolves, so the request's text comes
  // from the handle. With no name given, savefile.txt comes back.
  EXPECT_EQ(parseFileDialogCommand(f.env, {"saveFileDialog", "STR5STR5"}, &req).code, DIALOG_CMD_OK);
  EXPECT_TRUE(req.save);
  EXPECT_EQ(req.text, "from a handle");
  EXPECT_EQ(req.name + "." + req.ext, "savefile.txt");
  // With three words after the command, they are read as name, extension and path, in that order.
  EXPECT_EQ(parseFileDialogCommand(f.env, {"loadFileDialog", "notes", "log", "/tmp"}, &req).code, DIALOG_CMD_OK);
  EXPECT_FALSE(req.save);
  EXPECT_EQ(req.name + "." + req.ext + "@" + req.path, "notes.log@/tmp");
  // Too few words, or too many as in the four-word load, give each command's usage text.
  EXPECT_EQ(parseFileDialogCommand(f.env, {"saveFileDialog"}, &req).text, DIALOG_USAGE_SAVE_FILE);
  EXPECT_EQ(parseFileDialogCommand(f.env, {"loadFileDialog", "a", "b", "c", "d"}, &req).text, DIALOG_USAGE_LOAD_FILE);
  // An empty word and a 32769-character word both fail with the same error text.
  EXPECT_EQ(parseFileDialogCommand(f.env, {"saveFileDialog", ""}, &req).text, DIALOG_ERR_SAVE_FILE);
  EXPECT_EQ(parseFileDialogCommand(f.env, {"saveFileDialog", std::string(32769, 'x')}, &req).text, DIALOG_ERR_SAVE_FILE);
}

// Blanks around a number are allowed, but a blank after the sign is not. "010" reads as octal 8,
// so "08" is rejected. "4294967295" comes back as -1, while one more, "4294967296", is rejected.
TEST(DialogText, IntegerWords) {
  struct Case {
    const char* word;
    // nullopt marks a word that must be rejected.
    std::optional<long> value;
  } cases[] = {
      {"0", 0},          {" 42 ", 42},       {"-7", -7},          {"+7", 7},
      {"0x1F", 31},      {"010", 8},         {"0o17", 15},        {"0b101", 5},
      {"4294967295", -1}, {"-2147483648", -2147483648L},           {"4294967296", std::nullopt},
      {"08", std::nullopt}, {"", std::nullopt}, {"1.5", std::nullopt}, {"0x", std::nullopt},
      {"12abc", std::nullopt}, {"- 1", std::nullopt},
  };
  // The word is streamed so a failure names the case.
  for (const Case& c : cases) EXPECT_EQ(parseDialogInt(c.word), c.value) << c.word;
}

TEST(DialogText, ListWords) {
  using L = std::optional<std::vector<std::string>>;
  // Runs of blanks and tabs separate words, and leading or trailing ones add no empty words.
  EXPECT_EQ(splitDialogList(" 40  80\t120 "), L({"40", "80", "120"}));
  // Braces group words and keep nested braces inside the word, quotes group words, and a backslash
  // keeps a blank inside a word.
  EXPECT_EQ(splitDialogList("{a {b c}} \"d e\" f\\ g"), L({"a {b c}", "d e", "f g"}));
  // An empty string is an empty list, not a failure. Only an unclosed brace or quote gives
  // nullopt.
  EXPECT_EQ(splitDialogList(""), L(std::vector<std::string>{}));
  EXPECT_EQ(splitDialogList("{open"), std::nullopt);
  EXPECT_EQ(splitDialogList("\"open"), std::nullopt);
}

TEST(DialogText, CleaningAndLineEnds) {
  // Quote, dollar, brackets, backslash, backtick and braces are all dropped, and the letters
  // between them stay in order.
  EXPECT_EQ(cleanControlValue("a\"b$c[d\\e]f`g{h}i"), "abcdefghi");
  // CR LF becomes a lone CR, tab and DEL are dropped, and unlike cleanControlValue the brackets
  // are kept.
  EXPECT_EQ(cleanTextEditValue("one\r\ntwo\tthree\x7f[x]"), "one\rtwothree[x]");
  // Each CR gains a following LF, including a CR at the very end.
  EXPECT_EQ(withLineFeeds("a\rb\r"), "a\r\nb\r\n");
}

}  // namespace
}  // namespace mw
