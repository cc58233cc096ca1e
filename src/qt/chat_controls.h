// The chat controls of the frame window's bottom strip: the "To:" label and the recipient box
// (ESP mode only), the input line, and the Speak, Think and ESP buttons. They are placed where
// the frame layout says, and every key that reaches them is offered to the key pre-translation
// first; its decision (a command, a balloon-list scroll, a key taken) is carried out through the
// hooks below. What a command means is the frame window's business.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/chat_input.h"
#include "platform/layout.h"

class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QWidget;

namespace mw {

class BitmapButton;

// The balloon-list scrolls that keys in the input line ask for.
enum class ChatListScroll { PageUp, PageDown, LineUp, LineDown };

// Control ids, as the key pre-translation and the commands know them.
constexpr int CHAT_CTL_INPUT_LINE = 3;
constexpr int CHAT_CTL_RECIPIENT_BOX = 5;
constexpr int CHAT_CTL_FIRST_BUTTON = 4865;  // Speak, Think, ESP
constexpr int CHAT_INPUT_MAX = 255;

class ChatControls : public QObject {
 public:
  explicit ChatControls(QWidget* parent);

  // A command for the frame window: sent now, or posted (run from the event loop) when `post`.
  std::function<void(uint16_t command, bool post)> command;
  std::function<void(ChatListScroll)> scrollBalloons;
  std::function<void()> userActivity;
  // Sends the line; true when the input line is to be cleared.
  std::function<bool(int mode, const std::string& line, const std::string& recipient,
                     const std::vector<ChatRecipient>& box)>
      send;

  // The chat mode (0 Speak, 1 Think, 2 ESP) shown by the buttons.
  void setMode(int mode);
  int mode() const { return mode_; }
  // Speak and Think cannot be used by a ghost.
  void setGhost(bool ghost);

  // Places and shows the controls as the layout says.
  void apply(const FrameLayout& layout);
  // What the layout needs: the recipient box's height and the width of the "To:" text.
  int recipientHeight() const;
  int toTextWidth() const;
  void setTextFont(const QFont& font);

  // Refills the recipient box; the typed text and its selection stay.
  void setRecipients(const std::vector<ChatRecipient>& items);
  std::vector<ChatRecipient> recipients() const;
  // ESP to a name: the name in the recipient box, the focus in the input line (mode is the
  // caller's).
  void setRecipientText(const std::string& name);

  // Sends the input line in the current mode (command 4097).
  void sendLine();
  // Puts a character (Windows-1252) in place of the input line's selection.
  void insertChar(uint8_t c);
  void focusInput();

  // Offers the keys of another widget of the frame window to the pre-translation as well.
  void filterKeys(QWidget* widget);
  // A toolbar button: Enter and Space on it send its command like the chat buttons.
  void addToolButton(BitmapButton* button);

  QLineEdit* input() const { return input_; }
  QComboBox* recipientBox() const { return recipient_; }
  QLabel* toLabel() const { return to_; }
  BitmapButton* button(int index) const { return buttons_[size_t(index)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* parent_;
  QLabel* to_ = nullptr;
  QComboBox* recipient_ = nullptr;
  QLineEdit* input_ = nullptr;
  std::array<BitmapButton*, 3> buttons_{};
  std::vector<BitmapButton*> toolButtons_;
  int mode_ = 0;
};

}  // namespace mw
