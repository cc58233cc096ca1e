#include "platform/headless.h"

namespace mw {

int HeadlessDesktop::messageBox(const MessageBoxRequest& box) {
  int answer = boxDefaultAnswer(box.buttons);
  if (!scriptedAnswers.empty()) {
    answer = scriptedAnswers.front();
    scriptedAnswers.pop_front();
  }
  boxes.push_back({box, answer});
  return answer;
}

FrameWindow* HeadlessDesktop::createFrameWindow(const std::string& className, const std::string& caption,
                                                const WindowPlacement& placement, FrameWindowEvents events) {
  if (failFrameWindow) return nullptr;
  frame = std::make_unique<HeadlessFrameWindow>();
  frame->className_ = className;
  frame->title_ = caption;
  frame->placement_ = placement;
  frame->events_ = std::move(events);
  frameDestroyed = false;
  return frame.get();
}

void HeadlessDesktop::destroyFrameWindow() {
  if (!frame || frameDestroyed) return;
  frameDestroyed = true;
  if (frame->events_.onDestroy) frame->events_.onDestroy();
  quit = true;
}

bool HeadlessDesktop::pumpMessages(bool includeMouse) {
  ++pumps;
  if (!includeMouse) ++pumpsWithoutMouse;
  if (quit) return true;
  // Run what was posted before this pump; what the functions post runs at the next one.
  size_t n = posted.size();
  for (size_t i = 0; i < n && !posted.empty(); ++i) {
    auto fn = std::move(posted.front());
    posted.pop_front();
    fn();
  }
  return quit;
}

void HeadlessDesktop::waitForEvents(uint32_t timeoutMs) { waits.push_back(timeoutMs); }

}  // namespace mw
