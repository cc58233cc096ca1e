// "Connect to…": a world's server, ports, account, one-time pass and name typed in by hand and
// written as an ordinary connect file, and the start of a client on a connect file the way a
// browser starts one.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/connect_writer.h"
#include "platform/automation.h"
#include "platform/desktop.h"
#include "qt/script_dialog.h"

class QLineEdit;
class QPushButton;

namespace mw {

inline constexpr const char* CONNECT_DIALOG_TITLE = "Connect to";

using ShowBox = std::function<int(const MessageBoxRequest&)>;

// The modal dialog. OK checks the fields; when one is wrong a box says what is wrong and the
// dialog stays open; otherwise the connect file "connect-<account>.ivf" is written into the data
// directory (replacing an older one of the same account) and the dialog closes accepted.
class ConnectDialog : public QDialog {
 public:
  ConnectDialog(QWidget* parent, std::string dataDir, ShowBox showBox);

  void setFields(const ConnectFields& fields);
  // The fields as typed; a port that is not a number reads as 0 (and is refused on OK).
  ConnectFields fields() const;
  // The file written by the last accepted OK; empty before.
  const std::string& writtenPath() const { return writtenPath_; }

  // Carries out automation steps as a person would: "set:NAME=VALUE" types into the field of that
  // name ("server", "port", "rpcport", "account", "pass", "world"; the value in Windows-1252),
  // "press:OK" and "press:Cancel" press the buttons. Stops when a press closes the dialog; returns
  // the number of steps done.
  int applyAnswer(const std::vector<ScriptDialogAnswerStep>& steps);

  QLineEdit* field(const char* name) const;
  QPushButton* okButton() const { return ok_; }

  void accept() override;

 private:
  void complain(const std::string& text);

  std::string dataDir_;
  ShowBox showBox_;
  std::string writtenPath_;
  QLineEdit* server_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* rpcPort_ = nullptr;
  QLineEdit* account_ = nullptr;
  QLineEdit* pass_ = nullptr;
  QLineEdit* world_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Shows the dialog through `exec` (the caller's modal loop) and returns the path of the written
// connect file, or nothing when the user cancelled. Under automation the first rule matching the
// title gives the steps of ConnectDialog::applyAnswer, carried out from inside the dialog's own
// loop (so a refused OK shows its box there, answered by its own rule); without a rule, or when the
// steps leave the dialog open, it is cancelled, since nobody is there to finish it.
std::optional<std::string> runConnectDialog(QWidget* parent, const std::string& dataDir,
                                            const TestAutomation& automation, const ShowBox& showBox,
                                            const std::function<int(QDialog&)>& exec);

// Where the dialog writes connect files when no client paths are at hand: the program directory
// that the client itself works out.
std::string connectFileDirectory();

// Starts the client on a connect file as a browser does: a new process of this program, with the
// file as its one argument and no shell in between; what that process does (start, or hand a
// teleport to a running instance) is its own start-up's business. Under automation with a log the
// start is logged instead of carried out. A failed start is reported in a box. Returns whether the
// process was started (or logged).
bool startClientWithConnectFile(const std::string& path, const TestAutomation& automation, const ShowBox& showBox);

}  // namespace mw
