/*
 * The Qt desktop front end. QtFrameWindow is the main window: it lays out the balloon list, chat
 * controls, views, tool buttons and status line by hand from computeFrameLayout, turns menu,
 * button and key commands into actions through decideCommand, and polls the engine's state on a
 * 100 ms tick. QtDesktop owns that window together with the message boxes, file, choice, progress,
 * idle and list windows, and the event pumping the engine drives; pumpMessages can hold mouse and
 * view-key events in MouseDeferral and repost them afterwards. Under test automation each dialog
 * logs a JSON line and is answered from inside its own modal loop by a short timer.
 * destroyFrameWindow tears down the dialogs and defers deleting the window until no runModal loop
 * is running.
 */
#include "qt/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QCursor>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QUrl>

#include "gfx/palette.h"
#include "input/commands.h"
#include "platform/process.h"
#include "qt/balloon_widget.h"
#include "qt/bitmap_button.h"
#include "qt/chat_controls.h"
#include "qt/connect_dialog.h"
#include "qt/menus.h"
#include "qt/text_codec.h"
#include "qt/ui_art.h"
#include "qt/view_widget.h"
#include "session/resource_update.h"

namespace mw {

namespace {

// The explicit length keeps embedded zero bytes and avoids a strlen.
QString fromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// The file dialog for saving or opening, modal, in Qt's own form (the same everywhere, and what
// automation answers): the default name with its extension, a filter for that extension beside all
// files, the first folder, and a question before a file is replaced. Under automation the first
// rule matching the title or `text` gives the file name, typed into the name box as a person
// would, or "Cancel".
std::optional<std::string> runFileDialog(QWidget* parent, const FileDialogRequest& request,
                                         const TestAutomation& automation, const std::string& text,
                                         const std::function<int(QDialog&)>& exec) {
  // The dialog lives on this stack frame; the exec callback decides how its modal loop runs,
  // either a plain exec or QtDesktop::runModal.
  QFileDialog dialog(parent, fromWire(request.title));
  dialog.setObjectName(request.save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  // Qt's own dialog is required for the automation answer below, which looks up its "fileNameEdit"
  // child.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts a new name, while opening accepts only an existing file.
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QString ext = fromWire(request.ext);
  if (!ext.isEmpty()) {
    dialog.setDefaultSuffix(ext);
    // For example, ext "txt" gives the filters "TXT files (*.txt)" and "All files (*)", and a
    // typed name without an extension gets ".txt" added.
    dialog.setNameFilters({QStringLiteral("%1 files (*.%2)").arg(ext.toUpper(), ext), QStringLiteral("All files (*)")});
  }
  if (!request.folder.empty()) dialog.setDirectory(fromWire(request.folder));
  // For example, name "Messages" with ext "txt" preselects "Messages.txt"; without an extension
  // the bare name is used.
  if (!request.name.empty()) dialog.selectFile(ext.isEmpty() ? fromWire(request.name) : fromWire(request.name) + "." + ext);
  if (automation.active()) {
    // The answer is looked up and logged before the dialog runs; with no matching rule the timer
    // below cancels.
    const std::optional<std::string> answer = automation.answerFor(request.title, text);
    JsonLine event;
    event.str("kind", "dialog").str("title", request.title);
    if (answer) event.str("answer", *answer);
    automation.log(event);
    // The timer's context is the dialog, so it fires inside the dialog's modal loop and never
    // after the dialog is gone; that is what makes capturing the dialog by reference hold.
    QTimer::singleShot(100, &dialog, [&dialog, answer] {
      if (!answer || *answer == "Cancel") {
        dialog.reject();
        return;
      }
      // Typed into the file name box, as a person would; selecting the file instead leaves a
      // focused box empty.
      const QString name = QString::fromStdString(*answer);
      if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(name);
      else dialog.selectFile(name);
      // The call is direct, so the dialog's own acceptance runs at once with the typed name, as
      // its button would.
      QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
    });
  }
  // Returns nullopt on a cancel or an empty selection; otherwise the first selected path,
  // converted with toWire.
  if (exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return toWire(dialog.selectedFiles().front());
}

QRect toQRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// The frame window's colours: dark grey behind everything, light grey for the panels round the view.
const QColor FRAME_BACKGROUND(64, 64, 64);
const QColor PANEL_FACE(192, 192, 192);

// The window picks only these two modes by itself: ESP for a ghost and speech otherwise.
constexpr int CHAT_MODE_SPEAK_ID = 0;
constexpr int CHAT_MODE_ESP_ID = 2;

// What each toolbar button does, as its tooltip and accessible name say (by id − 5889).
constexpr const char* TOOL_NAMES[21] = {
    "Go Left", "Go Ahead", "Go Back", "Go Right", "Ghost", "Come Back", "Normal", "Happy", "Sad", "Mad", "Wave",
    "Bow", "Shrug", "Present", "Jump", "React", "Turn Left", "Step Forward", "Turn Right", "Places", "Help"};

// These are the event types MouseDeferral holds back while the engine pumps without mouse input;
// wheel turns count as mouse events.
bool isMouseEvent(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

}  // namespace

QtFrameWindow::QtFrameWindow(const std::string& className, const WindowPlacement& placement, FrameWindowEvents events,
                             const TestAutomation& automation)
    : events_(std::move(events)), automation_(automation) {
  setObjectName(fromLatin1(className));
  setWindowIcon(windowIcon());
  // The mode is sanitized before anything reads it, because the layout and minimum size depend on
  // it.
  toolbarMode_ = sanitizeToolbarMode(placement.toolbarMode);
  smallestWidth_ = placement.smallestWidth;
  // A zero or negative stored size falls back to 640×480.
  int w = placement.width > 0 ? placement.width : 640;
  int h = placement.height > 0 ? placement.height : 480;
  resize(w, h);
  // The window is moved only when both coordinates differ from the 0x80000000 sentinel; otherwise
  // it opens where the window manager puts it.
  if (placement.x != int32_t(0x80000000u) && placement.y != int32_t(0x80000000u)) move(placement.x, placement.y);
  // The client area is laid out by hand (computeFrameLayout): the balloon list with its scroll
  // bar at the top, the view under it; the view shows once it has a frame.
  toolbar_ = std::make_unique<ToolbarState>();
  client_ = new QWidget(this);
  // This filter gives the client area its relayout on resize and its hand-painted background (see
  // eventFilter).
  client_->installEventFilter(this);
  balloons_ = new BalloonWidget(client_);
  balloons_->openUrl = [this](const std::string& url) {
    automation_.log(JsonLine().str("kind", "url").str("url", url));
    // URLs are always logged but opened only outside automation.
    if (!automation_.active()) QDesktopServices::openUrl(QUrl(fromWire(url)));
  };
  chat_ = new ChatControls(client_);
  chat_->command = [this](uint16_t id, bool post) {
    // With post set, the command runs on a later turn of the event loop, after the caller's own
    // handler has returned.
    if (post) QTimer::singleShot(0, this, [this, id] { runCommand(id); });
    else runCommand(id);
  };
  chat_->scrollBalloons = [this](ChatListScroll s) {
    switch (s) {
      case ChatListScroll::PageUp: balloons_->scroll(BalloonScroll::PageUp); break;
      case ChatListScroll::PageDown: balloons_->scroll(BalloonScroll::PageDown); break;
      case ChatListScroll::LineUp: balloons_->scroll(BalloonScroll::LineUp); break;
      case ChatListScroll::LineDown: balloons_->scroll(BalloonScroll::LineDown); break;
    }
  };
  chat_->send = [this](int mode, const std::string& line, const std::string& recipient,
                       const std::vector<ChatRecipient>& box) {
    // The send callback decides whether the line is cleared. Only a successful ESP send (mode 2,
    // the ESP id) reloads the recipient list.
    const bool clear = chatInput_.sendLine && chatInput_.sendLine(mode, line, recipient, box);
    if (clear && mode == 2 && chatInput_.recipients) chat_->setRecipients(chatInput_.recipients());
    return clear;
  };
  chat_->filterKeys(balloons_);
  // Keys, clicks and buttons anywhere in the window tell the idle time-out the user is there.
  chat_->userActivity = [this] {
    if (chatInput_.userActivity) chatInput_.userActivity();
  };
  // The balloon list shares the same activity callback, so a click there also resets the idle
  // time-out.
  balloons_->userActivity = chat_->userActivity;
  const QPixmap strip = toolButtonStrip();
  for (size_t i = 0; i < tools_.size(); ++i) {
    const uint16_t id = uint16_t(TOOL_FIRST + i);
    auto* b = new BitmapButton(BitmapButton::Kind::Tool, id, strip, QString::fromLatin1(TOOL_NAMES[i]), client_);
    b->setUsable(false);  // nothing is usable until the first refresh
    b->clicked = [this](uint16_t command) { runCommand(command); };
    b->hide();
    chat_->addToolButton(b);
    tools_[i] = b;
  }
  status_ = new QLabel(client_);
  status_->setObjectName(QStringLiteral("ToolbarStatus"));
  status_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
  status_->hide();
  // FrameMenus is parented to the menu bar, so Qt deletes it with the bar; each picked item runs
  // the same runCommand path as buttons.
  menus_ = new FrameMenus(menuBar(), [this](uint16_t id) { runCommand(id); });
  menus_->aboutToShow = [this] { refreshMenu(); };
  // The text font: the system font's height, bold, in the client's own face; scaled by the font
  // size.
  baseFont_ = QApplication::font();
  // The client's face comes first and the system family after it, so text still renders when that
  // font is not installed.
  baseFont_.setFamilies({QStringLiteral("Merewyn"), baseFont_.family()});
  baseFont_.setBold(true);
  main_ = new ViewWidget(VIEW_MAIN, client_);
  main_->hide();
  // With the keyboard in the view, function keys still play moods and gestures and every key
  // counts as activity.
  chat_->filterKeys(main_);
  contents_ = new ViewWidget(VIEW_CONTENTS, client_);
  contents_->hide();
  setCentralWidget(client_);
  // The minimum size is set without shrinking the window to it.
  applyMinimumSize(false);
  // This runs after the chat controls, balloon list and views exist, because it hands them the
  // font and lays them out.
  setFontPercent(placement.fontPercent);
  // The 100 ms tick drives both the engine's timer and the polling of world start and ghost state
  // below.
  tick_.setInterval(100);
  QObject::connect(&tick_, &QTimer::timeout, this, [this] {
    if (events_.onTimerTick) events_.onTimerTick();
    // Becoming a ghost, or a ghost no more, switches the chat mode within one tick.
    const FrameState s = frameState();
    // The start of the world ungreys the menus and shows the strip.
    if (s.worldStarted != worldStartedSeen_) {
      // worldStartedSeen_ makes this act only on a change of state, not on every tick.
      worldStartedSeen_ = s.worldStarted;
      refreshMenu();
      relayout();
    }
    const GhostChange g = ghostTransition(ghost_, s.worldStarted, s.avatarNoid);
    // With no ghost change the tick ends here, so the menus are refreshed only when something
    // changed.
    if (g == GhostChange::None) return;
    ghost_ = g == GhostChange::BecameGhost;
    chat_->setGhost(ghost_);
    refreshMenu();
    // A ghost chats by ESP; a living avatar goes back to speech.
    setChatMode(ghost_ ? CHAT_MODE_ESP_ID : CHAT_MODE_SPEAK_ID);
  });
  // The idle second starts at 1000 ms; createFrameWindow then applies the desktop's setting
  // through setIdleSecond.
  idle_.setInterval(1000);
  QObject::connect(&idle_, &QTimer::timeout, this, [this] {
    if (events_.onIdleSecond) events_.onIdleSecond();
  });
  idle_.start();
  tick_.start();
  // The connect request the window posts to itself when it is created.
  QTimer::singleShot(0, this, [this] {
    if (events_.onConnectRequest) events_.onConnectRequest();
  });
}

QtFrameWindow::~QtFrameWindow() = default;

void QtFrameWindow::addBalloon(const Balloon& b) {
  // A balloon that comes without colours is drawn in the world's black on white.
  uint8_t fore = b.foreground;
  uint8_t back = b.background;
  // Only a balloon with both colours zero is recoloured; one zero colour beside a non-zero one is
  // kept as sent.
  if (fore == 0 && back == 0) {
    const ColorMap map = buildWorldColorMap(DisplayMode::Direct);
    // Entries 1 and 2 of the direct-colour world map are the foreground and background used for
    // such balloons.
    fore = map.map[1];
    back = map.map[2];
  }
  // Speech without a speaker's place stands over the middle of the view.
  const int16_t anchorX = b.anchored ? b.anchorX : int16_t(main_->frameSize().width() / 2);
  balloons_->afAddBalloon(b.noid, b.name, b.text, fore, back, anchorX, b.anchorY, uint16_t(b.type));
}

void QtFrameWindow::addBalloon(const std::string& text) {
  Balloon b;
  b.text = text;
  // A plain text becomes a system balloon with no speaker, so addBalloon centres it over the view.
  b.type = BALLOON_SYSTEM;
  b.system = true;
  addBalloon(b);
}

void QtFrameWindow::setChatInput(ChatInput input) {
  chatInput_ = std::move(input);
  // The recipient list and the menus follow the new callbacks at once, without waiting for a tick.
  if (chatInput_.recipients) chat_->setRecipients(chatInput_.recipients());
  refreshMenu();
}

FrameState QtFrameWindow::frameState() const {
  FrameState s;
  // When a callback is unset there are fallbacks: world start is taken from the main view having a
  // frame, the block state is 0 and there is no avatar.
  s.worldStarted = chatInput_.worldStarted ? chatInput_.worldStarted() : main_->hasFrame();
  s.blockState = chatInput_.blockState ? chatInput_.blockState() : 0;
  s.avatarNoid = chatInput_.avatarNoid ? chatInput_.avatarNoid() : NOID_NONE;
  s.ghost = ghost_;
  s.chatMode = chatMode_;
  s.toolbarMode = toolbarMode_;
  s.fontPercent = fontPercent_;
  s.fixedViewScale = fixedViewScale_;
  if (chatInput_.socialState) {
    const SocialMenuState social = chatInput_.socialState();
    s.preferencesOpen = social.preferencesOpen;
    s.espPreferencesOpen = social.espPreferencesOpen;
    s.ignoreOffered = social.ignoreOffered;
    s.ignoreDialogOpen = social.ignoreDialogOpen;
    s.anyoneIgnored = social.anyoneIgnored;
  } else {
    s.ignoreOffered = false;  // nothing can ignore anyone without the engine's lists
  }
  const QWidget* focus = QApplication::focusWidget();
  const auto* edit = qobject_cast<const QLineEdit*>(focus);
  // Only the chat input line and the recipient box's edit count as text fields, so the edit
  // commands never act on other line edits.
  s.focusIsTextField = edit && (edit == chat_->input() || edit == chat_->recipientBox()->lineEdit());
  s.focusHasSelection = s.focusIsTextField && edit->hasSelectedText();
  s.focusCanUndo = s.focusIsTextField && edit->isUndoAvailable();
  // The clipboard is read on every call, so a paste item follows clipboard changes made outside
  // the client.
  s.clipboardHasText = !QApplication::clipboard()->text().isEmpty();
  return s;
}

void QtFrameWindow::setIdleSecond(int ms) { idle_.setInterval(ms); }

void QtFrameWindow::setStatusText(const QString& text) { status_->setText(text); }

// Every refresh recomputes the whole FrameState, so the menus always match the current focus,
// clipboard and engine state.
void QtFrameWindow::refreshMenu() { menus_->apply(menuState(frameState())); }

void QtFrameWindow::setChatMode(int mode) {
  chatMode_ = mode;
  chat_->setMode(mode);
  // Entering ESP reloads the recipient list so that it is up to date when the box appears.
  if (mode == CHAT_MODE_ESP_ID && chatInput_.recipients) chat_->setRecipients(chatInput_.recipients());
  relayout();
  // The layout changes first, because the ESP recipient box only takes its place during relayout,
  // and focus goes back to the input line afterwards.
  chat_->focusInput();
}

void QtFrameWindow::setFontPercent(int percent) {
  const int before = fontPercent_;
  fontPercent_ = sanitizeFontPercent(percent);
  // onFontSize fires only when the sanitized value really changed; the font is applied again
  // either way.
  if (fontPercent_ != before && events_.onFontSize) events_.onFontSize(fontPercent_);
  QFont f = baseFont_;
  // A font set in points reports pixelSize -1, so its metric height is used as the base instead;
  // the scaled height never drops below 1.
  const int base = baseFont_.pixelSize() > 0 ? baseFont_.pixelSize() : QFontMetrics(baseFont_).height();
  f.setPixelSize(std::max(1, scaledFontHeight(base, fontPercent_)));
  chat_->setTextFont(f);
  balloons_->setTextFont(f);
  relayout();
}

void QtFrameWindow::runCommand(uint16_t id) {
  const FrameState s = frameState();
  // Without an evaluator an empty ScriptEval is passed, and decideCommand has to work without
  // reading the world.
  const ScriptEval eval = chatInput_.evalScript ? ScriptEval(chatInput_.evalScript) : ScriptEval();
  const CommandDecision d = decideCommand(id, s, *toolbar_, eval);
  switch (d.kind) {
    case CommandKind::SendInputLine:
      chat_->sendLine();
      break;
    case CommandKind::SetChatMode:
      setChatMode(d.value);
      break;
    case CommandKind::PlayFunkey:
      if (chatInput_.playFunkey) chatInput_.playFunkey(d.value);
      break;
    case CommandKind::InsertChar:
      chat_->insertChar(uint8_t(d.value));
      break;
    case CommandKind::PostChar:
      // The edit commands act on the focused text field as its own keys would.
      if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        // Only these four values act, and only on a focused QLineEdit; any other value or focus
        // does nothing.
        if (d.value == 26) edit->undo();
        else if (d.value == 24) edit->cut();
        else if (d.value == 3) edit->copy();
        else if (d.value == 22) edit->paste();
      }
      break;
    case CommandKind::SetFontSize:
      setFontPercent(d.value);
      break;
    case CommandKind::SetViewScale:
      setFixedViewScale(d.value);
      // The engine hears the clamped scale, not the raw value, because setFixedViewScale turns
      // out-of-range values into 0.
      if (events_.onViewScale) events_.onViewScale(fixedViewScale_);
      refreshMenu();
      break;
    case CommandKind::SetToolbarMode:
      setToolbarMode(d.value);
      break;
    case CommandKind::SetSmallestWidth:
      setSmallestWidth(d.value != 0);
      break;
    case CommandKind::SendRequests:
      for (const WorldRequest& r : d.requests) {
        // Local requests go to postRequest and the rest to sendRequest; a request whose callback
        // is unset is dropped.
        auto& deliver = r.local ? chatInput_.postRequest : chatInput_.sendRequest;
        if (deliver) deliver(r.noid, r.number, r.fields);
      }
      break;
    case CommandKind::Page:
      if (chatInput_.page) chatInput_.page(d.value);
      break;
    case CommandKind::OpenPreferences:
    case CommandKind::OpenEspPreferences:
    case CommandKind::OpenIgnore:
    case CommandKind::OpenStopIgnoring:
    case CommandKind::ShowFriends:
    case CommandKind::ShowTurfs: {
      // The table maps each kind to its dialog; the loop opens only the entry matching d.kind, and
      // opens nothing when openDialog is unset.
      static constexpr std::pair<CommandKind, ClientDialog> DIALOGS[] = {
          {CommandKind::OpenPreferences, ClientDialog::Preferences},
          {CommandKind::OpenEspPreferences, ClientDialog::EspPreferences},
          {CommandKind::OpenIgnore, ClientDialog::Ignore},
          {CommandKind::OpenStopIgnoring, ClientDialog::StopIgnoring},
          {CommandKind::ShowFriends, ClientDialog::Friends},
          {CommandKind::ShowTurfs, ClientDialog::Turfs}};
      for (const auto& [kind, which] : DIALOGS)
        if (kind == d.kind && chatInput_.openDialog) chatInput_.openDialog(which);
      break;
    }
    case CommandKind::HelpContents:
      openHelpPage("index.html");
      break;
    case CommandKind::HelpSearch:
      openHelpPage("search.html");
      break;
    case CommandKind::HelpOnHelp:
      openHelpPage("using-help.html");
      break;
    case CommandKind::ShowAbout:
      showAbout();
      break;
    case CommandKind::ShowHistory:
      if (showHistory) showHistory();
      break;
    case CommandKind::SaveMessages: {
      const std::optional<std::string> text = balloons_->list().afGetBalloonText();
      // nullopt means there is nothing to save, and no dialog is shown.
      if (!text) break;
      FileDialogRequest request;
      request.save = true;
      request.title = "Messages";
      request.name = "Messages";
      request.ext = "txt";
      const std::optional<std::string> path =
          runFileDialog(this, request, automation_, "Save Messages", [](QDialog& d) { return d.exec(); });
      if (!path) break;
      QFile file(fromWire(*path));
      // A short write counts as a failure as well as a failed open, so a partly written file is
      // reported.
      if (!file.open(QIODevice::WriteOnly) || file.write(text->data(), qint64(text->size())) != qint64(text->size())) {
        if (messageBox)
          messageBox({"Messages", "The messages could not be saved to " + toWire(file.fileName()) + ".",
                      BoxButtons::Ok, BoxIcon::Warning, false});
      }
      break;
    }
    case CommandKind::OpenConnectFile: {
      // The chosen file goes to a new client process, exactly as a browser hands over a download.
      FileDialogRequest request;
      request.title = "Open Connect File";
      request.ext = "ivf";
      QString chosen;
      // The return value is not used. The callback keeps the path exactly as QFileDialog returned
      // it, before any toWire conversion, and replaces the filters with the connect-file wording.
      runFileDialog(this, request, automation_, "Open Connect File", [&chosen](QDialog& d) {
        auto* files = qobject_cast<QFileDialog*>(&d);
        if (files) files->setNameFilters({QStringLiteral("Connect files (*.ivf)"), QStringLiteral("All files (*)")});
        const int r = d.exec();
        // The path as the file system spells it, not as the engine's code page would.
        if (r == QDialog::Accepted && files && !files->selectedFiles().isEmpty())
          chosen = files->selectedFiles().front();
        return r;
      });
      if (!chosen.isEmpty())
        startClientWithConnectFile(QFile::encodeName(chosen).toStdString(), automation_, messageBox);
      break;
    }
    case CommandKind::ConnectTo: {
      const std::optional<std::string> path = runConnectDialog(this, connectFileDirectory(), automation_, messageBox,
                                                               [](QDialog& d) { return d.exec(); });
      if (path) startClientWithConnectFile(*path, automation_, messageBox);
      break;
    }
    case CommandKind::Exit:
      if (events_.onCloseRequested) events_.onCloseRequested();
      break;
    case CommandKind::Ignored:
      break;
    default:
      // Dialogs, help, paging, toolbar buttons and world requests are not carried out by this
      // window yet.
      qInfo("merewyn: command %u is not carried out yet", unsigned(id));
      break;
  }
  // The follow-up flags are honoured whatever the kind was, in this order: activity, then input
  // focus, then relayout.
  if (d.userActivity && chatInput_.userActivity) chatInput_.userActivity();
  if (d.refocusInput) chat_->focusInput();
  if (d.relayout) relayout();
}

bool QtFrameWindow::presentFrame(const ViewFrame& frame) {
  // Frames for other views are refused, and so is a frame the widget could not present.
  if (frame.view != VIEW_MAIN && frame.view != VIEW_CONTENTS) return false;
  // The scale is the layout's decision (it knows the client area), so the frame's own scale is not
  // consulted here.
  ViewWidget* v = view(frame.view);
  // The state before presenting is kept so that only a first frame or a change of frame size
  // forces a relayout.
  const bool first = !v->hasFrame();
  const QSize before = v->frameSize();
  if (!v->present(frame)) return false;
  // The balloon list draws in the palette of the main view's latest frame.
  if (frame.view == VIEW_MAIN) balloons_->setMasterPalette(frame.palette);
  // The first frame shows the target; a new frame size moves everything round it.
  if (first || v->frameSize() != before) relayout();
  return true;
}

void QtFrameWindow::relayout() {
  FrameLayoutInput in;
  in.clientWidth = client_->width();
  in.clientHeight = client_->height();
  in.viewWidth = main_->frameSize().width();
  in.viewHeight = main_->frameSize().height();
  in.scrollBarWidth = balloons_->scrollBar()->sizeHint().width();
  in.recipientHeight = chat_->recipientHeight();
  in.espMode = chatMode_ == CHAT_MODE_ESP_ID;
  in.toTextWidth = chat_->toTextWidth();
  in.toolbarMode = toolbarMode_;
  in.fixedScale = fixedViewScale_;
  // The main view gets its first frame when the world starts.
  in.worldStarted = main_->hasFrame();
  // Every position below comes from this one layout, which the paint handler and logLayout read
  // again later.
  layout_ = computeFrameLayout(in);

  balloons_->place(toQRect(layout_.balloonList), toQRect(layout_.scrollBar));
  // The balloon list learns where the view stands relative to itself, and at what scale, so that
  // anchored balloons line up with the view.
  balloons_->setViewPlacement(layout_.view.x - layout_.balloonList.x, layout_.scale);
  chat_->apply(layout_);
  main_->setScale(layout_.scale);
  main_->setGeometry(toQRect(layout_.view));
  main_->setVisible(layout_.controlsVisible);
  // The contents view of a container opens over the view's top-left corner.
  contents_->setScale(layout_.scale);
  // The contents view keeps its preferred size at the view's origin and is shown only once it has
  // a frame.
  contents_->setGeometry(QRect(QPoint(layout_.view.x, layout_.view.y), contents_->sizeHint()));
  contents_->setVisible(contents_->hasFrame());
  // Raising keeps the contents view above the main view it overlaps.
  contents_->raise();
  for (size_t i = 0; i < tools_.size(); ++i) {
    // layout_.toolButtons and toolButtonVisible are indexed like tools_, with the same button
    // order.
    tools_[i]->setGeometry(toQRect(layout_.toolButtons[i]));
    tools_[i]->setVisible(layout_.controlsVisible && layout_.toolButtonVisible[i]);
  }
  status_->setGeometry(toQRect(layout_.statusText));
  status_->setVisible(layout_.controlsVisible && layout_.statusVisible);
  // A repaint is needed because the panels and sunken edge are painted on the client area from
  // layout_.
  client_->update();
  logLayout();
}

void QtFrameWindow::logLayout() {
  // Nothing is logged outside automation, nor before the controls are visible.
  if (!automation_.active() || !layout_.controlsVisible) return;
  // Where a person would click: every control's rectangle in screen coordinates.
  auto rect = [](const QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + " " + std::to_string(at.y()) + " " + std::to_string(w->width()) + " " +
           std::to_string(w->height());
  };
  JsonLine event;
  // "double" is true from scale 2 upward.
  event.str("kind", "layout").boolean("double", layout_.scale >= 2).num("scale", layout_.scale);
  event.num("toolbar", toolbarMode_);
  event.str("view", rect(main_)).str("input", rect(chat_->input())).str("recipient", rect(chat_->recipientBox()));
  event.str("balloons", rect(balloons_));
  // Chat buttons 0, 1 and 2 are logged as speak, think and esp.
  for (int i = 0; i < 3; ++i) event.str(i == 0 ? "speak" : i == 1 ? "think" : "esp", rect(chat_->button(i)));
  for (size_t i = 0; i < tools_.size(); ++i)
    if (tools_[i]->isVisible()) event.str("tool" + std::to_string(TOOL_FIRST + i), rect(tools_[i]));
  automation_.log(event);
}

void QtFrameWindow::setToolbarMode(int mode) {
  // The minimum size depends on the toolbar mode, and with smallest width on the window also
  // shrinks to it.
  toolbarMode_ = sanitizeToolbarMode(mode);
  applyMinimumSize(smallestWidth_);
  relayout();
  refreshMenu();
}

void QtFrameWindow::setFixedViewScale(int scale) {
  // Any scale outside 1 to LAYOUT_MAX_VIEW_SCALE becomes 0.
  fixedViewScale_ = scale >= 1 && scale <= LAYOUT_MAX_VIEW_SCALE ? scale : 0;
  relayout();
}

void QtFrameWindow::setSmallestWidth(bool on) {
  smallestWidth_ = on;
  applyMinimumSize(on);
  refreshMenu();
}

void QtFrameWindow::applyMinimumSize(bool shrink) {
  // The client area never gets smaller than the view and the strip need; the frame adds its menu
  // bar. A window manager honours the minimum; without one the layout still keeps the input line
  // whole because the client area keeps its minimum.
  const LayoutSize least = minimumClientSize(toolbarMode_);
  client_->setMinimumSize(least.width, least.height);
  const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
  setMinimumSize(least.width, least.height + menuHeight);
  // Shrinking sets only the width to the minimum and keeps the height, raised to the minimum if
  // needed; a maximised window is left alone.
  if (shrink && !isMaximized()) resize(least.width, std::max(height(), least.height + menuHeight));
}

BitmapButton* QtFrameWindow::toolButton(uint16_t id) const {
  // Ids outside TOOL_FIRST to TOOL_LAST give nullptr rather than an index out of range.
  if (id < TOOL_FIRST || id > TOOL_LAST) return nullptr;
  return tools_[size_t(id - TOOL_FIRST)];
}

void QtFrameWindow::showToolbarState() {
  for (size_t i = 0; i < tools_.size(); ++i) {
    // toolbar_->enabled is read by button index, parallel to tools_.
    tools_[i]->setUsable(toolbar_->enabled[i]);
    tools_[i]->setGhost(ghost_);
  }
}

void QtFrameWindow::toolbarNotice(uint16_t number) {
  const FrameState s = frameState();
  // Some notices rebuild the whole toolbar from the avatar's indicators; the rest patch the
  // current state.
  if (refreshesToolbar(number)) {
    // Without an avatar or an evaluator a rebuilding notice changes nothing, and the buttons are
    // not repainted either.
    if (s.avatarNoid == NOID_NONE || !chatInput_.evalScript) return;
    const Indicators in = readIndicators(ScriptEval(chatInput_.evalScript), s.avatarNoid, toolbar_->mood);
    *toolbar_ = refreshToolbar(in, ghost_);
  } else {
    bool held = false;
    if (chatInput_.evalScript && s.avatarNoid != NOID_NONE)
      held = readIndicators(ScriptEval(chatInput_.evalScript), s.avatarNoid, toolbar_->mood).heldByClass53;
    applyToolbarNotice(*toolbar_, number, ghost_, held);
  }
  showToolbarState();
}

void QtFrameWindow::markMood(int mood) {
  // The namespace qualifier calls the free function of the same name, not this member again.
  mw::markMood(*toolbar_, mood, ghost_);
  showToolbarState();
}

void QtFrameWindow::refreshRecipients() {
  if (chatInput_.recipients) chat_->setRecipients(chatInput_.recipients());
}

void QtFrameWindow::openHelpPage(const char* page) {
  // The help pages are looked for in a "help" folder beside the executable.
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + QString::fromLatin1(page);
  const QUrl url = QUrl::fromLocalFile(path);
  automation_.log(JsonLine().str("kind", "url").str("url", url.toString().toStdString()));
  // Under automation the page is only logged and never opened.
  if (automation_.active()) return;
  if (!QFile::exists(path)) {
    if (messageBox)
      messageBox({"Help", "The help manual is not installed with this copy of the client.", BoxButtons::Ok,
                  BoxIcon::Information, false});
    return;
  }
  QDesktopServices::openUrl(url);
}

void QtFrameWindow::showAbout() {
  if (!messageBox) return;
  messageBox({"About Merewyn", "Merewyn\n\nA graphical chat world: talk, think, send ESP and meet people in "
                                "the regions of a world.",
              BoxButtons::Ok, BoxIcon::Information, false});
}

namespace {

// Fills a Qt menu from one menu of an object menu; submenus are built below it (the model never
// links a menu back into itself, and the depth guard keeps a bad model finite).
void fillObjectMenu(QMenu& into, const PopupMenu& menu, size_t index, const QFont& bold, int depth,
                    std::vector<std::pair<QAction*, uint16_t>>& commands) {
  // An index outside menu.menus returns at once, and the depth limit stops recursion after nine
  // levels.
  if (index >= menu.menus.size() || depth > 8) return;
  for (const PopupMenuItem& item : menu.menus[index]) {
    const QString text = fromWire(item.text);
    switch (item.kind) {
      case PopupMenuItem::Kind::Title: {
        // A title is shown bold and disabled, with a separator under it.
        QAction* a = into.addAction(text);
        a->setFont(bold);
        a->setEnabled(false);
        into.addSeparator();
        break;
      }
      case PopupMenuItem::Kind::Command:
        // Each command action is paired with its command id; the caller later matches the chosen
        // action against these pairs.
        commands.emplace_back(into.addAction(text), item.command);
        break;
      case PopupMenuItem::Kind::Submenu: {
        QMenu* sub = into.addMenu(text);
        // A negative submenu index leaves the submenu empty.
        if (item.submenu >= 0) fillObjectMenu(*sub, menu, size_t(item.submenu), bold, depth + 1, commands);
        break;
      }
      case PopupMenuItem::Kind::Inert:
        into.addAction(text)->setEnabled(false);
        break;
    }
  }
}

}  // namespace

void QtFrameWindow::showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t)> onChosen) {
  // The menu pops up from the event loop, never in the middle of the engine's tick that asked
  // for it.
  QTimer::singleShot(0, this, [this, menu, onChosen = std::move(onChosen)] {
    // Both checks happen when the posted call runs, so a view hidden in the meantime gets no menu.
    if (menu.menus.empty() || !main_->isVisible()) return;
    QMenu popup(this);
    popup.setObjectName(QStringLiteral("ObjectMenu"));
    QFont bold = popup.font();
    bold.setBold(true);
    std::vector<std::pair<QAction*, uint16_t>> commands;
    fillObjectMenu(popup, menu, 0, bold, 0, commands);
    // The point is in view coordinates (y from the bottom), scaled with the view.
    const int scale = layout_.scale;
    // The y axis is flipped and scaled: with scale 2, a frame height of 200 and a menu at (10,
    // 50), the menu opens at local (20, 300).
    const QPoint local(menu.x * scale, (main_->frameSize().height() - menu.y) * scale);
    const QPoint at = main_->mapToGlobal(local);
    // The log title is the first item of the first menu, or empty when that menu has no items.
    std::string title = menu.menus[0].empty() ? std::string() : menu.menus[0][0].text;
    std::vector<std::string> texts;
    for (const auto& [action, command] : commands) texts.push_back(toWire(action->text()));
    JsonLine event;
    event.str("kind", "menu").str("title", title).strings("entries", texts);
    QAction* chosen = nullptr;
    if (automation_.active()) {
      // The menu is really shown, then answered from inside its own loop as a person would.
      const std::optional<std::string> answer = automation_.answerFor(title, title);
      if (answer) event.str("answer", *answer);
      // This timer also belongs to the popup and fires inside its loop. It picks the last action
      // whose text matches the answer, then closes the menu either way.
      QTimer::singleShot(50, &popup, [&popup, &commands, answer] {
        QAction* pick = nullptr;
        for (const auto& [action, command] : commands)
          if (answer && toWire(action->text()) == *answer) pick = action;
        if (pick) pick->trigger();
        popup.close();
      });
      automation_.log(event);
    }
    // A programmatic trigger followed by close() makes exec return null, so the triggered signal
    // is what records the choice.
    QObject::connect(&popup, &QMenu::triggered, &popup, [&chosen](QAction* a) { chosen = a; });
    // A menu opened from the keyboard in the view gives the keyboard back to the view.
    const bool fromView = main_->hasFocus();
    main_->setFocus(Qt::PopupFocusReason);
    if (QAction* r = popup.exec(at)) chosen = r;
    // Focus goes back to the view if the menu came from it, otherwise to the chat input line.
    if (fromView) main_->setFocus(Qt::PopupFocusReason);
    else chat_->focusInput();
    for (const auto& [action, command] : commands)
      if (action == chosen && onChosen) onChosen(command);
  });
}

void QtFrameWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Restoring or maximising lays the window out again.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) relayout();
}

bool QtFrameWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_) {
    // The resize is not consumed: after the relayout the event continues to the base handler.
    if (event->type() == QEvent::Resize) {
      relayout();
    } else if (event->type() == QEvent::Paint) {
      QPainter p(client_);
      // The paint is handled fully here and returns true, so the client widget paints nothing of
      // its own.
      p.fillRect(static_cast<QPaintEvent*>(event)->rect(), FRAME_BACKGROUND);
      if (main_->isVisible()) {
        for (const LayoutRect& r : {layout_.leftPanel, layout_.rightPanel, layout_.viewFrame, layout_.stripBackground})
          p.fillRect(toQRect(r), PANEL_FACE);
        // The sunken edge round the view.
        QRect edge = toQRect(layout_.view).adjusted(-1, -1, 0, 0);
        p.setPen(PANEL_FACE.darker(200));
        p.drawLine(edge.topLeft(), edge.topRight());
        p.drawLine(edge.topLeft(), edge.bottomLeft());
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void QtFrameWindow::setTitle(const std::string& title) {
  // Titles are taken as Latin-1 bytes, not through fromWire.
  setWindowTitle(fromLatin1(title));
  // A title that changes once the window is up (the world has started) is logged as such.
  if (isVisible()) automation_.log(JsonLine().str("kind", "title").str("title", title));
}

void QtFrameWindow::show(bool maximized) {
  if (maximized) showMaximized();
  else showNormal();
  automation_.log(JsonLine().str("kind", "window").str("title", windowTitle().toStdString()).boolean("maximized", maximized));
}

WindowPlacement QtFrameWindow::placement() const {
  WindowPlacement p;
  // normalGeometry keeps the restored size of a maximised window; when it is invalid the current
  // geometry is stored.
  QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  p.x = g.x();
  p.y = g.y();
  p.width = g.width();
  p.height = g.height();
  p.maximized = isMaximized();
  p.toolbarMode = toolbarMode_;
  p.smallestWidth = smallestWidth_;
  p.fontPercent = fontPercent_;
  return p;
}

void QtFrameWindow::stopTimers() {
  tick_.stop();
  idle_.stop();
}

void QtFrameWindow::closeEvent(QCloseEvent* event) {
  // Closing goes through the client's orderly exit, which destroys the window itself.
  event->ignore();
  if (events_.onCloseRequested) events_.onCloseRequested();
}

bool MouseDeferral::eventFilter(QObject* watched, QEvent* event) {
  // Keys in the view act on its objects as clicks do, reading the region as they go: they wait too.
  const bool viewKey = (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
                       dynamic_cast<ViewWidget*>(watched) != nullptr;
  // Only widget targets are held. The event is cloned because Qt frees the original after
  // dispatch, and returning true keeps it from being delivered now.
  if (deferring && (isMouseEvent(event->type()) || viewKey) && watched->isWidgetType()) {
    held_.emplace_back(QPointer<QObject>(watched), event->clone());
    return true;
  }
  return false;
}

void MouseDeferral::repost() {
  // The list is moved out first, so any event held again while reposting lands in a fresh list.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [target, ev] : held) {
    // postEvent takes ownership of the clone; if the target is gone, its QPointer is null and the
    // clone is deleted here.
    if (target) QCoreApplication::postEvent(target, ev);
    else delete ev;
  }
}

QtDesktop::QtDesktop()
    : automation_(TestAutomation::fromEnvironment()),
      sound_(
          audioDevice_,
          [](std::function<void()> fn) {
            // The audio side's callbacks are queued onto the application's event loop, so they run
            // on the Qt thread.
            QMetaObject::invokeMethod(qApp, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
          },
          [this](uint32_t id, size_t samples) {
            automation_.log(JsonLine().str("kind", "sound").num("id", id).num("samples", (long long)samples));
          }) {
  // An application-wide filter lets MouseDeferral see events for every widget, including dialogs.
  qApp->installEventFilter(&deferral_);
  // wake_ is only a wake-up: waitForEvents starts it so that a blocking processEvents returns by
  // the timeout.
  wake_.setSingleShot(true);
}

QtDesktop::~QtDesktop() {
  // The filter is removed first, so teardown events are not held in a deferral that will never
  // repost them.
  qApp->removeEventFilter(&deferral_);
  notifiers_.clear();
  closeChoiceDialog();
  delete frameToDelete_;
}

int QtDesktop::messageBox(const MessageBoxRequest& box) {
  auto buttons = boxButtonTexts(box.buttons);
  // The box is parented to the frame only while the frame is visible.
  QMessageBox mb(frame_ && frame_->isVisible() ? frame_.get() : nullptr);
  mb.setWindowTitle(fromLatin1(box.title));
  mb.setText(fromLatin1(box.text));
  switch (box.icon) {
    case BoxIcon::Information: mb.setIcon(QMessageBox::Information); break;
    case BoxIcon::Warning: mb.setIcon(QMessageBox::Warning); break;
    case BoxIcon::Stop: mb.setIcon(QMessageBox::Critical); break;
    case BoxIcon::Question: mb.setIcon(QMessageBox::Question); break;
    case BoxIcon::None: break;
  }
  std::vector<std::pair<QAbstractButton*, int>> map;
  for (const auto& b : buttons) {
    QMessageBox::StandardButton sb = QMessageBox::Ok;
    // Button texts other than these four become Ok buttons; the answer still comes from
    // boxAnswerForText.
    if (b == "Yes") sb = QMessageBox::Yes;
    else if (b == "No") sb = QMessageBox::No;
    else if (b == "Cancel") sb = QMessageBox::Cancel;
    else if (b == "Retry") sb = QMessageBox::Retry;
    map.emplace_back(mb.addButton(sb), boxAnswerForText(box.buttons, b));
  }
  // An explicit defaultAnswer wins; 0 means the button set's own default is used.
  const int fallback = box.defaultAnswer ? box.defaultAnswer : boxDefaultAnswer(box.buttons);
  if (!map.empty()) {
    QAbstractButton* def = map.front().first;
    // The first button is the default unless one matches the requested default answer.
    for (auto& [btn, a] : map)
      if (a == box.defaultAnswer) def = btn;
    mb.setDefaultButton(static_cast<QPushButton*>(def));
  }
  if (automation_.active()) {
    // Nobody is there to press a button: the rules (or the default button) press it from inside
    // the box's own modal loop, so that everything a person's box lets run runs here too.
    int wanted = 0;
    if (auto a = automation_.answerFor(box.title, box.text)) wanted = boxAnswerForText(box.buttons, *a);
    // An answer text that maps to no button gives 0, and the fallback is pressed instead.
    if (!wanted) wanted = fallback;
    QAbstractButton* press = nullptr;
    for (auto& [btn, a] : map)
      if (a == wanted) press = btn;
    // The zero-delay timer belongs to the box and fires inside runModal's loop; a null press
    // leaves the box open.
    QTimer::singleShot(0, &mb, [press] {
      if (press) press->click();
    });
  }
  runModal(mb);
  int answer = fallback;
  for (auto& [btn, a] : map)
    if (mb.clickedButton() == btn) answer = a;
  // A box closed without any button (Escape or the close box) answers BOX_CANCEL when it has a
  // Cancel button, and the fallback otherwise.
  if (!mb.clickedButton() && (box.buttons == BoxButtons::OkCancel || box.buttons == BoxButtons::YesNoCancel ||
                              box.buttons == BoxButtons::RetryCancel))
    answer = BOX_CANCEL;
  automation_.log(JsonLine()
                      .str("kind", "box")
                      .str("title", box.title)
                      .str("text", box.text)
                      .strings("buttons", buttons)
                      .str("answer", boxAnswerText(answer)));
  return answer;
}

void QtDesktop::openUrl(const std::string& url) {
  automation_.log(JsonLine().str("kind", "url").str("url", url));
  if (automation_.active()) return;
  QDesktopServices::openUrl(QUrl(fromLatin1(url)));
}

void QtDesktop::startNoticeProgram(const std::string& programDir, const std::string& text) {
  // This checks logging() rather than active(): whenever logging is on, the notice program is
  // never started.
  if (automation_.logging()) {
    automation_.log(JsonLine().str("kind", "notice").str("text", text));
    return;
  }
  spawnDetached(programDir + "/merewyn-notice", {text});
}

DisplayCaps QtDesktop::displayCaps() {
  DisplayCaps caps;
  caps.paletteDevice = false;  // Linux desktops are direct-colour displays.
  // With a direct-colour display, colors is left at -1 instead of a palette size.
  caps.colors = -1;
  // Without a primary screen the width and depth keep their defaults.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    caps.screenWidth = s->geometry().width();
    caps.bitsPerPixel = s->depth();
  }
  return caps;
}

bool QtDesktop::addApplicationFont(const std::string& path) {
  int id = QFontDatabase::addApplicationFont(fromLatin1(path));
  if (id < 0) return false;
  // The id is kept by path so that removal can find it; adding the same path again replaces the
  // stored id.
  fontIds_[path] = id;
  return true;
}

void QtDesktop::removeApplicationFont(const std::string& path) {
  auto it = fontIds_.find(path);
  if (it == fontIds_.end()) return;
  QFontDatabase::removeApplicationFont(it->second);
  fontIds_.erase(it);
}

uint32_t QtDesktop::tickCount() { return monotonicMillis32(); }

namespace {

// The view joins the Tab chain once it has a keyboard path (its focus policy says so); Tab from the
// input line then reaches it before the buttons.
void placeViewInTabChain(QtFrameWindow& frame) {
  ViewWidget* v = frame.view(VIEW_MAIN);
  // Tab order changes only when the view accepts focus.
  if (v && v->focusPolicy() != Qt::NoFocus) QWidget::setTabOrder(frame.chatControls()->input(), v);
}

}  // namespace

FrameWindow* QtDesktop::createFrameWindow(const std::string& className, const std::string& caption,
                                          const WindowPlacement& placement, FrameWindowEvents events) {
  // Assigning frame_ deletes any earlier window the unique_ptr held.
  frame_ = std::make_unique<QtFrameWindow>(className, placement, std::move(events), automation_);
  // Settings held by the desktop are copied into the new window here, before its posted connect
  // request runs.
  frame_->setIdleSecond(idleSecondMs);
  frame_->setTitle(caption);
  frame_->setChatInput(chatInput_);
  frame_->setFixedViewScale(fixedViewScale_);
  frame_->messageBox = [this](const MessageBoxRequest& box) { return messageBox(box); };
  frame_->showHistory = [this] { openHistoryWindow(); };
  // The dialogs helper is parented to the window so its dialogs open over it.
  dialogs_.setParent(frame_.get());
  if (ViewWidget* v = frame_->view(VIEW_MAIN)) {
    v->setInput(viewInput_);
    v->setPointerShape(pointerShape_);
    placeViewInTabChain(*frame_);
  }
  return frame_.get();
}

void QtDesktop::setViewInput(ViewInput input) {
  viewInput_ = std::move(input);
  if (!frame_) return;
  if (ViewWidget* v = frame_->view(VIEW_MAIN)) v->setInput(viewInput_);
  // The view's focus policy can change with new input, so its place in the Tab chain is checked
  // again.
  placeViewInTabChain(*frame_);
}

void QtDesktop::setFixedViewScale(int scale) {
  // Out-of-range scales are stored as 0, as in the window's own setter.
  fixedViewScale_ = scale >= 1 && scale <= LAYOUT_MAX_VIEW_SCALE ? scale : 0;
  if (frame_) frame_->setFixedViewScale(fixedViewScale_);
}

void QtDesktop::setChatInput(ChatInput input) {
  chatInput_ = std::move(input);
  if (frame_) frame_->setChatInput(chatInput_);
}

void QtDesktop::setPointerShape(int shape) {
  // An unchanged shape is neither logged nor applied.
  if (shape == pointerShape_) return;
  pointerShape_ = shape;
  automation_.log(JsonLine().str("kind", "pointer").num("shape", shape));
  if (frame_)
    if (ViewWidget* v = frame_->view(VIEW_MAIN)) v->setPointerShape(shape);
}

void QtDesktop::destroyFrameWindow() {
  // destroying_ stops re-entry from callbacks that run during teardown, such as onDestroy or
  // dialogs closing.
  if (!frame_ || destroying_) return;
  destroying_ = true;
  // Timers stop first, so no tick or idle second runs into a half-torn-down window.
  frame_->stopTimers();
  if (frame_->events().onDestroy) frame_->events().onDestroy();
  frame_->hide();
  // The window's modeless dialogs go with it (they are its children, held here too).
  closeChoiceDialog();
  closeProgressWindow();
  dialogs_.killScriptDialog();
  dialogs_.setParent(nullptr);
  closeIdleWarning();
  // A list window still open keeps its lists, as its close box would.
  for (auto& [kind, window] : listWindows_) {
    if (!window) continue;
    QtListWindow* w = window.data();
    // The entry is cleared before closeQuietly, so the map does not point at a window already
    // closing if its close re-enters.
    window = nullptr;
    w->closeQuietly();
  }
  // Ending the client ends every modal loop that is still up (a box answered by nobody, the
  // connection dialog, which then counts as cancelled).
  while (QWidget* modal = QApplication::activeModalWidget()) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    // The loop stops at a modal that is not a visible QDialog, since rejecting it would not end
    // it.
    if (!dialog || !dialog->isVisible()) break;
    dialog->reject();
    dialog->hide();
  }
  // Delete later: this may run inside one of the window's own handlers, or inside a modal loop
  // whose dialog is the window's child.
  QtFrameWindow* w = frame_.release();
  // Inside a runModal loop, deletion passes to runModal, which deletes the window once the
  // outermost loop ends.
  if (modalDepth_ > 0) frameToDelete_ = w;
  else QTimer::singleShot(0, [w] { delete w; });
  // quit_ makes pumpMessages report quitting and waitForEvents return at once from now on.
  quit_ = true;
  destroying_ = false;
}

int QtDesktop::runModal(QDialog& dialog) {
  ++modalDepth_;
  int r = dialog.exec();
  // Only the outermost loop, when the depth reaches 0, hands a pending window to a zero-delay
  // deletion.
  if (--modalDepth_ == 0 && frameToDelete_) {
    QtFrameWindow* w = frameToDelete_;
    frameToDelete_ = nullptr;
    QTimer::singleShot(0, [w] { delete w; });
  }
  return r;
}

bool QtDesktop::pumpMessages(bool includeMouse) {
  if (quit_) return true;
  // outer records whether this call started deferring, so only that call stops deferring and
  // reposts. A nested call without mouse input leaves the outer call's deferral running.
  bool outer = !deferral_.deferring;
  if (!includeMouse) deferral_.deferring = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (!includeMouse && outer) {
    deferral_.deferring = false;
    deferral_.repost();
  }
  return quit_;
}

void QtDesktop::waitForEvents(uint32_t timeoutMs) {
  if (quit_) return;
  // ~0u means wait without limit; any other timeout is capped at one hour, so 5000 starts a
  // 5-second wake-up.
  if (timeoutMs != ~0u) wake_.start(int(std::min<uint32_t>(timeoutMs, 1000u * 3600u)));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wake_.stop();
}

void QtDesktop::post(std::function<void()> fn) {
  // The queued connection runs fn on a later turn of the event loop, never inside the caller.
  QMetaObject::invokeMethod(qApp, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtDesktop::watchFd(int fd, std::function<void()> onReadable) {
  // One notifier per fd; watching the same fd again replaces the old notifier, which unique_ptr
  // assignment deletes.
  auto n = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
  QObject::connect(n.get(), &QSocketNotifier::activated, [cb = std::move(onReadable)] {
    if (cb) cb();
  });
  notifiers_[fd] = std::move(n);
}

void QtDesktop::unwatchFd(int fd) {
  auto it = notifiers_.find(fd);
  if (it == notifiers_.end()) return;
  // This may run inside the notifier's own signal: disable it now, delete it from the loop.
  it->second->setEnabled(false);
  // The unique_ptr gives up ownership before erase, so the notifier is deleted only by
  // deleteLater.
  it->second.release()->deleteLater();
  notifiers_.erase(it);
}

void QtDesktop::runConnectDialog(const ConnectDialogOps& ops) {
  JsonLine event;
  event.str("kind", "dialog").str("title", "Connection Status").str("text", "Looking up").str("host", ops.host);
  std::optional<std::string> answer =
      automation_.active() ? automation_.answerFor("Connection Status", "Looking up " + ops.host) : std::nullopt;
  event.strings("buttons", {"Cancel"});
  if (answer) event.str("answer", *answer);
  automation_.log(event);

  QDialog dlg(frame_.get());
  dlg.setWindowTitle(QStringLiteral("Connection Status"));
  auto* layout = new QVBoxLayout(&dlg);
  layout->addWidget(new QLabel(QStringLiteral("Looking up"), &dlg));
  layout->addWidget(new QLabel(fromLatin1(ops.host), &dlg));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dlg);
  layout->addWidget(cancel);
  bool cancelled = false;
  QObject::connect(cancel, &QPushButton::clicked, &dlg, [&] {
    cancelled = true;
    if (ops.cancel) ops.cancel();
    dlg.reject();
  });
  QTimer poll;
  poll.setInterval(5);
  // The 5 ms poll stops advancing the lookup once Cancel was pressed, and accepts the dialog as
  // soon as the operation reports finished.
  QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
    if (!cancelled && ops.poll) ops.poll();
    if (ops.finished && ops.finished()) dlg.accept();
  });
  if (ops.open) ops.open();
  // If opening already finished, no dialog is shown at all.
  if (ops.finished && ops.finished()) return;
  if (answer && plainButtonText(*answer) == "Cancel") {
    // Pressed from inside the dialog's modal loop, as a person would press it.
    QTimer::singleShot(0, &dlg, [cancel] { cancel->click(); });
  }
  poll.start();
  runModal(dlg);
  poll.stop();
  // Closing the window any other way counts as Cancel.
  if (!cancelled && !(ops.finished && ops.finished()) && ops.cancel) ops.cancel();
}

void QtDesktop::showChoiceDialog(const ChoiceDialog& dialog, std::function<void(const ChoiceOutcome&)> onAction) {
  // Only one choice dialog is open at a time; showing a new one closes the old one first.
  closeChoiceDialog();
  JsonLine event = choiceDialogEvent(dialog);
  std::optional<ChoiceOutcome> automatic;
  if (automation_.active()) {
    // Nobody is there: the rules (or the first enabled button) press a button of the real dialog
    // once it shows, with the list selection and the typed text the answer asks for.
    auto answer = automation_.answerFor(dialog.title, dialog.prompt);
    automatic = answer ? resolveChoiceAnswer(dialog, *answer) : std::nullopt;
    // A rule answer that cannot be resolved falls back to defaultChoice.
    if (!automatic) automatic = defaultChoice(dialog);
    // The logged answer is the rule's text, or else the first enabled button's text, passed
    // through plainButtonText.
    event.str("answer", answer ? *answer : plainButtonText([&] {
      for (const auto& b : dialog.buttons)
        if (b.enabled) return b.text;
      return std::string();
    }()));
  }
  automation_.log(event);
  auto* dlg = new QDialog(frame_.get());
  dlg->setWindowTitle(fromLatin1(dialog.title));
  auto* layout = new QVBoxLayout(dlg);
  layout->addWidget(new QLabel(fromLatin1(dialog.prompt), dlg));
  QListWidget* list = nullptr;
  QLineEdit* edit = nullptr;
  if (dialog.hasList) {
    list = new QListWidget(dlg);
    for (size_t i = 0; i < dialog.entries.size(); ++i) {
      auto* item = new QListWidgetItem(fromLatin1(dialog.entries[i]), list);
      // Entries marked unselectable are disabled; entries beyond the selectable vector stay
      // enabled.
      if (i < dialog.selectable.size() && !dialog.selectable[i]) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    if (dialog.selected >= 0) list->setCurrentRow(dialog.selected);
    layout->addWidget(list);
  }
  if (dialog.hasEdit) {
    edit = new QLineEdit(fromLatin1(dialog.editText), dlg);
    // The edit accepts at most 31 characters.
    edit->setMaxLength(31);
    layout->addWidget(edit);
  }
  auto* row = new QHBoxLayout;
  std::vector<std::pair<QPushButton*, int>> buttons;
  for (const auto& b : dialog.buttons) {
    auto* button = new QPushButton(fromLatin1(b.text), dlg);
    button->setEnabled(b.enabled);
    int action = b.action;
    QObject::connect(button, &QPushButton::clicked, dlg, [this, list, edit, action, onAction] {
      ChoiceOutcome o;
      o.action = action;
      o.selected = list ? list->currentRow() : -1;
      // toLatin1 turns characters outside Latin-1 into '?'.
      if (edit) o.editText = edit->text().toLatin1().toStdString();
      // Every action closes the dialog; the handler may open the next one.
      closeChoiceDialog();
      onAction(o);
    });
    row->addWidget(button);
    buttons.emplace_back(button, b.action);
  }
  layout->addLayout(row);
  // choice_ owns the dialog until closeChoiceDialog releases it.
  choice_.reset(dlg);
  dlg->show();
  if (automatic) {
    QPointer<QDialog> guard(dlg);
    // The guard makes the timer do nothing if the dialog was closed before it fired.
    QTimer::singleShot(0, dlg, [guard, list, edit, buttons, o = *automatic] {
      if (!guard) return;
      if (list) list->setCurrentRow(o.selected);
      if (edit) edit->setText(QString::fromLatin1(o.editText.c_str()));
      // A disabled button cannot be pressed by a person either: then the first enabled one is.
      QPushButton* press = nullptr;
      for (auto& [button, action] : buttons)
        if (action == o.action && button->isEnabled()) press = button;
      // If the wanted button is missing or disabled, the first enabled button is pressed; with
      // none enabled nothing happens.
      for (auto& [button, action] : buttons)
        if (!press && button->isEnabled()) press = button;
      if (press) press->click();
    });
  }
}

// The resource update's progress window: its texts and a bar whose filled part is blue, with the
// percentage drawn over it in inverted colours.
class QtDesktop::ProgressWindow : public QDialog {
 public:
  explicit ProgressWindow(QWidget* parent) : QDialog(parent) {
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    intro_ = new QLabel(this);
    intro_->setWordWrap(true);
    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    time_ = new QLabel(this);
    bar_ = new Bar(this);
    auto* row = new QHBoxLayout;
    items_ = new QLabel(this);
    bytes_ = new QLabel(this);
    bytes_->setAlignment(Qt::AlignRight);
    row->addWidget(items_);
    row->addWidget(bytes_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(intro_);
    layout->addWidget(summary_);
    layout->addWidget(time_);
    layout->addWidget(bar_);
    layout->addLayout(row);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
      if (onCancel) onCancel();
    });
  }
  void update(const ProgressView& v) {
    setWindowTitle(QString::fromLatin1(v.title.c_str()));
    QString intro;
    // Intro lines are joined with newlines, and trimmed() removes the last one.
    for (const auto& l : v.intro) intro += QString::fromLatin1(l.c_str()) + "\n";
    intro_->setText(intro.trimmed());
    summary_->setText(QString::fromLatin1(v.summary.c_str()));
    time_->setText(QString::fromLatin1(v.timeLeft.c_str()));
    items_->setText(QString::fromLatin1(v.itemsLeft.c_str()));
    bytes_->setText(QString::fromLatin1(v.bytesLeft.c_str()));
    bar_->total = v.bytesTotal;
    bar_->left = v.bytesLeftCount;
    bar_->update();
  }
  // The dialog does not close itself: the cancel handler decides what happens.
  void reject() override {
    // Escape and the close box ask like the Cancel button.
    if (onCancel) onCancel();
  }
  void pressCancel() { cancel_->click(); }
  std::function<void()> onCancel;

 private:
  struct Bar : QWidget {
    explicit Bar(QWidget* p) : QWidget(p) { setMinimumHeight(20); }
    void paintEvent(QPaintEvent*) override;
    uint32_t total = 0, left = 0;
  };
  QLabel *intro_, *summary_, *time_, *items_, *bytes_;
  Bar* bar_;
  QPushButton* cancel_;
};

void QtDesktop::ProgressWindow::Bar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Drawing is inset by one pixel on each side.
  QRect r = rect().adjusted(1, 1, -1, -1);
  uint32_t w = uint32_t(r.width());
  uint32_t filled = progressBarFill(w, total, left);
  p.fillRect(r, Qt::white);
  p.fillRect(QRect(r.left(), r.top(), int(filled), r.height()), Qt::blue);
  // For example, total 200 and left 50 give 150×100/200 = 75%. The 64-bit product keeps large byte
  // counts from overflowing, and XOR drawing makes the text stand out on both the blue and the
  // white part.
  if (total) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::yellow);
    p.drawText(r, Qt::AlignCenter, QString::number(uint64_t(total - left) * 100 / total) + "%");
  }
}

void QtDesktop::showProgressWindow(const ProgressView& view, std::function<void()> onCancel) {
  bool opened = false;
  // The window is created and logged only once; later calls just update it.
  if (!progress_) {
    progress_ = new ProgressWindow(frame_.get());
    automation_.log(JsonLine().str("kind", "dialog").str("title", view.title).str("text", view.summary));
    progress_->show();
    opened = true;
  }
  // The cancel handler is replaced on every call, so the latest caller's handler is the one run.
  progress_->onCancel = std::move(onCancel);
  // Under automation a rule may press the window's Cancel button as soon as it shows.
  if (opened && automation_.active()) {
    auto answer = automation_.answerFor(view.title, view.summary);
    if (answer && plainButtonText(*answer) == "Cancel") {
      QPointer<ProgressWindow> guard(progress_);
      // The guard drops the press if the window was closed before the timer fired.
      QTimer::singleShot(0, progress_, [guard] {
        if (guard) guard->pressCancel();
      });
    }
  }
  progress_->update(view);
}

void QtDesktop::closeProgressWindow() {
  if (!progress_) return;
  // Clearing onCancel first means no click or Escape still queued for the old window can reach the
  // handler.
  progress_->onCancel = nullptr;
  progress_->hide();
  progress_->deleteLater();
  progress_ = nullptr;
}

void QtDesktop::showBalloon(const Balloon& b) {
  JsonLine event;
  event.str("kind", "balloon").str("text", b.text).str("name", b.name).num("type", b.type).num("noid", b.noid);
  event.boolean("system", b.system);
  automation_.log(event);
  // Balloons are logged even when no window is there to show them.
  if (frame_) frame_->addBalloon(b);
}

void QtDesktop::presentFrame(const ViewFrame& frame) {
  // Main-view frames go to automation whether or not the window still exists.
  if (frame.view == VIEW_MAIN) automation_.writeViewFrame(frame);
  // A frame handed over after the window has gone is dropped.
  if (frame_) frame_->presentFrame(frame);
}

void QtDesktop::beep(int frequency, int durationMs) {
  automation_.log(JsonLine().str("kind", "beep").num("frequency", frequency).num("ms", durationMs));
  // Desktops ring their bell; they cannot be asked for a tone.
  QApplication::beep();
}

void QtDesktop::showSystemMessage(const SystemMessage& message) {
  automation_.log(JsonLine().str("kind", "dialog").str("title", message.title).str("text", message.text).strings(
      "buttons", {"Ok"}));
  auto* w = new QDialog(frame_.get());
  // The window deletes itself when closed, so nothing keeps a pointer to it.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  w->setWindowTitle(fromLatin1(message.title));
  auto* layout = new QVBoxLayout(w);
  auto* label = new QLabel(fromLatin1(message.text), w);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label, 1);
  auto* ok = new QPushButton(QStringLiteral("Ok"), w);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, w, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  w->resize(message.width, message.height);
  // Size and offset come from the message, with the offset taken from the frame's outer top-left
  // corner.
  QPoint origin = frame_ ? frame_->frameGeometry().topLeft() : QPoint(0, 0);
  w->move(origin + QPoint(message.dx, message.dy));
  w->show();
  if (automation_.active()) {
    // Nobody reads it: the "Ok" button is pressed once the window is up.
    QPointer<QPushButton> guard(ok);
    QTimer::singleShot(0, w, [guard] {
      if (guard) guard->click();
    });
  }
}

void QtDesktop::closeChoiceDialog() {
  if (!choice_) return;
  // Releasing and deleting later lets this run from the dialog's own button handler, as the click
  // lambda does.
  QWidget* w = choice_.release();
  w->hide();
  w->deleteLater();
}

void QtDesktop::showObjectMenu(const PopupMenu& menu, std::function<void(uint16_t)> onChosen) {
  if (frame_) frame_->showObjectMenu(menu, std::move(onChosen));
}

void QtDesktop::toolbarNotice(uint16_t number) {
  if (frame_) frame_->toolbarNotice(number);
}

void QtDesktop::markMood(int mood) {
  if (frame_) frame_->markMood(mood);
}

// The idle time-out's warning: a small modeless window with the idle text, where to change it, and
// the seconds left.
class QtDesktop::IdleWarning : public QDialog {
 public:
  explicit IdleWarning(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IdleWarning"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    top->addWidget(icon);
    top->addWidget(message_, 1);
    layout->addLayout(top);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignCenter);
    layout->addWidget(note_);
    auto* row = new QHBoxLayout;
    before_ = new QLabel(this);
    seconds_ = new QLineEdit(this);
    seconds_->setReadOnly(true);
    seconds_->setObjectName(QStringLiteral("IdleSeconds"));
    seconds_->setFixedWidth(seconds_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12);
    after_ = new QLabel(this);
    row->addStretch(1);
    row->addWidget(before_);
    row->addWidget(seconds_);
    row->addWidget(after_);
    row->addStretch(1);
    layout->addLayout(row);
    setFixedWidth(380);
  }
  void apply(const IdleWarningView& v) {
    setWindowTitle(fromLatin1(v.title));
    message_->setText(fromWire(v.message));
    note_->setText(fromWire(v.note));
    before_->setText(fromWire(v.before));
    after_->setText(fromWire(v.after));
    seconds_->setText(QString::number(v.seconds));
  }

 private:
  QLabel* message_;
  QLabel* note_;
  QLabel* before_;
  QLineEdit* seconds_;
  QLabel* after_;
};

QtDesktop::PointerPlace QtDesktop::pointerPlace() {
  PointerPlace p;
  const QPoint at = QCursor::pos();
  p.x = at.x();
  p.y = at.y();
  // overClient is true whenever any widget of this application is under the pointer, not only the
  // frame window.
  p.overClient = QApplication::widgetAt(at) != nullptr;
  return p;
}

void QtDesktop::showIdleWarning(const IdleWarningView& view) {
  const bool opening = !idleWarning_;
  if (opening) idleWarning_ = new IdleWarning(frame_.get());
  idleWarning_->apply(view);
  // The log line and the 60-pixel offset from the frame's corner apply only when the window opens,
  // so later updates keep any place the user moved it to.
  if (opening) {
    JsonLine event;
    event.str("kind", "dialog").str("title", view.title).str("text", view.message).num("seconds", view.seconds);
    automation_.log(event);
    if (frame_) idleWarning_->move(frame_->geometry().topLeft() + QPoint(60, 60));
  }
  idleWarning_->show();
  idleWarning_->raise();
}

void QtDesktop::closeIdleWarning() {
  if (!idleWarning_) return;
  automation_.log(JsonLine().str("kind", "dialog-closed").str("title", idleWarning_->windowTitle().toStdString()));
  // The QPointer becomes null after the delete, so the next showIdleWarning builds a new window.
  delete idleWarning_.data();
}

void QtDesktop::setGuideHelperText(const std::string& wizard, const std::string& guide, const std::string& helper,
                                   int permissionLevel) {
  // pageItems builds the list from the names and the permission level; FrameMenus then replaces
  // the Help menu's page items.
  if (frame_) frame_->menus()->setPageItems(pageItems(wizard, guide, helper, permissionLevel));
}

void QtDesktop::refreshRecipients() {
  if (frame_) frame_->refreshRecipients();
}

void QtDesktop::openEsp(const std::string& name) {
  if (!frame_) return;
  // The switch to ESP comes first, so that the recipient box is shown before its text is set.
  frame_->setChatMode(CHAT_MODE_ESP_ID);
  frame_->chatControls()->setRecipientText(name);
  frame_->activateWindow();
  frame_->raise();
}

void QtDesktop::messageArrived(const std::string& sender, const std::string& text, bool page) {
  // Only while the user looks elsewhere: the balloon list shows it to a user at the window.
  if (!frame_ || frame_->isActiveWindow()) return;
  automation_.log(JsonLine().str("kind", "notification").str("sender", sender).str("text", text).boolean("page", page));
  if (!notifier_) {
    // The notifier is made once; choosing a notification opens ESP to its sender and restores the
    // window.
    notifier_ = std::make_unique<DesktopNotifier>();
    notifier_->onChosen = [this](const std::string& name) {
      openEsp(name);
      if (frame_) frame_->showNormal();
    };
  }
  notifier_->notify(sender, text, page);
}

void QtDesktop::setChatHistory(HistoryStore* store, int retentionDays, std::function<void(int)> onRetention) {
  // A history window tied to the old store is deleted once the store changes, so the next open
  // builds one on the new store.
  if (store != historyStore_ && historyWindow_) {
    // The window reads the store it was made with: it goes with it.
    historyWindow_->hide();
    delete historyWindow_.data();
  }
  historyStore_ = store;
  historyDays_ = retentionDays;
  historyRetention_ = std::move(onRetention);
}

void QtDesktop::openHistoryWindow() {
  automation_.log(JsonLine().str("kind", "history").boolean("available", historyStore_ != nullptr));
  if (!historyStore_) {
    messageBox({"History", "There is no chat history to show yet: it starts when you enter a world.", BoxButtons::Ok,
                BoxIcon::Information, false});
    return;
  }
  if (!historyWindow_) {
    // The window is built once per store, starting with the stored retention; a change made in it
    // updates the desktop's copy and the owner.
    historyWindow_ = new HistoryWindow(*historyStore_, frame_.get());
    historyWindow_->setRetentionDays(historyDays_);
    historyWindow_->onRetentionChanged = [this](int days) {
      historyDays_ = days;
      if (historyRetention_) historyRetention_(days);
    };
  }
  historyWindow_->show();
  historyWindow_->raise();
  historyWindow_->activateWindow();
  historyWindow_->runSearchNow();
}

void QtDesktop::setDownloadCounter(size_t imagesLeft, uint32_t currentSize) {
  automation_.log(JsonLine().str("kind", "counter").num("images", (long long)imagesLeft).num("size", currentSize));
  if (!frame_) return;
  // The status text is cleared only when both counters are zero.
  frame_->setStatusText(imagesLeft == 0 && currentSize == 0
                            ? QString()
                            : QStringLiteral("Images Left: %1  Current Size: %2").arg(imagesLeft).arg(currentSize));
}

QtListWindow* QtDesktop::listWindow(ListWindowKind kind) const {
  auto it = listWindows_.find(kind);
  return it == listWindows_.end() ? nullptr : it->second.data();
}

void QtDesktop::showListWindow(ListWindowKind kind, const WindowLayout& layout, const ListWindowIds& ids,
                               const ListWindowView& view, ListWindowEvents events) {
  if (!frame_) return;
  // operator[] creates an empty entry for a kind seen for the first time.
  QPointer<QtListWindow>& window = listWindows_[kind];
  const bool opening = !window;
  if (opening) window = new QtListWindow(layout, ids, automation_, frame_.get());
  window->apply(view, std::move(events));
  // An already open window is only updated, so it stays where the user left it.
  if (!opening) return;
  // Centred over the main window, or at its place from the window's corner, and kept inside the
  // screen either way.
  QRect r(QPoint(0, 0), window->size());
  const QRect frameRect = frame_->frameGeometry();
  if (layout.centreOverMain) {
    r.moveCenter(frameRect.center());
  } else {
    const QRect at = dialogUnitsToPixels(dialogBaseUnits(window->font()), layout.x, layout.y, 0, 0);
    r.moveTopLeft(frameRect.topLeft() + at.topLeft());
  }
  if (const QScreen* screen = frame_->screen()) {
    const QRect avail = screen->availableGeometry();
    // The max keeps clamp's upper bound from falling below its lower bound when the window is
    // larger than the screen; such a window is pinned to the left or top edge.
    r.moveLeft(std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.right() - r.width())));
    r.moveTop(std::clamp(r.top(), avail.top(), std::max(avail.top(), avail.bottom() - r.height())));
  }
  window->move(r.topLeft());
  window->show();
  window->raise();
  window->activateWindow();
}

void QtDesktop::closeListWindow(ListWindowKind kind) {
  auto it = listWindows_.find(kind);
  if (it == listWindows_.end() || !it->second) return;
  QtListWindow* w = it->second.data();
  // The entry is cleared before the window is closed, so a close that re-enters finds no window.
  it->second = nullptr;
  automation_.log(JsonLine().str("kind", "dialog-closed").str("title", toWire(w->windowTitle())));
  w->closeQuietly();
}

std::optional<std::string> QtDesktop::balloonText() {
  if (!frame_ || !frame_->balloonList()) return std::nullopt;
  return frame_->balloonList()->list().afGetBalloonText();
}

TextApiPeers& QtDesktop::textApiPeers() {
  // The D-Bus peers are created on the session bus when first asked for.
  if (!textPeers_) textPeers_ = std::make_unique<DbusTextApiPeers>(QDBusConnection::sessionBus());
  return *textPeers_;
}

void QtDesktop::serveTextApi(TextApi* api) {
  // Any earlier server is stopped before a new one starts; a null api leaves none running.
  textServer_.reset();
  if (!api) return;
  textServer_ = std::make_unique<DbusTextApi>(*api);
  textServer_->start();
}

std::optional<std::string> QtDesktop::chooseFile(const FileDialogRequest& request) {
  return runFileDialog(frame_ && frame_->isVisible() ? frame_.get() : nullptr, request, automation_,
                       request.name + (request.ext.empty() ? "" : "." + request.ext),
                       [this](QDialog& d) { return runModal(d); });
}

}  // namespace mw
