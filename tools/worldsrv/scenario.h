// Scenario mode: a test plays the world server (or a client) frame by frame.
//
// A ScenarioServer listens on 127.0.0.1 (ephemeral ports by default) and accepts the client under
// test; the test then sends exactly the frames it wants, raw bytes included (bad frames), expects
// the frames the client must send, and closes when it likes. Every wait is bounded by a time-out.
// connectScenarioClient gives the other side: a framed connection to a server under test.
//
//   ScenarioServer srv;
//   srv.listen();                              // srv.loginPort() goes into the connect file
//   FrameSocket c;
//   srv.accept(c, 5000);
//   c.expectFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, &f, 5000);
//   c.sendFrame(NOID_CONNECTION, MSG_LOGIN_ERROR, buildLoginError("No."), 1000);
//   c.close();
//
// Everything here is blocking with time-outs and meant for one test thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frame.h"
#include "socket_util.h"

namespace mw::worldsrv {

enum class FrameIo {
  Ok = 0,
  Timeout = 1,   // nothing (or not enough) came in time
  Closed = 2,    // the peer closed the connection (or reset it)
  Error = 3,     // a socket error, or the socket is not open
  Mismatch = 4,  // expectFrame: a different frame came (it is handed out anyway)
  TooLarge = 5,  // the peer announced a frame above the limit
};
const char* frameIoText(FrameIo r);

class FrameSocket {
 public:
  FrameSocket() = default;
  explicit FrameSocket(Fd fd, uint32_t maxDataSize = 1u << 24) : fd_(std::move(fd)), in_(maxDataSize) {}

  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

  FrameIo sendFrame(uint16_t noid, uint16_t number, std::span<const uint8_t> data, int timeoutMs);
  FrameIo sendFrame(const Frame& f, int timeoutMs) { return sendFrame(f.noid, f.number, f.data, timeoutMs); }
  // Any bytes, for frames that are wrong on purpose.
  FrameIo sendRaw(std::span<const uint8_t> bytes, int timeoutMs);
  // The next frame; timeoutMs 0 only looks at what has already arrived.
  FrameIo receiveFrame(Frame& out, int timeoutMs);
  // The next frame, which must have this noid and number. `out` may be null.
  FrameIo expectFrame(uint16_t noid, uint16_t number, Frame* out, int timeoutMs);
  // Waits for the peer to close; frames that arrive meanwhile are counted and dropped. Ok when closed.
  FrameIo waitClosed(int timeoutMs, size_t* framesDropped = nullptr);

 private:
  // Reads what is waiting; Ok when bytes came, Timeout when none within the wait.
  FrameIo fill(int timeoutMs);

  Fd fd_;
  FrameAssembler in_;
  bool peerClosed_ = false;
};

class ScenarioServer {
 public:
  ScenarioServer() = default;
  // Listens on the login and RPC ports (0: ephemeral). 0, or an errno value.
  int listen(const std::string& address = "127.0.0.1", uint16_t loginPort = 0, uint16_t rpcPort = 0);
  uint16_t loginPort() const { return loginPort_; }
  uint16_t rpcPort() const { return rpcPort_; }
  // Waits for the client's world connection.
  FrameIo accept(FrameSocket& out, int timeoutMs);
  // Waits for a connection on the RPC port (for tests of the resource side).
  FrameIo acceptRpc(Fd& out, int timeoutMs);
  // Stops listening: a later connect is refused.
  void close();

 private:
  Fd login_, rpc_;
  uint16_t loginPort_ = 0, rpcPort_ = 0;
};

// A framed connection to a server under test on 127.0.0.1 (or the given address).
FrameIo connectScenarioClient(uint16_t port, FrameSocket& out, int timeoutMs,
                              const std::string& address = "127.0.0.1");

}  // namespace mw::worldsrv
