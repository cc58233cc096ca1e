/*
 * Builds a modeless list dialog from a WindowLayout, converting dialog units to pixels with the
 * dialog's own font, and wires the lists, the edit field and the buttons to the callbacks held in
 * events_. The engine pushes state in through apply, which sets applying_ so the Qt signals fired
 * while filling the lists and the field are not reported back. User actions go out as row indices
 * per list side or as pressed control ids. Enter in the field becomes a press of the add id, and
 * the close box or Escape a press of the close id, until closeQuietly clears events_ and sets
 * quiet_.
 */
#include "qt/list_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "qt/script_dialog.h"
#include "qt/text_codec.h"

namespace mw {

QtListWindow::QtListWindow(const WindowLayout& layout, const ListWindowIds& ids, const TestAutomation& automation,
                           QWidget* parent)
    : QDialog(parent), ids_(ids), automation_(automation) {
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(fromWire(layout.caption));
  // Dialog id 0 gives "ListWindow"; id 7 gives "ListWindow7".
  setObjectName(layout.dialogId == 0 ? QStringLiteral("ListWindow") : QStringLiteral("ListWindow%1").arg(layout.dialogId));
  QFont font(fromWire(layout.fontFace));
  font.setStyleHint(QFont::SansSerif);
  // A font size of 0 or less falls back to 8 points.
  font.setPointSize(layout.fontSize > 0 ? layout.fontSize : 8);
  setFont(font);
  QFont bold = font;
  bold.setWeight(QFont::Bold);
  const DialogBaseUnits base = dialogBaseUnits(font);
  // The window takes the layout's size in pixels and cannot be resized.
  setFixedSize(dialogUnitsToPixels(base, 0, 0, layout.width, layout.height).size());

  // Group boxes first, so the controls inside them lie above.
  for (const WindowControl& c : layout.controls) {
    if (c.kind != WindowControlKind::GroupBox) continue;
    auto* box = new QGroupBox(fromWire(c.text), this);
    box->setGeometry(dialogUnitsToPixels(base, c.x, c.y, c.width, c.height));
  }
  // Second pass over every control; group boxes were made above, and icons get no widget.
  for (const WindowControl& c : layout.controls) {
    const QRect r = dialogUnitsToPixels(base, c.x, c.y, c.width, c.height);
    QWidget* w = nullptr;
    switch (c.kind) {
      case WindowControlKind::GroupBox:
      case WindowControlKind::Icon:
        continue;
      case WindowControlKind::Text:
      case WindowControlKind::CentredText:
      case WindowControlKind::RightText: {
        auto* label = new QLabel(fromWire(c.text), this);
        label->setAlignment(c.kind == WindowControlKind::CentredText ? Qt::AlignHCenter
                            : c.kind == WindowControlKind::RightText ? Qt::AlignRight
                                                                     : Qt::AlignLeft);
        w = label;
        break;
      }
      case WindowControlKind::List: {
        auto* list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::MultiSelection);
        // Any list whose id is not ids_.left is stored as the right list, so a second such list
        // would replace the first pointer.
        const ListSide side = c.id == ids_.left ? ListSide::Left : ListSide::Right;
        (side == ListSide::Left ? left_ : right_) = list;
        connect(list, &QListWidget::itemSelectionChanged, this, [this, side] { selectionChanged(side); });
        w = list;
        break;
      }
      case WindowControlKind::Edit:
      case WindowControlKind::ReadOnlyEdit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(c.kind == WindowControlKind::ReadOnlyEdit);
        if (c.id == ids_.edit) {
          edit_ = edit;
          // textEdited comes only from user edits, and applying_ also screens out anything raised
          // while a view is applied.
          connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (!applying_ && events_.editChanged) events_.editChanged(toWire(text));
          });
        }
        w = edit;
        break;
      }
      case WindowControlKind::Button:
      case WindowControlKind::DefaultButton: {
        auto* button = new QPushButton(fromWire(c.text), this);
        // Auto-default is off, so only a DefaultButton-kind button answers Enter in the dialog.
        button->setAutoDefault(false);
        button->setDefault(c.kind == WindowControlKind::DefaultButton);
        const int id = c.id;
        if (id == ids_.move) move_ = button;
        else if (id == ids_.add) add_ = button;
        else if (id == ids_.close) close_ = button;
        else if (id == ids_.action) action_ = button;
        // Every button reports its own id, including ones not kept in the four named pointers.
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (events_.pressed) events_.pressed(id);
        });
        w = button;
        break;
      }
    }
    w->setGeometry(r);
    if (c.bold) w->setFont(bold);
    // Id 12 gives "control12"; negative ids leave the widget unnamed.
    if (c.id >= 0) w->setObjectName(QStringLiteral("control%1").arg(c.id));
  }
  if (edit_) edit_->installEventFilter(this);
}

// Returns null for an unknown id or for a button the layout did not contain.
QPushButton* QtListWindow::button(int id) const {
  if (id == ids_.move) return move_;
  if (id == ids_.add) return add_;
  if (id == ids_.close) return close_;
  if (id == ids_.action) return action_;
  return nullptr;
}

QString QtListWindow::arrowText(const std::string& arrow) {
  // Byte 129 gives a left arrow; any other first byte, or an empty string, gives a right arrow.
  if (!arrow.empty() && static_cast<unsigned char>(arrow[0]) == 129) return QStringLiteral("\u2190");
  return QStringLiteral("\u2192");
}

void QtListWindow::fill(QListWidget* list, const std::vector<ListEntry>& entries) {
  if (!list) return;
  // Rebuilt only when the names changed, so a selection click keeps the scroll position.
  bool same = list->count() == int(entries.size());
  // Items are compared in wire bytes, so text that round-trips unchanged counts as the same name.
  for (int i = 0; same && i < list->count(); ++i) same = toWire(list->item(i)->text()) == entries[size_t(i)].text;
  if (!same) {
    list->clear();
    for (const ListEntry& e : entries) list->addItem(fromWire(e.text));
  }
  // After the check the list holds exactly one item per entry, so selection is set by index on
  // every call.
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(entries[size_t(i)].selected);
}

void QtListWindow::apply(const ListWindowView& view, ListWindowEvents events) {
  events_ = std::move(events);
  // applying_ stays set while lists and field change, so selectionChanged and the edit handler
  // stay silent.
  applying_ = true;
  fill(left_, view.left);
  fill(right_, view.right);
  if (move_) {
    move_->setText(arrowText(view.arrow));
    move_->setEnabled(view.moveEnabled);
  }
  if (action_) action_->setEnabled(view.actionEnabled);
  // The field is only rewritten when it differs, so an engine echo of the user's typing keeps the
  // cursor.
  if (edit_ && toWire(edit_->text()) != view.editText) edit_->setText(fromWire(view.editText));
  applying_ = false;

  if (automation_.logging()) {
    std::vector<std::string> left, right, selected;
    for (const ListEntry& e : view.left) {
      left.push_back(e.text);
      // "selected" gathers the left list's selected texts first, then the right list's.
      if (e.selected) selected.push_back(e.text);
    }
    for (const ListEntry& e : view.right) {
      right.push_back(e.text);
      if (e.selected) selected.push_back(e.text);
    }
    automation_.log(JsonLine()
                        .str("kind", "listwindow")
                        .str("title", toWire(windowTitle()))
                        .strings("left", left)
                        .strings("right", right)
                        .strings("selected", selected));
  }
}

void QtListWindow::selectionChanged(ListSide side) {
  // Selections caused by apply, or made before any events were given, are not reported.
  if (applying_ || !events_.selectionChanged) return;
  QListWidget* list = this->list(side);
  std::vector<size_t> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows.push_back(size_t(i));
  events_.selectionChanged(side, rows);
}

void QtListWindow::closeQuietly() {
  quiet_ = true;
  // With events_ empty, later close and reject calls fall through to QDialog; deletion waits for
  // the event loop.
  events_ = {};
  hide();
  deleteLater();
}

void QtListWindow::closeEvent(QCloseEvent* event) {
  if (!quiet_ && events_.pressed) {
    // The close box keeps the lists as "Close" does; the engine then closes the window.
    event->ignore();
    events_.pressed(ids_.close);
    return;
  }
  QDialog::closeEvent(event);
}

bool QtListWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the field adds the name, as a person expects, rather than pressing the default
  // "Close".
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int k = static_cast<QKeyEvent*>(event)->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
      if (events_.pressed) events_.pressed(ids_.add);
      // Returning true consumes the key, so the default button is not pressed as well.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void QtListWindow::reject() {
  // Escape is treated like the close box: a close press while events are set, a plain reject
  // otherwise.
  if (!quiet_ && events_.pressed) {
    events_.pressed(ids_.close);
    return;
  }
  QDialog::reject();
}

}  // namespace mw
