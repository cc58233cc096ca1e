// What the world connection needs from the client around it.
//
// The transport and the connect-file reader live below the application layer and never see the
// toolkit. The client context supplies a NetHost: the Qt client shows real boxes and dialogs, the
// headless twin records them, and tests supply their own.
#pragma once

#include <functional>
#include <string>

namespace mw {

class ConnectAttempt;

class NetHost {
 public:
  virtual ~NetHost() = default;

  // A modal box with an OK button.
  virtual void showErrorBox(const std::string& text, const std::string& caption) = 0;

  // Ends the client (exitWithNotice). With `disconnect` the host disconnects the transport
  // (Transport::tlDisconnect) before the frame window goes. The host must not destroy the
  // transport from inside this call: the transport still finishes the operation that failed.
  virtual void exitWithNotice(const char* text, bool disconnect) = 0;

  // Runs `task` on the GUI thread from the event loop, soon and in posting order. Called from
  // worker threads, so it must be safe to call from any thread.
  virtual void postToGuiThread(std::function<void()> task) = 0;

  // Runs the modal "Connection Status" dialog: shows "Looking up" and attempt.serverHost(), calls
  // attempt.open() once when it opens, attempt.poll() from a timer (or the engine tick) while it
  // is open, and attempt.cancel() for the Cancel button; runs tasks posted with postToGuiThread;
  // and closes when attempt.finished() (attempt.setOnFinished tells it at once). Returning
  // earlier counts as Cancel.
  virtual void runConnectDialog(ConnectAttempt& attempt) = 0;

  // The connection is gone for good: the connect information held for it can be released.
  virtual void connectionReleased() {}

  // A socket failure is about to be reported: stop watching the socket before the error box runs
  // its modal loop, so that nothing reads it or reports it again meanwhile.
  virtual void socketFailed() {}
};

}  // namespace mw
