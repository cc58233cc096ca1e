/*
 * Builds the dialogs a script describes and reports what the user does in them. The host creates
 * one dialog at a time, logs its controls for test automation, and, when automation has an answer,
 * applies the parsed "press:" and "set:" steps once the event loop turns. Each dialog turns dialog
 * units into pixels from its own font, makes one widget per control, and keeps a copy of every
 * control's last applied state. Widget signals go out through report(), which stays silent while
 * applying_ is set (building and updates) and after detach(). Lists and combos share a delegate
 * that paints tab-separated columns and cuts each column's text with "...".
 */
#include "qt/script_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QTextCursor>
#include <QTimer>
#include <cmath>
#include <optional>
#include <strings.h>

#include "qt/text_codec.h"

namespace mw {

namespace {

// Dynamic property holding a control's index on its widget, and on an editable combo's line edit,
// so the event filter can map a focus event back to the control.
const char* const INDEX_PROPERTY = "scriptControlIndex";

// The editable combo counts as a list here, but scriptDialogLogControls logs its text rather than
// its items.
bool isList(int type) { return type == CTRL_LIST_BOX || type == CTRL_COMBO_BOX || type == CTRL_EDIT_COMBO; }
// Controls whose widget is a QAbstractButton, so a "press:" step can click them.
bool isButton(int type) {
  return type == CTRL_DEF_BUTTON || type == CTRL_BUTTON || type == CTRL_ESC_BUTTON || type == CTRL_CHECK_BOX ||
         type == CTRL_RADIO_BUTTON;
}

// Rounds to the nearest pixel: 10 units with base 7 over divisor 4 gives 17.5, which lround makes
// 18.
int scaled(int value, int base, int divisor) { return int(std::lround(double(value) * base / divisor)); }

// A text edit keeps carriage return plus line feed line ends; Qt's text uses line feeds.
QString editTextToQt(const std::string& text) {
  // The "\r\n" pairs are replaced first so that each becomes one line feed, not two; any lone '\r'
  // left afterwards also becomes one, so "a\r\nb\rc" gives "a\nb\nc".
  QString s = fromWire(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QChar('\r'), QChar('\n'));
  return s;
}
// Every line feed becomes a pair again: "a\nb" goes back as "a\r\nb".
std::string editTextFromQt(QString text) {
  text.replace(QChar('\n'), QStringLiteral("\r\n"));
  return toWire(text);
}

// A caption without its "&" marks ("&&" stands for one "&").
QString withoutMnemonics(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // "&&Save" gives "&Save": the index skips the first '&' and the second is appended. "&File"
    // gives "File", and a trailing lone '&' is dropped.
    if (text[i] == QChar('&') && i + 1 < text.size()) ++i;
    else if (text[i] == QChar('&')) continue;
    out += text[i];
  }
  return out;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  // The length check comes first, so strncasecmp never reads past the end of text. An empty prefix
  // matches any text.
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::string itemsText(const ScriptDialogControl& c) {
  // Item texts joined by line feeds with none at the end; no items give "".
  std::string out;
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (i) out += '\n';
    out += c.items[i].text;
  }
  return out;
}

// The logged value: "1"/"0" for checks, the selected item's text ("" when the selection is -1 or
// out of range), the edit text, or "x,y" for a graphic once it has been clicked.
std::string logValue(const ScriptDialogControl& c) {
  switch (c.type) {
    case CTRL_CHECK_BOX:
    case CTRL_RADIO_BUTTON:
      return c.checked ? "1" : "0";
    case CTRL_LIST_BOX:
    case CTRL_COMBO_BOX:
      return c.selected >= 0 && size_t(c.selected) < c.items.size() ? c.items[size_t(c.selected)].text : "";
    case CTRL_LINE_EDIT:
    case CTRL_TEXT_EDIT:
    case CTRL_EDIT_COMBO:
      return c.text;
    case CTRL_GRAPHIC:
      return c.clicked ? std::to_string(c.clickX) + "," + std::to_string(c.clickY) : "";
    default:
      return "";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

DialogBaseUnits dialogBaseUnits(const QFont& font) {
  // letters/26 is twice the average width of the 52 letters, so adding 1 and halving rounds it. A
  // total of 377 px gives 377/26 = 14, then (14+1)/2 = 7. Both units are kept at 1 or more.
  const QFontMetrics fm(font);
  // The average width of the 52 letters, rounded, as the platform's dialog manager measures it.
  const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits base;
  base.x = std::max(1, (letters / 26 + 1) / 2);
  base.y = std::max(1, fm.height());
  return base;
}

// x units are quarters of base.x and y units eighths of base.y. Base (7,16) with rect (10,8,50,14)
// gives (18,16,88,28). A negative width or height comes out as 0.
QRect dialogUnitsToPixels(const DialogBaseUnits& base, int x, int y, int width, int height) {
  return QRect(scaled(x, base.x, 4), scaled(y, base.y, 8), std::max(0, scaled(width, base.x, 4)),
               std::max(0, scaled(height, base.y, 8)));
}

int dialogUnitsToPixelsX(const DialogBaseUnits& base, int x) { return scaled(x, base.x, 4); }

// Uses the view's face with a sans-serif hint; a size of 0 or less falls back to 8 points.
QFont scriptDialogFont(const ScriptDialogView& view) {
  QFont font(fromWire(view.fontFace));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(view.fontSize > 0 ? view.fontSize : 8);
  return font;
}

// Text that fits comes back unchanged; otherwise the longest fitting start plus "...", or an empty
// string when not even the dots fit. The search assumes a longer start never measures less.
QString fitColumnText(const QString& text, int width, const std::function<int(const QString&)>& measure) {
  if (measure(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  const int room = width - measure(dots);
  if (room < 0) return QString();
  // The longest start that fits: lo always fits, hi never does.
  qsizetype lo = 0, hi = text.size();
  while (hi - lo > 1) {
    const qsizetype mid = (lo + hi) / 2;
    // With room 30, 7 px per character and 10 characters, mid goes 5 (too wide), 2, 3, 4. This
    // leaves lo = 4 (28 px), so four characters plus the dots.
    if (measure(text.left(mid)) <= room) lo = mid;
    else hi = mid;
  }
  return text.left(lo) + dots;
}

// "press:OK;set:name=Bob" gives Press "OK" and Set "name" = "Bob". Unknown parts are skipped, and
// so are "press:" with no name and "set:" with no '=' or an empty name. The value may be empty or
// contain '='.
std::vector<ScriptDialogAnswerStep> parseScriptDialogAnswer(const std::string& answer) {
  std::vector<ScriptDialogAnswerStep> steps;
  size_t start = 0;
  // Runs while start <= size, so the empty part after a trailing ';' (or an empty answer) is read
  // and ignored. When end reaches size, start steps past it and the loop ends.
  while (start <= answer.size()) {
    size_t end = answer.find(';', start);
    if (end == std::string::npos) end = answer.size();
    const std::string part = answer.substr(start, end - start);
    if (part.rfind("press:", 0) == 0 && part.size() > 6) {
      steps.push_back({ScriptDialogAnswerStep::Kind::Press, part.substr(6), ""});
    } else if (part.rfind("set:", 0) == 0) {
      const size_t eq = part.find('=', 4);
      if (eq != std::string::npos && eq > 4)
        steps.push_back({ScriptDialogAnswerStep::Kind::Set, part.substr(4, eq - 4), part.substr(eq + 1)});
    }
    start = end + 1;
  }
  return steps;
}

const char* scriptControlKind(int type) {
  // The table is indexed by the type value itself; any type outside
  // CTRL_TYPE_FIRST..CTRL_TYPE_LAST gives "".
  static const char* const kinds[] = {"",      "static", "group",    "line",      "text",    "defbutton", "button",
                                      "check", "radio",  "list",     "combo",     "editcombo", "graphic", "escbutton"};
  return type >= CTRL_TYPE_FIRST && type <= CTRL_TYPE_LAST ? kinds[type] : "";
}

// One "name|kind|text|value" line per control, in view order. List boxes and plain combos log
// their items joined by line feeds as the text.
std::vector<std::string> scriptDialogLogControls(const ScriptDialogView& view) {
  std::vector<std::string> out;
  for (const ScriptDialogControl& c : view.controls) {
    const std::string text = isList(c.type) && c.type != CTRL_EDIT_COMBO ? itemsText(c) : c.text;
    out.push_back(c.name + "|" + scriptControlKind(c.type) + "|" + text + "|" + logValue(c));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// List items

ScriptListDelegate::ScriptListDelegate(DialogBaseUnits base, QObject* parent)
    : QStyledItemDelegate(parent), base_(base) {}

// Also used to count how many rows a combo's drop-down shows.
int ScriptListDelegate::itemHeight(const QFont& font) const { return QFontMetrics(font).height() + 4; }

// Splits the text at tabs. Column n starts PAD inside the item, at the position
// scriptListColumnStart gives for n from the tab stops, converted from x dialog units.
std::vector<ScriptListDelegate::Column> ScriptListDelegate::columns(const QString& text, const QRect& rect,
                                                                    const QFont& font) const {
  const QFontMetrics fm(font);
  const QStringList parts = text.split(QChar('\t'));
  // Columns start a little inside the item so that the text never touches its edge or the next
  // column's text.
  constexpr int PAD = 2;
  auto startOf = [&](size_t n) { return rect.left() + PAD + dialogUnitsToPixelsX(base_, scriptListColumnStart(stops_, n)); };
  std::vector<Column> out;
  for (qsizetype n = 0; n < parts.size(); ++n) {
    Column c;
    c.x = startOf(size_t(n));
    // Each column ends PAD before the next column's start. The last ends PAD before the item's
    // edge; right()+1 is used because QRect::right() is the last pixel inside.
    const int end = n + 1 < parts.size() ? startOf(size_t(n) + 1) - PAD : rect.right() + 1 - PAD;
    c.width = std::max(0, end - c.x);
    c.text = fitColumnText(parts[n], c.width, [&fm](const QString& s) { return fm.horizontalAdvance(s); });
    out.push_back(std::move(c));
  }
  return out;
}

// Paints the background and text itself instead of through the style. A disabled item uses the
// disabled window-text colour on the base colour even when selected; only an enabled selected item
// gets the highlight.
void ScriptListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const bool disabled = index.data(DisabledRole).toBool();
  const bool selected = opt.state & QStyle::State_Selected;
  const QPalette& pal = opt.palette;
  QColor fill = pal.color(QPalette::Active, QPalette::Base);
  QColor ink = pal.color(QPalette::Active, QPalette::Text);
  if (disabled) {
    ink = pal.color(QPalette::Disabled, QPalette::WindowText);
  } else if (selected) {
    fill = pal.color(QPalette::Active, QPalette::Highlight);
    ink = pal.color(QPalette::Active, QPalette::HighlightedText);
  }
  painter->save();
  painter->fillRect(opt.rect, fill);
  painter->setFont(opt.font);
  painter->setPen(ink);
  const QFontMetrics fm(opt.font);
  // Centres the line vertically. With height 20, font height 16 and ascent 13, the baseline is top
  // + 2 + 13.
  const int baseline = opt.rect.top() + (opt.rect.height() - fm.height()) / 2 + fm.ascent();
  for (const Column& c : columns(index.data(Qt::DisplayRole).toString(), opt.rect, opt.font)) {
    if (c.width <= 0 || c.text.isEmpty()) continue;
    // Clipping keeps any overhanging glyph inside its own column.
    painter->setClipRect(QRect(c.x, opt.rect.top(), c.width, opt.rect.height()));
    painter->drawText(c.x, baseline, c.text);
  }
  // Clipping is turned off so the focus frame can cover the whole item.
  painter->setClipping(false);
  if (opt.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Copies the shared QStyleOption part (state, palette, widget direction) into the focus option
    // before overriding its rectangle and colour.
    focus.QStyleOption::operator=(opt);
    focus.rect = opt.rect.adjusted(0, 0, -1, -1);
    focus.backgroundColor = fill;
    const QWidget* w = opt.widget;
    (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
  }
  painter->restore();
}

// Every item gets the same height; the list box's uniform-item-sizes setting relies on that.
QSize ScriptListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), itemHeight(option.font));
}

// ---------------------------------------------------------------------------------------------
// The graphic control: a cel drawn unscaled at the top-left corner; a press and a release inside
// make a click.

class QtScriptDialog::GraphicLabel : public QLabel {
 public:
  // A label whose click reports the point relative to its top-left corner, where the picture is
  // drawn.
  GraphicLabel(QWidget* parent, std::function<void(int x, int y)> onClick)
      : QLabel(parent), onClick_(std::move(onClick)) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Only a left press arms the click; any other button disarms it.
    pressed_ = e->button() == Qt::LeftButton;
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPoint p = e->position().toPoint();
    // A release outside the label (a drag away) or without an armed press gives no click.
    if (pressed_ && e->button() == Qt::LeftButton && rect().contains(p) && onClick_) onClick_(p.x(), p.y());
    pressed_ = false;
    e->accept();
  }

 private:
  std::function<void(int, int)> onClick_;
  bool pressed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The dialog

QtScriptDialog::QtScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events, QWidget* parent)
    : QDialog(parent), events_(std::move(events)) {
  // A caption without a close box, as the platform's template asks; Escape and a close from the
  // window manager are reported, and the builder decides.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(fromWire(view.title));
  setFont(scriptDialogFont(view));
  // Measured after setFont, so dialog units follow the script's font and size.
  base_ = dialogBaseUnits(font());
  // The template's width and height fix the dialog's size; it cannot be resized.
  setFixedSize(dialogUnitsToPixels(base_, 0, 0, view.width, view.height).size());
  // Blocks only its parent window when it has one, otherwise the whole application.
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  // Kept set while building, so no signal from the new widgets is reported.
  applying_ = true;
  for (size_t i = 0; i < view.controls.size(); ++i) {
    widgets_.push_back(makeWidget(int(i), view.controls[i]));
    // The control is stored before apply(), which reads it as the previous state; for a graphic
    // the empty pixmap still makes apply() draw the picture.
    controls_.push_back(view.controls[i]);
    apply(int(i), view.controls[i]);
  }
  applying_ = false;
  // Done after every widget exists, because a label's buddy is a later control.
  linkBuddies();
}

QtScriptDialog::~QtScriptDialog() { detach(); }

// Clears the callbacks and sets detached_. After this, report() does nothing and a close event is
// accepted.
void QtScriptDialog::detach() {
  detached_ = true;
  events_ = {};
}

template <class F, class... A>
void QtScriptDialog::report(F ScriptDialogEvents::*member, A... args) {
  // Works on a copy of the callback, so a callback that detaches the dialog (clearing events_)
  // does not destroy the function while it runs.
  if (detached_ || applying_) return;
  F callback = events_.*member;
  if (callback) callback(args...);
}

// Bounds-checked; gives null for -1 or any index past the end.
QWidget* QtScriptDialog::controlWidget(int index) const {
  return index >= 0 && size_t(index) < widgets_.size() ? widgets_[size_t(index)] : nullptr;
}

ScriptListDelegate* QtScriptDialog::listDelegate(int index) const {
  return index >= 0 && size_t(index) < delegates_.size() ? delegates_[size_t(index)] : nullptr;
}

// Radio groups are found by number with a linear search. The first use of a number creates an
// exclusive QButtonGroup owned by the dialog.
QButtonGroup* QtScriptDialog::radioGroup(int group) {
  for (auto& [g, buttons] : radioGroups_)
    if (g == group) return buttons;
  auto* buttons = new QButtonGroup(this);
  buttons->setExclusive(true);
  radioGroups_.emplace_back(group, buttons);
  return buttons;
}

// Creates the widget for a control's type, wires its signals to report() with the control's index,
// and places it. Unknown types become graphic labels.
QWidget* QtScriptDialog::makeWidget(int index, const ScriptDialogControl& c) {
  QWidget* w = nullptr;
  ScriptListDelegate* delegate = nullptr;
  switch (c.type) {
    case CTRL_STATIC_TEXT: {
      auto* label = new QLabel(this);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = label;
      break;
    }
    case CTRL_GROUP_BOX: {
      // The platform's group box: an etched frame whose top line runs through the middle of the
      // title, so that controls placed for it sit inside the frame.
      auto* group = new QGroupBox(this);
      // margin-top is half a line so the frame's top line runs through the title; the title is
      // indented by one base.x in pixels.
      group->setStyleSheet(QStringLiteral(
          "QGroupBox { border: 1px solid palette(mid); border-radius: 0px; margin-top: %1px; }"
          "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: %2px;"
          " padding: 0px 2px; }")
                               .arg(QFontMetrics(font()).height() / 2)
                               .arg(base_.x));
      w = group;
      break;
    }
    case CTRL_LINE_EDIT: {
      auto* edit = new QLineEdit(this);
      // textEdited fires only for user edits, not for setText. That is why applyAnswer reports
      // textEdited itself after setting a line edit.
      connect(edit, &QLineEdit::textEdited, this,
              [this, index](const QString& text) { report(&ScriptDialogEvents::textEdited, index, toWire(text)); });
      // The dialog filters this widget's focus events to report focus gained and lost.
      edit->installEventFilter(this);
      w = edit;
      break;
    }
    case CTRL_TEXT_EDIT: {
      auto* edit = new QPlainTextEdit(this);
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // Tab moves the focus instead of inserting a tab character.
      edit->setTabChangesFocus(true);
      // textChanged also fires on setPlainText, so changes made by apply() are skipped. The
      // truncation sets applying_ so its own textChanged is not handled again.
      connect(edit, &QPlainTextEdit::textChanged, this, [this, index, edit] {
        if (applying_) return;
        // The limit is read when the signal fires, so a later update's maxLength applies.
        const int limit = controls_[size_t(index)].maxLength;
        if (limit > 0 && edit->toPlainText().size() > limit) {
          // The platform's edit field refuses what goes beyond its limit.
          QTextCursor cursor = edit->textCursor();
          applying_ = true;
          // With limit 5, "abcdefg" becomes "abcde" and a cursor at 7 moves to 5.
          edit->setPlainText(edit->toPlainText().left(limit));
          applying_ = false;
          cursor.setPosition(std::min<int>(cursor.position(), limit));
          edit->setTextCursor(cursor);
        }
        // Reported in the "\r\n" form the edit text is stored in.
        report(&ScriptDialogEvents::textEdited, index, editTextFromQt(edit->toPlainText()));
      });
      edit->installEventFilter(this);
      w = edit;
      break;
    }
    case CTRL_DEF_BUTTON:
    case CTRL_BUTTON:
    case CTRL_ESC_BUTTON: {
      auto* button = new QPushButton(this);
      // Only the default-button type reacts to Enter as the dialog's default.
      button->setDefault(c.type == CTRL_DEF_BUTTON);
      connect(button, &QPushButton::clicked, this, [this, index] { report(&ScriptDialogEvents::clicked, index); });
      w = button;
      break;
    }
    case CTRL_CHECK_BOX:
    case CTRL_RADIO_BUTTON: {
      QAbstractButton* button = nullptr;
      if (c.type == CTRL_CHECK_BOX) {
        button = new QCheckBox(this);
      } else {
        auto* radio = new QRadioButton(this);
        // Radio buttons are exclusive within their group, not within the whole dialog.
        radio->setAutoExclusive(false);
        // Joins the exclusive button group for the control's group number.
        radioGroup(c.group)->addButton(radio);
        button = radio;
      }
      // toggled reports every change, including the unchecking of the group's previous radio.
      // clicked is reported as well.
      connect(button, &QAbstractButton::toggled, this,
              [this, index](bool on) { report(&ScriptDialogEvents::checkChanged, index, on); });
      connect(button, &QAbstractButton::clicked, this, [this, index] { report(&ScriptDialogEvents::clicked, index); });
      w = button;
      break;
    }
    case CTRL_LIST_BOX: {
      auto* list = new QListWidget(this);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      // No horizontal scroll bar: columns are cut to the item's width instead.
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      list->setUniformItemSizes(true);
      // Parented to the widget, so it is deleted with it.
      delegate = new ScriptListDelegate(base_, list);
      list->setItemDelegate(delegate);
      // currentRowChanged also fires on setCurrentRow; applyAnswer relies on that, while apply()'s
      // changes are silenced by applying_.
      connect(list, &QListWidget::currentRowChanged, this,
              [this, index](int row) { report(&ScriptDialogEvents::selectionChanged, index, row); });
      connect(list, &QListWidget::itemDoubleClicked, this,
              [this, index] { report(&ScriptDialogEvents::doubleClicked, index); });
      list->installEventFilter(this);
      w = list;
      break;
    }
    case CTRL_COMBO_BOX:
    case CTRL_EDIT_COMBO: {
      auto* combo = new QComboBox(this);
      combo->setEditable(c.type == CTRL_EDIT_COMBO);
      // NoInsert keeps Enter from adding the typed text to the items.
      combo->setInsertPolicy(QComboBox::NoInsert);
      delegate = new ScriptListDelegate(base_, combo);
      combo->setItemDelegate(delegate);
      // activated fires only on a user's choice, so applyAnswer calls comboActivated itself.
      connect(combo, &QComboBox::activated, this, [this, index](int item) { comboActivated(index, item); });
      // The line edit, not the combo, takes the focus, so it carries the index and the filter.
      if (QLineEdit* edit = combo->lineEdit()) {
        connect(edit, &QLineEdit::textEdited, this,
                [this, index](const QString& text) { report(&ScriptDialogEvents::textEdited, index, toWire(text)); });
        edit->setProperty(INDEX_PROPERTY, index);
        edit->installEventFilter(this);
      } else {
        combo->installEventFilter(this);
      }
      w = combo;
      break;
    }
    case CTRL_GRAPHIC:
    default:
      w = new GraphicLabel(this, [this, index](int x, int y) {
        report(&ScriptDialogEvents::graphicClicked, index, x, y);
      });
      break;
  }
  // Marks the widget so the event filter can find its control.
  w->setProperty(INDEX_PROPERTY, index);
  // Combos keep their own height; the template's height is that of the dropped list.
  QRect r = dialogUnitsToPixels(base_, c.x, c.y, c.width, c.height);
  // Template height 100, box height 24 and item height 20 give (100-24)/20 = 3 visible rows; at
  // least one is shown. Every combo has a delegate here.
  if (c.type == CTRL_COMBO_BOX || c.type == CTRL_EDIT_COMBO) {
    auto* combo = static_cast<QComboBox*>(w);
    const int boxHeight = combo->sizeHint().height();
    const int rows = (r.height() - boxHeight) / std::max(1, delegate->itemHeight(font()));
    combo->setMaxVisibleItems(std::max(1, rows));
    r.setHeight(boxHeight);
  }
  w->setGeometry(r);
  // Grows with nulls for controls without a list, so delegates_ stays aligned with widgets_.
  if (delegates_.size() <= size_t(index)) delegates_.resize(size_t(index) + 1, nullptr);
  delegates_[size_t(index)] = delegate;
  return w;
}

// Shared by the activated signal and by applyAnswer.
void QtScriptDialog::comboActivated(int index, int item) { report(&ScriptDialogEvents::selectionChanged, index, item); }

// Rebuilds the items. DisabledRole stores the inverse of enabled, which the delegate paints in the
// disabled colour.
void QtScriptDialog::setItems(int index, const ScriptDialogControl& c) {
  QWidget* w = widgets_[size_t(index)];
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    list->clear();
    for (const ScriptDialogItem& item : c.items) {
      auto* it = new QListWidgetItem(fromWire(item.text), list);
      it->setData(ScriptListDelegate::DisabledRole, !item.enabled);
    }
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->clear();
    for (size_t i = 0; i < c.items.size(); ++i) {
      combo->addItem(fromWire(c.items[i].text));
      combo->setItemData(int(i), !c.items[i].enabled, ScriptListDelegate::DisabledRole);
    }
  }
}

void QtScriptDialog::showPicture(int index, const ScriptDialogControl& c) {
  auto* label = static_cast<QLabel*>(widgets_[size_t(index)]);
  ScriptDialogPicture pic;
  // The label is cleared when there is no picture callback, the callback fails, or the picture has
  // a non-positive size or too few pixels. The callback is called directly, not through report(),
  // so it works while applying_ is set.
  if (!events_.picture || !events_.picture(c.cel, pic) || pic.width <= 0 || pic.height <= 0 ||
      pic.pixels.size() < size_t(pic.width) * size_t(pic.height)) {
    label->clear();
    return;
  }
  QImage image(pic.width, pic.height, QImage::Format_ARGB32);
  for (int y = 0; y < pic.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < pic.width; ++x) {
      const uint8_t v = pic.pixels[size_t(y) * size_t(pic.width) + size_t(x)];
      // Each byte indexes the palette; a byte past its end gives opaque black. Only the low 24
      // bits of an entry are used, with alpha forced opaque.
      const uint32_t rgb = v < pic.palette.size() ? pic.palette[v] : 0;
      // Pixel value 0 is transparent: the dialog shows through.
      row[x] = v == 0 ? qRgba(0, 0, 0, 0) : (0xFF000000u | (rgb & 0xFFFFFFu));
    }
  }
  label->setPixmap(QPixmap::fromImage(image));
}

// Applies everything of a control that may have changed. Runs with applying_ set, so nothing the
// widgets signal on the way is reported.
void QtScriptDialog::apply(int index, const ScriptDialogControl& c) {
  QWidget* w = widgets_[size_t(index)];
  // The previous state, used only to see whether a graphic's cel changed.
  const ScriptDialogControl& before = controls_[size_t(index)];
  const QString text = fromWire(c.text);
  switch (c.type) {
    case CTRL_STATIC_TEXT:
      static_cast<QLabel*>(w)->setText(text);
      break;
    case CTRL_GROUP_BOX:
      static_cast<QGroupBox*>(w)->setTitle(text);
      break;
    case CTRL_LINE_EDIT: {
      auto* edit = static_cast<QLineEdit*>(w);
      // 32767 stands in when no positive limit is given.
      edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 32767);
      // Skipping an unchanged text avoids setText, which moves the cursor to the end.
      if (edit->text() != text) edit->setText(text);
      edit->setReadOnly(c.readOnly);
      edit->setEchoMode(c.password ? QLineEdit::Password : QLineEdit::Normal);
      break;
    }
    case CTRL_TEXT_EDIT: {
      // A multi-line field keeps showing its text in password mode, as the platform's does.
      auto* edit = static_cast<QPlainTextEdit*>(w);
      // Compared in Qt's line-feed form, so "\r\n" text that was already shown is not set again.
      const QString qtText = editTextToQt(c.text);
      if (edit->toPlainText() != qtText) edit->setPlainText(qtText);
      edit->setReadOnly(c.readOnly);
      break;
    }
    case CTRL_DEF_BUTTON:
    case CTRL_BUTTON:
    case CTRL_ESC_BUTTON:
      static_cast<QPushButton*>(w)->setText(text);
      break;
    case CTRL_CHECK_BOX:
    case CTRL_RADIO_BUTTON: {
      auto* button = static_cast<QAbstractButton*>(w);
      button->setText(text);
      // A script sets one radio button without touching the others of its group.
      QButtonGroup* group = button->group();
      // With exclusivity off, setChecked changes only this button; an exclusive group would
      // uncheck the others or refuse to uncheck the checked one.
      if (group) group->setExclusive(false);
      button->setChecked(c.checked);
      if (group) group->setExclusive(true);
      break;
    }
    case CTRL_LIST_BOX: {
      auto* list = static_cast<QListWidget*>(w);
      // Items are rebuilt only when a text or disabled flag differs, so an unchanged list keeps
      // its scroll position.
      bool same = list->count() == int(c.items.size());
      for (int i = 0; same && i < list->count(); ++i)
        same = list->item(i)->text() == fromWire(c.items[size_t(i)].text) &&
               list->item(i)->data(ScriptListDelegate::DisabledRole).toBool() == !c.items[size_t(i)].enabled;
      if (!same) setItems(index, c);
      // A selection of -1 clears the current row.
      if (list->currentRow() != c.selected) list->setCurrentRow(c.selected);
      delegates_[size_t(index)]->setTabStops(c.tabStops);
      // Tab stops change the painting without changing the items, so the view is repainted.
      list->viewport()->update();
      break;
    }
    case CTRL_COMBO_BOX:
    case CTRL_EDIT_COMBO: {
      auto* combo = static_cast<QComboBox*>(w);
      bool same = combo->count() == int(c.items.size());
      for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == fromWire(c.items[size_t(i)].text) &&
               combo->itemData(i, ScriptListDelegate::DisabledRole).toBool() == !c.items[size_t(i)].enabled;
      if (!same) setItems(index, c);
      // On an editable combo, setCurrentIndex also replaces the edit text. The control's text is
      // set after it so the control's text wins.
      if (combo->currentIndex() != c.selected) combo->setCurrentIndex(c.selected);
      delegates_[size_t(index)]->setTabStops(c.tabStops);
      if (QLineEdit* edit = combo->lineEdit()) {
        edit->setMaxLength(c.maxLength > 0 ? c.maxLength : 32767);
        if (edit->text() != text) edit->setText(text);
      }
      break;
    }
    case CTRL_GRAPHIC:
      // Redrawn when the cel changes or nothing is shown yet, so a picture that failed earlier is
      // tried again.
      if (c.cel != before.cel || static_cast<QLabel*>(w)->pixmap().isNull()) showPicture(index, c);
      break;
    default:
      break;
  }
  w->setEnabled(c.enabled);
  w->setVisible(c.visible);
  // The stored copy becomes the previous state for the next update.
  controls_[size_t(index)] = c;
}

// A static text's "&" letter moves the focus to the next control that takes it, as on the
// platform; a static text with nothing after it shows its text without the marks.
void QtScriptDialog::linkBuddies() {
  // A label's buddy is the first later control that is not a static text, group box or graphic;
  // with a buddy, QLabel shows the "&" letter as its shortcut.
  for (size_t i = 0; i < widgets_.size(); ++i) {
    if (controls_[i].type != CTRL_STATIC_TEXT) continue;
    auto* label = static_cast<QLabel*>(widgets_[i]);
    QWidget* buddy = nullptr;
    for (size_t j = i + 1; j < widgets_.size() && !buddy; ++j)
      if (controls_[j].type != CTRL_STATIC_TEXT && controls_[j].type != CTRL_GROUP_BOX &&
          controls_[j].type != CTRL_GRAPHIC)
        buddy = widgets_[j];
    label->setBuddy(buddy);
    if (!buddy) label->setText(withoutMnemonics(fromWire(controls_[i].text)));
  }
}

void QtScriptDialog::updateControl(int index, const ScriptDialogControl& control) {
  // An index equal to the count appends a new control; anything larger, or negative, is ignored.
  if (index < 0 || size_t(index) > widgets_.size()) return;
  applying_ = true;
  if (size_t(index) == widgets_.size()) {
    widgets_.push_back(makeWidget(index, control));
    controls_.push_back(control);
  }
  apply(index, control);
  applying_ = false;
  // Labels are linked again when a static text changes (apply() restored its marks) or a control
  // is added at the end (it may become a buddy).
  if (control.type == CTRL_STATIC_TEXT || size_t(index) + 1 == widgets_.size()) linkBuddies();
}

// An exact name match wins; otherwise a caption compared without its marks and ignoring case.
// Returns -1 when neither matches.
int QtScriptDialog::findControl(const std::string& nameOrText) const {
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].name == nameOrText) return int(i);
  const QString wanted = fromWire(nameOrText);
  for (size_t i = 0; i < controls_.size(); ++i)
    if (withoutMnemonics(fromWire(controls_[i].text)).compare(wanted, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

// Judged by the stored state, not the widget's. An index of -1 gets a null widget and so never
// reads controls_.
bool QtScriptDialog::usable(int index) const {
  const QWidget* w = controlWidget(index);
  return w && controls_[size_t(index)].visible && controls_[size_t(index)].enabled;
}

// Returns how many steps were carried out. Steps whose control is not found, not usable or of the
// wrong kind are skipped without counting.
int QtScriptDialog::applyAnswer(const std::vector<ScriptDialogAnswerStep>& steps) {
  // A callback may kill the dialog, so every step first checks that it still exists and is not
  // detached.
  QPointer<QtScriptDialog> alive(this);
  int done = 0;
  for (const ScriptDialogAnswerStep& step : steps) {
    if (!alive || detached_) break;
    const int index = findControl(step.name);
    if (!usable(index)) continue;
    // A copy: what a step reports may change the dialog's controls.
    const ScriptDialogControl c = controls_[size_t(index)];
    QWidget* w = widgets_[size_t(index)];
    if (step.kind == ScriptDialogAnswerStep::Kind::Press) {
      if (!isButton(c.type)) continue;
      // Clicking emits clicked (and toggled), which report the press as a user's would.
      static_cast<QAbstractButton*>(w)->click();
      ++done;
      continue;
    }
    const std::string& v = step.value;
    switch (c.type) {
      case CTRL_LINE_EDIT:
      case CTRL_TEXT_EDIT:
      case CTRL_EDIT_COMBO: {
        if (c.readOnly) continue;
        // Typed in, then left: the field has the focus and loses it, as under a person's hands.
        report(&ScriptDialogEvents::focusGained, index);
        if (!alive || detached_) break;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
          edit->setText(fromWire(v));
          report(&ScriptDialogEvents::textEdited, index, toWire(edit->text()));
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
          // The textChanged handler reports it and applies the length limit.
          text->setPlainText(editTextToQt(v));  // reported by its textChanged
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
          combo->lineEdit()->setText(fromWire(v));
          report(&ScriptDialogEvents::textEdited, index, toWire(combo->lineEdit()->text()));
        }
        if (alive && !detached_) report(&ScriptDialogEvents::focusLost, index);
        break;
      }
      case CTRL_CHECK_BOX: {
        auto* box = static_cast<QAbstractButton*>(w);
        // Any value except "" and "0" checks the box.
        const bool want = !v.empty() && v != "0";
        if (box->isChecked() != want) box->click();
        break;
      }
      case CTRL_RADIO_BUTTON:
        // Only "1" acts on a radio; it is clicked so its group unchecks the others.
        if (v == "1" && !static_cast<QAbstractButton*>(w)->isChecked()) static_cast<QAbstractButton*>(w)->click();
        break;
      case CTRL_LIST_BOX:
      case CTRL_COMBO_BOX: {
        int item = -1;
        // The first item whose text starts with the value, ignoring case: items "Red", "Green"
        // with value "gr" select 1.
        for (size_t i = 0; i < c.items.size() && item < 0; ++i)
          if (startsWithNoCase(c.items[i].text, v)) item = int(i);
        if (item < 0) continue;
        if (auto* list = qobject_cast<QListWidget*>(w)) {
          // Focus first, so focus gained is reported before the selection.
          list->setFocus();
          list->setCurrentRow(item);  // reported by currentRowChanged
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
          combo->setCurrentIndex(item);
          // setCurrentIndex does not emit activated, so the selection is reported here.
          comboActivated(index, item);
        }
        break;
      }
      case CTRL_GRAPHIC: {
        const size_t comma = v.find(',');
        if (comma == std::string::npos) continue;
        // The numbers before and after the comma: "12,34" gives (12, 34); text that is not a
        // number gives 0.
        report(&ScriptDialogEvents::graphicClicked, index, std::atoi(v.c_str()), std::atoi(v.c_str() + comma + 1));
        break;
      }
      default:
        continue;
    }
    ++done;
  }
  return done;
}

// Escape only reports the cancel; the dialog stays open until the builder kills it.
void QtScriptDialog::reject() { report(&ScriptDialogEvents::cancelled); }

void QtScriptDialog::closeEvent(QCloseEvent* event) {
  if (detached_) {
    event->accept();
    return;
  }
  // While attached, a close from the window manager is refused and reported as a cancel.
  event->ignore();
  report(&ScriptDialogEvents::cancelled);
}

bool QtScriptDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    // Only widgets marked with a control index are reported.
    const QVariant index = watched->property(INDEX_PROPERTY);
    if (index.isValid()) {
      // A combo's own pop-up taking the focus is not the control losing it.
      auto* fe = static_cast<QFocusEvent*>(event);
      if (fe->reason() != Qt::PopupFocusReason) {
        if (event->type() == QEvent::FocusIn) report(&ScriptDialogEvents::focusGained, index.toInt());
        else report(&ScriptDialogEvents::focusLost, index.toInt());
      }
    }
  }
  // Returns the base result, so the focus event still reaches the widget.
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The host

QtScriptDialogHost::QtScriptDialogHost(QWidget* parent, const TestAutomation& automation)
    : parent_(parent), automation_(automation) {}

// Unlike killScriptDialog, the dialog is deleted at once; detaching first keeps its teardown from
// calling any callback.
QtScriptDialogHost::~QtScriptDialogHost() {
  if (dialog_) {
    dialog_->detach();
    delete dialog_.data();
  }
}

void QtScriptDialogHost::showScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events) {
  // Only one dialog is open at a time; the previous one is killed first.
  killScriptDialog();
  auto* dialog = new QtScriptDialog(view, std::move(events), parent_);
  dialog_ = dialog;

  JsonLine line;
  line.str("kind", "dialog").str("title", view.title).strings("controls", scriptDialogLogControls(view));
  std::optional<std::string> answer;
  if (automation_.active()) {
    // Rules match the title or any control's text.
    std::string texts;
    for (const ScriptDialogControl& c : view.controls) texts += c.text + "\n";
    answer = automation_.answerFor(view.title, texts);
    // With no rule, the first default button is pressed, by its name or else by its caption
    // without marks.
    if (!answer) {
      for (const ScriptDialogControl& c : view.controls) {
        if (c.type != CTRL_DEF_BUTTON) continue;
        answer = "press:" + (c.name.empty() ? toWire(withoutMnemonics(fromWire(c.text))) : c.name);
        break;
      }
    }
    // The answer is logged only under automation, as "" when there is none.
    line.str("answer", answer.value_or(""));
  }
  automation_.log(line);

  dialog->show();
  dialog->activateWindow();
  if (answer) {
    const std::vector<ScriptDialogAnswerStep> steps = parseScriptDialogAnswer(*answer);
    QPointer<QtScriptDialog> guard(dialog);
    // Runs after the dialog is shown and the event loop has turned. The dialog as context drops
    // the call if it is deleted first, and the guard checks again.
    QTimer::singleShot(0, dialog, [guard, steps] {
      if (guard) guard->applyAnswer(steps);
    });
  }
}

void QtScriptDialogHost::updateScriptControl(int index, const ScriptDialogControl& control) {
  // Updates that arrive with no dialog open are ignored.
  if (dialog_) dialog_->updateControl(index, control);
}

void QtScriptDialogHost::killScriptDialog() {
  if (!dialog_) return;
  QtScriptDialog* dialog = dialog_;
  // Cleared first, so a call made while the dialog is being detached sees no dialog.
  dialog_ = nullptr;
  // The kill may come from inside one of the dialog's own signals (a button whose script kills
  // it): the window goes away now, the object once that signal has returned.
  dialog->detach();
  dialog->hide();
  dialog->deleteLater();
  // Keys go back to the main window (its menus and input line), as a window manager would do.
  if (parent_ && parent_->isVisible()) parent_->activateWindow();
}

}  // namespace mw
