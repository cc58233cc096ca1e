/*
 * Records what a desktop would show instead of showing it, answers message boxes from a script,
 * and runs posted work in batches when pumped. Connect and choice dialogs are driven without a
 * person: the connect loop polls until finished, a poll count or a real-time limit, and a choice
 * waits for answerChoice.
 */
#include "platform/headless.h"

#include <chrono>
#include <thread>

namespace mw {

int HeadlessDesktop::messageBox(const MessageBoxRequest& box) {
  // A box's own default answer wins over the one its buttons imply; a queued scripted answer
  // overrides both.
  int answer = box.defaultAnswer ? box.defaultAnswer : boxDefaultAnswer(box.buttons);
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
  // Each call replaces any earlier frame window and clears frameDestroyed, so the new one can be
  // destroyed again.
  frame = std::make_unique<HeadlessFrameWindow>();
  frame->className_ = className;
  frame->title_ = caption;
  frame->placement_ = placement;
  frame->events_ = std::move(events);
  frameDestroyed = false;
  return frame.get();
}

void HeadlessDesktop::destroyFrameWindow() {
  // With no frame, or one already destroyed, nothing happens, so onDestroy runs once per frame
  // window and quit is set with it.
  if (!frame || frameDestroyed) return;
  frameDestroyed = true;
  if (frame->events_.onDestroy) frame->events_.onDestroy();
  quit = true;
}

bool HeadlessDesktop::pumpMessages(bool includeMouse) {
  ++pumps;
  if (!includeMouse) ++pumpsWithoutMouse;
  if (quit) return true;
  runPosted();
  return quit;
}

size_t HeadlessDesktop::runPosted() {
  // Run what was posted before this call; what the functions post runs at the next one.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    // The functions run after the lock is released, so they can call post themselves without
    // blocking on postMutex_.
    batch.swap(posted);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

void HeadlessDesktop::runConnectDialog(const ConnectDialogOps& ops) {
  connectDialogs.push_back(ops.host);
  if (ops.open) ops.open();
  int polls = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectDialogLimitMs);
  while (!(ops.finished && ops.finished())) {
    runPosted();
    // Checked again after the posted work, so a connection that finished there ends the loop
    // without cancelling.
    if (ops.finished && ops.finished()) break;
    if ((cancelConnectAfterPolls >= 0 && polls >= cancelConnectAfterPolls) || std::chrono::steady_clock::now() > until) {
      if (ops.cancel) ops.cancel();
      break;
    }
    if (ops.poll) ops.poll();
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HeadlessDesktop::showChoiceDialog(const ChoiceDialog& dialog, std::function<void(const ChoiceOutcome&)> onAction) {
  choiceDialogs.push_back(dialog);
  choiceOpen = true;
  choiceAction = std::move(onAction);
}

void HeadlessDesktop::answerChoice(const ChoiceOutcome& outcome) {
  if (!choiceOpen) return;
  choiceOpen = false;
  // The callback is copied first because it may show another choice dialog and replace
  // choiceAction while it runs.
  auto action = choiceAction;
  if (action) action(outcome);
}

void HeadlessDesktop::waitForEvents(uint32_t timeoutMs) { waits.push_back(timeoutMs); }

}  // namespace mw
