/*
 * Provides blocking helpers for scenario tests. Each call turns timeoutMs into a steady-clock
 * deadline and retries around poll until the work is done or the deadline passes, reporting the
 * outcome as FrameIo. FrameSocket keeps received bytes in a FrameAssembler, so receiveFrame first
 * returns a frame that is already buffered and reads only when more is needed. expectFrame and
 * waitClosed are built on receiveFrame. ScenarioServer holds the two listeners: accept wraps a
 * login connection in a FrameSocket, while acceptRpc hands out the plain descriptor.
 */
#include "scenario.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace mw::worldsrv {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never negative.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A negative time-out counts as 0: one attempt and no waiting.
Clock::time_point deadlineIn(int timeoutMs) { return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs); }

// accept is tried before any poll, so a connection already pending is taken even with a time-out
// of 0. ECONNABORTED, a connection that went away before it was taken, is retried.
FrameIo acceptOn(const Fd& listener, Fd& out, int timeoutMs) {
  if (!listener.valid()) return FrameIo::Error;
  auto deadline = deadlineIn(timeoutMs);
  for (;;) {
    int rc = acceptTcp(listener.get(), out);
    if (rc == 0) return FrameIo::Ok;
    if (rc != EAGAIN && rc != EINTR && rc != ECONNABORTED) return FrameIo::Error;
    int left = msLeft(deadline);
    if (left == 0) return FrameIo::Timeout;
    if (pollOne(listener.get(), POLLIN, left) < 0) return FrameIo::Error;
  }
}

}  // namespace

const char* frameIoText(FrameIo r) {
  switch (r) {
    case FrameIo::Ok: return "ok";
    case FrameIo::Timeout: return "timed out";
    case FrameIo::Closed: return "closed by the peer";
    case FrameIo::Error: return "socket error";
    case FrameIo::Mismatch: return "a different frame came";
    case FrameIo::TooLarge: return "frame too large";
  }
  return "?";
}

FrameIo FrameSocket::sendRaw(std::span<const uint8_t> bytes, int timeoutMs) {
  if (!fd_.valid()) return FrameIo::Error;
  auto deadline = deadlineIn(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    // A partial send just advances done. The loop reaches poll only when the socket would block.
    ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EINTR retries at once, without checking the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return (errno == EPIPE || errno == ECONNRESET) ? FrameIo::Closed : FrameIo::Error;
    int left = msLeft(deadline);
    if (left == 0) return FrameIo::Timeout;
    // The poll result is ignored; the next send or the deadline check settles the outcome.
    pollOne(fd_.get(), POLLOUT, left);
  }
  return FrameIo::Ok;
}

FrameIo FrameSocket::sendFrame(uint16_t noid, uint16_t number, std::span<const uint8_t> data, int timeoutMs) {
  auto image = encodeFrame(noid, number, data);
  return sendRaw(image, timeoutMs);
}

// Reads once per call. peerClosed_ stays set, so after a close every later call returns Closed
// without touching the socket. A reset counts as a close rather than an error.
FrameIo FrameSocket::fill(int timeoutMs) {
  if (!fd_.valid()) return FrameIo::Error;
  if (peerClosed_) return FrameIo::Closed;
  int ev = pollOne(fd_.get(), POLLIN, timeoutMs);
  if (ev < 0) return FrameIo::Error;
  if (ev == 0) return FrameIo::Timeout;
  uint8_t buf[16384];
  ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
  if (n > 0) {
    in_.append(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    return FrameIo::Ok;
  }
  if (n == 0 || errno == ECONNRESET) {
    peerClosed_ = true;
    return FrameIo::Closed;
  }
  // A wake-up that brought no bytes returns Ok, and receiveFrame loops again with the time that is
  // left.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return FrameIo::Ok;
  return FrameIo::Error;
}

FrameIo FrameSocket::receiveFrame(Frame& out, int timeoutMs) {
  if (!fd_.valid()) return FrameIo::Error;
  auto deadline = deadlineIn(timeoutMs);
  for (;;) {
    // The buffer is checked before any read, so a time-out of 0 still returns a frame that arrived
    // with an earlier read.
    switch (in_.next(out)) {
      case FrameResult::Complete: return FrameIo::Ok;
      case FrameResult::TooLarge: return FrameIo::TooLarge;
      case FrameResult::NeedMore: break;
    }
    FrameIo r = fill(msLeft(deadline));
    if (r == FrameIo::Ok) continue;
    // Bytes may have come together with the close; they were taken above, so this is final.
    return r;
  }
}

FrameIo FrameSocket::expectFrame(uint16_t noid, uint16_t number, Frame* out, int timeoutMs) {
  Frame f;
  FrameIo r = receiveFrame(f, timeoutMs);
  if (r != FrameIo::Ok) return r;
  // On a mismatch the frame has already been taken from the stream; the only copy of it is the one
  // written to out.
  bool match = f.noid == noid && f.number == number;
  if (out) *out = std::move(f);
  return match ? FrameIo::Ok : FrameIo::Mismatch;
}

FrameIo FrameSocket::waitClosed(int timeoutMs, size_t* framesDropped) {
  if (framesDropped) *framesDropped = 0;
  auto deadline = deadlineIn(timeoutMs);
  Frame f;
  for (;;) {
    FrameIo r = receiveFrame(f, msLeft(deadline));
    if (r == FrameIo::Ok) {
      if (framesDropped) ++*framesDropped;
      continue;
    }
    // Closed is the goal here, so it is reported as Ok; a peer that stays open past the deadline
    // gives Timeout.
    if (r == FrameIo::Closed) return FrameIo::Ok;
    return r;
  }
}

int ScenarioServer::listen(const std::string& address, uint16_t loginPort, uint16_t rpcPort) {
  int rc = listenTcp(address, loginPort, login_, loginPort_);
  if (rc != 0) return rc;
  return listenTcp(address, rpcPort, rpc_, rpcPort_);
}

FrameIo ScenarioServer::accept(FrameSocket& out, int timeoutMs) {
  Fd fd;
  FrameIo r = acceptOn(login_, fd, timeoutMs);
  // Move-assigning a new FrameSocket drops out's old socket and buffered bytes and clears its
  // closed flag.
  if (r == FrameIo::Ok) out = FrameSocket(std::move(fd));
  return r;
}

FrameIo ScenarioServer::acceptRpc(Fd& out, int timeoutMs) { return acceptOn(rpc_, out, timeoutMs); }

void ScenarioServer::close() {
  login_.reset();
  rpc_.reset();
}

FrameIo connectScenarioClient(uint16_t port, FrameSocket& out, int timeoutMs, const std::string& address) {
  Fd fd;
  int rc = connectTcp(address, port, timeoutMs, fd);
  if (rc == ETIMEDOUT) return FrameIo::Timeout;
  // A refused connect is reported as Closed, so a test can tell "nothing listening" apart from
  // other socket errors.
  if (rc == ECONNREFUSED) return FrameIo::Closed;
  if (rc != 0) return FrameIo::Error;
  out = FrameSocket(std::move(fd));
  return FrameIo::Ok;
}

}  // namespace mw::worldsrv
