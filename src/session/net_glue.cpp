/*
 * Implements the transport's host on the desktop (error boxes, posting work to the GUI thread, the
 * connect dialog) and a check for a peer that has closed.
 */
#include "session/net_glue.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/desktop.h"

namespace mw {

void ClientNetHost::showErrorBox(const std::string& text, const std::string& caption) {
  desktop_.messageBox({caption, text, BoxButtons::Ok, BoxIcon::Stop, false});
}

void ClientNetHost::postToGuiThread(std::function<void()> task) { desktop_.post(std::move(task)); }

// The callbacks capture the attempt by reference, so they must not outlive this call; the guarded
// cancel never cancels a finished attempt.
void ClientNetHost::runConnectDialog(ConnectAttempt& attempt) {
  ConnectDialogOps ops;
  ops.host = attempt.serverHost();
  ops.open = [&attempt] { attempt.open(); };
  ops.poll = [&attempt] { attempt.poll(); };
  ops.cancel = [&attempt] {
    if (!attempt.finished()) attempt.cancel();
  };
  ops.finished = [&attempt] { return attempt.finished(); };
  desktop_.runConnectDialog(ops);
  // Leaving the dialog any other way counts as Cancel.
  if (!attempt.finished()) attempt.cancel();
}

bool peerHasClosed(int fd) {
  if (fd < 0) return false;
  char c;
  // MSG_PEEK leaves any byte in the stream and MSG_DONTWAIT keeps the call from blocking; only a
  // return of 0 counts as closed, so an error or no data gives false.
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

}  // namespace mw
