// Script dialogs on Qt under the offscreen platform: the widget of every control type at its
// converted place, list items (disabled ones, tab columns), what a person's actions report,
// changes applied without echo, and automation answers.
#include "qt/script_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace mw;

namespace {

// Tests build a QtScriptDialog from a view, or a host that owns one, and check its widgets and the
// lines in said.
class ScriptDialogQt : public ::testing::Test {
 protected:
  // Uses the offscreen platform. The automation variables are cleared, and the application is made
  // once with static argc and argv that outlive it.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    static int argc = 1;
    static char name[] = "script_dialog_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Events that write down what they are told, one line each.
  ScriptDialogEvents recorder() {
    // Each event type has its own line format, so a test can compare the whole sequence of reports
    // as strings.
    ScriptDialogEvents ev;
    ev.clicked = [this](int i) { said.push_back("clicked " + std::to_string(i)); };
    ev.checkChanged = [this](int i, bool on) { said.push_back("check " + std::to_string(i) + (on ? " 1" : " 0")); };
    ev.textEdited = [this](int i, const std::string& t) { said.push_back("text " + std::to_string(i) + " " + t); };
    ev.selectionChanged = [this](int i, int item) {
      said.push_back("select " + std::to_string(i) + " " + std::to_string(item));
    };
    ev.doubleClicked = [this](int i) { said.push_back("double " + std::to_string(i)); };
    ev.focusLost = [this](int i) { said.push_back("left " + std::to_string(i)); };
    ev.graphicClicked = [this](int i, int x, int y) {
      said.push_back("graphic " + std::to_string(i) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    ev.cancelled = [this] { said.push_back("cancel"); };
    // Serves only cel 7, as a 2×2 image. Palette index 1 is red, index 2 is blue and the rest are
    // 0. Any other cel returns false.
    ev.picture = [](uint32_t cel, ScriptDialogPicture& p) {
      if (cel != 7) return false;
      p.width = 2;
      p.height = 2;
      p.pixels = {0, 1, 2, 1};
      p.palette.assign(256, 0);
      p.palette[1] = 0xFF0000;
      p.palette[2] = 0x0000FF;
      return true;
    };
    return ev;
  }

  // Builds one control with coordinates narrowed to int16_t as the control stores them; the id and
  // every other field keep their defaults.
  static ScriptDialogControl control(int type, const char* name, int x, int y, int w, int h, const char* text = "") {
    ScriptDialogControl c;
    c.type = type;
    c.name = name;
    c.x = int16_t(x);
    c.y = int16_t(y);
    c.width = int16_t(w);
    c.height = int16_t(h);
    c.text = text;
    return c;
  }

  // One control of every type.
  static ScriptDialogView sample() {
    // Tests refer to controls by index, so this order matters: 6 is the list, 7 and 8 are the
    // combos, 9 the text edit, 10 the graphic, 11 OK, 12 Apply and 13 Cancel.
    ScriptDialogView v;
    v.title = "Every Control";
    v.width = 230;
    v.height = 150;
    v.controls = {
        control(CTRL_GROUP_BOX, "group", 5, 5, 115, 42, "&Idle Timeout"),
        control(CTRL_CHECK_BOX, "enabled", 10, 17, 40, 10, "&Enabled"),
        control(CTRL_LINE_EDIT, "minutes", 58, 16, 25, 13, "12"),
        control(CTRL_STATIC_TEXT, "label", 88, 17, 30, 10, "&minutes"),
        control(CTRL_RADIO_BUTTON, "on", 10, 31, 39, 10, "&On"),
        control(CTRL_RADIO_BUTTON, "off", 54, 31, 39, 10, "O&ff"),
        control(CTRL_LIST_BOX, "people", 5, 52, 115, 42),
        control(CTRL_COMBO_BOX, "color", 5, 98, 60, 50),
        control(CTRL_EDIT_COMBO, "place", 70, 98, 50, 50, "Home"),
        control(CTRL_TEXT_EDIT, "notes", 125, 52, 100, 42, "First line\r\nSecond line"),
        control(CTRL_GRAPHIC, "picture", 125, 98, 20, 20),
        control(CTRL_DEF_BUTTON, "ok", 185, 5, 40, 14, "OK"),
        control(CTRL_BUTTON, "apply", 185, 24, 40, 14, "&Apply"),
        control(CTRL_ESC_BUTTON, "cancel", 185, 130, 40, 14, "Cancel"),
    };
    // Ids run from 4097 upward in index order.
    for (size_t i = 0; i < v.controls.size(); ++i) v.controls[i].id = uint16_t(4097 + i);
    v.controls[1].checked = true;
    v.controls[4].checked = true;
    // Row 1 is disabled. Columns are split at tabs and placed at the tab stops 60 and 90 in dialog
    // units. Row 2 has only two columns.
    v.controls[6].items = {{"Bob\t12\tHelper", true}, {"Carolina Longname\t7\tGuide", false}, {"Al\t3", true}};
    v.controls[6].tabStops = {60, 90};
    v.controls[6].selected = 0;
    v.controls[7].items = {{"Red", true}, {"Green", true}};
    v.controls[7].selected = 1;
    v.controls[8].items = {{"Home", true}, {"Away", true}};
    v.controls[10].cel = 7;
    return v;
  }

  // Runs the event loop for about ms milliseconds, in slices of at most 10 ms, so timers and
  // queued work run as they would in the real loop.
  static void pump(int ms = 50) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // What deleteLater left, as the running event loop would delete it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static void clickAt(QWidget* w, QPoint p) {
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }

  std::vector<std::string> said;
};

TEST_F(ScriptDialogQt, DialogUnitsConvertWithTheFontsBaseUnits) {
  const DialogBaseUnits base{6, 13};
  // The expected numbers fit x·base.x/4 and y·base.y/8, rounded. For example, 10·6/4=15,
  // 16·13/8=26, 40·6/4=60 and 14·13/8=22.75, which rounds to 23.
  EXPECT_EQ(dialogUnitsToPixels(base, 10, 16, 40, 14), QRect(15, 26, 60, 23));
  // A negative width comes out as 0, and 8 vertical units give exactly one base height, 13.
  EXPECT_EQ(dialogUnitsToPixels(base, 0, 0, -5, 8), QRect(0, 0, 0, 13));
  const QFont font = scriptDialogFont(ScriptDialogView{});
  // A default view gets an 8-point font. Its measured horizontal unit must lie between 4 and 9
  // pixels, and its vertical unit must equal the font's line height.
  EXPECT_EQ(font.pointSize(), 8);
  const DialogBaseUnits measured = dialogBaseUnits(font);
  EXPECT_GE(measured.x, 4);
  EXPECT_LE(measured.x, 9);
  EXPECT_EQ(measured.y, QFontMetrics(font).height());
}

TEST_F(ScriptDialogQt, EveryTypeHasItsWidgetAtTheConvertedPlace) {
  const ScriptDialogView v = sample();
  QtScriptDialog d(v, recorder(), nullptr);
  const DialogBaseUnits base = d.baseUnits();
  // The dialog's size is its whole width and height converted in the same way.
  EXPECT_EQ(d.size(), dialogUnitsToPixels(base, 0, 0, v.width, v.height).size());
  ASSERT_EQ(d.controlCount(), int(v.controls.size()));
  for (int i = 0; i < d.controlCount(); ++i) {
    const ScriptDialogControl& c = v.controls[size_t(i)];
    QWidget* w = d.controlWidget(i);
    ASSERT_NE(w, nullptr);
    const char* expected = "";
    switch (c.type) {
      case CTRL_STATIC_TEXT: expected = "QLabel"; break;
      case CTRL_GROUP_BOX: expected = "QGroupBox"; break;
      case CTRL_LINE_EDIT: expected = "QLineEdit"; break;
      case CTRL_TEXT_EDIT: expected = "QPlainTextEdit"; break;
      case CTRL_DEF_BUTTON: case CTRL_BUTTON: case CTRL_ESC_BUTTON: expected = "QPushButton"; break;
      case CTRL_CHECK_BOX: expected = "QCheckBox"; break;
      case CTRL_RADIO_BUTTON: expected = "QRadioButton"; break;
      case CTRL_LIST_BOX: expected = "QListWidget"; break;
      case CTRL_COMBO_BOX: case CTRL_EDIT_COMBO: expected = "QComboBox"; break;
      case CTRL_GRAPHIC: expected = "QLabel"; break;
    }
    // On failure, prints the control's name and the class that was actually made.
    EXPECT_TRUE(w->inherits(expected)) << c.name << " is " << w->metaObject()->className();
    const QRect r = dialogUnitsToPixels(base, c.x, c.y, c.width, c.height);
    if (c.type == CTRL_COMBO_BOX || c.type == CTRL_EDIT_COMBO) {
      // A combo keeps its own height; the template's is that of its dropped list.
      EXPECT_EQ(w->geometry().topLeft(), r.topLeft()) << c.name;
      EXPECT_EQ(w->width(), r.width()) << c.name;
    } else {
      EXPECT_EQ(w->geometry(), r) << c.name;
    }
  }
  // These casts rely on the indices in sample(). Combo 7 was given selected 1, so it shows
  // "Green".
  EXPECT_TRUE(static_cast<QPushButton*>(d.controlWidget(11))->isDefault());
  EXPECT_TRUE(static_cast<QComboBox*>(d.controlWidget(8))->isEditable());
  EXPECT_FALSE(static_cast<QComboBox*>(d.controlWidget(7))->isEditable());
  EXPECT_EQ(static_cast<QComboBox*>(d.controlWidget(7))->currentText(), "Green");
  // Each "\r\n" in the text becomes "\n" in the edit.
  EXPECT_EQ(static_cast<QPlainTextEdit*>(d.controlWidget(9))->toPlainText(), "First line\nSecond line");
  EXPECT_TRUE(static_cast<QCheckBox*>(d.controlWidget(1))->isChecked());
  // The graphic shows the cel unscaled, value 0 transparent.
  const QImage cel = static_cast<QLabel*>(d.controlWidget(10))->pixmap().toImage();
  ASSERT_EQ(cel.size(), QSize(2, 2));
  // Pixel (0,0) holds palette value 0 and so is transparent; pixel (1,0) holds value 1, which is
  // red.
  EXPECT_EQ(qAlpha(cel.pixel(0, 0)), 0);
  EXPECT_EQ(cel.pixel(1, 0), qRgb(255, 0, 0));
}

TEST_F(ScriptDialogQt, ListItemsDisabledInGreyColumnsAligned) {
  QtScriptDialog d(sample(), recorder(), nullptr);
  d.show();
  // The dialog is shown and pumped so the rows are laid out and visualItemRect gives real places.
  pump();
  auto* list = static_cast<QListWidget*>(d.controlWidget(6));
  ScriptListDelegate* delegate = d.listDelegate(6);
  ASSERT_NE(delegate, nullptr);
  const QRect row0 = list->visualItemRect(list->item(0));
  const QRect row1 = list->visualItemRect(list->item(1));
  // Each row is the font's height plus 4 pixels.
  EXPECT_EQ(row0.height(), QFontMetrics(list->font()).height() + 4);
  auto c0 = delegate->columns(list->item(0)->text(), row0, list->font());
  auto c1 = delegate->columns(list->item(1)->text(), row1, list->font());
  ASSERT_EQ(c0.size(), 3u);
  ASSERT_EQ(c1.size(), 3u);
  // Both rows' second and third columns start at the same x, at the tab stops.
  EXPECT_EQ(c0[1].x, c1[1].x);
  EXPECT_EQ(c0[2].x, c1[2].x);
  // The second column starts 60 dialog units after the first, converted with the dialog's own base
  // units.
  EXPECT_EQ(c0[1].x - c0[0].x, dialogUnitsToPixelsX(d.baseUnits(), 60));
  // A first column too wide for its room is cut and ends in "...", never reaching the next.
  EXPECT_TRUE(c1[0].text.endsWith("...")) << c1[0].text.toStdString();
  // The cut text plus its width ends at or before the next column's x.
  EXPECT_LE(c1[0].x + QFontMetrics(list->font()).horizontalAdvance(c1[0].text), c1[1].x);

  // The disabled row is drawn in grey, the enabled ones in the text colour.
  const QImage shot = list->viewport()->grab().toImage();
  // Finds the darkest grey level in a rectangle, where 0 is black and 255 white, clipped to the
  // image's width.
  auto darkest = [&shot](const QRect& r) {
    int best = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= std::min(r.right(), shot.width() - 1); ++x) best = std::min(best, qGray(shot.pixel(x, y)));
    return best;
  };
  const QRect row2 = list->visualItemRect(list->item(2));
  // The enabled third row has near-black text. The disabled second row, inset by 2 px to skip its
  // edges, stays at least 40 levels lighter.
  EXPECT_LT(darkest(row2), 60);
  EXPECT_GT(darkest(row1.adjusted(2, 2, -2, -2)), darkest(row2) + 40);

  // A disabled item can still be selected by a person (its action is the builder's to refuse).
  said.clear();
  clickAt(list->viewport(), row1.center());
  EXPECT_EQ(list->currentRow(), 1);
  // The click reports only the selection, for list 6 and row 1.
  EXPECT_EQ(said, (std::vector<std::string>{"select 6 1"}));
}

TEST_F(ScriptDialogQt, ColumnTextIsCutByWidth) {
  // Every character counts as 5 pixels, so a text's width is 5 times its length.
  auto measure = [](const QString& s) { return int(s.size()) * 5; };  // every character 5 pixels
  struct Case {
    const char* text;
    int width;
    const char* shown;
  } cases[] = {
      {"Bob", 15, "Bob"}, {"Carolina", 40, "Carolina"}, {"Carolina", 39, "Caro..."},
      {"Carolina", 15, "..."}, {"Carolina", 14, ""}, {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fitColumnText(c.text, c.width, measure).toStdString(), c.shown) << c.width;
}

TEST_F(ScriptDialogQt, APersonsActionsAreReported) {
  QtScriptDialog d(sample(), recorder(), nullptr);
  d.show();
  pump();
  static_cast<QPushButton*>(d.controlWidget(12))->click();
  static_cast<QCheckBox*>(d.controlWidget(1))->click();
  // Radio buttons of one group: clicking Off unchecks On.
  static_cast<QRadioButton*>(d.controlWidget(5))->click();
  auto* edit = static_cast<QLineEdit*>(d.controlWidget(2));
  edit->setFocus();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
  QApplication::sendEvent(edit, &key);
  // Escape asks; the dialog stays until the builder kills it.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&d, &escape);
  clickAt(d.controlWidget(10), QPoint(1, 1));
  EXPECT_TRUE(d.isVisible());
  // A check box reports its new state before its click. Choosing Off unchecks On (4) before
  // checking Off (5). The edit, which already held "12", reports "125" after the typed 5. The
  // graphic reports the click point in its own pixels.
  EXPECT_EQ(said, (std::vector<std::string>{"clicked 12", "check 1 0", "clicked 1", "check 4 0", "check 5 1",
                                            "clicked 5", "text 2 125", "cancel", "graphic 10 1,1"}));
}

TEST_F(ScriptDialogQt, ChangesFromTheBuilderAreShownWithoutEcho) {
  ScriptDialogView v = sample();
  QtScriptDialog d(v, recorder(), nullptr);
  d.show();
  pump();
  said.clear();
  // Copies of the sample controls with the wanted changes. updateControl takes the control's index
  // and the whole new control.
  ScriptDialogControl on = v.controls[4];
  on.checked = false;
  ScriptDialogControl off = v.controls[5];
  off.checked = true;
  d.updateControl(5, off);
  // Setting one radio button leaves the others as they are.
  EXPECT_TRUE(static_cast<QRadioButton*>(d.controlWidget(4))->isChecked());
  d.updateControl(4, on);
  ScriptDialogControl people = v.controls[6];
  people.items.push_back({"Zed", true});
  people.selected = 3;
  // The list gets a fourth item, and that new item becomes the selection.
  d.updateControl(6, people);
  ScriptDialogControl notes = v.controls[9];
  notes.text = "a\r\nb";
  notes.readOnly = true;
  d.updateControl(9, notes);
  ScriptDialogControl apply = v.controls[12];
  apply.visible = false;
  d.updateControl(12, apply);
  ScriptDialogControl extra = control(CTRL_BUTTON, "late", 100, 130, 40, 14, "Late");
  // An index equal to controlCount adds a new control at the end, giving 15.
  d.updateControl(d.controlCount(), extra);

  EXPECT_TRUE(static_cast<QRadioButton*>(d.controlWidget(5))->isChecked());
  EXPECT_FALSE(static_cast<QRadioButton*>(d.controlWidget(4))->isChecked());
  auto* list = static_cast<QListWidget*>(d.controlWidget(6));
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(list->currentRow(), 3);
  auto* text = static_cast<QPlainTextEdit*>(d.controlWidget(9));
  EXPECT_EQ(text->toPlainText(), "a\nb");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_FALSE(d.controlWidget(12)->isVisible());
  ASSERT_EQ(d.controlCount(), 15);
  EXPECT_EQ(static_cast<QPushButton*>(d.controlWidget(14))->text(), "Late");
  // No update may produce a report; on failure the first line in said is shown.
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(ScriptDialogQt, AKillFromInsideAClickIsSafe) {
  TestAutomation automation;
  // The host makes and owns the dialog. killScriptDialog is called from inside the clicked
  // handler, while the button's click is still running.
  QtScriptDialogHost host(nullptr, automation);
  ScriptDialogEvents ev = recorder();
  ev.clicked = [&](int i) {
    said.push_back("clicked " + std::to_string(i));
    host.killScriptDialog();
  };
  host.showScriptDialog(sample(), ev);
  // A QPointer goes null once its widget is deleted, so it shows when deletion really happens.
  QPointer<QtScriptDialog> d = host.dialog();
  ASSERT_TRUE(d);
  static_cast<QPushButton*>(d->controlWidget(11))->click();
  // The host drops the dialog at once, but the widget is gone only after pump has delivered the
  // deferred deletes.
  EXPECT_EQ(host.dialog(), nullptr);
  pump();
  EXPECT_FALSE(d);
  EXPECT_EQ(said, (std::vector<std::string>{"clicked 11"}));
}

TEST_F(ScriptDialogQt, AnswersParse) {
  // Steps are split at ';'. A set value is split at its first '=', so "note=a=b" keeps "a=b".
  // "junk", a set with an empty name and a press with an empty name yield no step, which leaves 3.
  auto steps = parseScriptDialogAnswer("set:minutes=15;set:note=a=b;press:OK;junk;set:=x;press:");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, ScriptDialogAnswerStep::Kind::Set);
  EXPECT_EQ(steps[0].name + "=" + steps[0].value, "minutes=15");
  EXPECT_EQ(steps[1].value, "a=b");
  EXPECT_EQ(steps[2].kind, ScriptDialogAnswerStep::Kind::Press);
  EXPECT_EQ(steps[2].name, "OK");
}

TEST_F(ScriptDialogQt, AutomationLogsTheDialogAndAnswersIt) {
  // mkdtemp replaces the XXXXXX in place, giving a fresh directory for the log and answers files.
  char dir[] = "/tmp/mw_script_dialog_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logPath = std::string(dir) + "/log.jsonl";
  const std::string answersPath = std::string(dir) + "/answers.jsonl";
  {
    std::ofstream answers(answersPath);
    // One rule whose pattern "^Every" matches the title "Every Control". Its steps set the line
    // edit, the check box, the list and a combo, then press Apply.
    answers << R"({"match":"^Every","answer":"set:minutes=15;set:Enabled=0;set:people=al;set:color=red;press:apply"})"
            << "\n";
  }
  TestAutomation automation(logPath, answersPath);
  QtScriptDialogHost host(nullptr, automation);
  host.showScriptDialog(sample(), recorder());
  // Nothing happens before the event loop runs: the answer waits for the dialog to be up.
  EXPECT_TRUE(said.empty());
  // Answers run from the event loop, so pump gives them time to happen.
  pump(100);
  // Each set is reported as if a person had done it, and setting the edit also reports it losing
  // focus. "al" and "red" pick "Al" (row 2) and "Red" (row 0) although their case differs.
  EXPECT_EQ(said, (std::vector<std::string>{"text 2 15", "left 2", "check 1 0", "clicked 1", "select 6 2",
                                            "select 7 0", "clicked 12"}));
  std::ifstream in(logPath);
  std::stringstream log;
  log << in.rdbuf();
  const std::string line = log.str();
  // The log lists each control as name|kind|text|value; for example, the combo's items are joined
  // by a newline and its value is "Green".
  EXPECT_NE(line.find(R"("kind":"dialog","title":"Every Control")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("minutes|line|12|12")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("enabled|check|&Enabled|1")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("color|combo|Red\nGreen|Green")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("answer":"set:minutes=15;)"), std::string::npos) << line;

  // Without a matching rule the default button is pressed.
  said.clear();
  ScriptDialogView other = sample();
  other.title = "Other";
  // "Other" matches no rule.
  host.showScriptDialog(other, recorder());
  pump(100);
  EXPECT_EQ(said, (std::vector<std::string>{"clicked 11"}));
  // The files are removed first, because rmdir can remove only an empty directory.
  std::remove(logPath.c_str());
  std::remove(answersPath.c_str());
  rmdir(dir);
}

}  // namespace
