// The headless twin of the desktop: shows nothing, keeps everything that was shown, and answers
// boxes from a script. Tests read what a person would have seen from it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/headless_dialogs.h"

namespace mw {

class HeadlessFrameWindow : public FrameWindow {
 public:
  void setTitle(const std::string& title) override { title_ = title; }
  void show(bool maximized) override {
    shown_ = true;
    placement_.maximized = maximized;
  }
  WindowPlacement placement() const override { return placement_; }

  std::string title_;
  bool shown_ = false;
  WindowPlacement placement_;
  std::string className_;
  FrameWindowEvents events_;
};

class HeadlessDesktop : public Desktop {
 public:
  struct Box {
    MessageBoxRequest request;
    int answer = 0;
  };

  int messageBox(const MessageBoxRequest& box) override;
  void openUrl(const std::string& url) override { urls.push_back(url); }
  void startNoticeProgram(const std::string& programDir, const std::string& text) override {
    noticeDirs.push_back(programDir);
    notices.push_back(text);
  }
  DisplayCaps displayCaps() override { return caps; }
  bool addApplicationFont(const std::string& path) override {
    fonts.push_back(path);
    return true;
  }
  void removeApplicationFont(const std::string& path) override { removedFonts.push_back(path); }
  uint32_t tickCount() override { return now; }

  FrameWindow* createFrameWindow(const std::string& className, const std::string& caption,
                                 const WindowPlacement& placement, FrameWindowEvents events) override;
  void destroyFrameWindow() override;
  bool pumpMessages(bool includeMouse) override;
  void waitForEvents(uint32_t timeoutMs) override;
  void postQuit() override { quit = true; }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(postMutex_);
    posted.push_back(std::move(fn));
  }
  void watchFd(int fd, std::function<void()> onReadable) override { watched[fd] = std::move(onReadable); }
  void unwatchFd(int fd) override { watched.erase(fd); }

  void runConnectDialog(const ConnectDialogOps& ops) override;
  void showChoiceDialog(const ChoiceDialog& dialog, std::function<void(const ChoiceOutcome&)> onAction) override;
  void closeChoiceDialog() override { choiceOpen = false; }
  void showProgressWindow(const ProgressView& view, std::function<void()> onCancel) override {
    if (!progressOpen) progressOpened++;
    progressOpen = true;
    progressViews.push_back(view);
    progressCancel = std::move(onCancel);
  }
  void closeProgressWindow() override { progressOpen = false; }
  void showBalloon(const Balloon& b) override { balloons.push_back(b); }
  void beep(int frequency, int durationMs) override { beeps.emplace_back(frequency, durationMs); }
  void presentFrame(const ViewFrame& frame) override {
    PresentedFrame f;
    f.frame = frame;
    if (frame.pixels) f.pixels.assign(frame.pixels, frame.pixels + size_t(frame.width) * size_t(frame.height));
    if (frame.palette) f.palette.assign(frame.palette, frame.palette + 256);
    f.frame.pixels = nullptr;
    f.frame.palette = nullptr;
    frames.push_back(std::move(f));
  }
  // Every frame handed to a view, copied.
  struct PresentedFrame {
    ViewFrame frame;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette;
  };
  std::vector<PresentedFrame> frames;
  void showSystemMessage(const SystemMessage& message) override { systemMessages.push_back(message); }
  void setChatInput(ChatInput input) override { chatInput = std::move(input); }
  // The engine's side of the chat controls, as the frame window holds it.
  ChatInput chatInput;
  void setViewInput(ViewInput input) override { viewInput = std::move(input); }
  void setPointerShape(int shape) override { pointerShapes.push_back(shape); }
  void showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t)> onChosen) override {
    objectMenus.push_back(menu);
    chooseObjectMenu = std::move(onChosen);
  }
  void toolbarNotice(uint16_t number) override { toolbarNoticeNumbers.push_back(number); }
  void markMood(int mood) override { markedMoods.push_back(mood); }
  void refreshRecipients() override { ++recipientRefreshes; }
  void openEsp(const std::string& name) override { openedEsp.push_back(name); }
  void messageArrived(const std::string& sender, const std::string& text, bool page) override {
    arrivedMessages.push_back((page ? "page " : "esp ") + sender + ": " + text);
  }
  std::vector<std::string> arrivedMessages;
  void setDownloadCounter(size_t imagesLeft, uint32_t currentSize) override {
    downloadCounters.emplace_back(imagesLeft, currentSize);
  }
  std::vector<std::pair<size_t, uint32_t>> downloadCounters;
  void setChatHistory(HistoryStore* store, int retentionDays, std::function<void(int)> onRetention) override {
    chatHistory = store;
    historyRetentionDays = retentionDays;
    historyRetention = std::move(onRetention);
  }
  HistoryStore* chatHistory = nullptr;
  int historyRetentionDays = 0;
  std::function<void(int)> historyRetention;
  std::vector<std::string> openedEsp;
  void setGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper,
                          int permissionLevel) override {
    guideHelperTexts.push_back({wizard, guide, helper, permissionLevel});
  }
  SoundOutput& sound() override { return sounds; }
  ScriptDialogHost& scriptDialogs() override { return dialogs; }
  void showIdleWarning(const IdleWarningView& view) override {
    idleWarnings.push_back(view);
    idleWarningOpen = true;
  }
  void closeIdleWarning() override { idleWarningOpen = false; }
  // The list windows as they stand: the last layout, ids, view and events each was shown with.
  struct ShownListWindow {
    bool open = false;
    int shows = 0;
    WindowLayout layout;
    ListWindowIds ids;
    ListWindowView view;
    ListWindowEvents events;
  };
  void showListWindow(ListWindowKind kind, const WindowLayout& layout, const ListWindowIds& ids,
                      const ListWindowView& view, ListWindowEvents events) override {
    ShownListWindow& w = listWindows[kind];
    w.open = true;
    ++w.shows;
    w.layout = layout;
    w.ids = ids;
    w.view = view;
    w.events = std::move(events);
  }
  void closeListWindow(ListWindowKind kind) override { listWindows[kind].open = false; }
  std::map<ListWindowKind, ShownListWindow> listWindows;
  // What the text interface sent to programs: "ack PROGRAM CODE" and "receive PROGRAM BYTES".
  struct RecordingPeers : TextApiPeers {
    void ack(const std::string& program, uint32_t code) override {
      said.push_back("ack " + program + " " + std::to_string(code));
    }
    void receive(const std::string& program, const std::vector<uint8_t>& data) override {
      said.push_back("receive " + program + " " + std::string(data.begin(), data.end()));
    }
    std::vector<std::string> said;
  };
  TextApiPeers& textApiPeers() override { return textPeers; }
  std::optional<std::string> balloonText() override { return balloonTextValue; }
  // File dialogs shown, and the paths chosen for the next ones (none left: cancelled).
  std::optional<std::string> chooseFile(const FileDialogRequest& request) override {
    fileDialogs.push_back(request);
    if (fileAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
  }
  std::vector<FileDialogRequest> fileDialogs;
  std::deque<std::optional<std::string>> fileAnswers;
  std::optional<std::string> balloonTextValue;
  void serveTextApi(TextApi* api) override { servedTextApi = api; }
  RecordingPeers textPeers;
  TextApi* servedTextApi = nullptr;
  PointerPlace pointerPlace() override { return pointer; }
  PointerPlace pointer;
  std::vector<IdleWarningView> idleWarnings;
  bool idleWarningOpen = false;
  HeadlessDialogs dialogs;
  struct GuideHelperText {
    std::string wizard, guide, helper;
    int permissionLevel = 0;
  };
  std::vector<GuideHelperText> guideHelperTexts;
  HeadlessSound sounds;
  std::vector<PopupMenu> objectMenus;
  // Answers the last object menu as a person's choice would.
  std::function<void(uint16_t)> chooseObjectMenu;
  std::vector<uint16_t> toolbarNoticeNumbers;
  std::vector<int> markedMoods;
  int recipientRefreshes = 0;
  // Where the view's pointer input goes; tests post local messages through it as the view would.
  ViewInput viewInput;
  // Every pointer shape set, in order.
  std::vector<int> pointerShapes;
  std::vector<Balloon> balloons;
  std::vector<std::pair<int, int>> beeps;
  std::vector<SystemMessage> systemMessages;
  std::vector<ProgressView> progressViews;
  bool progressOpen = false;
  int progressOpened = 0;
  std::function<void()> progressCancel;

  // Runs the posted work (what a pump does); returns how many ran.
  size_t runPosted();
  // Presses a button of the open choice dialog, as a person would.
  void answerChoice(const ChoiceOutcome& outcome);

  // Connection dialogs shown (their hosts); cancelConnectAfterPolls >= 0 presses Cancel after that
  // many polls. The dialog gives up (cancels) after connectDialogLimitMs of real time.
  std::vector<std::string> connectDialogs;
  int cancelConnectAfterPolls = -1;
  unsigned connectDialogLimitMs = 20000;
  // Choice dialogs shown; the open one and its callback.
  std::vector<ChoiceDialog> choiceDialogs;
  bool choiceOpen = false;
  std::function<void(const ChoiceOutcome&)> choiceAction;

  // Answers given to the next boxes, in order; when empty a box takes its default button.
  std::deque<int> scriptedAnswers;
  std::vector<Box> boxes;
  std::vector<std::string> urls;
  std::vector<std::string> notices;
  std::vector<std::string> noticeDirs;
  std::vector<std::string> fonts;
  std::vector<std::string> removedFonts;
  DisplayCaps caps{false, 0, 0, -1, 1280, 32};
  uint32_t now = 1000;
  bool failFrameWindow = false;
  std::unique_ptr<HeadlessFrameWindow> frame;
  bool frameDestroyed = false;
  std::deque<std::function<void()>> posted;
  std::map<int, std::function<void()>> watched;
  bool quit = false;
  unsigned pumps = 0;
  unsigned pumpsWithoutMouse = 0;
  std::vector<uint32_t> waits;

 private:
  std::mutex postMutex_;
};

}  // namespace mw
