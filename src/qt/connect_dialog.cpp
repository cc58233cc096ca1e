/*
 * Builds the modal dialog where a user types the details for connecting to a world, checks them,
 * and writes them as a connect file. It also drives the dialog from automation steps and starts a
 * client process on a written file. The constructor creates the six line edits in FIELDS order,
 * and accept() walks its own edits array by the same index, so FIELDS and both arrays must list
 * the fields in the same order. accept() is the only place writtenPath_ is set, and
 * runConnectDialog reads it after exec returns to learn whether a file was written. Every refusal
 * goes through the injected ShowBox callback and leaves the dialog open.
 */
#include "qt/connect_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <iterator>

#include "platform/process.h"
#include "qt/text_codec.h"
#include "world/client.h"

namespace mw {

namespace {

// The fields in the order shown: object name (what automation names), label, and what a box calls
// the field.
struct FieldSpec {
  // field() and applyAnswer look the edits up by this object name, so it must stay unique among
  // the dialog's direct children.
  const char* name;
  const char* label;
  // Inserted into accept()'s complaint, as in "The RPC port contains a character ...".
  const char* what;
};
// The position in this table is the index into the edits arrays of the constructor and of
// accept().
constexpr FieldSpec FIELDS[] = {
    {"server", "&Server:", "server"},          {"port", "&Port:", "port"},
    {"rpcport", "&RPC port:", "RPC port"},     {"account", "&Account:", "account"},
    {"pass", "One-time pa&ss:", "one-time pass"}, {"world", "&World name:", "world name"},
};

// A port as typed: digits only (blanks round them allowed), else 0, which the check refuses.
int portValue(const QString& text) {
  // Blanks around the number are dropped first, so " 8080 " reads as 8080.
  const QString t = text.trimmed();
  // More than five characters cannot be a port, and the limit keeps toInt far from overflow;
  // "123456" gives 0.
  if (t.isEmpty() || t.size() > 5) return 0;
  bool ok = false;
  // toInt alone would take a sign, so "+80" converts with ok set; the digit loop below turns it
  // back into 0.
  const int v = t.toInt(&ok);
  for (QChar c : t)
    if (!c.isDigit()) return 0;
  return ok ? v : 0;
}

// Drops every '&', so the button text "&OK" and a wanted "OK" compare equal in applyAnswer.
QString withoutMnemonic(QString text) { return text.remove(QChar('&')); }

}  // namespace

ConnectDialog::ConnectDialog(QWidget* parent, std::string dataDir, ShowBox showBox)
    : QDialog(parent), dataDir_(std::move(dataDir)), showBox_(std::move(showBox)) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(QString::fromLatin1(CONNECT_DIALOG_TITLE));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Connect to a world with the details its web page gives you."), this));
  auto* form = new QFormLayout();
  // Pointers to the member pointers, so the loop below can store each new edit into its own member
  // in FIELDS order.
  QLineEdit** edits[] = {&server_, &port_, &rpcPort_, &account_, &pass_, &world_};
  for (size_t i = 0; i < std::size(FIELDS); ++i) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(FIELDS[i].name));
    form->addRow(QString::fromLatin1(FIELDS[i].label), edit);
    *edits[i] = edit;
  }
  // Five characters is also the most portValue accepts, so the box cannot hold a longer number
  // that would read as 0.
  port_->setMaxLength(5);
  rpcPort_->setMaxLength(5);
  // The pass is used once, but it is still not for onlookers.
  pass_->setEchoMode(QLineEdit::Password);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  // accepted goes to the overridden accept(), which checks and writes before it calls
  // QDialog::accept; a refused OK never closes the dialog.
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &ConnectDialog::reject);
  layout->addWidget(buttons);
}

QLineEdit* ConnectDialog::field(const char* name) const {
  // The edits are created with the dialog as their parent, so searching direct children finds
  // them; an unknown name gives null.
  return findChild<QLineEdit*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

void ConnectDialog::setFields(const ConnectFields& f) {
  server_->setText(fromWire(f.server));
  // A port of 0 or less is shown as an empty box rather than "0", and fields() reads an empty box
  // back as 0.
  port_->setText(f.port > 0 ? QString::number(f.port) : QString());
  rpcPort_->setText(f.rpcPort > 0 ? QString::number(f.rpcPort) : QString());
  account_->setText(fromWire(f.account));
  pass_->setText(fromWire(f.pass));
  world_->setText(fromWire(f.worldName));
}

// Ports go through portValue, so a box holding "abc" or nothing gives port 0.
ConnectFields ConnectDialog::fields() const {
  ConnectFields f;
  // A host name typed with blanks round it is still the host; the other texts are taken as typed.
  f.server = toWire(server_->text().trimmed());
  f.port = portValue(port_->text());
  f.rpcPort = portValue(rpcPort_->text());
  f.account = toWire(account_->text());
  f.pass = toWire(pass_->text());
  f.worldName = toWire(world_->text());
  return f;
}

void ConnectDialog::complain(const std::string& text) {
  // Without a callback the refusal is silent, and the dialog still stays open.
  if (showBox_) showBox_({CONNECT_DIALOG_TITLE, text, BoxButtons::Ok, BoxIcon::Warning, false});
}

void ConnectDialog::accept() {
  // Text the connect file's code page cannot hold would reach the server as "?".
  const QLineEdit* edits[] = {server_, port_, rpcPort_, account_, pass_, world_};
  for (size_t i = 0; i < std::size(FIELDS); ++i) {
    // Converting to the wire code page and back gives different text when a character cannot be
    // held. The loop stops at the first such field, so one OK shows at most one box.
    if (fromWire(toWire(edits[i]->text())) != edits[i]->text()) {
      complain("The " + std::string(FIELDS[i].what) +
               " contains a character that cannot be written in a connect file.");
      return;
    }
  }
  // Read only after every field has passed the round trip, so toWire loses nothing here.
  const ConnectFields f = fields();
  // The server knows the user by the account; the file is named after it.
  std::string problem = connectFieldsProblem(f);
  // The account is checked only when connectFieldsProblem found nothing, so its own message takes
  // precedence.
  if (problem.empty() && f.account.empty()) problem = "Please enter the account.";
  if (!problem.empty()) {
    complain(problem);
    return;
  }
  // The file name depends only on the account, so OK for the same account twice gives the same
  // path.
  const std::string path = dataDir_ + "/" + connectFileName(f.account);
  std::string error;
  // On failure the writer's error text is shown, and writtenPath_ keeps whatever it held before.
  if (!writeConnectFile(path, f, &error)) {
    complain(error);
    return;
  }
  // Set before QDialog::accept, so runConnectDialog sees the path as soon as exec returns
  // Accepted.
  writtenPath_ = path;
  QDialog::accept();
}

// Counts the steps carried out. A Set step for an unknown field stops the run uncounted, as does a
// press naming neither button. The press match ignores '&' and case, so "press:ok" finds "&OK" or
// "OK".
int ConnectDialog::applyAnswer(const std::vector<ScriptDialogAnswerStep>& steps) {
  int done = 0;
  for (const ScriptDialogAnswerStep& step : steps) {
    if (step.kind == ScriptDialogAnswerStep::Kind::Set) {
      QLineEdit* edit = field(step.name.c_str());
      if (!edit) break;
      edit->setText(fromWire(step.value));
    } else {
      const QString wanted = QString::fromStdString(step.name);
      QPushButton* button = nullptr;
      for (QPushButton* b : {ok_, cancel_})
        if (withoutMnemonic(b->text()).compare(withoutMnemonic(wanted), Qt::CaseInsensitive) == 0) button = b;
      if (!button) break;
      ++done;
      // Clicking OK runs accept(); if that refuses, the dialog stays visible and the next step
      // runs.
      button->click();
      // A press that closed the dialog ends the run there. Steps after it would act on a hidden
      // dialog.
      if (!isVisible()) return done;
      continue;
    }
    ++done;
  }
  return done;
}

std::optional<std::string> runConnectDialog(QWidget* parent, const std::string& dataDir,
                                            const TestAutomation& automation, const ShowBox& showBox,
                                            const std::function<int(QDialog&)>& exec) {
  // The dialog lives on this stack frame for the whole exec, which the single-shot lambda below
  // relies on when it captures it by reference.
  ConnectDialog dialog(parent, dataDir, showBox);
  if (automation.active()) {
    const std::optional<std::string> answer = automation.answerFor(CONNECT_DIALOG_TITLE, CONNECT_DIALOG_TITLE);
    // The answer is not logged: it carries the one-time pass.
    automation.log(
        JsonLine().str("kind", "dialog").str("title", CONNECT_DIALOG_TITLE).boolean("answered", bool(answer)));
    // A zero-delay shot runs once exec's event loop is going, so the steps act inside the dialog's
    // modal loop. With the dialog as context, the call is dropped if the dialog is gone first.
    QTimer::singleShot(0, &dialog, [&dialog, answer] {
      if (answer) dialog.applyAnswer(parseScriptDialogAnswer(*answer));
      // Whatever the steps left open is rejected, so exec returns instead of waiting for input.
      if (dialog.isVisible()) dialog.reject();
    });
  }
  // Both are needed: Accepted from exec and a path that accept() actually wrote.
  if (exec(dialog) != QDialog::Accepted || dialog.writtenPath().empty()) return std::nullopt;
  automation.log(JsonLine().str("kind", "connect-file").str("path", dialog.writtenPath()));
  return dialog.writtenPath();
}

// The program directory as resolveClientPaths works it out from this executable's path.
std::string connectFileDirectory() { return resolveClientPaths(executablePath(), nullptr).programDir; }

bool startClientWithConnectFile(const std::string& path, const TestAutomation& automation, const ShowBox& showBox) {
  automation.log(JsonLine().str("kind", "launch").str("file", path));
  // With a log the launch entry above stands in for the start, and true is returned without
  // spawning anything.
  if (automation.logging()) return true;
  const std::string program = executablePath();
  // The connect file is the only argument; an empty executable path skips the spawn and goes
  // straight to the failure box.
  if (!program.empty() && spawnDetached(program, {path})) return true;
  if (showBox)
    showBox({CONNECT_DIALOG_TITLE, "The client could not be started for the connect file " + path + ".",
             BoxButtons::Ok, BoxIcon::Warning, false});
  return false;
}

}  // namespace mw
