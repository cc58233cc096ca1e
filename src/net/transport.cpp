#include "net/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ini.h"
#include "net/socket_errors.h"

namespace mw {

namespace {

bool validPort(int32_t port) { return port >= 1 && port <= 65535; }

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// True when the text is a plain dotted IPv4 address, which needs no lookup.
bool parseDotted(const std::string& host, uint32_t* addressNetOrder) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  *addressNetOrder = a.s_addr;
  return true;
}

}  // namespace

int resolveHostIPv4(const std::string& host, uint32_t* addressNetOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return socketCodeFromLookup(rc, errno);
  int code = SOCKERR_NO_DATA;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in sa;
      std::memcpy(&sa, ai->ai_addr, sizeof sa);
      *addressNetOrder = sa.sin_addr.s_addr;
      code = 0;
      break;
    }
  }
  ::freeaddrinfo(res);
  return code;
}

std::string socketErrorBoxText(int code) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "TCP error - %s - code %d", socketErrorText(code), code);
  return buf;
}

// A name lookup in flight. The worker thread only resolves and posts; everything else happens on
// the GUI thread. `cancelled` is set on the GUI thread when the attempt drops the lookup (Cancel,
// a finished attempt, its destruction); under the mutex it also tells the worker not to touch the
// host any more, so neither the attempt nor the host has to outlive a slow lookup.
struct LookupJob {
  std::mutex mu;
  bool cancelled = false;
  ConnectAttempt* attempt = nullptr;
  NetHost* host = nullptr;
  int code = 0;
  uint32_t address = 0;

  // Posts the delivery of the result to the GUI thread. Called with `mu` held.
  static void post(const std::shared_ptr<LookupJob>& job) {
    job->host->postToGuiThread([job] { job->deliver(); });
  }

  void deliver() {
    ConnectAttempt* a;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (cancelled) return;
      cancelled = true;  // delivered once
      a = attempt;
    }
    a->lookupFinished(code, address);
  }

  void cancel() {
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
  }
};

// ---------------------------------------------------------------------------------------------
// ConnectAttempt

ConnectAttempt::ConnectAttempt(Transport& transport) : t_(transport) {}

ConnectAttempt::~ConnectAttempt() {
  // The dialog is gone; nobody is left to tell.
  onFinished_ = nullptr;
  if (!finished()) cancel();
}

const std::string& ConnectAttempt::serverHost() const { return t_.serverHost_; }

void ConnectAttempt::open() {
  if (phase_ != Phase::NotOpened) return;
  t_.log_.logMasked(LOG_TRANSPORT, "CommConnStatDlgProc: connecting to %s port %d\n", t_.serverHost_.c_str(),
                    int(t_.serverPort_));
  if (t_.openSocket("CommConnStatDlgProc1") != 0) {
    end(-2);
    return;
  }
  phase_ = Phase::LookingUp;
  lookup_ = std::make_shared<LookupJob>();
  lookup_->attempt = this;
  lookup_->host = &t_.host_;

  uint32_t address = 0;
  if (parseDotted(t_.serverHost_, &address)) {
    std::lock_guard<std::mutex> lock(lookup_->mu);
    lookup_->address = address;
    LookupJob::post(lookup_);
    return;
  }
  try {
    std::thread([job = lookup_, resolver = t_.resolver_, name = t_.serverHost_] {
      uint32_t addr = 0;
      int code = resolver(name, &addr);
      std::lock_guard<std::mutex> lock(job->mu);
      if (job->cancelled) return;
      job->code = code;
      job->address = addr;
      LookupJob::post(job);
    }).detach();
  } catch (const std::system_error& e) {
    fail(Transport::errnoCode(e.code().value()), "CommConnStatDlgProc2");
  }
}

void ConnectAttempt::lookupFinished(int code, uint32_t addressNetOrder) {
  lookup_.reset();
  if (phase_ != Phase::LookingUp) return;
  if (code != 0) {
    fail(code, "CommConnStatDlgProc3");
    return;
  }
  if (!validPort(t_.serverPort_)) {
    fail(Transport::errnoCode(EADDRNOTAVAIL), "CommConnStatDlgProc3");
    return;
  }
  // Without a window to route a connect event to, the connect is watched by poll(); it needs a
  // non-blocking socket, which it keeps for the whole connection.
  if (!setNonBlocking(t_.fd_)) {
    fail(Transport::errnoCode(errno), "CommConnStatDlgProc4");
    return;
  }
  connectArmed_ = true;
  phase_ = Phase::Connecting;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(t_.serverPort_));
  sa.sin_addr.s_addr = addressNetOrder;
  if (::connect(t_.fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    connectArmed_ = false;
    end(0);
    return;
  }
  // EINPROGRESS is the normal answer; an interrupted connect goes on in the background as well.
  if (errno == EINPROGRESS || errno == EINTR) return;
  fail(Transport::errnoCode(errno), "CommConnStatDlgProc5");
}

void ConnectAttempt::poll() {
  if (phase_ != Phase::Connecting) return;
  pollfd p{t_.fd_, POLLOUT, 0};
  int n = ::poll(&p, 1, 0);
  if (n < 0) {
    if (errno != EINTR) fail(Transport::errnoCode(errno), "CommConnStatDlgProc6");
    return;
  }
  if (n == 0) return;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(t_.fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) err = ECONNRESET;
  if (err != 0) {
    fail(Transport::errnoCode(err), "CommConnStatDlgProc6");
    return;
  }
  connectArmed_ = false;
  t_.log_.logMasked(LOG_TRANSPORT, "CommConnStatDlgProc: connected\n");
  end(0);
}

void ConnectAttempt::cancel() {
  if (finished()) return;
  t_.log_.logMasked(LOG_TRANSPORT, "CommConnStatDlgProc: cancelled\n");
  dropLookup();
  connectArmed_ = false;
  t_.closeSocket();
  end(-2);
}

void ConnectAttempt::fail(int code, const char* origin) {
  t_.reportSocketError(code, origin, true);
  dropLookup();
  connectArmed_ = false;
  t_.closeSocket();
  end(-2);
}

void ConnectAttempt::end(int result) {
  if (finished()) return;
  dropLookup();
  phase_ = Phase::Done;
  result_ = result;
  if (onFinished_) {
    auto f = onFinished_;
    f(result);
  }
}

void ConnectAttempt::dropLookup() {
  if (!lookup_) return;
  lookup_->cancel();
  lookup_.reset();
}

// ---------------------------------------------------------------------------------------------
// Transport

Transport::Transport(Log& log, NetHost& host, std::string settingsPath)
    : log_(log), host_(host), settingsPath_(std::move(settingsPath)), resolver_(resolveHostIPv4) {}

Transport::~Transport() { closeSocket(); }

int Transport::errnoCode(int err) { return socketCodeFromErrno(err); }

void Transport::useConnectFileSettings(const std::string& host, int32_t port) {
  serverHost_ = host.substr(0, TL_MAX_HOST_CHARS);
  serverPort_ = port;
  settingsSupplied_ = true;
  useConnectDialog_ = true;
  commEnabled_ = true;
}

int Transport::tlStartup() {
  if (!settingsSupplied_) {
    IniFile ini(settingsPath_);
    int32_t port = ini.readInt(TL_SETTINGS_SECTION, "Port", TL_DEFAULT_PORT);
    if (!validPort(port)) {
      log_.debugLog(DEBUG_WARNING, "pavo.ini Port out of range, using the default", double(port));
      port = TL_DEFAULT_PORT;
    }
    serverPort_ = port;
    serverHost_ = ini.readString(TL_SETTINGS_SECTION, "Server", TL_DEFAULT_SERVER, TL_MAX_HOST_CHARS + 1);
  }
  // POSIX sockets need no library start-up, so this cannot fail here.
  connectionFlags_ |= TL_STARTED;
  log_.logMasked(LOG_TRANSPORT, "tlStartup: server %s port %d\n", serverHost_.c_str(), int(serverPort_));
  return 0;
}

int Transport::tlConnect() {
  if (isConnected()) return 0;
  int result;
  if (useConnectDialog_) {
    ConnectAttempt attempt(*this);
    host_.runConnectDialog(attempt);
    if (!attempt.finished()) attempt.cancel();
    result = attempt.result();
    if (result == 0) socketConnected_ = true;
  } else {
    result = prvConnectToServer();
  }
  if (result == 0) connectionFlags_ |= TL_CONNECTED;
  return result;
}

int Transport::prvConnectToServer() {
  if (openSocket("prvConnectToServer1") != 0) return -2;
  uint32_t address = 0;
  int code = parseDotted(serverHost_, &address) ? 0 : resolver_(serverHost_, &address);
  if (code == 0 && !validPort(serverPort_)) code = errnoCode(EADDRNOTAVAIL);
  if (code != 0) {
    reportSocketError(code, "prvConnectToServer2", true);
    closeSocket();
    return -2;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(serverPort_));
  sa.sin_addr.s_addr = address;
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  // A non-blocking socket from here on: every later use polls first, and a write must never hold
  // the GUI thread.
  if (rc != 0 || !setNonBlocking(fd_)) {
    reportErrno(errno, "prvConnectToServer3");
    closeSocket();
    return -2;
  }
  socketConnected_ = true;
  return 0;
}

int Transport::tlDisconnect() {
  if (!commEnabled_) return 0;
  bool closed = closeSocket();
  connectionFlags_ = 0;
  host_.connectionReleased();
  return closed ? 0 : -1;
}

int Transport::tlShutdown() {
  if (!commEnabled_) return 0;
  IniFile ini(settingsPath_);
  if (ini.writeInt(TL_SETTINGS_SECTION, "Port", serverPort_) != IniResult::Ok ||
      ini.writeString(TL_SETTINGS_SECTION, "Server", serverHost_) != IniResult::Ok)
    log_.debugLog(DEBUG_WARNING, "tlShutdown", "could not write pavo.ini");
  closeSocket();
  useConnectDialog_ = true;
  connectionFlags_ = 0;
  commEnabled_ = false;
  return 0;
}

bool Transport::isConnected() {
  if (!commEnabled_ || !socketConnected_) connectionFlags_ &= ~TL_CONNECTED;
  return (connectionFlags_ & TL_CONNECTED) != 0;
}

int Transport::prvCountBytesWaiting() {
  if (failed_) return -2;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) {
    reportErrno(errno, "prvCountBytesWaiting");
    return -2;
  }
  return n;
}

int Transport::prvGetWaitingBytes(void* buffer, int count) {
  if (failed_) return -4;
  if (count <= 0) return 0;
  // Callers read only what the byte count reported, so "would block" is a passing state. It is
  // retried, but with a short wait between tries and a bound, so that the GUI thread never spins;
  // giving up is reported like any socket error, because returning nothing would make the framing
  // drop a partial frame and lose its place in the stream.
  for (int tries = 0; tries < 10;) {
    ssize_t n = ::recv(fd_, buffer, size_t(count), 0);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      reportErrno(errno, "prvGetWaitingBytes");
      return -4;
    }
    ++tries;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  reportSocketError(SOCKERR_WOULD_BLOCK, "prvGetWaitingBytes", true);
  return -4;
}

int Transport::prvOkayToSend() {
  if (failed_) return -1;
  pollfd p{fd_, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  int err = 0;
  if (n < 0) {
    err = errno;
  } else if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    // The peer has reset or closed the connection: fetch the pending error, if any is left.
    socklen_t len = sizeof err;
    if (p.revents & POLLNVAL) err = EBADF;
    else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err == 0) err = ECONNRESET;
  } else {
    return n > 0 ? 0 : -3;
  }
  reportErrno(err, "prvOkayToSend");
  closeSocket();
  return -1;
}

int Transport::prvSendBytes(const void* buffer, int count) {
  if (failed_) return -3;
  if (count <= 0) return 0;
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away must give an error here, not SIGPIPE.
    ssize_t n = ::send(fd_, buffer, size_t(count), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    // The socket takes nothing now; the caller keeps the bytes for a later tick.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    reportErrno(errno, "prvSendBytes");
    return -3;
  }
}

void Transport::reportSocketError(int code, const char* origin, bool showBox) {
  std::string text = socketErrorBoxText(code);
  log_.logMasked(LOG_TRANSPORT, "%s: %s\n", origin, text.c_str());
  if (failed_) return;
  failed_ = true;
  log_.debugLog(DEBUG_ERROR, origin, text);
  // Nothing may touch the socket while the box is up: its modal loop runs socket notifiers and
  // ticks, which would otherwise find the same failure again and again.
  socketConnected_ = false;
  connectionFlags_ &= ~TL_CONNECTED;
  host_.socketFailed();
  if (showBox) host_.showErrorBox(text, TL_ERROR_CAPTION);
  host_.exitWithNotice(TL_NETWORK_ERROR_NOTICE, true);
}

int Transport::openSocket(const char* origin) {
  closeSocket();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    reportErrno(errno, origin);
    return -2;
  }
  return 0;
}

bool Transport::closeSocket() {
  socketConnected_ = false;
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux all the same.
  return rc == 0 || errno == EINTR;
}

}  // namespace mw
