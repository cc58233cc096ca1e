// The glue between the world connection and the client: the transport's host (boxes, the
// connection dialog, the GUI thread).
#pragma once

#include <functional>

#include "net/net_host.h"
#include "net/transport.h"

namespace mw {

class Desktop;

class ClientNetHost : public NetHost {
 public:
  ClientNetHost(Desktop& desktop, std::function<void(const char*, bool)> exitWithNotice)
      : desktop_(desktop), exit_(std::move(exitWithNotice)) {}
  void showErrorBox(const std::string& text, const std::string& caption) override;
  void exitWithNotice(const char* text, bool disconnect) override { exit_(text, disconnect); }
  void postToGuiThread(std::function<void()> task) override;
  void runConnectDialog(ConnectAttempt& attempt) override;
  void connectionReleased() override {
    if (onConnectionReleased) onConnectionReleased();
  }
  void socketFailed() override {
    if (onSocketFailed) onSocketFailed();
  }
  std::function<void()> onConnectionReleased;
  std::function<void()> onSocketFailed;

 private:
  Desktop& desktop_;
  std::function<void(const char*, bool)> exit_;
};

// True when the peer has closed the connection on a socket that reports readable with no bytes
// waiting (a look at the stream that takes nothing from it).
bool peerHasClosed(int fd);

}  // namespace mw
