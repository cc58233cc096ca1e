// The dialog builder driven through its commands, shown on the headless host: every control type,
// values by name, lists, actions, the one-dialog rule, and killing (by command, by a region
// change, from a button's own script).
#include "dialogs/dialog_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace mw {
namespace {

using test::DialogFixture;

TEST(DialogBuilder, EveryControlTypeIsMadeAndReadBack) {
  struct Case {
    const char* command;
    int type;
    const char* text;
    const char* value;     // dialogGetValue after creation
    const char* set;       // dialogSetValue ...
    const char* afterSet;  // ... and what reads back; null when setting is refused
  } cases[] = {
      {"ctrlStaticText", CTRL_STATIC_TEXT, "Hello [you]", "Hello you", "Bye$", "Bye"},
      {"ctrlGroupBox", CTRL_GROUP_BOX, "&Sound", "&Sound", "Idle", "Idle"},
      {"ctrlLineEdit", CTRL_LINE_EDIT, "[word]", "word", "a\"b{c}", "abc"},
      {"ctrlTextEdit", CTRL_TEXT_EDIT, "one\rtwo", "one\rtwo", "x\ry {z}", "x\ry {z}"},
      {"ctrlDefButton", CTRL_DEF_BUTTON, "OK", "OK", "Go", "Go"},
      {"ctrlButton", CTRL_BUTTON, "Apply", "Apply", "Redo", "Redo"},
      {"ctrlCheckBox", CTRL_CHECK_BOX, "&Enabled", "0", "1", "1"},
      {"ctrlRadioButton", CTRL_RADIO_BUTTON, "&On", "0", "7", "1"},
      {"ctrlListBox", CTRL_LIST_BOX, "", "", "x", nullptr},
      {"ctrlComboBox", CTRL_COMBO_BOX, "", "", "x", nullptr},
      {"ctrlEditCombo", CTRL_EDIT_COMBO, "typed", "typed", "new`", "new"},
      {"ctrlGraphic", CTRL_GRAPHIC, "CEL7CEL7", "", "1,1", nullptr},
      {"ctrlEscButton", CTRL_ESC_BUTTON, "Cancel", "Cancel", "Close", "Close"},
  };
  DialogFixture f;
  // dialogCreate answers with the dialog id, 1.
  ASSERT_EQ(f.line("dialogCreate 190 75 Everything standard").text, "1");
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "c" + std::to_string(n);
    // The arguments are dialog id, control name, x, y, width, height and text; each control is
    // placed 10 units below the one before it.
    DialogCommandResult r = f.run({c.command, "1", name, "5", std::to_string(10 * n), "40", "12", c.text});
    ASSERT_EQ(r.code, DIALOG_CMD_OK) << c.command << ": " << r.text;
    // Control ids count up from 4097 in creation order and come back wrapped as CTL<id>CTL.
    EXPECT_EQ(r.text, "CTL" + std::to_string(4097 + n) + "CTL") << c.command;
    // dialogControlCommand maps each type back to the command that creates it.
    EXPECT_EQ(dialogControlCommand(c.type), std::string(c.command));
    ++n;
  }
  // dialogMake has to come before dialogShow, and dialogShow answers DIALOG_CMD_WAIT.
  ASSERT_EQ(f.line("dialogMake 1").code, DIALOG_CMD_OK);
  ASSERT_EQ(f.line("dialogShow 1").code, DIALOG_CMD_WAIT);
  ASSERT_EQ(f.host.shown.size(), 1u);
  const ScriptDialogView& shown = f.host.shown[0];
  // The title is the word after the size, and the last word names the style; the standard style
  // adds 0xC00000 to the bits that the modal frame dialog at the end of this file gets.
  EXPECT_EQ(shown.title, "Everything");
  EXPECT_EQ(shown.width, 190);
  EXPECT_EQ(shown.height, 75);
  EXPECT_EQ(shown.style, 0x80000040u | 0x80u | 0xC00000u);
  ASSERT_EQ(shown.controls.size(), std::size(cases));
  n = 0;
  for (const Case& c : cases) {
    const std::string name = "c" + std::to_string(n);
    const ScriptDialogControl& sc = shown.controls[size_t(n)];
    EXPECT_EQ(sc.type, c.type);
    EXPECT_EQ(sc.id, 4097 + n);
    EXPECT_EQ(sc.name, name);
    EXPECT_EQ(sc.style, dialogControlStyle(c.type));
    EXPECT_EQ((std::vector<int>{sc.x, sc.y, sc.width, sc.height}), (std::vector<int>{5, 10 * n, 40, 12}));
    DialogCommandResult get = f.run({"dialogGetValue", "1", name});
    EXPECT_EQ(get.code, DIALOG_CMD_OK) << c.command;
    // The static text's [you] reads back as you, and a check box and a radio button start at 0.
    EXPECT_EQ(get.text, c.value) << c.command;
    DialogCommandResult set = f.run({"dialogSetValue", "1", name, c.set});
    // The rows with a null afterSet are the list box and combo box, which have no items yet, and
    // the graphic; each expects DIALOG_ERR_SETTING_CONTROL.
    if (c.afterSet) {
      EXPECT_EQ(set.code, DIALOG_CMD_OK) << c.command;
      // Set values are filtered: a line edit drops quotes and braces, so a"b{c} reads abc; a text
      // edit keeps braces; the static text drops a trailing $ and the edit combo a trailing
      // backquote; a radio button reads 7 as 1.
      EXPECT_EQ(f.run({"dialogGetValue", "1", name}).text, c.afterSet) << c.command;
      // A change made after the dialog is shown reaches the desktop.
      ASSERT_FALSE(f.host.updates.empty());
      // Each update names the index of the control that changed after showing.
      EXPECT_EQ(f.host.updates.back().first, n) << c.command;
    } else {
      EXPECT_EQ(set.code, DIALOG_CMD_ERROR) << c.command;
      EXPECT_EQ(set.text, DIALOG_ERR_SETTING_CONTROL) << c.command;
    }
    ++n;
  }
  // What the desktop holds: a text edit's line ends with line feeds, the graphic's cel.
  EXPECT_EQ(shown.controls[3].text, "one\r\ntwo");
  // host.current is the desktop's state after the sets, while shown holds the state at showing.
  EXPECT_EQ(f.host.current.controls[3].text, "x\r\ny {z}");
  EXPECT_EQ(shown.controls[11].cel, 7u);
  // Index 6 is the check box, which was set to 1 above.
  EXPECT_TRUE(f.host.current.controls[6].checked);
}

TEST(DialogBuilder, ControlTextsActionsAndNames) {
  DialogFixture f;
  f.line("dialogCreate 100 50 T standard");
  // Thread 9 is recorded on every action created from here on.
  f.thread = 9;
  EXPECT_EQ(f.run({"ctrlStaticText", "1", "label", "0", "0", "10", "10", "STR5STR5"}).code, DIALOG_CMD_OK);
  // The arguments after the text are the action: a noid, a number and pairs make a Message action,
  // while one extra argument makes a Script action.
  EXPECT_EQ(f.run({"ctrlButton", "1", "send", "0", "0", "10", "10", "Send", "300", "12", "text hi"}).code, DIALOG_CMD_OK);
  EXPECT_EQ(f.run({"ctrlButton", "1", "run", "0", "0", "10", "10", "Run", "STR5STR5"}).code, DIALOG_CMD_OK);
  // A name given twice keeps naming its first control; a name over 80 characters is refused and
  // leaves the dialog as it was; 80 is fine.
  EXPECT_EQ(f.run({"ctrlStaticText", "1", "label", "0", "0", "10", "10", "second"}).code, DIALOG_CMD_OK);
  DialogCommandResult tooLong = f.run({"ctrlStaticText", "1", std::string(81, 'n'), "0", "0", "1", "1", "x"});
  EXPECT_EQ(tooLong.text, DIALOG_ERR_CONTROL_NAME);
  // Four controls exist: label, send, run and the second label; the over-long name added none.
  EXPECT_EQ(f.builder.view().controls.size(), 4u);
  EXPECT_EQ(f.run({"ctrlStaticText", "1", std::string(80, 'n'), "0", "0", "1", "1", "x"}).code, DIALOG_CMD_OK);

  // Reading by name reaches the first label, 4097, not the second one.
  EXPECT_EQ(f.line("dialogGetValue 1 label").text, "from a handle");
  EXPECT_EQ(f.builder.controlIdOf(1, "label"), 4097);
  const DialogAction* send = f.builder.controlAction(4098);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->kind, DialogActionKind::Message);
  EXPECT_EQ(send->message.noid, 300);
  EXPECT_EQ(send->message.number, 12);
  EXPECT_EQ(send->message.pairs, "text hi");
  EXPECT_EQ(send->thread, 9u);
  const DialogAction* run = f.builder.controlAction(4099);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->kind, DialogActionKind::Script);
  EXPECT_EQ(run->script, "from a handle");
  // A control made without action arguments has an empty action.
  EXPECT_TRUE(f.builder.controlAction(4097)->empty());
}

TEST(DialogBuilder, ListsWithDisabledItemsAndColumns) {
  DialogFixture f;
  f.showWith({{"ctrlListBox", "1", "list", "5", "5", "100", "60", ""},
              {"ctrlComboBox", "1", "combo", "5", "70", "100", "60", ""},
              {"ctrlEditCombo", "1", "edit", "5", "90", "100", "60", ""}});
  // The answer is the index the item ended up at; the reads below show the final order Bob, Al,
  // Carol.
  EXPECT_EQ(f.run({"ctrlAddListItem", "1", "list", "0", "Bob\t12"}).text, "0");
  EXPECT_EQ(f.run({"ctrlAddListItem", "1", "list", "0", "Carol\t7", "dialogKill 1"}).text, "1");
  EXPECT_EQ(f.run({"ctrlAddListItem", "1", "list", "1", "[Al]\t3", "5", "20", "n 1"}).text, "1");
  // Index 9 is refused with only two items in the list.
  EXPECT_EQ(f.line("ctrlAddListItem 1 list 9 Nobody").text, DIALOG_ERR_ADD_LIST_ITEM);
  EXPECT_EQ(f.line("ctrlGetListCount 1 list").text, "3");
  // The name reads back without the brackets, which the desktop still shows as [Al].
  EXPECT_EQ(f.line("ctrlGetListItemName 1 list 1").text, "Al\t3");
  EXPECT_EQ(f.line("ctrlDisableListItem 1 list 1").code, DIALOG_CMD_OK);
  EXPECT_EQ(f.line("ctrlIsListItemEnabled 1 list 1").text, "0");
  EXPECT_EQ(f.line("ctrlIsListItemEnabled 1 list 0").text, "1");
  // "40 0x50" gives stops 40 and 80, so the hex form is accepted.
  EXPECT_EQ(f.run({"ctrlSetListColumns", "1", "list", "40 0x50"}).code, DIALOG_CMD_OK);

  // The desktop sees every item with its mark and the stops.
  const ScriptDialogControl* list = f.host.control("list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[1].text, "[Al]\t3");
  EXPECT_FALSE(list->items[1].enabled);
  EXPECT_EQ(list->tabStops, (std::vector<int>{40, 80}));

  // Nothing selected: item 0 is the value, 0 the index.
  EXPECT_EQ(f.line("dialogGetValue 1 list").text, "Bob\t12");
  EXPECT_EQ(f.line("ctrlGetSelectedListItem 1 list").text, "0");
  // Setting a value selects the first item beginning with it, in any letter case.
  EXPECT_EQ(f.line("dialogSetValue 1 list car").code, DIALOG_CMD_OK);
  // car matches Carol, at index 2.
  EXPECT_EQ(f.line("ctrlGetSelectedListItem 1 list").text, "2");
  EXPECT_EQ(f.host.control("list")->selected, 2);
  // Deleting an item before the selection keeps the same item selected.
  EXPECT_EQ(f.line("ctrlDelListItem 1 list 0").code, DIALOG_CMD_OK);
  EXPECT_EQ(f.line("dialogGetValue 1 list").text, "Carol\t7");
  // Index 5 is past the two items that remain.
  EXPECT_EQ(f.line("ctrlDelListItem 1 list 5").text, DIALOG_ERR_DEL_LIST_ITEM);

  // Combo without a selection reads 0; an edit combo without one is an error, and selecting an
  // item puts its text in the field.
  f.line("ctrlAddListItem 1 combo 0 one");
  EXPECT_EQ(f.line("ctrlGetSelectedListItem 1 combo").text, "0");
  f.line("ctrlAddListItem 1 edit 0 first");
  EXPECT_EQ(f.line("ctrlGetSelectedListItem 1 edit").text, DIALOG_ERR_GET_SELECTED_LIST_ITEM);
  EXPECT_EQ(f.line("ctrlSelectListItem 1 edit 0").code, DIALOG_CMD_OK);
  EXPECT_EQ(f.line("dialogGetValue 1 edit").text, "first");
  // Index 3 is past the edit combo's single item.
  EXPECT_EQ(f.line("ctrlSelectListItem 1 edit 3").text, DIALOG_ERR_SELECT_LIST_ITEM);
}

TEST(DialogBuilder, SelectingInAnEmptyListBox) {
  DialogFixture f;
  f.showWith({{"ctrlListBox", "1", "list", "5", "5", "100", "60", ""},
              {"ctrlComboBox", "1", "combo", "5", "70", "100", "60", ""}});
  // Index 0 in an empty list box is accepted and index 1 is not, while an empty combo box refuses
  // even 0.
  EXPECT_EQ(f.line("ctrlSelectListItem 1 list 0").code, DIALOG_CMD_OK);
  EXPECT_EQ(f.line("ctrlSelectListItem 1 list 1").text, DIALOG_ERR_SELECT_LIST_ITEM);
  EXPECT_EQ(f.line("ctrlSelectListItem 1 combo 0").text, DIALOG_ERR_SELECT_LIST_ITEM);
}

TEST(DialogBuilder, ColumnStartsRepeatTheLastInterval) {
  struct Case {
    std::vector<int> stops;
    size_t column;
    int start;
  } cases[] = {
      {{}, 0, 0},       {{}, 1, 32},         {{}, 3, 96},           {{40}, 1, 40},
      {{40}, 3, 120},   {{40, 100}, 2, 100}, {{40, 100}, 4, 220},   {{30000}, 9, 0x7FFF},
  };
  // With no stops, columns are 32 apart; past the last stop, the last interval repeats: {40,100}
  // gives 40, 100, 160 and 220 for column 4, and {40} gives 120 for column 3. 30000 times 9 is
  // limited to 0x7FFF.
  for (const Case& c : cases) EXPECT_EQ(scriptListColumnStart(c.stops, c.column), c.start) << c.column;
}

TEST(DialogBuilder, ActionsRunAsAPersonWorksTheControls) {
  DialogFixture f;
  f.showWith({{"ctrlDefButton", "1", "ok", "0", "0", "40", "14", "OK", "300", "12", "a 1"},
              {"ctrlButton", "1", "again", "0", "20", "40", "14", "Again", "again script"},
              {"ctrlLineEdit", "1", "name", "0", "40", "40", "12", "", "edited"},
              {"ctrlListBox", "1", "list", "50", "0", "60", "40", ""},
              {"ctrlGraphic", "1", "pic", "50", "50", "20", "20", "CEL7CEL7", "clicked"},
              {"ctrlEscButton", "1", "esc", "0", "60", "40", "14", "Cancel", "escaped"},
              {"ctrlCheckBox", "1", "check", "0", "80", "40", "10", "Check", "checked"}});
  // The item text is the first word and its script is the second.
  f.line("ctrlAddListItem 1 list 0 on item-on");
  f.line("ctrlAddListItem 1 list 0 off item-off");
  f.line("ctrlDisableListItem 1 list 1");
  auto scripts = [&f] {
    std::vector<std::string> s;
    for (const DialogAction& a : f.actions) s.push_back(a.kind == DialogActionKind::Message ? "message" : a.script);
    return s;
  };

  // A message button sends on every click; a script button runs on every click.
  EXPECT_TRUE(f.host.press("ok"));
  ASSERT_EQ(f.actions.size(), 1u);
  EXPECT_EQ(f.actions[0].message.noid, 300);
  EXPECT_EQ(f.actions[0].thread, 42u);
  EXPECT_TRUE(f.host.press("again"));
  EXPECT_TRUE(f.host.press("again"));
  // An edit runs its action on losing the focus after a change, and from then on every time.
  EXPECT_TRUE(f.host.focus("name"));
  f.host.events.focusLost(f.host.indexOf("name"));
  EXPECT_TRUE(f.host.type("name", "Zed"));
  f.host.events.focusLost(f.host.indexOf("name"));
  EXPECT_EQ(f.line("dialogGetValue 1 name").text, "Zed");
  // A disabled item can be selected but runs nothing; an enabled one runs its own action.
  EXPECT_TRUE(f.host.select("list", 1));
  EXPECT_EQ(f.line("dialogGetValue 1 list").text, "off");
  EXPECT_TRUE(f.host.select("list", 0));
  // A double click in the list works the default button.
  EXPECT_TRUE(f.host.doubleClick("list"));
  // A graphic's click position is its value by the time its action runs.
  std::string valueWhenClicked;
  // onAction runs while the action is dispatched, so this read sees the value at the time of the
  // click.
  f.onAction = [&](const DialogAction& a) {
    if (a.script == "clicked") valueWhenClicked = f.line("dialogGetValue 1 pic").text;
  };
  EXPECT_EQ(f.line("dialogGetValue 1 pic").text, "");
  EXPECT_TRUE(f.host.clickGraphic("pic", 3, 4));
  EXPECT_EQ(valueWhenClicked, "3,4");
  // Escape works the escape button; a check box runs its action with its new state in place.
  EXPECT_TRUE(f.host.cancel());
  EXPECT_TRUE(f.host.press("check"));
  EXPECT_EQ(f.line("dialogGetValue 1 check").text, "1");
  // The actions in order: ok's message, the two again clicks, the edit's two, item-on, the double
  // click's default-button message, then graphic, escape and check box.
  EXPECT_EQ(scripts(), (std::vector<std::string>{"message", "again script", "again script", "edited", "edited",
                                                 "item-on", "message", "clicked", "escaped", "checked"}));
}

TEST(DialogBuilder, RadioButtonsAreGroupedByGroupBoxes) {
  DialogFixture f;
  f.showWith({{"ctrlGroupBox", "1", "g1", "0", "0", "100", "30", "Sound"},
              {"ctrlRadioButton", "1", "on", "5", "10", "40", "10", "On"},
              {"ctrlRadioButton", "1", "off", "50", "10", "40", "10", "Off"},
              {"ctrlGroupBox", "1", "g2", "0", "40", "100", "30", "Page"},
              {"ctrlRadioButton", "1", "balloon", "5", "50", "40", "10", "Balloon"}});
  f.line("dialogSetValue 1 on 1");
  f.line("dialogSetValue 1 balloon 1");
  // Pressing off clears on, in the same group box, but not balloon, which comes after the second
  // group box.
  EXPECT_TRUE(f.host.press("off"));
  EXPECT_EQ(f.line("dialogGetValue 1 on").text, "0");
  EXPECT_EQ(f.line("dialogGetValue 1 off").text, "1");
  EXPECT_EQ(f.line("dialogGetValue 1 balloon").text, "1");
}

TEST(DialogBuilder, StateLimitsAndPasswordReachTheDesktop) {
  DialogFixture f;
  f.showWith({{"ctrlLineEdit", "1", "edit", "0", "0", "40", "12", "x"},
              {"ctrlButton", "1", "button", "0", "20", "40", "14", "B"}});
  f.line("ctrlDisable 1 edit");
  f.line("ctrlDisable 1 button");
  f.line("ctrlHide 1 button");
  f.line("ctrlSetMaxTextLength 1 edit 5");
  f.line("ctrlSetPasswordEdit 1 edit");
  const ScriptDialogControl* edit = f.host.control("edit");
  const ScriptDialogControl* button = f.host.control("button");
  EXPECT_TRUE(edit->readOnly);
  EXPECT_TRUE(edit->enabled);  // an edit is made read-only instead
  EXPECT_EQ(edit->maxLength, 5);
  EXPECT_TRUE(edit->password);
  EXPECT_FALSE(button->enabled);
  EXPECT_FALSE(button->visible);
  // Pressing the disabled, hidden button reports failure.
  EXPECT_FALSE(f.host.press("button"));
  f.line("ctrlEnable 1 edit");
  f.line("ctrlShow 1 button");
  EXPECT_FALSE(f.host.control("edit")->readOnly);
  EXPECT_TRUE(f.host.control("button")->visible);
  // Password mode and length limits apply only to edits, so a button refuses both.
  EXPECT_EQ(f.line("ctrlSetPasswordEdit 1 button").text, DIALOG_ERR_SET_PASSWORD_EDIT);
  EXPECT_EQ(f.line("ctrlSetMaxTextLength 1 button 3").text, DIALOG_ERR_SET_MAX_TEXT_LENGTH);
}

TEST(DialogBuilder, ReadValuesAreBounded) {
  DialogFixture f;
  f.line("dialogCreate 100 50 T standard");
  f.run({"ctrlTextEdit", "1", "text", "0", "0", "40", "12", std::string(5000, 'a')});
  f.run({"ctrlLineEdit", "1", "line", "0", "0", "40", "12", std::string(600, 'b')});
  // The reads are cut to DIALOG_TEXT_EDIT_VALUE_MAX for the text edit and to DIALOG_VALUE_MAX for
  // the line edit, and both written texts were longer.
  EXPECT_EQ(f.line("dialogGetValue 1 text").text.size(), DIALOG_TEXT_EDIT_VALUE_MAX);
  EXPECT_EQ(f.line("dialogGetValue 1 line").text.size(), DIALOG_VALUE_MAX);
}

TEST(DialogBuilder, OneDialogAtATime) {
  DialogFixture f;
  EXPECT_EQ(f.line("dialogCreate 100 50 First standard").text, "1");
  DialogCommandResult second = f.line("dialogCreate 100 50 Second standard");
  EXPECT_EQ(second.code, DIALOG_CMD_ERROR);
  EXPECT_EQ(second.text, DIALOG_ERR_CREATE_DIALOG);
  EXPECT_EQ(f.builder.view().title, "First");
  // The direct create call refuses a second dialog too, with DIALOG_E_EXISTS.
  EXPECT_EQ(f.builder.afCreateDialog(10, 10, "C caller", 0), DIALOG_E_EXISTS);
  // Only dialog 1 exists.
  EXPECT_EQ(f.line("dialogMake 2").text, DIALOG_ERR_MAKE_DIALOG);
  EXPECT_EQ(f.line("dialogShow 1").text, DIALOG_ERR_SHOW_DIALOG);  // not made yet
  EXPECT_EQ(f.line("dialogKill 1").code, DIALOG_CMD_OK);
  // After the kill, id 1 is given out again.
  EXPECT_EQ(f.line("dialogCreate 100 50 Third standard").text, "1");
}

TEST(DialogBuilder, KillingClosesTheDesktopAndWakesTheThreadOnce) {
  enum class Way { Command, RegionChange, ButtonScript };
  for (Way way : {Way::Command, Way::RegionChange, Way::ButtonScript}) {
    DialogFixture f;
    f.showWith({{"ctrlButton", "1", "close", "0", "0", "40", "14", "Close", "dialogKill 1"}});
    ASSERT_TRUE(f.host.open);
    EXPECT_EQ(f.builder.currentModal(), 1);
    EXPECT_EQ(f.builder.waiting(), 1u);
    // A copy of the desktop's event hooks, used after the kill to send a click from the closed
    // window.
    ScriptDialogEvents late = f.host.events;
    switch (way) {
      case Way::Command: EXPECT_EQ(f.line("dialogKill 1").code, DIALOG_CMD_OK); break;
      case Way::RegionChange: f.builder.regionChange(); break;
      case Way::ButtonScript: EXPECT_TRUE(f.host.press("close")); break;
    }
    EXPECT_FALSE(f.host.open) << int(way);
    EXPECT_EQ(f.host.kills, 1) << int(way);
    EXPECT_EQ(f.wakes, 1) << int(way);
    // The fixture saw the thread blocked once and released once, in that order.
    EXPECT_EQ(f.blocks, (std::vector<bool>{true, false})) << int(way);
    EXPECT_FALSE(f.builder.isOpen());
    EXPECT_EQ(f.builder.currentModal(), 0);
    // Nothing more happens: a second kill fails, a region change does nothing, and a late event
    // from the closed window is dropped even when a new dialog is up.
    EXPECT_EQ(f.line("dialogKill 1").text, DIALOG_ERR_KILL_DIALOG);
    f.builder.regionChange();
    f.showWith({{"ctrlButton", "1", "b", "0", "0", "40", "14", "B", "new"}});
    const size_t actions = f.actions.size();
    // Index 0 is also the new dialog's button, yet the click from the old hooks produces no
    // action.
    late.clicked(0);
    EXPECT_EQ(f.actions.size(), actions);
    EXPECT_EQ(f.wakes, 1) << int(way);
    EXPECT_EQ(f.host.kills, 1) << int(way);
  }
}

TEST(DialogBuilder, ARegionChangeLeavesADialogNotYetShown) {
  DialogFixture f;
  f.line("dialogCreate 100 50 T standard");
  f.line("dialogMake 1");
  // A region change before dialogShow leaves the dialog open; once the dialog is shown, the next
  // region change kills it and wakes the thread.
  f.builder.regionChange();
  EXPECT_TRUE(f.builder.isOpen());
  EXPECT_EQ(f.line("dialogShow 1").code, DIALOG_CMD_WAIT);
  f.builder.regionChange();
  EXPECT_FALSE(f.builder.isOpen());
  EXPECT_EQ(f.wakes, 1);
}

TEST(DialogBuilder, BuiltInDialogsUseTheOperations) {
  HeadlessDialogs host;
  std::vector<uint16_t> events;
  // The first seam receives every action, and this one records its eventCode.
  DialogBuilder b(&host, DialogSeams{[&](const DialogAction& a) { events.push_back(a.eventCode); }, {}, {}});
  ASSERT_EQ(b.afCreateDialog(190, 75, "Corvane Preferences", DIALOG_STYLE_MODAL_FRAME), ONLY_DLGID);
  EXPECT_EQ(b.view().style, 0x80000040u | 0x80u);
  // An event action with code 5, which reaches the seam when the button is pressed.
  DialogControlSpec ok{CTRL_BUTTON, 145, 5, 40, 14, "OK", 0, DialogAction::event(5)};
  DialogControlSpec minutes{CTRL_LINE_EDIT, 58, 16, 25, 13, "12", 0, {}};
  const long okId = b.afCreateControl(ONLY_DLGID, ok);
  const long minutesId = b.afCreateControl(ONLY_DLGID, minutes);
  EXPECT_EQ(okId, 4097);
  // 99 is not a control type.
  EXPECT_EQ(b.afCreateControl(ONLY_DLGID, DialogControlSpec{99, 0, 0, 1, 1, "", 0, {}}), DIALOG_E_TYPE);
  // Only the dialog returned above exists, so asking for dialog 2 gives DIALOG_E_EXISTS.
  EXPECT_EQ(b.afCreateControl(2, ok), DIALOG_E_EXISTS);
  // Selecting an item in a line edit gives DIALOG_E_TYPE.
  EXPECT_EQ(b.widgetSelectItem(ONLY_DLGID, minutesId, 0), DIALOG_E_TYPE);
  ASSERT_EQ(b.afMakeDialog(ONLY_DLGID), 0);
  ASSERT_EQ(b.afShowDialog(ONLY_DLGID), 0);
  // A name given after the dialog shows reaches the desktop too.
  EXPECT_EQ(b.makeControlName(ONLY_DLGID, "ok", okId), 0);
  EXPECT_TRUE(host.press("ok"));
  EXPECT_EQ(events, (std::vector<uint16_t>{5}));
  std::string value;
  // The value comes back through the out pointer, and the call returns 0.
  EXPECT_EQ(b.widgetGetValue(ONLY_DLGID, minutesId, &value), 0);
  EXPECT_EQ(value, "12");
}

}  // namespace
}  // namespace mw
