/*
 * Dispatches client-local messages by number to the optional callbacks. The noid is ignored, and
 * every message, handled or not, is released here, so callbacks must not keep it.
 */
#include "world/local_messages.h"

#include "wire/message.h"

namespace mw {

int LocalMessages::handle(uint16_t, uint16_t number, Message* m) {
  int handled = 1;
  switch (number) {
    case LOCAL_POINTER_PRESSED:
      if (pointerPressed) pointerPressed(*m);
      break;
    case LOCAL_DIALOG_EVENT: {
      uint16_t code = 0;
      if (rmMessageRead16(m, 0, &code) && dialogEvent) dialogEvent(code);
      break;
    }
    case LOCAL_DRAG_STEP:
      if (dragStep) dragStep(*m);
      break;
    case LOCAL_DRAG_END:
      if (dragEnd) dragEnd(*m);
      break;
    default:
      handled = 0;  // 0xF003 and anything else
      break;
  }
  rmMessageRelease(&messages_, m);
  return handled;
}

}  // namespace mw
