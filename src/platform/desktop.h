// The seam between the engine and the desktop.
//
// Engine code reaches windows, boxes, the browser, fonts, the clock and other running instances
// only through Desktop. The Qt implementation lives in src/qt; HeadlessDesktop (headless.h) keeps
// everything that was shown so that tests can read it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat_input.h"
#include "platform/fixed_window.h"
#include "platform/script_dialog.h"
#include "platform/sound_output.h"
#include "textapi/text_api.h"

namespace mw {

// Button sets and answers of a message box (the values the client's logic compares against).
enum class BoxButtons { Ok, YesNo, OkCancel, YesNoCancel, RetryCancel };
enum BoxAnswer : int { BOX_OK = 1, BOX_CANCEL = 2, BOX_YES = 6, BOX_NO = 7, BOX_RETRY = 4 };
enum class BoxIcon { None, Information, Warning, Stop, Question };

class HistoryStore;

struct MessageBoxRequest {
  std::string title;
  std::string text;
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::None;
  bool systemModal = false;
  int defaultAnswer = 0;  // the button taken on Enter or when nobody answers; 0: the first
};

// Texts of the buttons of a set, in the order shown ("&" marks are not used here).
std::vector<std::string> boxButtonTexts(BoxButtons buttons);
// The answer a button text stands for (case-insensitive), or 0 when it names none of the set.
int boxAnswerForText(BoxButtons buttons, const std::string& text);
// The button taken when nobody answers: the first of the set.
int boxDefaultAnswer(BoxButtons buttons);
std::string boxAnswerText(int answer);

// What the display check needs to know about the screen.
struct DisplayCaps {
  bool paletteDevice = false;  // raster capability 0x100
  int paletteSize = 0;
  int reservedColors = 0;
  int colors = 0;  // number of colours the device reports; -1 for direct colour
  int screenWidth = 1024;
  int bitsPerPixel = 32;
};

struct WindowPlacement {
  int32_t x = int32_t(0x80000000u);  // the system's default position when unset
  int32_t y = int32_t(0x80000000u);
  int32_t width = 0;
  int32_t height = 0;
  bool maximized = false;
  // The window's own settings kept with its placement.
  int toolbarMode = 1;         // 0 none, 1 movement and status, 2 movement and gestures
  bool smallestWidth = false;  // always shrink to the narrowest width the toolbar mode allows
  int fontPercent = 100;       // the text font's size, 50 to 200
};

// The frame window as the engine sees it.
class FrameWindow {
 public:
  virtual ~FrameWindow() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void show(bool maximized) = 0;
  // Normal (not maximised) position and size, and whether it is maximised now.
  virtual WindowPlacement placement() const = 0;
};

// Events the frame window reports back to the client.
struct FrameWindowEvents {
  std::function<void()> onTimerTick;     // timer id 1, every 100 ms
  std::function<void()> onIdleSecond;    // timer id 2, every 1000 ms
  std::function<void()> onConnectRequest;  // window message 4096, first parameter 0
  std::function<void()> onCloseRequested;  // the user or the system asks the window to close
  std::function<void()> onDestroy;       // the window is being destroyed: write settings back
  std::function<void(int percent)> onFontSize;  // a font size was chosen: keep it at once
  std::function<void(int scale)> onViewScale;   // a view size was chosen (0 automatic): keep it
};

// The modal "Connection Status" dialog's work: open() once when it shows, poll() often while it
// is up, cancel() for the Cancel button; it closes when finished() holds.
struct ConnectDialogOps {
  std::string host;
  std::function<void()> open;
  std::function<void()> poll;
  std::function<void()> cancel;
  std::function<bool()> finished;
};

// A small dialog of the client's own (the login dialogs): a prompt, then a list to choose from or
// a line to type in, and buttons that each carry an action code.
struct ChoiceDialog {
  struct Button {
    std::string text;  // may carry a "&" mnemonic
    int action = 0;
    bool enabled = true;
  };
  std::string title;
  std::string prompt;
  bool hasList = false;
  std::vector<std::string> entries;
  std::vector<bool> selectable;  // per entry; an entry that is not selectable is listed greyed
  int selected = -1;
  bool hasEdit = false;
  std::string editText;
  std::vector<Button> buttons;
};

struct ChoiceOutcome {
  int action = 0;
  int selected = -1;     // the list entry selected when the button was pressed
  std::string editText;  // the text typed
};

// One word balloon: speech, a page, or a system text.
struct Balloon {
  uint16_t noid = 0xFFFF;  // the object it is attributed to, 0xFFFF for none
  std::string name;        // the name shown with it, empty for none
  std::string text;
  int type = 0;
  bool system = false;     // a system balloon (no object, no name)
  // Filled by the chat layer's colour choice: master palette indexes of the text and the fill,
  // and the anchor in view pixels at normal size (x from the view's left edge). A balloon that
  // reaches the desktop without colours (both 0) is drawn black on white.
  uint8_t foreground = 0;
  uint8_t background = 0;
  int16_t anchorX = 0;
  int16_t anchorY = 0;
  bool anchored = false;   // speech or thought placed over its speaker
};

// What the resource update's progress window shows.
struct ProgressView {
  std::string title;     // "Resource Update in Progress"
  std::vector<std::string> intro;  // the fixed lines at the top
  std::string summary;   // "There were 3 obsolete or missing resources ..."
  std::string timeLeft;  // "Estimated time to complete resource update: ..."
  std::string itemsLeft; // "Resources remaining: N"
  std::string bytesLeft; // "N bytes"
  uint32_t bytesTotal = 0;
  uint32_t bytesLeftCount = 0;
};

// A modeless system message window (a region warning): a text and an "Ok" button, placed at the
// main window's top-left corner shifted by (dx, dy).
struct SystemMessage {
  std::string title;
  std::string text;
  int dx = 0;
  int dy = 0;
  int width = 400;
  int height = 200;
};

// One finished frame of a view, handed from the display to the window. Only the rectangle that
// changed needs to reach the screen; the whole frame is always valid.
struct ViewFrame {
  int view = 0;  // 0 the main view, 1 the contents view of a container
  int width = 512;
  int height = 288;
  // width × height master-palette indices; memory row 0 is the bottom line of the view.
  const uint8_t* pixels = nullptr;
  // The master palette: 256 colours as 0x00RRGGBB.
  const uint32_t* palette = nullptr;
  // The changed rectangle in view coordinates (y up; top and right exclusive).
  int dirtyLeft = 0;
  int dirtyBottom = 0;
  int dirtyRight = 512;
  int dirtyTop = 288;
  int scale = 1;  // shown at 1, 2 or 3 times the size, each pixel as a scale × scale block
};

// Removes the "&" mnemonic marks of a button text ("&New" → "New").
std::string plainButtonText(const std::string& text);

// A client-local message (noid 11) that the view built from pointer input: its number and up to
// five 16-bit words.
struct ViewLocalMessage {
  uint16_t number = 0;
  uint16_t words[5] = {0, 0, 0, 0, 0};
  uint8_t count = 0;
  // A pointer-move message still waiting in the local queue is removed first: only the latest
  // position is worth delivering.
  bool replaceWaitingMove = false;
};

// An object menu ready to pop up: menus[0] is the pop-up (its first item the title), the rest are
// its submenus. Texts are Windows-1252 with the escapes already replaced.
struct PopupMenuItem {
  enum class Kind : uint8_t { Title, Command, Submenu, Inert };
  Kind kind = Kind::Inert;
  std::string text;
  uint16_t command = 0;  // Title 8192, Command 8193 upward
  int submenu = -1;      // Submenu: index into PopupMenu::menus
};
struct PopupMenu {
  std::vector<std::vector<PopupMenuItem>> menus;
  // The point in view coordinates (x from the left, y from the bottom, at normal size).
  int x = 0;
  int y = 0;
};

// A file dialog: "Save" or "Open", the default file name (without the extension), the extension
// its filter shows, and the folder it starts in (empty: the current one).
struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::string name;
  std::string ext;
  std::string folder;
};

// The modeless "Are You Still There?" window of the idle time-out: its texts and the seconds left.
struct IdleWarningView {
  std::string title;    // "Are You Still There?"
  std::string message;  // the idle text with the minutes filled in
  std::string note;     // where the time-out can be changed
  std::string before;   // "Shutting down in"
  std::string after;    // "seconds."
  int seconds = 60;
};

// The object that has the view's keyboard focus: its noid, the rectangle it is drawn in (view
// coordinates: y up, top and right exclusive, inside the view) and a view point at which a click
// reaches it (where the keyboard's clicks go).
struct ViewObjectFocus {
  uint16_t noid = 0xFFFF;
  int left = 0;
  int bottom = 0;
  int right = 0;
  int top = 0;
  int x = 0;
  int y = 0;
  std::string name;  // the object's name (Windows-1252), for assistive technology; may be empty
};

// What the view needs from the engine to turn pointer and keyboard input into local messages.
struct ViewInput {
  // Queues the message on the local queue.
  std::function<void(const ViewLocalMessage&)> post;
  // Whether the block state holds input back (presses are then ignored).
  std::function<bool()> inputBlocked;
  // Whether an object is being dragged (pointer moves then follow it).
  std::function<bool()> dragging;
  // Moves the keyboard's object focus through the region's shown objects: +1 to the next, −1 to
  // the previous (wrapping round), 0 re-reads the focused one (it may have moved or gone). Nothing
  // when there is no object to focus; the focus is then gone.
  std::function<std::optional<ViewObjectFocus>(int step)> cycleObject;
  // Forgets the object focus.
  std::function<void()> clearObjectFocus;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A modal message box; returns a BoxAnswer.
  virtual int messageBox(const MessageBoxRequest& box) = 0;
  // Opens an address in the user's browser.
  virtual void openUrl(const std::string& url) = 0;
  // Starts the notice program with the text as one argument, so that it shows after we end.
  virtual void startNoticeProgram(const std::string& programDir, const std::string& text) = 0;

  virtual DisplayCaps displayCaps() = 0;
  virtual bool addApplicationFont(const std::string& path) = 0;
  virtual void removeApplicationFont(const std::string& path) = 0;

  // Milliseconds from a monotonic clock, truncated to 32 bits.
  virtual uint32_t tickCount() = 0;

  // Creates the frame window; null when it cannot be created.
  virtual FrameWindow* createFrameWindow(const std::string& className, const std::string& caption,
                                         const WindowPlacement& placement, FrameWindowEvents events) = 0;
  virtual void destroyFrameWindow() = 0;

  // The event loop: pumps pending window events. With includeMouse false, mouse input stays queued
  // for the main loop. Returns the quit flag.
  virtual bool pumpMessages(bool includeMouse) = 0;
  // Blocks until a window event, a watched socket or the given timeout (ms; ~0u = none) arrives.
  virtual void waitForEvents(uint32_t timeoutMs) = 0;
  // Asks the loop to end (the quit message).
  virtual void postQuit() = 0;
  // Queues a function to run on the GUI thread from the event loop (PostMessage to ourselves).
  // Safe to call from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Calls onReadable from the event loop whenever fd is readable (it also wakes waitForEvents).
  virtual void watchFd(int fd, std::function<void()> onReadable) = 0;
  virtual void unwatchFd(int fd) = 0;

  // Runs the modal connection dialog until its work finishes or the user cancels.
  virtual void runConnectDialog(const ConnectDialogOps& ops) = 0;
  // Shows a modeless choice dialog; onAction is called (from the event loop) with the button's
  // action when one is pressed. Any action closes the dialog.
  virtual void showChoiceDialog(const ChoiceDialog& dialog, std::function<void(const ChoiceOutcome&)> onAction) = 0;
  virtual void closeChoiceDialog() = 0;
  // Opens the modeless progress window, or refreshes it when open; onCancel for its Cancel button.
  virtual void showProgressWindow(const ProgressView& view, std::function<void()> onCancel) = 0;
  virtual void closeProgressWindow() = 0;
  // Adds a word balloon to the balloon list above the view.
  virtual void showBalloon(const Balloon& balloon) = 0;
  // Puts a finished view frame on screen (and, under automation, where the tests read it).
  virtual void presentFrame(const ViewFrame& frame) = 0;
  // Sounds the system beep (frequency in Hz, duration in ms; a desktop may only ring its bell).
  virtual void beep(int frequency, int durationMs) = 0;
  // Opens a modeless system message window; it closes with its "Ok" button.
  virtual void showSystemMessage(const SystemMessage& message) = 0;
  // Connects the chat controls of the frame window to the engine. A desktop without such
  // controls (the headless one) has nothing to connect.
  virtual void setChatInput(ChatInput input) { (void)input; }
  // Where pointer input on the main view goes; an empty ViewInput disconnects it.
  virtual void setViewInput(ViewInput input) = 0;
  // The pointer shape over the view, chosen from the block state: 0 the arrow, 1 the hourglass,
  // otherwise the number of the client's cursor image (15395, 15397, 15398, 15399).
  virtual void setPointerShape(int shape) = 0;
  // Pops an object menu up over the view. `onChosen` is called from the event loop with the chosen
  // command (8193 upward), or not at all when the menu is dismissed. A new menu replaces an older
  // one still open.
  virtual void showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t command)> onChosen) = 0;
  // A message that changes what the toolbar shows has been dispatched (1203, 2000, 2352, 4103,
  // 2400, 2404): the frame window reads the world again through its chat input.
  virtual void toolbarNotice(uint16_t number) { (void)number; }
  // A mood (0 to 3) was chosen: its toolbar button shows as the current one.
  virtual void markMood(int mood) { (void)mood; }
  // The recent ESP partners changed: the recipient box is filled again from the chat input.
  virtual void refreshRecipients() {}
  // An ESP or page arrived (its balloon is shown): a desktop tells the user when the frame window
  // is not the active one.
  virtual void messageArrived(const std::string& sender, const std::string& text, bool page) {
    (void)sender, (void)text, (void)page;
  }
  // The main window's download counter: named images still to come and the size of the one being
  // read; both 0 clear it.
  virtual void setDownloadCounter(size_t imagesLeft, uint32_t currentSize) { (void)imagesLeft, (void)currentSize; }
  // The "ViewScale" preference: 0 lets the window's size choose the view's scale, 1 to 3 fixes it
  // (or less when the window is too small).
  virtual void setFixedViewScale(int scale) { (void)scale; }
  // The chat history the History window searches (null: none, the window says history is off),
  // the days it keeps (0: forever), and where a new choice of days goes.
  virtual void setChatHistory(HistoryStore* store, int retentionDays, std::function<void(int days)> onRetention) {
    (void)store, (void)retentionDays, (void)onRetention;
  }
  // The main window's openEsp: the chat switches to ESP with the name in the recipient box.
  virtual void openEsp(const std::string& name) { (void)name; }
  // The names of the region's wizard, guide and helper, for the Help menu's page items, and the
  // user's permission level (1000 and above may page the guide, 2000 and above the wizard).
  virtual void setGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper,
                                  int permissionLevel) {
    (void)wizard, (void)guide, (void)helper, (void)permissionLevel;
  }
  // The sound player.
  virtual SoundOutput& sound() = 0;
  // Where script dialogs are shown.
  virtual ScriptDialogHost& scriptDialogs() = 0;
  // Where the pointer is on the screen, and whether it is over one of the client's windows (the
  // idle time-out's activity check).
  struct PointerPlace {
    int x = 0;
    int y = 0;
    bool overClient = false;
  };
  virtual PointerPlace pointerPlace() { return {}; }
  // Opens the idle warning, or shows the new count and brings it to the front when it is open.
  virtual void showIdleWarning(const IdleWarningView& view) { (void)view; }
  virtual void closeIdleWarning() {}
  // Opens a list window (friends or turfs) over its layout, or shows the new view when it is
  // open. `events` replace the ones given before. Programmatic changes report nothing back.
  virtual void showListWindow(ListWindowKind kind, const WindowLayout& layout, const ListWindowIds& ids,
                              const ListWindowView& view, ListWindowEvents events) {
    (void)kind, (void)layout, (void)ids, (void)view, (void)events;
  }
  // Closes it without reporting `destroyed`.
  virtual void closeListWindow(ListWindowKind kind) { (void)kind; }
  // The platform's modal file dialog: a file to save to (asking before one is replaced) or to
  // open, with a default name and extension and a first folder; the chosen path, or nothing when
  // the user cancelled.
  virtual std::optional<std::string> chooseFile(const FileDialogRequest& request) {
    (void)request;
    return std::nullopt;
  }
  // The whole text of the balloon list, as the chat history keeps it; nothing while there is none.
  virtual std::optional<std::string> balloonText() { return std::nullopt; }
  // Where the text interface's acknowledgements and data for other programs go.
  virtual TextApiPeers& textApiPeers() = 0;
  // Serves the text interface to other programs on the desktop's channel; null stops serving.
  virtual void serveTextApi(TextApi* api) { (void)api; }
};

}  // namespace mw
