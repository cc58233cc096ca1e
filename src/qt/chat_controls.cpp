/*
 * Builds the bottom strip's chat widgets as children of the parent, keeps them hidden until apply
 * places them from a FrameLayout, and routes all their keys through one event filter. The filter
 * turns each Qt key into a KeyEvent plus a KeyFocus naming the control it reached, asks
 * preTranslateKey what to do, and carries out the decision through the command, scrollBalloons and
 * userActivity hooks. Sending goes through the send hook with the mode, the line, the recipient
 * text and the recipient list. apply and setRecipients save the recipient box's caret and
 * selection and put them back after changes that would reset them.
 */
#include "qt/chat_controls.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "input/keys.h"
#include "qt/bitmap_button.h"
#include "qt/ui_art.h"
#include "qt/text_codec.h"

namespace mw {

namespace {

QRect toQRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }

Key keyFromQt(int key) {
  // F keys map by offset from F1, so Qt::Key_F5 becomes Key::F1 plus 4; Key's F1 to F12 must stay
  // consecutive.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return Key(int(Key::F1) + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_PageUp: return Key::PageUp;
    case Qt::Key_PageDown: return Key::PageDown;
    case Qt::Key_Up: return Key::Up;
    case Qt::Key_Down: return Key::Down;
    case Qt::Key_Left: return Key::Left;
    case Qt::Key_Right: return Key::Right;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Key::Enter;
    case Qt::Key_Space: return Key::Space;
    case Qt::Key_Escape: return Key::Escape;
    case Qt::Key_Tab: return Key::Tab;
    // Any key not listed reaches the pre-translation as Other.
    default: return Key::Other;
  }
}

// Only Shift, Ctrl and Alt are passed on; other modifiers are dropped.
uint8_t modifiersFromQt(Qt::KeyboardModifiers m) {
  uint8_t out = 0;
  if (m & Qt::ShiftModifier) out |= KEYMOD_SHIFT;
  if (m & Qt::ControlModifier) out |= KEYMOD_CTRL;
  if (m & Qt::AltModifier) out |= KEYMOD_ALT;
  return out;
}

// In button order: index i is the button with id CHAT_CTL_FIRST_BUTTON + i.
constexpr const char* BUTTON_TEXTS[3] = {"Speak", "Think", "ESP"};

}  // namespace

ChatControls::ChatControls(QWidget* parent) : QObject(parent), parent_(parent) {
  to_ = new QLabel(QStringLiteral("To:"), parent);
  to_->setObjectName(QStringLiteral("ToLabel"));
  to_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
  recipient_ = new QComboBox(parent);
  recipient_->setObjectName(QStringLiteral("RecipientBox"));
  recipient_->setAccessibleName(QStringLiteral("ESP to"));
  recipient_->setEditable(true);
  // Any name can be typed, but typing never adds items; the list comes only from setRecipients.
  recipient_->setInsertPolicy(QComboBox::NoInsert);
  recipient_->setMaxVisibleItems(6);
  input_ = new QLineEdit(parent);
  input_->setObjectName(QStringLiteral("InputLine"));
  input_->setAccessibleName(QStringLiteral("Say"));
  input_->setMaxLength(CHAT_INPUT_MAX);
  for (int i = 0; i < 3; ++i) {
    // Ids 4865, 4866 and 4867 for Speak, Think and ESP.
    const uint16_t id = uint16_t(CHAT_CTL_FIRST_BUTTON + i);
    auto* b = new BitmapButton(BitmapButton::Kind::Local, id, localButtonStrip(), QString::fromLatin1(BUTTON_TEXTS[i]),
                               parent);
    // A button reports its click as its command on release; the frame window decides what it
    // means (and may refuse it, for a ghost). The check mark follows the mode, not the click.
    b->clicked = [this](uint16_t command_id) {
      if (command) command(command_id, false);
    };
    buttons_[size_t(i)] = b;
  }
  filterKeys(input_);
  filterKeys(recipient_);
  // Typed keys arrive at the combo's own line edit, not the combo, so that edit is filtered too.
  if (recipient_->lineEdit()) filterKeys(recipient_->lineEdit());
  for (BitmapButton* b : buttons_) filterKeys(b);
  // Starts in Speak: its button checked and the recipient box disabled.
  setMode(0);
  for (QWidget* w : std::initializer_list<QWidget*>{to_, recipient_, input_, buttons_[0], buttons_[1], buttons_[2]})
    w->hide();
}

void ChatControls::setMode(int mode) {
  mode_ = mode;
  // At most one button is checked; a mode outside 0 to 2 checks none, and only mode 2 enables the
  // recipient box.
  for (int i = 0; i < 3; ++i) buttons_[size_t(i)]->setChecked(i == mode);
  recipient_->setEnabled(mode == 2);
}

void ChatControls::addToolButton(BitmapButton* button) {
  toolButtons_.push_back(button);
  filterKeys(button);
}

void ChatControls::setGhost(bool ghost) {
  // The ESP button stays enabled for a ghost.
  buttons_[0]->setEnabled(!ghost);
  buttons_[1]->setEnabled(!ghost);
}

void ChatControls::apply(const FrameLayout& layout) {
  // The popup is closed before the box is moved from under it.
  recipient_->hidePopup();
  // The recipient box keeps its selection and caret through the move.
  QLineEdit* edit = recipient_->lineEdit();
  const int cursor = edit ? edit->cursorPosition() : 0;
  const int selStart = edit ? edit->selectionStart() : -1;
  const int selLength = edit ? int(edit->selectedText().size()) : 0;
  const bool shown = layout.controlsVisible;
  to_->setGeometry(toQRect(layout.toLabel));
  // The box keeps its own hinted height: a layout height of 20 with a hint of 24 extends the
  // bottom by 4.
  recipient_->setGeometry(toQRect(layout.recipientBox).adjusted(0, 0, 0, recipient_->sizeHint().height() - layout.recipientBox.height));
  input_->setGeometry(toQRect(layout.inputLine));
  for (size_t i = 0; i < 3; ++i) buttons_[i]->setGeometry(toQRect(layout.chatButtons[i]));
  // The label and box show only when the controls show and the layout asks for them; the input
  // line and buttons follow controlsVisible alone.
  to_->setVisible(shown && layout.toVisible);
  recipient_->setVisible(shown && layout.toVisible);
  input_->setVisible(shown);
  for (BitmapButton* b : buttons_) b->setVisible(shown);
  if (edit) {
    // A selection is restored when there was one; otherwise just the caret.
    if (selStart >= 0) edit->setSelection(selStart, selLength);
    else edit->setCursorPosition(cursor);
  }
}

int ChatControls::recipientHeight() const { return recipient_->sizeHint().height(); }

int ChatControls::toTextWidth() const { return to_->fontMetrics().horizontalAdvance(to_->text()); }

void ChatControls::setTextFont(const QFont& font) {
  to_->setFont(font);
  recipient_->setFont(font);
  input_->setFont(font);
}

void ChatControls::setRecipients(const std::vector<ChatRecipient>& items) {
  QLineEdit* edit = recipient_->lineEdit();
  // Saved first, because clearing and refilling the box resets its edit text.
  const QString typed = recipient_->currentText();
  const int selStart = edit ? edit->selectionStart() : -1;
  const int selLength = edit ? int(edit->selectedText().size()) : 0;
  const int cursor = edit ? edit->cursorPosition() : 0;
  recipient_->clear();
  for (const ChatRecipient& r : items) recipient_->addItem(fromWire(r.text), r.data);
  // No item is left selected, so the refill cannot replace the typed text put back next.
  recipient_->setCurrentIndex(-1);
  recipient_->setEditText(typed);
  if (edit) {
    if (selStart >= 0) edit->setSelection(selStart, selLength);
    else edit->setCursorPosition(cursor);
  }
}

std::vector<ChatRecipient> ChatControls::recipients() const {
  std::vector<ChatRecipient> out;
  for (int i = 0; i < recipient_->count(); ++i)
    out.push_back({toWire(recipient_->itemText(i)), recipient_->itemData(i).toInt()});
  return out;
}

void ChatControls::setRecipientText(const std::string& name) {
  recipient_->setEditText(fromWire(name));
  // Focus moves to the input line only if it is visible.
  focusInput();
}

void ChatControls::sendLine() {
  if (!send) return;
  // The line is cleared only when the hook returns true; with no hook nothing is sent.
  if (send(mode_, toWire(input_->text()), toWire(recipient_->currentText()), recipients())) input_->clear();
}

void ChatControls::insertChar(uint8_t c) {
  const char ch = char(c);
  // One byte converted from the wire encoding; insert replaces any selection.
  input_->insert(fromWire(std::string_view(&ch, 1)));
}

void ChatControls::focusInput() {
  if (input_->isVisible()) input_->setFocus(Qt::OtherFocusReason);
}

void ChatControls::filterKeys(QWidget* widget) {
  if (widget) widget->installEventFilter(this);
}

bool ChatControls::eventFilter(QObject* watched, QEvent* event) {
  // Other events pass through untouched.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  KeyEvent key;
  key.key = keyFromQt(k->key());
  key.modifiers = modifiersFromQt(k->modifiers());
  key.down = event->type() == QEvent::KeyPress;
  // Only presses count as auto-repeats.
  key.autoRepeat = k->isAutoRepeat() && key.down;
  KeyFocus focus;
  // A widget matching none of these is offered with a default KeyFocus.
  if (watched == input_) {
    focus.focusId = CTL_INPUT_LINE;
  } else if (watched == recipient_) {
    focus.focusId = CTL_RECIPIENT_BOX;
  } else if (recipient_->lineEdit() && watched == recipient_->lineEdit()) {
    // The combo's line edit reports only its parent's id, with no focus id of its own.
    focus.parentId = CTL_RECIPIENT_BOX;
  } else {
    for (int i = 0; i < 3; ++i)
      if (watched == buttons_[size_t(i)]) {
        focus.focusId = CHAT_CTL_FIRST_BUTTON + i;
        // Chat buttons are marked by being disabled, toolbar buttons below by being unusable.
        focus.focusDisabled = !buttons_[size_t(i)]->isEnabled();
      }
    for (BitmapButton* b : toolButtons_)
      if (watched == b) {
        focus.focusId = b->id();
        focus.focusDisabled = !b->isUsable();
      }
  }
  const KeyDecision d = preTranslateKey(key, focus);
  if (d.userActivity && userActivity) userActivity();
  switch (d.action) {
    case KeyAction::Command:
      if (command) command(d.command, false);
      break;
    case KeyAction::PostCommand:
      // Posted commands run later from the event loop, not within this key.
      if (command) command(d.command, true);
      break;
    case KeyAction::ScrollBalloons:
      if (scrollBalloons) {
        switch (d.scroll) {
          case BalloonScroll::PageUp: scrollBalloons(ChatListScroll::PageUp); break;
          case BalloonScroll::PageDown: scrollBalloons(ChatListScroll::PageDown); break;
          case BalloonScroll::LineUp: scrollBalloons(ChatListScroll::LineUp); break;
          case BalloonScroll::LineDown: scrollBalloons(ChatListScroll::LineDown); break;
          // A decision with no scroll direction asks for nothing.
          case BalloonScroll::None: break;
        }
      }
      break;
    case KeyAction::None:
      break;
  }
  // Returning true stops the key from reaching the widget it was meant for.
  return d.taken;
}

}  // namespace mw
