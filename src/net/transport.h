// The TCP connection to the world server.
//
// One Transport owns the one socket of a client: the server host and port (from the connect file,
// or from "pavo.ini"), the connection made through the modal "Connection Status" dialog (name
// lookup on a worker thread, a non-blocking connect, Cancel), the primitive poll, count, read and
// write operations that the stream framing calls from the engine tick, and the single policy for
// socket errors: every failure goes through reportSocketError, which shows the error box and ends
// the client. There is no reconnection.
//
// Everything here runs on the GUI thread except the name lookup, which hands its result back
// through NetHost::postToGuiThread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"
#include "net/net_host.h"

namespace mw {

// Bits of Transport::connectionFlags().
constexpr uint32_t TL_STARTED = 0x1;
constexpr uint32_t TL_CONNECTED = 0x2;

constexpr int32_t TL_DEFAULT_PORT = 8025;
// The server used when neither a connect file nor "pavo.ini" names one: the stand-in world server
// on this machine, which is where a developer's client should go.
constexpr const char* TL_DEFAULT_SERVER = "127.0.0.1";
constexpr size_t TL_MAX_HOST_CHARS = 63;

constexpr const char* TL_SETTINGS_FILE = "pavo.ini";
constexpr const char* TL_SETTINGS_SECTION = "TCP/IP Communications";

constexpr const char* TL_ERROR_CAPTION = "A Connection Error Has Occurred";
constexpr const char* TL_NETWORK_ERROR_NOTICE = "Corvane has terminated due to a network error.";
constexpr const char* TL_DIALOG_CAPTION = "Connection Status";
constexpr const char* TL_DIALOG_LOOKING_UP = "Looking up";

// Looks up the first IPv4 address of a host name; blocking, called on a worker thread. Returns 0
// with the address in network byte order, or a socket error code (socketCodeFromLookup).
using HostResolver = std::function<int(const std::string& host, uint32_t* addressNetOrder)>;
int resolveHostIPv4(const std::string& host, uint32_t* addressNetOrder);

// The box text of a socket error: "TCP error - <text> - code <code>".
std::string socketErrorBoxText(int code);

class Transport;
struct LookupJob;

// The work behind one "Connection Status" dialog. Made by Transport::tlConnect and handed to
// NetHost::runConnectDialog; it ends with result 0 (connected) or -2 (failed, after the error was
// reported, or cancelled, without any box).
class ConnectAttempt {
 public:
  enum class Phase { NotOpened, LookingUp, Connecting, Done };

  explicit ConnectAttempt(Transport& transport);
  ~ConnectAttempt();
  ConnectAttempt(const ConnectAttempt&) = delete;
  ConnectAttempt& operator=(const ConnectAttempt&) = delete;

  // The host name the dialog shows.
  const std::string& serverHost() const;

  // The dialog has opened: makes the socket and starts the lookup (a dotted address skips it and
  // the lookup result is posted at once).
  void open();
  // Checks, without waiting, whether the connect has finished.
  void poll();
  // The Cancel button: drops a pending lookup and the connect, closes the socket, ends with -2.
  void cancel();

  Phase phase() const { return phase_; }
  bool finished() const { return phase_ == Phase::Done; }
  int result() const { return result_; }
  // Called once when the attempt ends, with its result, so that the dialog can close.
  void setOnFinished(std::function<void(int)> f) { onFinished_ = std::move(f); }

 private:
  friend struct LookupJob;
  void lookupFinished(int code, uint32_t addressNetOrder);
  void fail(int code, const char* origin);
  void end(int result);
  void dropLookup();

  Transport& t_;
  Phase phase_ = Phase::NotOpened;
  int result_ = -2;
  bool connectArmed_ = false;
  std::shared_ptr<LookupJob> lookup_;
  std::function<void(int)> onFinished_;
};

class Transport {
 public:
  // `settingsPath` is the "pavo.ini" of the program directory.
  Transport(Log& log, NetHost& host, std::string settingsPath = TL_SETTINGS_FILE);
  // Closes an open socket; a lookup still running on its worker is abandoned. Writes no settings.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Replaces the name lookup (tests use one they can hold back or make fail).
  void setResolver(HostResolver resolver) { resolver_ = std::move(resolver); }

  // The connect request's settings: host and port from the connect file. Marks them supplied
  // (so "pavo.ini" is not read), selects the connection dialog and enables the connection.
  void useConnectFileSettings(const std::string& host, int32_t port);
  void setCommEnabled(bool on) { commEnabled_ = on; }

  int tlStartup();
  int tlConnect();
  int tlDisconnect();
  int tlShutdown();

  // Bytes waiting to be read (>= 0), or -2 after a reported failure.
  int prvCountBytesWaiting();
  // Reads at most `count` bytes: the count read (0 when count is 0, or when the peer has closed),
  // or -4 after a reported failure. Ask only for bytes the count reported waiting.
  int prvGetWaitingBytes(void* buffer, int count);
  // 0 when the socket is writable now, -3 when not, -1 after a reported failure.
  int prvOkayToSend();
  // Writes at most `count` bytes: the count written (may be short, 0 when the socket took nothing
  // now), or -3 after a reported failure.
  int prvSendBytes(const void* buffer, int count);

  // The connected flag, cleared first when the connection is disabled or the socket is gone.
  bool isConnected();

  // Shows "TCP error - <text> - code <code>" (when showBox) and ends the client with the network
  // error notice. The origin names the failing step in the masked log only. Only the first
  // failure of a run is reported: the transport is marked failed and the host stops watching the
  // socket before the box shows, and every later primitive call fails quietly, so that nothing
  // running inside the box's modal loop (a socket notifier, the tick timer) reports it again.
  void reportSocketError(int code, const char* origin, bool showBox);
  bool failed() const { return failed_; }

  const std::string& serverHost() const { return serverHost_; }
  int32_t serverPort() const { return serverPort_; }
  bool settingsSupplied() const { return settingsSupplied_; }
  bool useConnectDialog() const { return useConnectDialog_; }
  bool commEnabled() const { return commEnabled_; }
  uint32_t connectionFlags() const { return connectionFlags_; }
  bool socketOpen() const { return fd_ >= 0; }
  bool socketConnected() const { return socketConnected_; }
  // The socket, for a host that wants to wake its event loop on incoming data; -1 when closed.
  int socketFd() const { return fd_; }

 private:
  friend class ConnectAttempt;
  int openSocket(const char* origin);
  // Closes the socket if open; false when close itself failed.
  bool closeSocket();
  int prvConnectToServer();
  void reportErrno(int err, const char* origin) { reportSocketError(errnoCode(err), origin, true); }
  static int errnoCode(int err);

  Log& log_;
  NetHost& host_;
  std::string settingsPath_;
  HostResolver resolver_;

  std::string serverHost_ = TL_DEFAULT_SERVER;
  int32_t serverPort_ = TL_DEFAULT_PORT;
  bool settingsSupplied_ = false;
  bool useConnectDialog_ = false;
  bool commEnabled_ = false;
  int fd_ = -1;
  bool socketConnected_ = false;
  uint32_t connectionFlags_ = 0;
  bool failed_ = false;
};

}  // namespace mw
