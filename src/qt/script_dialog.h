// Script dialogs on Qt: the real widgets for a ScriptDialogView (platform/script_dialog.h).
//
// Controls are placed in dialog units converted with the dialog font (a sans font of the view's
// size, 8 points): x · average character width / 4, y · font height / 8. Each control type has its
// natural widget: static text QLabel, group box QGroupBox, line edit QLineEdit, text edit
// QPlainTextEdit, push buttons QPushButton (the default button set as default), check box
// QCheckBox, radio button QRadioButton (exclusive within its group), list box QListWidget and the
// two combos QComboBox (the edit combo editable), their items drawn by ScriptListDelegate
// (disabled items in grey, tab-separated columns at the list's tab stops), and the graphic
// control a label showing the cel the engine hands over. The window is modal for the client but
// never runs a loop of its own: the script that shows it waits, the event loop goes on.
//
// Automation (platform/automation.h). When the dialog shows it is logged as
//
//   {"kind":"dialog","title":"<title>","controls":["name|kind|text|value",...],"answer":"..."}
//
// one string per control (JSON lines hold no nested objects): kind is one of static, group, line,
// text, defbutton, button, check, radio, list, combo, editcombo, graphic, escbutton; text is the
// caption or an edit's text (for lists and combos the items, separated by line feeds); value is
// "1"/"0" for check boxes and radio buttons, the selected item's text for lists and combos, the
// text for edits, "x,y" of the last click for a graphic, else empty. "answer" is written only
// under automation.
//
// Under automation the dialog is answered by the first MEREWYN_TEST_ANSWERS rule whose "match"
// finds its title or the text of one of its controls. The answer is a list of steps separated by
// ";", carried out in order from the event loop once the dialog is on screen, as a person would:
//
//   set:NAME=VALUE   a line edit, text edit or edit combo gets VALUE typed in (then loses the
//                    focus); a check box is checked for any VALUE but "0" and "", unchecked for
//                    those; a radio button is clicked for "1"; a list or combo selects the first
//                    item beginning with VALUE (any letter case); a graphic is clicked at "x,y"
//   press:NAME       clicks a push button, check box or radio button
//
// NAME is a control's name or, failing that, its text without "&" (any letter case). Example:
// "set:minutes=15;set:enabled=1;press:OK". With no matching rule the first default button
// (ctrlDefButton) is pressed, if the dialog has one. Steps naming no usable control are skipped.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/script_dialog.h"

class QButtonGroup;

namespace mw {

// The dialog font's base units in pixels: its average character width and its height.
struct DialogBaseUnits {
  int x = 6;
  int y = 13;
};
DialogBaseUnits dialogBaseUnits(const QFont& font);
// A rectangle in dialog units, in pixels (rounded to the nearest pixel).
QRect dialogUnitsToPixels(const DialogBaseUnits& base, int x, int y, int width, int height);
// A horizontal distance in dialog units, in pixels.
int dialogUnitsToPixelsX(const DialogBaseUnits& base, int x);
// The font of a view: its face if the system has it, else a sans font, of the view's size.
QFont scriptDialogFont(const ScriptDialogView& view);

// The part of a column's text that fits `width` pixels: the whole text, or the longest start that
// fits together with "..." followed by "...", or nothing when not even "..." fits.
QString fitColumnText(const QString& text, int width, const std::function<int(const QString&)>& measure);

// One step of an automation answer.
struct ScriptDialogAnswerStep {
  enum class Kind { Set, Press };
  Kind kind = Kind::Press;
  std::string name;
  std::string value;
};
// The steps of an answer; parts that are neither "set:NAME=VALUE" nor "press:NAME" are left out.
std::vector<ScriptDialogAnswerStep> parseScriptDialogAnswer(const std::string& answer);

// The kind word of a control type in the automation log.
const char* scriptControlKind(int type);
// The "controls" strings of the automation log.
std::vector<std::string> scriptDialogLogControls(const ScriptDialogView& view);

// Draws the items of a list box or combo: enabled and selected in the highlight colours, enabled
// in the window colours, disabled in grey on the window colour; the text split at tabs into
// columns that start at the list's tab stops, each cut with "..." where it would reach the next.
class ScriptListDelegate : public QStyledItemDelegate {
 public:
  // The item's data under this role is true for a disabled item.
  static constexpr int DisabledRole = Qt::UserRole + 1;

  ScriptListDelegate(DialogBaseUnits base, QObject* parent);
  void setTabStops(std::vector<int> stops) { stops_ = std::move(stops); }

  struct Column {
    int x = 0;  // where its text starts, in the item's coordinates
    int width = 0;
    QString text;  // as drawn (cut when needed)
  };
  // The columns of an item's text drawn into `rect` with `font`.
  std::vector<Column> columns(const QString& text, const QRect& rect, const QFont& font) const;
  // Item height: the font's height plus 4.
  int itemHeight(const QFont& font) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  DialogBaseUnits base_;
  std::vector<int> stops_;
};

class QtScriptDialog : public QDialog {
 public:
  QtScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events, QWidget* parent);
  ~QtScriptDialog() override;

  // Applies the builder's change to a control; `index` equal to controlCount() adds one.
  void updateControl(int index, const ScriptDialogControl& control);
  // No event is reported any more (the dialog is being killed).
  void detach();

  int controlCount() const { return int(widgets_.size()); }
  QWidget* controlWidget(int index) const;
  ScriptListDelegate* listDelegate(int index) const;
  // The control a name stands for, or else the first whose text without "&" is `text` (any
  // letter case); -1 for none.
  int findControl(const std::string& nameOrText) const;
  const DialogBaseUnits& baseUnits() const { return base_; }

  // Carries out automation steps as a person would; the number of steps done. Stops when a step
  // closes the dialog.
  int applyAnswer(const std::vector<ScriptDialogAnswerStep>& steps);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class GraphicLabel;

  QWidget* makeWidget(int index, const ScriptDialogControl& control);
  void apply(int index, const ScriptDialogControl& control);
  void setItems(int index, const ScriptDialogControl& control);
  void showPicture(int index, const ScriptDialogControl& control);
  void linkBuddies();
  QButtonGroup* radioGroup(int group);
  // Reports through a copy of the callback: what it does may kill this dialog.
  template <class F, class... A>
  void report(F ScriptDialogEvents::*member, A... args);
  // A person's selection in a combo.
  void comboActivated(int index, int item);
  bool usable(int index) const;

  ScriptDialogEvents events_;
  bool detached_ = false;
  bool applying_ = false;  // changes the builder made are not reported back
  DialogBaseUnits base_;
  std::vector<QWidget*> widgets_;
  std::vector<ScriptDialogControl> controls_;  // as last applied
  std::vector<ScriptListDelegate*> delegates_;
  std::vector<std::pair<int, QButtonGroup*>> radioGroups_;
};

// The desktop side of script dialogs on Qt; at most one dialog at a time. `automation` must
// outlive the host.
class QtScriptDialogHost : public ScriptDialogHost {
 public:
  QtScriptDialogHost(QWidget* parent, const TestAutomation& automation);
  ~QtScriptDialogHost() override;
  // The main window the dialogs are centred over and modal for (it may come after the host).
  void setParent(QWidget* parent) { parent_ = parent; }

  void showScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events) override;
  void updateScriptControl(int index, const ScriptDialogControl& control) override;
  void killScriptDialog() override;

  QtScriptDialog* dialog() const { return dialog_; }

 private:
  QWidget* parent_;
  const TestAutomation& automation_;
  QPointer<QtScriptDialog> dialog_;
};

}  // namespace mw
