// The glue between the world connection's layers and the client: the transport's host (boxes,
// the connection dialog, the GUI thread) and the framing's view of the transport.
#pragma once

#include <functional>

#include "net/net_host.h"
#include "net/transport.h"
#include "wire/framing.h"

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
  std::function<void()> onConnectionReleased;

 private:
  Desktop& desktop_;
  std::function<void(const char*, bool)> exit_;
};

class TransportFrameAdapter : public FrameTransport {
 public:
  explicit TransportFrameAdapter(Transport& t) : t_(t) {}
  bool started() const override { return t_.connectionFlags() & TL_STARTED; }
  bool connected() const override { return t_.isConnected(); }
  int32_t countBytesWaiting() override { return t_.prvCountBytesWaiting(); }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    return t_.prvGetWaitingBytes(buffer, int(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
  }
  int okayToSend() override { return t_.prvOkayToSend(); }
  int32_t sendBytes(const uint8_t* buffer, uint32_t count) override {
    return t_.prvSendBytes(buffer, int(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
  }
  void disconnect() override { t_.tlDisconnect(); }

 private:
  Transport& t_;
};

// True when the peer has closed the connection on a socket that reports readable with no bytes
// waiting (a look at the stream that takes nothing from it).
bool peerHasClosed(int fd);

}  // namespace mw
