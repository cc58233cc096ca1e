#include "qt/qt_desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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
#include <QScrollBar>
#include <QSocketNotifier>
#include <QUrl>

#include "platform/process.h"
#include "qt/view_widget.h"
#include "world/resource_update.h"

namespace mw {

namespace {

QString fromLatin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

QRect toQRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// The frame window's colours: dark grey behind everything, light grey for the panels round the view.
const QColor FRAME_BACKGROUND(64, 64, 64);
const QColor PANEL_FACE(192, 192, 192);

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
  int w = placement.width > 0 ? placement.width : 640;
  int h = placement.height > 0 ? placement.height : 480;
  resize(w, h);
  if (placement.x != int32_t(0x80000000u) && placement.y != int32_t(0x80000000u)) move(placement.x, placement.y);
  // The client area is laid out by hand (computeFrameLayout): the balloon list with its scroll
  // bar at the top, the view under it; the view shows once it has a frame.
  client_ = new QWidget(this);
  const LayoutSize least = minimumClientSize(toolbarMode_);
  client_->setMinimumSize(least.width, least.height);
  client_->installEventFilter(this);
  balloons_ = new QListWidget(client_);
  balloons_->setObjectName(QStringLiteral("CommList"));
  balloons_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  main_ = new ViewWidget(VIEW_MAIN, client_);
  main_->hide();
  contents_ = new ViewWidget(VIEW_CONTENTS, client_);
  contents_->hide();
  setCentralWidget(client_);
  tick_.setInterval(100);
  QObject::connect(&tick_, &QTimer::timeout, this, [this] {
    if (events_.onTimerTick) events_.onTimerTick();
  });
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

void QtFrameWindow::addBalloon(const std::string& text) {
  // Until the drawn balloon list arrives, the frame shows the balloons as lines of text.
  balloons_->addItem(fromLatin1(text));
  balloons_->scrollToBottom();
}

bool QtFrameWindow::presentFrame(const ViewFrame& frame) {
  if (frame.view != VIEW_MAIN && frame.view != VIEW_CONTENTS) return false;
  // The scale is the layout's decision (it knows the client area), so the frame's own double-size
  // flag is not consulted here.
  ViewWidget* v = view(frame.view);
  const bool first = !v->hasFrame();
  const QSize before = v->frameSize();
  if (!v->present(frame)) return false;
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
  in.scrollBarWidth = balloons_->verticalScrollBar()->sizeHint().width();
  in.toolbarMode = toolbarMode_;
  // The main view gets its first frame when the world starts.
  in.worldStarted = main_->hasFrame();
  layout_ = computeFrameLayout(in);

  // The list's own scroll bar stands where the layout puts the list's scroll bar.
  balloons_->setGeometry(toQRect(layout_.balloonList).united(toQRect(layout_.scrollBar)));
  main_->setDoubleSize(layout_.doubleSize);
  main_->setGeometry(toQRect(layout_.view));
  main_->setVisible(layout_.controlsVisible);
  // The contents view of a container opens over the view's top-left corner.
  contents_->setDoubleSize(layout_.doubleSize);
  contents_->setGeometry(QRect(QPoint(layout_.view.x, layout_.view.y), contents_->sizeHint()));
  contents_->setVisible(contents_->hasFrame());
  contents_->raise();
  client_->update();
}

bool QtFrameWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_) {
    if (event->type() == QEvent::Resize) {
      relayout();
    } else if (event->type() == QEvent::Paint) {
      QPainter p(client_);
      p.fillRect(static_cast<QPaintEvent*>(event)->rect(), FRAME_BACKGROUND);
      if (main_->isVisible()) {
        for (const LayoutRect& r : {layout_.leftPanel, layout_.rightPanel, layout_.viewFrame})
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
  QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  p.x = g.x();
  p.y = g.y();
  p.width = g.width();
  p.height = g.height();
  p.maximized = isMaximized();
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
  if (deferring && isMouseEvent(event->type()) && watched->isWidgetType()) {
    held_.emplace_back(QPointer<QObject>(watched), event->clone());
    return true;
  }
  return false;
}

void MouseDeferral::repost() {
  auto held = std::move(held_);
  held_.clear();
  for (auto& [target, ev] : held) {
    if (target) QCoreApplication::postEvent(target, ev);
    else delete ev;
  }
}

QtDesktop::QtDesktop() : automation_(TestAutomation::fromEnvironment()) {
  qApp->installEventFilter(&deferral_);
  wake_.setSingleShot(true);
}

QtDesktop::~QtDesktop() {
  qApp->removeEventFilter(&deferral_);
  notifiers_.clear();
  closeChoiceDialog();
  delete frameToDelete_;
}

int QtDesktop::messageBox(const MessageBoxRequest& box) {
  auto buttons = boxButtonTexts(box.buttons);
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
    if (b == "Yes") sb = QMessageBox::Yes;
    else if (b == "No") sb = QMessageBox::No;
    else if (b == "Cancel") sb = QMessageBox::Cancel;
    else if (b == "Retry") sb = QMessageBox::Retry;
    map.emplace_back(mb.addButton(sb), boxAnswerForText(box.buttons, b));
  }
  const int fallback = box.defaultAnswer ? box.defaultAnswer : boxDefaultAnswer(box.buttons);
  if (!map.empty()) {
    QAbstractButton* def = map.front().first;
    for (auto& [btn, a] : map)
      if (a == box.defaultAnswer) def = btn;
    mb.setDefaultButton(static_cast<QPushButton*>(def));
  }
  if (automation_.active()) {
    // Nobody is there to press a button: the rules (or the default button) press it from inside
    // the box's own modal loop, so that everything a person's box lets run runs here too.
    int wanted = 0;
    if (auto a = automation_.answerFor(box.title, box.text)) wanted = boxAnswerForText(box.buttons, *a);
    if (!wanted) wanted = fallback;
    QAbstractButton* press = nullptr;
    for (auto& [btn, a] : map)
      if (a == wanted) press = btn;
    QTimer::singleShot(0, &mb, [press] {
      if (press) press->click();
    });
  }
  runModal(mb);
  int answer = fallback;
  for (auto& [btn, a] : map)
    if (mb.clickedButton() == btn) answer = a;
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
  if (automation_.logging()) {
    automation_.log(JsonLine().str("kind", "notice").str("text", text));
    return;
  }
  spawnDetached(programDir + "/merewyn-notice", {text});
}

DisplayCaps QtDesktop::displayCaps() {
  DisplayCaps caps;
  caps.paletteDevice = false;  // Linux desktops are direct-colour displays.
  caps.colors = -1;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    caps.screenWidth = s->geometry().width();
    caps.bitsPerPixel = s->depth();
  }
  return caps;
}

bool QtDesktop::addApplicationFont(const std::string& path) {
  int id = QFontDatabase::addApplicationFont(fromLatin1(path));
  if (id < 0) return false;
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

FrameWindow* QtDesktop::createFrameWindow(const std::string& className, const std::string& caption,
                                          const WindowPlacement& placement, FrameWindowEvents events) {
  frame_ = std::make_unique<QtFrameWindow>(className, placement, std::move(events), automation_);
  frame_->setTitle(caption);
  return frame_.get();
}

void QtDesktop::destroyFrameWindow() {
  if (!frame_ || destroying_) return;
  destroying_ = true;
  frame_->stopTimers();
  if (frame_->events().onDestroy) frame_->events().onDestroy();
  frame_->hide();
  // The window's modeless dialogs go with it (they are its children, held here too).
  closeChoiceDialog();
  closeProgressWindow();
  // Ending the client ends every modal loop that is still up (a box answered by nobody, the
  // connection dialog, which then counts as cancelled).
  while (QWidget* modal = QApplication::activeModalWidget()) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || !dialog->isVisible()) break;
    dialog->reject();
    dialog->hide();
  }
  // Delete later: this may run inside one of the window's own handlers, or inside a modal loop
  // whose dialog is the window's child.
  QtFrameWindow* w = frame_.release();
  if (modalDepth_ > 0) frameToDelete_ = w;
  else QTimer::singleShot(0, [w] { delete w; });
  quit_ = true;
  destroying_ = false;
}

int QtDesktop::runModal(QDialog& dialog) {
  ++modalDepth_;
  int r = dialog.exec();
  if (--modalDepth_ == 0 && frameToDelete_) {
    QtFrameWindow* w = frameToDelete_;
    frameToDelete_ = nullptr;
    QTimer::singleShot(0, [w] { delete w; });
  }
  return r;
}

bool QtDesktop::pumpMessages(bool includeMouse) {
  if (quit_) return true;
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
  if (timeoutMs != ~0u) wake_.start(int(std::min<uint32_t>(timeoutMs, 1000u * 3600u)));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wake_.stop();
}

void QtDesktop::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(qApp, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

void QtDesktop::watchFd(int fd, std::function<void()> onReadable) {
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
  QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
    if (!cancelled && ops.poll) ops.poll();
    if (ops.finished && ops.finished()) dlg.accept();
  });
  if (ops.open) ops.open();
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
  closeChoiceDialog();
  JsonLine event = choiceDialogEvent(dialog);
  std::optional<ChoiceOutcome> automatic;
  if (automation_.active()) {
    // Nobody is there: the rules (or the first enabled button) press a button of the real dialog
    // once it shows, with the list selection and the typed text the answer asks for.
    auto answer = automation_.answerFor(dialog.title, dialog.prompt);
    automatic = answer ? resolveChoiceAnswer(dialog, *answer) : std::nullopt;
    if (!automatic) automatic = defaultChoice(dialog);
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
      if (i < dialog.selectable.size() && !dialog.selectable[i]) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    if (dialog.selected >= 0) list->setCurrentRow(dialog.selected);
    layout->addWidget(list);
  }
  if (dialog.hasEdit) {
    edit = new QLineEdit(fromLatin1(dialog.editText), dlg);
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
      if (edit) o.editText = edit->text().toLatin1().toStdString();
      // Every action closes the dialog; the handler may open the next one.
      closeChoiceDialog();
      onAction(o);
    });
    row->addWidget(button);
    buttons.emplace_back(button, b.action);
  }
  layout->addLayout(row);
  choice_.reset(dlg);
  dlg->show();
  if (automatic) {
    QPointer<QDialog> guard(dlg);
    QTimer::singleShot(0, dlg, [guard, list, edit, buttons, o = *automatic] {
      if (!guard) return;
      if (list) list->setCurrentRow(o.selected);
      if (edit) edit->setText(QString::fromLatin1(o.editText.c_str()));
      // A disabled button cannot be pressed by a person either: then the first enabled one is.
      QPushButton* press = nullptr;
      for (auto& [button, action] : buttons)
        if (action == o.action && button->isEnabled()) press = button;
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
  QRect r = rect().adjusted(1, 1, -1, -1);
  uint32_t w = uint32_t(r.width());
  uint32_t filled = progressBarFill(w, total, left);
  p.fillRect(r, Qt::white);
  p.fillRect(QRect(r.left(), r.top(), int(filled), r.height()), Qt::blue);
  if (total) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(Qt::yellow);
    p.drawText(r, Qt::AlignCenter, QString::number(uint64_t(total - left) * 100 / total) + "%");
  }
}

void QtDesktop::showProgressWindow(const ProgressView& view, std::function<void()> onCancel) {
  bool opened = false;
  if (!progress_) {
    progress_ = new ProgressWindow(frame_.get());
    automation_.log(JsonLine().str("kind", "dialog").str("title", view.title).str("text", view.summary));
    progress_->show();
    opened = true;
  }
  progress_->onCancel = std::move(onCancel);
  // Under automation a rule may press the window's Cancel button as soon as it shows.
  if (opened && automation_.active()) {
    auto answer = automation_.answerFor(view.title, view.summary);
    if (answer && plainButtonText(*answer) == "Cancel") {
      QPointer<ProgressWindow> guard(progress_);
      QTimer::singleShot(0, progress_, [guard] {
        if (guard) guard->pressCancel();
      });
    }
  }
  progress_->update(view);
}

void QtDesktop::closeProgressWindow() {
  if (!progress_) return;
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
  if (frame_) frame_->addBalloon(b.name.empty() ? b.text : b.name + ": " + b.text);
}

void QtDesktop::presentFrame(const ViewFrame& frame) {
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
  QWidget* w = choice_.release();
  w->hide();
  w->deleteLater();
}

}  // namespace mw
