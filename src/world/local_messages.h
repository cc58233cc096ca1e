// Client-local messages (noid 11): pointer presses and drags in the view, and the button events
// of the client's built-in dialogs. Each is released after handling and counts as handled, except
// 0xF003, which nothing handles.
#pragma once

#include <cstdint>
#include <functional>

namespace mw {

class MessageLayer;
struct Message;

constexpr uint16_t LOCAL_POINTER_PRESSED = 0xF001;
constexpr uint16_t LOCAL_DIALOG_EVENT = 0xF002;
constexpr uint16_t LOCAL_UNHANDLED = 0xF003;
constexpr uint16_t LOCAL_DRAG_STEP = 0xF004;
constexpr uint16_t LOCAL_DRAG_END = 0xF005;

class LocalMessages {
 public:
  explicit LocalMessages(MessageLayer& messages) : messages_(messages) {}

  // The dispatcher's handler for noid 11; takes (and releases) the message.
  int handle(uint16_t noid, uint16_t number, Message* m);

  // The input handling fills these (pointer position, drag state, "canDrag", "dragTo").
  std::function<void(const Message&)> pointerPressed;
  std::function<void(const Message&)> dragStep;
  std::function<void(const Message&)> dragEnd;
  // A built-in dialog's button: the event code (the message's first 16-bit field).
  std::function<void(uint16_t code)> dialogEvent;

 private:
  MessageLayer& messages_;
};

}  // namespace mw
