// The Qt implementation of the desktop seam: message boxes, the frame window, the event loop
// hosting the engine tick, fonts, the browser and the notice program.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/chat_input.h"
#include "platform/desktop.h"
#include "platform/layout.h"
#include "qt/balloon_widget.h"
#include "qt/dbus_text_api.h"
#include "qt/history_window.h"
#include "qt/desktop_notifier.h"
#include "qt/list_window.h"
#include "sound/player.h"
#include "sound/sdl_device.h"
#include "qt/script_dialog.h"

class QDialog;
class QLabel;
class QListWidget;
class QSocketNotifier;
class QEvent;

namespace mw {

struct FrameState;
struct ToolbarState;
class BitmapButton;
class ChatControls;
class FrameMenus;
class ViewWidget;

class QtFrameWindow : public QMainWindow, public FrameWindow {
 public:
  QtFrameWindow(const std::string& className, const WindowPlacement& placement, FrameWindowEvents events,
                const TestAutomation& automation);
  ~QtFrameWindow() override;
  void setTitle(const std::string& title) override;
  void show(bool maximized) override;
  WindowPlacement placement() const override;

  FrameWindowEvents& events() { return events_; }
  // A word balloon: centred over the middle of the view until the engine gives the speaker's x.
  void addBalloon(const Balloon& balloon);
  // A system notice of the client's own.
  void addBalloon(const std::string& text);
  void stopTimers();

  // Hands a frame to the view of its target; false when it cannot be shown.
  bool presentFrame(const ViewFrame& frame);
  // Recomputes the layout of the client area and applies it.
  void relayout();
  // The view of a target (VIEW_MAIN or VIEW_CONTENTS), the balloon list, and the last layout.
  ViewWidget* view(int target) const { return target == 1 ? contents_ : main_; }
  BalloonWidget* balloonList() const { return balloons_; }
  ChatControls* chatControls() const { return chat_; }
  FrameMenus* menus() const { return menus_; }
  // Connects the chat controls and the commands to the engine.
  void setChatInput(ChatInput input);
  // Carries out a command of the menu, the keys or the buttons, as decideCommand decides it.
  void runCommand(uint16_t id);
  // What the window knows now, for the menu state and the command decisions.
  FrameState frameState() const;
  // Refreshes the menu's greying and marks (on opening a menu and after changes).
  void refreshMenu();
  // The idle time-out's one-second timer, in milliseconds.
  void setIdleSecond(int ms);
  // The download counter in the toolbar's status place ("" clears it).
  void setStatusText(const QString& text);
  void setChatMode(int mode);
  int chatMode() const { return chatMode_; }
  void setFontPercent(int percent);
  const FrameLayout& frameLayout() const { return layout_; }
  void setToolbarMode(int mode);
  int toolbarMode() const { return toolbarMode_; }
  void setSmallestWidth(bool on);
  // The view's scale preference: 0 picks the largest scale the client area allows, 1 to 3 asks for
  // that one (or less when the area is too small); lays the window out again.
  void setFixedViewScale(int scale);
  int fixedViewScale() const { return fixedViewScale_; }
  // The toolbar button of an id (5889 to 5909), or null.
  BitmapButton* toolButton(uint16_t id) const;
  // A message that changes the toolbar was dispatched: read the world and show it.
  void toolbarNotice(uint16_t number);
  // A mood was chosen: its button shows as the current one.
  void markMood(int mood);
  void refreshRecipients();
  // Pops an object menu up over the view; the choice is reported from the event loop.
  void showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t)> onChosen);
  // How the window shows boxes (the About box): the desktop's modal boxes.
  std::function<int(const MessageBoxRequest&)> messageBox;
  // Opens the History window.
  std::function<void()> showHistory;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FrameWindowEvents events_;
  const TestAutomation& automation_;
  QTimer tick_;
  QTimer idle_;
  // The client area: the balloon list above the view, with the panels painted round the view.
  QWidget* client_ = nullptr;
  BalloonWidget* balloons_ = nullptr;
  ChatControls* chat_ = nullptr;
  FrameMenus* menus_ = nullptr;
  ChatInput chatInput_;
  // The toolbar buttons' enabled look, for the command decisions.
  std::unique_ptr<ToolbarState> toolbar_;
  int chatMode_ = 0;
  bool ghost_ = false;
  bool worldStartedSeen_ = false;
  int fontPercent_ = 100;
  QFont baseFont_;
  ViewWidget* main_ = nullptr;
  ViewWidget* contents_ = nullptr;
  FrameLayout layout_;
  int toolbarMode_ = 1;
  int fixedViewScale_ = 0;
  bool smallestWidth_ = false;
  std::array<BitmapButton*, 21> tools_{};
  QLabel* status_ = nullptr;
  // Applies the toolbar state to the buttons' looks.
  void showToolbarState();
  // The smallest frame size for the toolbar mode; with `shrink`, the window is made that narrow.
  void applyMinimumSize(bool shrink);
  // Opens a page of the manual that comes with the client.
  void openHelpPage(const char* page);
  void showAbout();
  void logLayout();
};

// Holds mouse events (and key events for the view) back while the engine pumps the event queue;
// they are delivered later by the main loop, so a click is never handled in the middle of a tick.
class MouseDeferral : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void repost();
  bool deferring = false;

 private:
  std::vector<std::pair<QPointer<QObject>, QEvent*>> held_;
};

class QtDesktop : public Desktop {
 public:
  QtDesktop();
  ~QtDesktop() override;

  int messageBox(const MessageBoxRequest& box) override;
  void openUrl(const std::string& url) override;
  void startNoticeProgram(const std::string& programDir, const std::string& text) override;
  DisplayCaps displayCaps() override;
  bool addApplicationFont(const std::string& path) override;
  void removeApplicationFont(const std::string& path) override;
  uint32_t tickCount() override;
  FrameWindow* createFrameWindow(const std::string& className, const std::string& caption,
                                 const WindowPlacement& placement, FrameWindowEvents events) override;
  void destroyFrameWindow() override;
  bool pumpMessages(bool includeMouse) override;
  void waitForEvents(uint32_t timeoutMs) override;
  void postQuit() override { quit_ = true; }
  void post(std::function<void()> fn) override;
  void watchFd(int fd, std::function<void()> onReadable) override;
  void unwatchFd(int fd) override;

  void runConnectDialog(const ConnectDialogOps& ops) override;
  void showChoiceDialog(const ChoiceDialog& dialog, std::function<void(const ChoiceOutcome&)> onAction) override;
  void closeChoiceDialog() override;
  void showProgressWindow(const ProgressView& view, std::function<void()> onCancel) override;
  void closeProgressWindow() override;
  void showBalloon(const Balloon& balloon) override;
  void beep(int frequency, int durationMs) override;
  void presentFrame(const ViewFrame& frame) override;
  void showSystemMessage(const SystemMessage& message) override;
  void setViewInput(ViewInput input) override;
  void setPointerShape(int shape) override;
  void setChatInput(ChatInput input) override;
  void showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t command)> onChosen) override;
  void toolbarNotice(uint16_t number) override;
  void markMood(int mood) override;
  void refreshRecipients() override;
  void setGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper,
                          int permissionLevel) override;
  SoundOutput& sound() override { return sound_; }
  ScriptDialogHost& scriptDialogs() override { return dialogs_; }
  PointerPlace pointerPlace() override;
  void showIdleWarning(const IdleWarningView& view) override;
  void closeIdleWarning() override;
  void openEsp(const std::string& name) override;
  void messageArrived(const std::string& sender, const std::string& text, bool page) override;
  void setDownloadCounter(size_t imagesLeft, uint32_t currentSize) override;
  void showListWindow(ListWindowKind kind, const WindowLayout& layout, const ListWindowIds& ids,
                      const ListWindowView& view, ListWindowEvents events) override;
  void closeListWindow(ListWindowKind kind) override;
  std::optional<std::string> balloonText() override;
  std::optional<std::string> chooseFile(const FileDialogRequest& request) override;
  TextApiPeers& textApiPeers() override;
  void serveTextApi(TextApi* api) override;
  // The open list window of a kind, or null.
  QtListWindow* listWindow(ListWindowKind kind) const;
  // The "ViewScale" preference: 0 automatic, else 1, 2 or 3 (other values count as automatic).
  // Kept for a frame window created later.
  void setFixedViewScale(int scale) override;
  void setChatHistory(HistoryStore* store, int retentionDays, std::function<void(int days)> onRetention) override;
  // Opens (or raises) the History window; it says so when there is no history.
  void openHistoryWindow();
  HistoryWindow* historyWindow() const { return historyWindow_.data(); }

  const TestAutomation& automation() const { return automation_; }
  // The length of the idle time-out's second in milliseconds (shortened by tests).
  int idleSecondMs = 1000;

 private:
  std::unique_ptr<QWidget> choice_;
  class ProgressWindow;
  ProgressWindow* progress_ = nullptr;
  TestAutomation automation_;
  // The player sits on SDL's audio device; each sound it hands to the device is logged. The
  // device outlives the player, which closes it.
  SdlAudioDevice audioDevice_;
  SoundPlayer sound_;
  QtScriptDialogHost dialogs_{nullptr, automation_};
  class IdleWarning;
  // A child of the frame window: it goes with the window.
  QPointer<IdleWarning> idleWarning_;
  std::map<ListWindowKind, QPointer<QtListWindow>> listWindows_;
  // The text interface on the session bus: the replies' calls and the served object.
  std::unique_ptr<DbusTextApiPeers> textPeers_;
  std::unique_ptr<DbusTextApi> textServer_;
  std::unique_ptr<DesktopNotifier> notifier_;
  // The chat history the History window shows; the client owns it.
  HistoryStore* historyStore_ = nullptr;
  int historyDays_ = 0;
  std::function<void(int)> historyRetention_;
  QPointer<HistoryWindow> historyWindow_;
  // Runs a modal loop; the frame window is never deleted while one runs (boxes and dialogs may be
  // its children, and a loop may still be inside one of its handlers).
  int runModal(QDialog& dialog);
  std::unique_ptr<QtFrameWindow> frame_;
  int modalDepth_ = 0;
  QtFrameWindow* frameToDelete_ = nullptr;
  bool destroying_ = false;
  bool quit_ = false;
  MouseDeferral deferral_;
  QTimer wake_;
  std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
  std::map<std::string, int> fontIds_;
  // Kept for a frame window created later.
  ViewInput viewInput_;
  int fixedViewScale_ = 0;
  int pointerShape_ = 0;
  ChatInput chatInput_;
};

}  // namespace mw
