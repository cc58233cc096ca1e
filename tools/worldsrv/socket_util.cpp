/*
 * Creates every socket non-blocking and close-on-exec, and parses the IPv4 text first, so bad text
 * returns EINVAL before any socket exists. Each function builds its socket in a local Fd and moves
 * it into the caller's out only on success. Any early errno return therefore destroys the local Fd
 * and closes the partial socket, leaving out untouched. connectTcp relies on pollOne to wait for a
 * pending connect.
 */
#include "socket_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mw::worldsrv {

// Closes the held descriptor, if there is one, before storing the new one. The default argument of
// -1 leaves the Fd empty, which is how the destructor and move assignment release it.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool parseIPv4(const std::string& text, uint32_t& addressNetOrder) {
  in_addr a{};
  // inet_pton returns 1 only for a valid dotted address; 0 and -1 both give false and leave
  // addressNetOrder untouched. s_addr is already in network order, so no htonl is needed.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  addressNetOrder = a.s_addr;
  return true;
}

int listenTcp(const std::string& address, uint16_t port, Fd& out, uint16_t& boundPort) {
  uint32_t addr;
  if (!parseIPv4(address, addr)) return EINVAL;
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return errno;
  // SO_REUSEADDR lets a restarted server bind a port whose old connections linger in TIME_WAIT;
  // its result is not checked.
  int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errno;
  // 16 is the backlog of connections waiting to be accepted.
  if (::listen(s.get(), 16) != 0) return errno;
  socklen_t len = sizeof sa;
  // With port 0 the system picks a free port, and only getsockname can tell which one it chose.
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errno;
  boundPort = ntohs(sa.sin_port);
  // Move assignment closes whatever out held before.
  out = std::move(s);
  return 0;
}

int acceptTcp(int listener, Fd& out) {
  // accept4 gives the new socket both flags directly, with no separate fcntl.
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // Some platforms give EWOULDBLOCK a separate value, so it is mapped here and callers test only
  // EAGAIN for "none waiting".
  if (fd < 0) return (errno == EWOULDBLOCK) ? EAGAIN : errno;
  // TCP_NODELAY sends small frames at once instead of batching them; a failure to set it is
  // ignored.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out.reset(fd);
  return 0;
}

int connectTcp(const std::string& address, uint16_t port, int timeoutMs, Fd& out) {
  uint32_t addr;
  if (!parseIPv4(address, addr)) return EINVAL;
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return errno;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  // A non-blocking connect usually fails with EINPROGRESS; an immediate success skips the wait.
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return errno;
    // The socket becomes writable when the connect ends, whether it succeeded or failed.
    int ev = pollOne(s.get(), POLLOUT, timeoutMs);
    if (ev == 0) return ETIMEDOUT;
    if (ev < 0) return errno;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the finished connect, for instance ECONNREFUSED when nothing
    // listens on the port.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  int one = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(s);
  return 0;
}

int pollOne(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative timeout becomes 0, so poll returns at once instead of waiting without end.
    int n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    // After an interruption the full timeout starts again, so repeated signals can stretch the
    // total wait.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    // revents may include POLLERR or POLLHUP beside the events that were asked for.
    return p.revents;
  }
}

}  // namespace mw::worldsrv
