/*
 * Publishes a per-user abstract Unix socket named from the user id and a class name, so a second
 * launch can find the running instance and hand it a region. makeAddress builds the one address
 * that both sides use: connectTo on the sending side, bind in listen on the receiving side. A
 * sender either probes with exists, which connects and closes, or sends one "1807 <region>\n" line
 * with postTeleport. The receiver must call listen first; acceptTeleport then drains the waiting
 * connections through readHandOff, which checks the peer's user and parses the line.
 */
#include "platform/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mw {

namespace {

socklen_t makeAddress(const std::string& className, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  std::string name = "merewyn-" + std::to_string(getuid()) + "-" + className;
  // The name is cut so it fits after the leading NUL byte of the path.
  if (name.size() > sizeof addr->sun_path - 2) name.resize(sizeof addr->sun_path - 2);
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  // The length counts the family field, the leading NUL and the name bytes, with no terminator;
  // connect and bind pass the same length, so both sides meet on the same abstract name.
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int connectTo(const std::string& className) {
  sockaddr_un addr;
  socklen_t len = makeAddress(className, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

InstanceEndpoint::~InstanceEndpoint() { close(); }

bool InstanceEndpoint::exists(const std::string& className) {
  int fd = connectTo(className);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool InstanceEndpoint::postTeleport(const std::string& className, uint32_t region) {
  int fd = connectTo(className);
  if (fd < 0) return false;
  char line[32];
  int n = std::snprintf(line, sizeof line, "1807 %u\n", region);
  // The whole line must go out in one call, or the send counts as failed; MSG_NOSIGNAL keeps a
  // peer that already closed from raising SIGPIPE.
  bool ok = send(fd, line, size_t(n), MSG_NOSIGNAL) == n;
  ::close(fd);
  return ok;
}

bool InstanceEndpoint::listen(const std::string& className) {
  close();
  sockaddr_un addr;
  socklen_t len = makeAddress(className, &addr);
  // Non-blocking, so accept4 in acceptTeleport returns -1 once no connection waits, and its loop
  // ends instead of blocking.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Bind fails when another process already holds the name, which is how listen reports the name
  // as taken.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::optional<uint32_t> InstanceEndpoint::acceptTeleport() {
  // Serve every waiting connection: a second launch first probes whether we run (and says
  // nothing), then connects again with its hand-off.
  std::optional<uint32_t> result;
  while (fd_ >= 0) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) break;
    // A later valid hand-off overwrites an earlier one; a probe from exists sends nothing and
    // yields nullopt.
    if (auto region = readHandOff(c)) result = region;
    ::close(c);
  }
  return result;
}

std::optional<uint32_t> InstanceEndpoint::readHandOff(int c) {
  std::optional<uint32_t> result;
  ucred cred{};
  socklen_t credLen = sizeof cred;
  // Only our own user may hand us a teleport.
  if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 && cred.uid == getuid()) {
    char buf[32] = {};
    size_t got = 0;
    // The sender writes its line and closes; wait briefly for it.
    while (got < sizeof buf - 1) {
      pollfd p{c, POLLIN, 0};
      // Each wait is at most 500 ms; a peer that closed makes recv return 0 and ends the loop, and
      // the last byte of buf stays zero for sscanf.
      if (poll(&p, 1, 500) <= 0) break;
      ssize_t n = recv(c, buf + got, sizeof buf - 1 - got, 0);
      if (n <= 0) break;
      got += size_t(n);
      if (std::memchr(buf, '\n', got)) break;
    }
    unsigned region = 0;
    char nl = 0;
    // The newline must follow the digits directly: "1807 42\n" gives 42, while "1807 42" or "1807
    // 42x" gives nullopt.
    if (std::sscanf(buf, "1807 %u%c", &region, &nl) == 2 && nl == '\n') result = region;
  }
  return result;
}

void InstanceEndpoint::close() {
  // Resetting fd_ makes repeated calls harmless, including from the destructor and from listen.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace mw
