// Small POSIX socket helpers shared by the server and the scenario drivers: an owning descriptor,
// a listener on a local address, and a connect with a bounded wait. Every socket is non-blocking
// and close-on-exec.
#pragma once

#include <cstdint>
#include <string>

namespace mw::worldsrv {

// Owns one file descriptor and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Parses a dotted IPv4 address into network byte order.
bool parseIPv4(const std::string& text, uint32_t& addressNetOrder);

// A listening TCP socket on address:port (port 0: the system picks one). 0, or an errno value.
int listenTcp(const std::string& address, uint16_t port, Fd& out, uint16_t& boundPort);

// Accepts one waiting connection, made non-blocking. 0, EAGAIN when none waits, or an errno value.
int acceptTcp(int listener, Fd& out);

// Connects to address:port, waiting at most timeoutMs. 0, or an errno value (ETIMEDOUT).
int connectTcp(const std::string& address, uint16_t port, int timeoutMs, Fd& out);

// Waits at most timeoutMs for the events on one descriptor; the revents, 0 on time-out, -1 on error.
int pollOne(int fd, short events, int timeoutMs);

}  // namespace mw::worldsrv
