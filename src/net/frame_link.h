// Connects the stream framing to the TCP transport.
//
// The framing (wire/framing.h) states what it needs from a socket as FrameTransport, so that it
// can be tested with a fake; this is the real one. Header-only, so that the transport library does
// not depend on the wire library: whoever builds a client links both.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>

#include "net/transport.h"
#include "wire/framing.h"

namespace mw {

class TransportFrameLink final : public FrameTransport {
 public:
  explicit TransportFrameLink(Transport& transport) : t_(transport) {}

  bool started() const override { return (t_.connectionFlags() & TL_STARTED) != 0; }
  bool connected() const override { return t_.isConnected(); }
  int32_t countBytesWaiting() override { return t_.prvCountBytesWaiting(); }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    return t_.prvGetWaitingBytes(buffer, count > INT_MAX ? INT_MAX : int(count));
  }
  int okayToSend() override { return t_.prvOkayToSend(); }
  int32_t sendBytes(const uint8_t* buffer, uint32_t count) override {
    return t_.prvSendBytes(buffer, count > INT_MAX ? INT_MAX : int(count));
  }
  // Framing drops the connection when the server breaks the stream (a frame too large to take);
  // the client then ends instead of sitting on a dead connection.
  void disconnect() override {
    t_.tlDisconnect();
    if (onDisconnect) onDisconnect();
  }
  std::function<void()> onDisconnect;

 private:
  Transport& t_;
};

}  // namespace mw
