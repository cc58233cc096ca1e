/*
 * Runs a poll loop on one thread that accepts login and RPC connections, takes each login
 * connection through login, avatar choice and the world, and serves it the world's update, regions
 * and rules. Each step works out a wait from chunk pauses, pending sends and deadlines, then polls
 * the stop pipe, the listeners, every connection and the RPC service, and afterwards reads,
 * writes, accepts, expires deadlines and drops closed connections. The message layer queues
 * received frames, and readFrom passes them to handleFrame. Outgoing messages enter the message
 * layer through send and leave through flush, one wire image at a time. endConnection lets queued
 * output drain and waits a while for the client to close, while closeConnection drops the socket
 * at once. Both stop any update or upgrade and take the avatar out of its region.
 */
#include "server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "login_messages.h"
#include "text_relay.h"
#include "wire/framing.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "wire/struct_text.h"

namespace mw::worldsrv {

namespace {

static_assert(FRAME_CLIENT_DATA_MAX == MESSAGE_WIRE_MAX - MESSAGE_HEADER_SIZE,
              "the server accepts exactly what the client's send path can write");

// How long an ending connection waits for the client to close after the last frame went out. The
// client's unread frames would be lost if the socket were closed with input still waiting (the
// peer then sees a reset instead of the refusal text).
constexpr int ENDING_LINGER_MS = 2000;
// Messages a client does not read are capped; above it the connection is closed.
constexpr uint32_t OUTGOING_MAX = 1024;
// Framing steps per connection and pass (a header or a data piece each), so that one busy client
// cannot starve the others.
constexpr int RECEIVE_STEPS_PER_PASS = 64;
constexpr int SEND_STEPS_PER_PASS = 256;
constexpr int ACCEPTS_PER_PASS = 16;
// Chunk notices queued ahead of the socket: enough to keep it busy, few enough that a large world
// is never held in a connection's queue.
constexpr uint32_t UPDATE_WINDOW = 4;
// Status of the failure notice for a request that no rule serves.
constexpr uint16_t NO_ANSWER_STATUS = 1;
// The failure text sent when no exit rule matches or the exit leads to an unknown region.
constexpr const char* NO_EXIT_TEXT = "There is no way out in that direction.";
// Where the avatars of several users stand: each one this far to the right of the one before,
// wrapping round within the view.
constexpr long AVATAR_SPACING = 48;
constexpr long AVATAR_X_MIN = 24;
constexpr long AVATAR_X_MAX = 488;

// Returns the first field with the name, or null when it is missing.
const std::string* fieldOf(const FieldValues& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

// Compares case-insensitively, byte by byte, after converting each byte to unsigned char so that
// tolower stays defined for bytes above 127. Used to find users by name.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Names and texts from the client are logged with control characters replaced, so that a client
// cannot forge log lines or send escape sequences to a terminal.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

// "name value name {value with blanks} ..." for events and logs.
std::string fieldsText(const FieldValues& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += ' ';
    out += name;
    out += ' ';
    // A value is put in braces when it is empty or contains a blank or any of the listed
    // characters. Example: the field text with value "hi there" comes out as text {hi there}, and
    // an empty value as {}.
    bool plain = !value.empty() && value.find_first_of(" \t\n{}\"\\$[];") == std::string::npos;
    out += plain ? value : "{" + value + "}";
  }
  return out;
}

const char* stateName(SessionState s) {
  switch (s) {
    case SessionState::AwaitingLogin: return "awaiting login";
    case SessionState::AwaitingAvatar: return "awaiting avatar";
    case SessionState::InWorld: return "in world";
    case SessionState::Ending: return "ending";
  }
  return "?";
}

}  // namespace

// The socket of one server connection, as the wire library's stream framing sees it. Failures are
// remembered here and acted on by the server after each framing step.
class SocketFrameTransport final : public FrameTransport {
 public:
  explicit SocketFrameTransport(int fd) : fd_(fd) {}

  // Called when the socket is closed, so that started and connected report false from then on.
  void forget() { fd_ = -1; }
  bool ioFailed() const { return ioFailed_; }
  bool frameRefused() const { return frameRefused_; }
  int lastErrno() const { return errno_; }

  bool started() const override { return fd_ >= 0; }
  bool connected() const override { return fd_ >= 0 && !ioFailed_ && !frameRefused_; }
  // Returns the count of readable bytes, or -1 after recording errno when the ioctl fails.
  int32_t countBytesWaiting() override {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return fail();
    return n;
  }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    ssize_t n = ::recv(fd_, buffer, count, MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    // recv returns 0 when the peer has closed; errno is set so that the recorded error reads as a
    // reset.
    if (n == 0) errno = ECONNRESET;
    fail();
    // Every result that is not positive is recorded as an I/O failure and returned as -4.
    return -4;
  }
  int okayToSend() override {
    // Polls without waiting. The result is 0 when the socket is writable, -3 when it is not yet,
    // and -1 when poll fails or reports an error or an invalid descriptor.
    int ev = pollOne(fd_, POLLOUT, 0);
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return fail();
    return (ev & POLLOUT) ? 0 : -3;
  }
  int32_t sendBytes(const uint8_t* buffer, uint32_t count) override {
    ssize_t n = ::send(fd_, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    // A full socket buffer or an interrupted call is reported as 0 bytes written, so the framing
    // tries again on a later step and does not fail.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    fail();
    return -3;
  }
  // The framing disconnects on a failed byte count or on a frame it refuses (too large).
  void disconnect() override {
    // A disconnect with no I/O failure before it can only come from the framing refusing a frame,
    // so it is marked as refused. readFrom turns that mark into a bad-frame end.
    if (!ioFailed_) frameRefused_ = true;
  }

 private:
  // Keeps errno from the moment of failure, so later log lines still show it after other calls
  // have changed errno.
  int fail() {
    ioFailed_ = true;
    errno_ = errno;
    return -1;
  }

  int fd_;
  bool ioFailed_ = false;
  bool frameRefused_ = false;
  int errno_ = 0;
};

// One world connection: the socket, the wire library's message layer and framing over it, and
// the login state. Received frames are queued by the message layer's delivery and handled after
// each framing step, never from inside it.
struct WorldServer::Connection {
  // Members are built in the order they are declared, and each of transport, messages and framing
  // takes members declared before it. The declaration order below must therefore stay as it is.
  Connection(Log& log, Fd socket)
      : fd(std::move(socket)), transport(fd.get()), messages(log, heap), framing(log, messages, transport) {
    messages.init();
    framing.setMaxFrameData(FRAME_CLIENT_DATA_MAX);
    // The deliver callback captures this, so a Connection must stay at one address. connections_
    // holds each one through a unique_ptr for that reason.
    messages.setDeliver([this](Message* m) { take(m); });
  }

  // Copies the noid, number and data out of the message and releases the message to the layer at
  // once, so each queued Frame owns its bytes.
  void take(Message* m) {
    Frame f;
    f.noid = static_cast<uint16_t>(rmMessageGetNoid(m));
    f.number = static_cast<uint16_t>(rmMessageGetNumber(m));
    const uint8_t* data = rmMessageGetData(m);
    f.data.assign(data, data + rmMessageGetDataSize(m));
    rmMessageRelease(&messages, m);
    received.push_back(std::move(f));
  }

  // Output is pending when the message layer still holds queued messages, the framing has wire
  // images queued, or the image in flight is only partly written. step uses this to ask for
  // POLLOUT, and flush uses it to decide when to shut the write side.
  bool outputPending() {
    const SendRecord* r = framing.inFlight();
    return (messages.outgoing() && messages.outgoing()->count > 0) || framing.sendQueueLength() > 0 ||
           (r && r->written < r->length);
  }

  uint32_t id = 0;
  Fd fd;
  SocketFrameTransport transport;
  StructHeap heap;
  MessageLayer messages;
  StreamFraming framing;
  std::deque<Frame> received;
  SessionState state = SessionState::AwaitingLogin;
  Account* account = nullptr;  // points into accounts_, which never changes size after loading
  std::string avatar;
  uint32_t storeLevel = 0;  // from the login request
  uint16_t clientVersion = 0;
  // The served world's side of the session (see server.h); or the program upgrade in its place.
  enum class WorldPhase { None, Updating, Entered, Upgrading, Upgraded } phase = WorldPhase::None;
  std::string entryName;  // the avatar's name in the region
  // Pointers into the served world's pack, which stays alive while the server holds world_.
  std::vector<const worldc::WorldResource*> update;
  size_t updateIndex = 0;  // resources sent completely
  std::vector<ChunkSpan> chunks;  // of update[updateIndex]
  size_t chunkIndex = 0;
  // The earliest time the next update or upgrade chunk may go out when a chunk delay is set.
  Clock::time_point nextChunkAt{};
  struct PendingSend {
    Clock::time_point at;
    const SendRule* rule;
  };
  // Send rules that have a delay, each pointing into the world's rules. serviceWorld sends the due
  // ones and removes them.
  std::vector<PendingSend> pending;
  // The program upgrade: its chunk notices, those sent, and the bytes they carried.
  std::vector<UpgradeChunkSpan> upgradeChunks;
  size_t upgradeIndex = 0;
  uint64_t upgradeBytesSent = 0;
  // The user's avatar in the world: seen by the others in its region while present.
  bool present = false;
  size_t region = 0;            // index among the world's regions
  uint16_t avatarNoid = 0;
  FieldValues avatarState;      // fields of the avatar that differ from the rules' (place, mood)
  Clock::time_point deadline{};  // login time-out, or the end of the linger while ending
  bool hasDeadline = false;
  // Set by closeConnection. The entry stays in connections_ until the end of the current step, and
  // poll skips its descriptor meanwhile.
  bool closed = false;
  // Set after shutdown(SHUT_WR), so the write side is shut only once.
  bool shutWrite = false;
};

// Each level includes the levels below it. An unknown level leaves mask unchanged and returns
// false.
bool logMaskForLevel(const std::string& level, uint32_t& mask) {
  if (level == "error") mask = WORLDSRV_LOG_ERROR;
  else if (level == "info") mask = WORLDSRV_LOG_ERROR | WORLDSRV_LOG_INFO;
  else if (level == "debug") mask = WORLDSRV_LOG_ERROR | WORLDSRV_LOG_INFO | WORLDSRV_LOG_FRAMES;
  else return false;
  return true;
}

const char* serverEventName(ServerEventKind kind) {
  switch (kind) {
    case ServerEventKind::Connected: return "connected";
    case ServerEventKind::RpcConnection: return "rpc connection";
    case ServerEventKind::LoginAccepted: return "login accepted";
    case ServerEventKind::LoginRefused: return "login refused";
    case ServerEventKind::AvatarSelected: return "avatar selected";
    case ServerEventKind::NewAvatarAsked: return "new avatar asked";
    case ServerEventKind::Teleport: return "teleport";
    case ServerEventKind::KeepAlive: return "keep-alive";
    case ServerEventKind::Logout: return "logout";
    case ServerEventKind::BadFrame: return "bad frame";
    case ServerEventKind::Closed: return "closed";
    case ServerEventKind::UpdateStarted: return "update started";
    case ServerEventKind::UpdateEnded: return "update ended";
    case ServerEventKind::UpdateCancelled: return "update cancelled";
    case ServerEventKind::RegionSent: return "region sent";
    case ServerEventKind::ObjectMessage: return "object message";
    case ServerEventKind::Answered: return "answered";
    case ServerEventKind::RequestFailed: return "request failed";
    case ServerEventKind::Sent: return "sent";
    case ServerEventKind::AvatarEntered: return "avatar entered";
    case ServerEventKind::AvatarLeft: return "avatar left";
    case ServerEventKind::Spoke: return "spoke";
    case ServerEventKind::Esp: return "esp";
    case ServerEventKind::Relayed: return "relayed";
    case ServerEventKind::UpgradeStarted: return "upgrade started";
    case ServerEventKind::UpgradeEnded: return "upgrade ended";
    case ServerEventKind::UpgradeCancelled: return "upgrade cancelled";
  }
  return "?";
}

WorldServer::WorldServer(Log& log, ServerOptions options, Accounts accounts, std::shared_ptr<const ServedWorld> world,
                         std::shared_ptr<const ServedUpgrade> upgrade)
    : log_(log),
      options_(std::move(options)),
      accounts_(std::move(accounts)),
      world_(std::move(world)),
      upgrade_(std::move(upgrade)) {
  // With a chunk size of 0 the chunking loops would never move forward, so both sizes are clamped
  // to at least 1 and to the largest chunk one frame can hold.
  options_.chunkSize = std::clamp<uint32_t>(options_.chunkSize, 1, UPDATE_CHUNK_MAX);
  options_.upgradeChunkSize = std::clamp<uint32_t>(options_.upgradeChunkSize, 1, UPGRADE_CHUNK_LIMIT);
  int p[2];
  // The stop pipe lets requestStop wake a waiting poll, because one byte written makes the read
  // end readable. If pipe2 fails, start reports EMFILE.
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
    stopRead_.reset(p[0]);
    stopWrite_.reset(p[1]);
  }
}

WorldServer::~WorldServer() { shutdownAll(); }

int WorldServer::start() {
  if (!stopRead_.valid()) {
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: cannot create the stop pipe\n");
    return EMFILE;
  }
  // The RPC listener is opened only after the login listener succeeds. On any failure both are
  // reset, so neither is left open.
  int rc = listenTcp(options_.address, options_.loginPort, loginListener_, loginPort_);
  if (rc == 0) rc = listenTcp(options_.address, options_.rpcPort, rpcListener_, rpcPort_);
  if (rc != 0) {
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: cannot listen on %s: %s\n", options_.address.c_str(),
                   std::strerror(rc));
    loginListener_.reset();
    rpcListener_.reset();
    return rc;
  }
  // The RPC service gets loginPort_ as listenTcp reported it, not the port from the options.
  rpc_ = std::make_unique<RpcService>(log_, world_, loginPort_);
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: listening on %s, login port %u, rpc port %u\n",
                 options_.address.c_str(), unsigned(loginPort_), unsigned(rpcPort_));
  return 0;
}

// Only writes the byte; the loop sees it at its next poll and stops there.
void WorldServer::requestStop() {
  if (stopWrite_.valid()) {
    uint8_t b = 1;
    // A full pipe already holds a stop request.
    [[maybe_unused]] ssize_t n = ::write(stopWrite_.get(), &b, 1);
  }
}

// Events are kept only when recordEvents is set; otherwise the call stores nothing.
void WorldServer::record(ServerEventKind kind, uint32_t connection, std::string text, int64_t value, uint16_t noid) {
  if (options_.recordEvents) events_.push_back({kind, connection, std::move(text), value, noid});
}

// Polls with a wait of at most one second until step reports that the server has stopped.
void WorldServer::run() {
  while (step(1000)) {
  }
}

bool WorldServer::step(int maxWaitMs) {
  if (stopped_) return false;
  auto now = Clock::now();
  int wait = maxWaitMs < 0 ? 0 : maxWaitMs;
  for (auto& c : connections_) {
    serviceWorld(*c, now);
    if (int due = serviceDueMs(*c, now); due >= 0) wait = std::min(wait, due);
    if (!c->hasDeadline) continue;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count();
    wait = std::min<int>(wait, ms > 0 ? static_cast<int>(ms) + 1 : 0);
  }

  // The first four slots are fixed: the stop pipe, the outside stop descriptor, the login listener
  // and the RPC listener. The connection slots follow in the order of connections_, and the RPC
  // service's own slots come last.
  std::vector<pollfd> fds;
  fds.push_back({stopRead_.get(), POLLIN, 0});
  fds.push_back({stopFd_, POLLIN, 0});  // a negative descriptor is ignored by poll
  fds.push_back({loginListener_.get(), POLLIN, 0});
  fds.push_back({rpcListener_.get(), POLLIN, 0});
  const size_t firstConnection = fds.size();
  for (auto& c : connections_) {
    short ev = POLLIN;
    if (c->outputPending()) ev |= POLLOUT;
    // A connection closed by serviceWorld is left out (poll ignores a negative descriptor).
    fds.push_back({c->closed ? -1 : c->fd.get(), ev, 0});
  }
  const size_t firstRpc = fds.size();
  if (rpc_) rpc_->pollFds(fds);
  // EINTR counts as a pass with no events; any other poll error stops the server.
  int n = ::poll(fds.data(), fds.size(), wait);
  if (n < 0 && errno != EINTR) {
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: poll failed: %s\n", std::strerror(errno));
    shutdownAll();
    return false;
  }
  if (n > 0) {
    // Either stop source ends the loop before any other event is handled.
    if (fds[0].revents || fds[1].revents) {
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: stopping\n");
      shutdownAll();
      return false;
    }
    // Connections accepted below are not in fds yet; only the first ones are looked at.
    const size_t known = connections_.size();
    for (size_t i = 0; i < known; ++i) {
      Connection& c = *connections_[i];
      short re = fds[firstConnection + i].revents;
      if (c.closed || re == 0) continue;
      // Reading comes before writing. readFrom may queue replies and flushes on its own, and the
      // POLLOUT branch is skipped when reading closed the connection.
      if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
      if (!c.closed && (re & POLLOUT)) flush(c);
    }
    if (rpc_) rpc_->handle(fds, firstRpc);
    if (fds[2].revents) acceptLogins();
    if (fds[3].revents) acceptRpc();
  }
  // Deadlines are checked after the I/O, so a login request that arrived in time is handled before
  // the login time-out could close its connection.
  checkDeadlines(Clock::now());

  size_t before = connections_.size();
  // Closed connections are removed only here, after every loop over connections_ in this step, so
  // references taken earlier in the step stay valid.
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->closed; });
  sessionsEnded_ += static_cast<uint32_t>(before - connections_.size());
  // A sessions value of 0 means no limit. Otherwise the server stops once that many connections
  // have ended, and connections refused at accept are not counted.
  if (options_.sessions != 0 && sessionsEnded_ >= options_.sessions) {
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: %u sessions served, stopping\n", unsigned(sessionsEnded_));
    shutdownAll();
    return false;
  }
  return true;
}

void WorldServer::acceptLogins() {
  for (int i = 0; i < ACCEPTS_PER_PASS; ++i) {
    Fd fd;
    int rc = acceptTcp(loginListener_.get(), fd);
    // These results mean no connection is waiting now, or one went away before accept. Any further
    // connections are accepted in a later step.
    if (rc == EAGAIN || rc == EINTR || rc == ECONNABORTED) return;
    if (rc != 0) {
      log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: accept failed: %s\n", std::strerror(rc));
      return;
    }
    uint32_t id = nextConnectionId_++;
    // Connections closed in this pass are still listed until its end; they no longer count.
    auto open = std::count_if(connections_.begin(), connections_.end(), [](const auto& k) { return !k->closed; });
    // Above the limit the connection is accepted and dropped at once, recorded with the value 1,
    // and it still uses up an id.
    if (static_cast<size_t>(open) >= options_.maxClients) {
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u refused: already serving %u clients\n", unsigned(id),
                     unsigned(open));
      record(ServerEventKind::Connected, id, {}, 1);
      continue;  // fd closes here
    }
    auto c = std::make_unique<Connection>(log_, std::move(fd));
    c->id = id;
    // A loginTimeoutSeconds of 0 means no login deadline. handleLoginRequest clears the deadline
    // once a request has parsed.
    if (options_.loginTimeoutSeconds != 0) {
      c->deadline = Clock::now() + std::chrono::seconds(options_.loginTimeoutSeconds);
      c->hasDeadline = true;
    }
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u opened\n", unsigned(id));
    record(ServerEventKind::Connected, id);
    connections_.push_back(std::move(c));
  }
}

void WorldServer::acceptRpc() {
  for (int i = 0; i < ACCEPTS_PER_PASS; ++i) {
    Fd fd;
    int rc = acceptTcp(rpcListener_.get(), fd);
    // Any result other than 0 ends this batch; failed RPC accepts are not logged.
    if (rc != 0) return;
    record(ServerEventKind::RpcConnection, 0);
    if (rpc_) rpc_->accept(std::move(fd));
  }
}

void WorldServer::readFrom(Connection& c) {
  // Runs at most RECEIVE_STEPS_PER_PASS steps, each only after checking that bytes are waiting.
  // The frames each step produces are handled before the next step reads more.
  for (int i = 0; i < RECEIVE_STEPS_PER_PASS && !c.closed; ++i) {
    int32_t waiting = c.transport.countBytesWaiting();
    if (waiting < 0) return closeConnection(c, std::string("read failed: ") + std::strerror(c.transport.lastErrno()));
    if (waiting == 0) {
      // Readable with nothing waiting: the client has closed, or the socket failed.
      uint8_t b;
      // Peeking one byte tells the end of the stream (0) apart from a wake-up with no data
      // (EAGAIN), and it uses up no data.
      ssize_t n = ::recv(c.fd.get(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0)
        return closeConnection(c, c.state == SessionState::Ending ? "closed after the last frame" : "closed by the client");
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return closeConnection(c, std::string("read failed: ") + std::strerror(errno));
      break;
    }
    // While ending, input goes around the framing and is thrown away, so the client's close can be
    // seen and the socket is not closed with unread input.
    if (c.state == SessionState::Ending) {
      // Whatever the client still sends is read only so that the close is clean.
      uint8_t buf[4096];
      if (::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        return closeConnection(c, std::string("read failed: ") + std::strerror(errno));
      continue;
    }
    c.framing.receiveStep();
    // A refused frame is checked before an I/O failure, because disconnect sets frameRefused only
    // when no I/O failure came first.
    if (c.transport.frameRefused()) return badFrame(c, nullptr, "a frame header announces more than 65527 data bytes");
    if (c.transport.ioFailed()) return closeConnection(c, std::string("read failed: ") + std::strerror(c.transport.lastErrno()));
    // Stops once a handler ends or closes the connection; frames still queued are cleared by
    // endConnection.
    while (!c.received.empty() && !c.closed && c.state != SessionState::Ending) {
      Frame f = std::move(c.received.front());
      c.received.pop_front();
      handleFrame(c, f);
    }
  }
  // Replies queued by the handlers are written right away, as far as the socket takes them.
  if (!c.closed) flush(c);
}

void WorldServer::handleFrame(Connection& c, const Frame& f) {
  log_.logMasked(WORLDSRV_LOG_FRAMES, "worldsrv: connection %u in: %s (%s)\n", unsigned(c.id), describeFrame(f).c_str(),
                 stateName(c.state));
  // Connection-level messages must be addressed to NOID_CONNECTION. Each case checks the address
  // and the session state before handling, and any mismatch ends the connection as a bad frame.
  const bool toConnection = f.noid == NOID_CONNECTION;
  switch (f.number) {
    case MSG_LOGIN_REQUEST:
      if (!toConnection) return badFrame(c, &f, "login request not addressed to noid 10");
      if (c.state != SessionState::AwaitingLogin) return badFrame(c, &f, "second login request");
      return handleLoginRequest(c, f);
    case MSG_AVATAR_SELECTION:
      if (!toConnection) return badFrame(c, &f, "avatar selection not addressed to noid 10");
      if (c.state != SessionState::AwaitingAvatar) return badFrame(c, &f, "avatar selection out of order");
      return handleAvatarSelection(c, f);
    case MSG_LOGOUT:
      // Logout and keep-alive messages carry at most one byte of data.
      if (!toConnection || f.data.size() > 1) return badFrame(c, &f, "malformed logout");
      if (c.state == SessionState::AwaitingLogin) return badFrame(c, &f, "logout before login");
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u logged out\n", unsigned(c.id));
      record(ServerEventKind::Logout, c.id);
      return closeConnection(c, "logout");
    case MSG_KEEPALIVE:
      if (!toConnection || f.data.size() > 1) return badFrame(c, &f, "malformed keep-alive");
      if (c.state == SessionState::AwaitingLogin) return badFrame(c, &f, "keep-alive before login");
      record(ServerEventKind::KeepAlive, c.id);
      return;
    case MSG_TELEPORT_REQUEST: {
      int32_t region = 0;
      if (f.noid != NOID_REGION || !parseTeleportRequest(f.data, region)) return badFrame(c, &f, "malformed teleport request");
      if (c.state == SessionState::AwaitingLogin) return badFrame(c, &f, "teleport request before login");
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u asks to teleport to region %d\n", unsigned(c.id),
                     int(region));
      record(ServerEventKind::Teleport, c.id, {}, region);
      size_t index = 0;
      // The avatar moves only when it is present and the region number is positive, known and
      // different from the current one. In every other case the request is only recorded.
      if (c.present && region > 0 && world_->regionIndex(uint32_t(region), index) && index != c.region) {
        leaveRegion(c);
        enterRegionAt(c, index);
      }
      return;
    }
    default:
      if (c.state == SessionState::AwaitingLogin) return badFrame(c, &f, "message before login");
      if (world_ && c.state == SessionState::InWorld && c.phase != Connection::WorldPhase::Upgrading &&
          c.phase != Connection::WorldPhase::Upgraded)
        return handleObjectMessage(c, f);
      // Without a world (or before the avatar is chosen, or while upgrading) object messages are
      // logged only.
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: message %u to noid %u not served\n", unsigned(c.id),
                     unsigned(f.number), unsigned(f.noid));
      return;
  }
}

// Refusals are checked in this order: unknown account, the account's own refusal text, then a bad
// pass. Example: with 5 avatars, 3 slots and LOGIN_SLOTS_MAX at least 3, avatarCount is 5, but
// only names 0 to 2 and their logged-in bits are filled in.
void WorldServer::handleLoginRequest(Connection& c, const Frame& f) {
  LoginRequest req;
  if (!parseLoginRequest(f.data, req)) return badFrame(c, &f, "malformed login request");
  // The one-time pass is a secret: it is never written to the log.
  log_.logMasked(WORLDSRV_LOG_INFO,
                 "worldsrv: connection %u login request: account \"%s\", pass of %zu characters, store level %u, "
                 "client arch %u version %u\n",
                 unsigned(c.id), printable(req.account).c_str(), req.pass.size(), unsigned(req.storeLevel),
                 unsigned(req.clientArch), unsigned(req.clientVersion));
  // The login deadline is cleared as soon as a request parses, even if the login is then refused;
  // refuse sets its own linger deadline.
  c.hasDeadline = false;
  c.storeLevel = req.storeLevel;
  c.clientVersion = req.clientVersion;
  Account* a = accounts_.find(req.account);
  if (!a) return refuse(c, WORLDSRV_TEXT_UNKNOWN_ACCOUNT);
  if (!a->refuseText.empty()) return refuse(c, a->refuseText);
  if (!a->acceptPass(req.pass)) return refuse(c, WORLDSRV_TEXT_BAD_PASS);

  LoginReply reply;
  reply.mayCreate = a->mayCreate;
  reply.avatarCount = static_cast<uint32_t>(a->avatars.size());
  reply.slotCount = a->slots;
  reply.ignoreScope = a->ignoreScope;
  for (size_t i = 0; i < a->avatars.size() && i < a->slots && i < LOGIN_SLOTS_MAX; ++i) {
    reply.names[i] = a->avatars[i].name;
    if (a->avatars[i].loggedIn()) reply.loggedInMask |= 1u << i;
  }
  c.account = a;
  c.state = SessionState::AwaitingAvatar;
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: account \"%s\" logged in, %u avatars\n", unsigned(c.id),
                 a->name.c_str(), unsigned(reply.avatarCount));
  record(ServerEventKind::LoginAccepted, c.id, a->name);
  send(c, NOID_CONNECTION, MSG_LOGIN_REPLY, buildLoginReply(reply));
  // The keep-alive setting follows the login reply, and only when keepAliveSeconds is not zero.
  if (options_.keepAliveSeconds != 0)
    send(c, NOID_CONNECTION, MSG_KEEPALIVE_SETTING, buildKeepAliveSetting(options_.keepAliveSeconds));
}

void WorldServer::handleAvatarSelection(Connection& c, const Frame& f) {
  AvatarSelection sel;
  if (!parseAvatarSelection(f.data, sel)) return badFrame(c, &f, "malformed avatar selection");
  log_.logMasked(WORLDSRV_LOG_INFO,
                 "worldsrv: connection %u avatar selection \"%s\", region %d, system %u/%u, screen %u0 px, %u bpp\n",
                 unsigned(c.id), printable(sel.name).c_str(), int(sel.region), unsigned(sel.system[1]), unsigned(sel.system[2]),
                 unsigned(sel.system[3]), unsigned(sel.system[4]));
  Account& a = *c.account;
  // An empty name asks for a new avatar, which is allowed only when the account may create one and
  // has a free slot.
  if (sel.name.empty()) {
    if (!a.mayCreate || a.avatars.size() >= a.slots) return refuse(c, WORLDSRV_TEXT_MAY_NOT_CREATE);
    // Making the avatar belongs to the world, which later versions serve.
    record(ServerEventKind::NewAvatarAsked, c.id, {}, sel.region);
    c.state = SessionState::InWorld;
    // Until avatars can be made, the newcomer enters under the account's name.
    return startWorld(c, a.name.substr(0, AVATAR_NAME_MAX));
  }
  Avatar* av = a.findAvatar(sel.name);
  if (!av || av->loggedIn()) return refuse(c, WORLDSRV_TEXT_AVATAR_UNAVAILABLE);
  // Marks the avatar as taken by this connection; releaseHeldBy clears the mark when the
  // connection ends or closes.
  av->heldBy = c.id;
  c.avatar = av->name;
  c.state = SessionState::InWorld;
  record(ServerEventKind::AvatarSelected, c.id, av->name, sel.region);
  startWorld(c, av->name);
}

// Once OUTGOING_MAX messages wait unsent, the connection is closed instead of growing the queue.
// Does nothing on a closed connection, so callers may send after a close without checking first.
void WorldServer::send(Connection& c, uint16_t noid, uint16_t number, const std::vector<uint8_t>& data) {
  if (c.closed) return;
  if (c.messages.outgoing() && c.messages.outgoing()->count >= OUTGOING_MAX)
    return closeConnection(c, "the client does not read its frames");
  log_.logMasked(WORLDSRV_LOG_FRAMES, "worldsrv: connection %u out: noid %u msg %u size %zu\n", unsigned(c.id),
                 unsigned(noid), unsigned(number), data.size());
  Message* m = rmMessageNew(static_cast<uint32_t>(data.size()));
  if (!m) return closeConnection(c, "out of memory");
  // The append is skipped for empty data, such as an end notice.
  if (!data.empty()) rmMessageAppend(m, data.data(), static_cast<uint32_t>(data.size()));
  rmMessageSetNoid(m, noid);
  rmMessageSetNumber(m, number);
  if (sendMessage(c.messages, m) != 1) {
    // Only a message above the wire limit is refused (and freed); ours never are.
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: message %u could not be queued\n", unsigned(c.id),
                   unsigned(number));
    return closeConnection(c, "message refused by the message layer");
  }
}

// Sends the login error and then ends the connection through endConnection, so the text still goes
// out before the socket closes.
void WorldServer::refuse(Connection& c, const std::string& text) {
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u refused: %s\n", unsigned(c.id), text.c_str());
  record(ServerEventKind::LoginRefused, c.id, text);
  send(c, NOID_CONNECTION, MSG_LOGIN_ERROR, buildLoginError(text));
  endConnection(c);
}

// A second call does nothing. Otherwise it stops any update or upgrade, takes the avatar out of
// its region, drops frames not yet handled, releases held avatars and puts the linger deadline in
// place of any login deadline.
void WorldServer::endConnection(Connection& c) {
  if (c.closed || c.state == SessionState::Ending) return;
  // Nothing more is handled; what was answered before still goes out (flush), and the socket is
  // closed once the client has closed its side or the linger has passed.
  updateStopped(c);
  leaveRegion(c);
  c.state = SessionState::Ending;
  c.received.clear();
  accounts_.releaseHeldBy(c.id);
  c.deadline = Clock::now() + std::chrono::milliseconds(ENDING_LINGER_MS);
  c.hasDeadline = true;
  flush(c);
}

void WorldServer::badFrame(Connection& c, const Frame* f, const std::string& why) {
  if (f)
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: bad frame (%s): %s\n", unsigned(c.id),
                   describeFrame(*f).c_str(), why.c_str());
  else
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: bad frame: %s\n", unsigned(c.id), why.c_str());
  record(ServerEventKind::BadFrame, c.id, why);
  endConnection(c);
}

// Each step first moves the next message from the layer's queue into the framing when nothing is
// being written, then writes as much as the socket takes. After SEND_STEPS_PER_PASS steps the rest
// waits for the next POLLOUT.
void WorldServer::flush(Connection& c) {
  for (int i = 0; i < SEND_STEPS_PER_PASS && !c.closed; ++i) {
    // The framing writes one wire image at a time; the next message moves to its send queue once
    // the previous image is out, as the client's output step does.
    const SendRecord* r = c.framing.inFlight();
    if (c.framing.sendQueueLength() == 0 && (!r || r->written >= r->length)) {
      QueueElement* e = c.messages.outgoing() ? qRemoveFirst(c.messages.outgoing()) : nullptr;
      if (!e) break;
      c.framing.queueWireImage(qEntry<Message>(e));
    }
    if (c.transport.okayToSend() != 0) break;  // the next POLLOUT goes on
    if (c.framing.sendStep() != 0 || c.transport.ioFailed())
      return closeConnection(c, std::string("write failed: ") + std::strerror(c.transport.lastErrno()));
  }
  // An I/O failure that the transport saw outside the loop also closes the connection here.
  if (c.closed || c.transport.ioFailed()) {
    if (!c.closed) closeConnection(c, std::string("write failed: ") + std::strerror(c.transport.lastErrno()));
    return;
  }
  // The refusal is out: tell the client there is nothing more and wait for its close.
  if (c.state == SessionState::Ending && !c.shutWrite && !c.outputPending()) {
    ::shutdown(c.fd.get(), SHUT_WR);
    c.shutWrite = true;
  }
}

// A second call does nothing. The update is stopped and the avatar removed while the connection is
// still listed, so the other users in the region get the leave notice. The transport forgets the
// descriptor before it is closed, so later framing calls see it as not started.
void WorldServer::closeConnection(Connection& c, const std::string& why) {
  if (c.closed) return;
  updateStopped(c);
  c.closed = true;
  leaveRegion(c);
  accounts_.releaseHeldBy(c.id);
  c.transport.forget();
  c.fd.reset();
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u closed: %s\n", unsigned(c.id), why.c_str());
  record(ServerEventKind::Closed, c.id, why);
}

// An ending connection past its linger is closed as not having closed itself; any other deadline
// is the login time-out.
void WorldServer::checkDeadlines(Clock::time_point now) {
  for (auto& c : connections_) {
    if (c->closed || !c->hasDeadline || now < c->deadline) continue;
    closeConnection(*c, c->state == SessionState::Ending ? "the client did not close" : "no login request in time");
  }
}

// Counts every listed connection as ended, empties the list and closes the listeners and RPC
// connections. stopped_ then makes step return false. A second call, such as the one from the
// destructor, finds nothing left to close.
void WorldServer::shutdownAll() {
  for (auto& c : connections_) closeConnection(*c, "server stopping");
  sessionsEnded_ += static_cast<uint32_t>(connections_.size());
  connections_.clear();
  loginListener_.reset();
  rpcListener_.reset();
  if (rpc_) rpc_->closeAll();
  stopped_ = true;
}

// The served world.

void WorldServer::startWorld(Connection& c, const std::string& avatarName) {
  if (c.closed) return;
  // A client below the configured version gets the program upgrade in place of the world.
  if (upgradeDue(c)) return startUpgrade(c);
  c.entryName = avatarName;
  // The noid set here is provisional; enterRegion picks a free one when the world has regions.
  c.avatarNoid = world_ ? world_->rules().avatarNoid : WORLDSRV_DEFAULT_AVATAR_NOID;
  if (!world_) {
    // Nothing to serve: an update with nothing in it still ends the login, so the client starts
    // its world (and shows an empty one) instead of waiting for ever.
    record(ServerEventKind::UpdateStarted, c.id, "0 bytes", 0);
    send(c, NOID_CONNECTION, MSG_UPDATE_START, buildUpdateStart(0, 0));
    send(c, NOID_CONNECTION, MSG_UPDATE_END, {});
    record(ServerEventKind::UpdateEnded, c.id, {}, 0);
    c.phase = Connection::WorldPhase::Entered;
    return;
  }
  // Only resources newer than the client's store level are sent. The start notice gives their
  // count and total size, and pumpUpdate sends the chunks afterwards.
  c.update = world_->pack().newerThan(c.storeLevel);
  uint64_t bytes = 0;
  for (const worldc::WorldResource* r : c.update) bytes += r->bytes.size();
  // A pack is at most 256 MiB, so the total always fits the notice's 32 bits.
  uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: store level %u, %zu resources (%u bytes) to send\n",
                 unsigned(c.id), unsigned(c.storeLevel), c.update.size(), unsigned(total));
  record(ServerEventKind::UpdateStarted, c.id, std::to_string(total) + " bytes", int64_t(c.update.size()));
  c.phase = Connection::WorldPhase::Updating;
  c.updateIndex = 0;
  c.chunkIndex = 0;
  c.chunks.clear();
  // Setting the time to now lets the first chunk go out on the next service, with or without a
  // delay.
  c.nextChunkAt = Clock::now();
  send(c, NOID_CONNECTION, MSG_UPDATE_START, buildUpdateStart(static_cast<uint32_t>(c.update.size()), total));
}

// Pumps the update or upgrade, then sends every delayed rule that has come due. Each rule is
// erased before it is sent, and i moves forward only past entries that are not yet due, so no
// entry is skipped.
void WorldServer::serviceWorld(Connection& c, Clock::time_point now) {
  if (c.closed || c.state == SessionState::Ending) return;
  if (c.phase == Connection::WorldPhase::Updating) pumpUpdate(c, now);
  if (c.phase == Connection::WorldPhase::Upgrading) pumpUpgrade(c, now);
  bool sent = false;
  for (size_t i = 0; i < c.pending.size() && !c.closed;) {
    if (c.pending[i].at > now) {
      ++i;
      continue;
    }
    const SendRule* rule = c.pending[i].rule;
    c.pending.erase(c.pending.begin() + static_cast<std::ptrdiff_t>(i));
    sendRule(c, *rule);
    sent = true;
  }
  if (!c.closed && (sent || c.outputPending())) flush(c);
}

// Queues chunks while fewer than UPDATE_WINDOW messages wait in the layer, so the rest of the pack
// stays unsent until the socket drains. Without a chunk delay it fills the window at once; with a
// delay it sends at most one chunk per call. A resource's chunks are computed when that resource
// comes up and dropped after its last chunk.
void WorldServer::pumpUpdate(Connection& c, Clock::time_point now) {
  const uint32_t delay = options_.chunkDelayMs;
  while (!c.closed && c.phase == Connection::WorldPhase::Updating) {
    if (c.messages.outgoing() && c.messages.outgoing()->count >= UPDATE_WINDOW) return;
    // After the last resource the end notice goes out and the user enters the world in the same
    // call, without waiting for a chunk pause.
    if (c.updateIndex == c.update.size()) {
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: update of %zu resources sent\n", unsigned(c.id),
                     c.update.size());
      send(c, NOID_CONNECTION, MSG_UPDATE_END, {});
      record(ServerEventKind::UpdateEnded, c.id, {}, int64_t(c.update.size()));
      c.update.clear();
      return enterRegion(c, now);
    }
    if (delay != 0 && now < c.nextChunkAt) return;
    const worldc::WorldResource& r = *c.update[c.updateIndex];
    if (c.chunks.empty()) c.chunks = chunkResource(static_cast<uint32_t>(r.bytes.size()), options_.chunkSize);
    const ChunkSpan& piece = c.chunks[c.chunkIndex];
    send(c, NOID_CONNECTION, MSG_UPDATE_CHUNK,
         buildUpdateChunk(r.id, r.version, piece.fullSize,
                          std::span<const uint8_t>(r.bytes).subspan(piece.offset, piece.length)));
    // The last chunk of a resource moves to the next resource and clears the chunk list, so the
    // next call computes the chunks of the new one.
    if (++c.chunkIndex == c.chunks.size()) {
      c.chunks.clear();
      c.chunkIndex = 0;
      ++c.updateIndex;
    }
    if (delay != 0) c.nextChunkAt = now + std::chrono::milliseconds(delay);
  }
}

// A below value of 0 makes this false for every client, since versions are unsigned; with no
// upgrade loaded it is false as well.
bool WorldServer::upgradeDue(const Connection& c) const {
  return upgrade_ && c.clientVersion < options_.upgrade.below;
}

// Cuts both modules into spans once, sends the start notice with the module count and total size,
// and leaves the chunks to pumpUpgrade.
void WorldServer::startUpgrade(Connection& c) {
  const uint32_t total = upgrade_->totalBytes();
  log_.logMasked(WORLDSRV_LOG_INFO,
                 "worldsrv: connection %u: client version %u is below %u: sending the program upgrade (%u bytes)\n",
                 unsigned(c.id), unsigned(c.clientVersion), unsigned(options_.upgrade.below), unsigned(total));
  record(ServerEventKind::UpgradeStarted, c.id, std::to_string(total) + " bytes", c.clientVersion);
  c.phase = Connection::WorldPhase::Upgrading;
  c.upgradeChunks = chunkUpgrade(static_cast<uint32_t>(upgrade_->program().size()),
                                 static_cast<uint32_t>(upgrade_->data().size()), options_.upgradeChunkSize);
  c.upgradeIndex = 0;
  c.upgradeBytesSent = 0;
  c.nextChunkAt = Clock::now();
  send(c, NOID_CONNECTION, MSG_UPGRADE_START, buildUpgradeStart(UPGRADE_MODULE_COUNT, total));
}

// Uses the same window and delay as pumpUpdate. After the end notice the phase becomes Upgraded
// and the connection stays open until the client leaves; nothing of the world is sent to it.
void WorldServer::pumpUpgrade(Connection& c, Clock::time_point now) {
  const uint32_t delay = options_.chunkDelayMs;
  while (!c.closed && c.phase == Connection::WorldPhase::Upgrading) {
    if (c.messages.outgoing() && c.messages.outgoing()->count >= UPDATE_WINDOW) return;
    if (c.upgradeIndex == c.upgradeChunks.size()) {
      send(c, NOID_CONNECTION, MSG_UPGRADE_END, {});
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: program upgrade sent; waiting for the client to leave\n",
                     unsigned(c.id));
      record(ServerEventKind::UpgradeEnded, c.id, {}, int64_t(c.upgradeBytesSent));
      c.upgradeChunks.clear();
      c.phase = Connection::WorldPhase::Upgraded;
      return;
    }
    if (delay != 0 && now < c.nextChunkAt) return;
    // The index moves forward before the send. upgradeBytesSent counts the bytes queued, which the
    // cancel log reports.
    const UpgradeChunkSpan& piece = c.upgradeChunks[c.upgradeIndex++];
    const std::vector<uint8_t>& module = upgrade_->module(piece.selector);
    send(c, NOID_CONNECTION, MSG_UPGRADE_CHUNK,
         buildUpgradeChunk(piece.selector, static_cast<uint32_t>(module.size()), piece.offset,
                           std::span<const uint8_t>(module).subspan(piece.offset, piece.length)));
    c.upgradeBytesSent += piece.length;
    if (delay != 0) c.nextChunkAt = now + std::chrono::milliseconds(delay);
  }
}

void WorldServer::enterRegion(Connection& c, Clock::time_point now) {
  c.phase = Connection::WorldPhase::Entered;
  if (world_->hasRegion()) {
    // Picks the lowest noid at or above the rules' avatar noid that no object and no present
    // avatar uses.
    c.avatarNoid = freeAvatarNoid();
    if (c.avatarNoid == 0) {
      log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: no noid left for an avatar\n", unsigned(c.id));
      return endConnection(c);
    }
    // Users stand side by side: each avatar noid past the rules' own moves its avatar along.
    long x = 0;
    // x starts from the rules' avatar x, or 0 when the rules give none, and moves AVATAR_SPACING
    // to the right for each noid above the rules' own.
    for (const auto& [name, value] : world_->rules().avatarFields)
      if (name == "x") parseInteger(value, x);
    x += AVATAR_SPACING * long(c.avatarNoid - world_->rules().avatarNoid);
    // Example: rules x 100, rules noid 500 and this noid 510 give x = 100 + 48 * 10 = 580. That is
    // above 488, so x = 24 + 556 % 464 = 116.
    if (x > AVATAR_X_MAX) x = AVATAR_X_MIN + (x - AVATAR_X_MIN) % (AVATAR_X_MAX - AVATAR_X_MIN);
    c.avatarState = {{"x", std::to_string(x)}};
    enterRegionAt(c, 0);
    // enterRegionAt can end or close the connection, for example when the avatar does not pack or
    // the queue is full; the rules' sends are then skipped.
    if (c.closed || c.state == SessionState::Ending) return;
  }
  // Send rules without a delay go out now, and delayed ones are queued with their due time. Each
  // entry points into the world's rules.
  for (const SendRule& rule : world_->rules().sends) {
    if (rule.delayMs == 0) sendRule(c, rule);
    else c.pending.push_back({now + std::chrono::milliseconds(rule.delayMs), &rule});
  }
}

// Scans upward from the rules' avatar noid and skips NOID_CONNECTION, the noids of region objects
// and those of present avatars. 0 means no noid is left below 0xFFFF.
uint16_t WorldServer::freeAvatarNoid() const {
  for (uint32_t n = world_->rules().avatarNoid; n < 0xFFFF; ++n) {
    const uint16_t noid = uint16_t(n);
    if (noid == NOID_CONNECTION || world_->objectNoid(noid)) continue;
    const bool taken = std::any_of(connections_.begin(), connections_.end(),
                                   [&](const auto& k) { return !k->closed && k->present && k->avatarNoid == noid; });
    if (!taken) return noid;
  }
  return 0;
}

// Packs with the connection's name, noid and state (place, mood), so the avatar looks the same to
// every user who receives it.
bool WorldServer::avatarObject(Connection& c, std::vector<uint8_t>& out) {
  std::string error;
  if (world_->packAvatar(c.entryName, c.avatarNoid, c.avatarState, out, error) == 0) return true;
  // The avatar was checked at load and its state holds only numbers, so this is a fault of ours.
  log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: the avatar cannot be packed: %s\n", unsigned(c.id),
                 error.c_str());
  return false;
}

// Builds the region notice with the avatars of the users present in that region and the user's own
// avatar last. If the notice is larger than one message, the other avatars are dropped from the
// front one at a time until it fits or only the own avatar is left. Every other user in the
// region, including those whose avatar was dropped, then gets an arrival notice for the new
// avatar.
void WorldServer::enterRegionAt(Connection& c, size_t index) {
  std::vector<uint8_t> own;
  if (!avatarObject(c, own)) return endConnection(c);
  // The user's own avatar comes last, after those of the users already there.
  std::vector<std::vector<uint8_t>> avatars;
  std::vector<Connection*> others;
  for (auto& k : connections_) {
    if (k.get() == &c || k->closed || !k->present || k->region != index) continue;
    std::vector<uint8_t> one;
    if (!avatarObject(*k, one)) continue;
    avatars.push_back(std::move(one));
    others.push_back(k.get());
  }
  avatars.push_back(own);
  std::vector<uint8_t> here = world_->regionHere(index, c.avatarNoid, avatars);
  while (here.size() > FRAME_CLIENT_DATA_MAX && avatars.size() > 1) {
    // A crowd too large for one message: the user sees fewer of the others.
    avatars.erase(avatars.begin());
    here = world_->regionHere(index, c.avatarNoid, avatars);
  }
  const ServedRegion& region = world_->region(index);
  // The new-contents notice goes before the region notice.
  send(c, NOID_REGION, MSG_REGION_NEW_CONTENTS, {});
  send(c, NOID_REGION, MSG_REGION_HERE, here);
  // If either send closed the connection, the user is not marked present and the others are not
  // told.
  if (c.closed) return;
  c.region = index;
  c.present = true;
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u entered region \"%s\" as noid %u with %zu others\n",
                 unsigned(c.id), region.name.c_str(), unsigned(c.avatarNoid), others.size());
  record(ServerEventKind::RegionSent, c.id, region.name, int64_t(region.objects.size() + avatars.size()), c.avatarNoid);
  record(ServerEventKind::AvatarEntered, c.id, c.entryName, int64_t(region.number), c.avatarNoid);
  const std::vector<uint8_t> arrives = buildObjectArrives(contentsElement(own));
  for (Connection* k : others) send(*k, NOID_REGION, MSG_OBJECT_ARRIVES, arrives);
}

// Clears present first, then sends the leave notice with the avatar's noid to every other present
// user in the same region.
void WorldServer::leaveRegion(Connection& c) {
  if (!c.present) return;
  c.present = false;
  const ServedRegion& region = world_->region(c.region);
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u left region \"%s\"\n", unsigned(c.id), region.name.c_str());
  record(ServerEventKind::AvatarLeft, c.id, c.entryName, int64_t(region.number), c.avatarNoid);
  const std::vector<uint8_t> leaves = buildObjectLeaves(c.avatarNoid);
  for (auto& k : connections_)
    if (k.get() != &c && !k->closed && k->present && k->region == c.region)
      send(*k, NOID_REGION, MSG_OBJECT_LEAVES, leaves);
}

// Returns the first present user whose name matches case-insensitively, or null.
WorldServer::Connection* WorldServer::findUser(const std::string& name) {
  for (auto& k : connections_)
    if (!k->closed && k->present && sameName(k->entryName, name)) return k.get();
  return nullptr;
}

// Returns true when the message is one of the world behaviours the server carries out itself, so
// handleObjectMessage then skips the rules; each needs the avatar to be present. Exits, ESP, text
// relay and the elevator are matched when addressed to the region, and lists, speech and mood when
// addressed to the user's own avatar.
bool WorldServer::serveWorldMessage(Connection& c, const Frame& f, const FieldValues& fields) {
  if (!c.present) return false;
  if (f.noid == NOID_REGION && f.number == MSG_EXIT) {
    const std::string* dir = fieldOf(fields, "exitDir");
    long d = -1;
    // A direction that is missing or outside 0 to 65535 is ignored, but the message still counts
    // as served.
    if (dir && parseInteger(*dir, d) && d >= 0 && d <= 0xFFFF) takeExit(c, uint16_t(d));
    return true;
  }
  if (f.noid == NOID_REGION && f.number == MSG_ESP) {
    esp(c, fields);
    return true;
  }
  // Text-interface data for a program on another user's client (text_relay.h).
  if (f.noid == NOID_REGION && f.number == MSG_TEXT_SEND) {
    Connection* to = nullptr;
    // The lookup stores the connection it finds in to, which the delivery below then uses.
    const TextRelay r = relayText(f.data, c.entryName, FRAME_CLIENT_DATA_MAX,
                                  [&](const std::string& target) { return (to = findUser(target)) != nullptr; });
    if (r.deliver) send(*to, NOID_REGION, MSG_TEXT_DATA, r.dataNotice);
    if (r.valid) send(c, NOID_REGION, MSG_TEXT_ACK, r.ackNotice);
    record(ServerEventKind::Relayed, c.id, r.deliver ? to->entryName : std::string(), f.number, c.avatarNoid);
    return true;
  }
  if (f.noid == NOID_REGION && f.number == MSG_ELEVATOR) {
    rideElevator(c, fields);
    return true;
  }
  if (f.noid == c.avatarNoid && f.number == MSG_LISTS) {
    savedList(c, fields);
    return true;
  }
  if (f.noid == c.avatarNoid && f.number == MSG_SPEAK) {
    speak(c, fields);
    return true;
  }
  if (f.noid == c.avatarNoid && f.number == MSG_MOOD) {
    if (const std::string* mood = fieldOf(fields, "mood")) {
      // The new mood replaces any earlier one in avatarState, so avatar objects packed later for
      // newcomers show it. The message itself is relayed unchanged.
      std::erase_if(c.avatarState, [](const auto& p) { return p.first == "mood"; });
      c.avatarState.emplace_back("mood", *mood);
    }
    relayToRegion(c, f);
    return true;
  }
  return false;
}

void WorldServer::sendSpeech(Connection& c, uint16_t kind, const std::string& sender, const std::string& text) {
  std::vector<uint8_t> data;
  std::string error;
  if (world_->packMessage(MSG_SPEECH, {{"kind", std::to_string(kind)}, {"sender", sender}, {"text", text}}, data,
                          error) != 0) {
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: no speech notice: %s\n", unsigned(c.id),
                   printable(error).c_str());
    return;
  }
  // A speech notice larger than one message is dropped without a log line.
  if (data.size() <= FRAME_CLIENT_DATA_MAX) send(c, NOID_REGION, MSG_SPEECH, data);
}

// Any think value other than "0" counts as thinking.
void WorldServer::speak(Connection& c, const FieldValues& fields) {
  const std::string* text = fieldOf(fields, "text");
  const std::string* think = fieldOf(fields, "think");
  if (!text) return;
  // The speaker's client has shown the balloon already. The others get the speech as a message to
  // the speaker's avatar, whose method puts the balloon over its head; a world without that message
  // form gets a speech notice with the speaker's name instead.
  const std::string thinkFlag = think && *think != "0" ? "1" : "0";
  std::vector<uint8_t> said;
  std::string error;
  // Speech goes out as the avatar's own MSG_SPEAK only when the world describes that message and
  // the result fits one message. This is decided once for all listeners.
  const bool asObject =
      world_->packMessage(MSG_SPEAK, {{"noid", std::to_string(c.avatarNoid)}, {"think", thinkFlag}, {"text", *text}},
                          said, error) == 0 &&
      said.size() <= FRAME_CLIENT_DATA_MAX;
  size_t heard = 0;
  for (auto& k : connections_) {
    if (k.get() == &c || k->closed || !k->present || k->region != c.region) continue;
    if (asObject) send(*k, c.avatarNoid, MSG_SPEAK, said);
    else sendSpeech(*k, SPEECH_KIND_USER, c.entryName, *text);
    ++heard;
  }
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: %s says \"%s\" to %zu others\n", unsigned(c.id),
                 printable(c.entryName).c_str(), printable(*text).c_str(), heard);
  record(ServerEventKind::Spoke, c.id, *text, think && *think != "0" ? 1 : 0, c.avatarNoid);
}

// The page goes to the first present user whose name matches case-insensitively. When nobody
// matches, the sender gets a system speech notice, sent from the helper's name when the target is
// the helper and from an empty sender otherwise.
void WorldServer::esp(Connection& c, const FieldValues& fields) {
  const std::string* target = fieldOf(fields, "target");
  const std::string* text = fieldOf(fields, "text");
  if (!target || !text) return;
  Connection* to = findUser(*target);
  if (to) {
    std::vector<uint8_t> data;
    std::string error;
    if (world_->packMessage(MSG_PAGE,
                            {{"kind", std::to_string(PAGE_KIND_ESP)}, {"ignoreTest", "1"}, {"sender", c.entryName},
                             {"text", *text}},
                            data, error) != 0 ||
        data.size() > FRAME_CLIENT_DATA_MAX) {
      log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: no page notice: %s\n", unsigned(c.id),
                     printable(error).c_str());
      return;
    }
    send(*to, NOID_REGION, MSG_PAGE, data);
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: ESP from %s to %s\n", unsigned(c.id),
                   printable(c.entryName).c_str(), printable(to->entryName).c_str());
    record(ServerEventKind::Esp, c.id, to->entryName, 1, c.avatarNoid);
    return;
  }
  const std::string& helper = world_->rules().helper;
  std::string answer;
  std::string from;
  if (!helper.empty() && sameName(helper, *target)) {
    // Nobody is logged in as the helper: the page is noted, and the user told so.
    from = helper;
    answer = helper + " is not here just now; your page has been noted.";
  } else {
    answer = "There is nobody called " + *target + " in the world just now.";
  }
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: ESP to %s not delivered: %s\n", unsigned(c.id),
                 printable(*target).c_str(), printable(*text).c_str());
  record(ServerEventKind::Esp, c.id, *target, 0, c.avatarNoid);
  sendSpeech(c, SPEECH_KIND_SYSTEM, from, answer);
}

// Forwards the frame unchanged, with the same noid and number, to every other present user in the
// region, and records their names separated by blanks.
void WorldServer::relayToRegion(Connection& c, const Frame& f) {
  std::string to;
  for (auto& k : connections_) {
    if (k.get() == &c || k->closed || !k->present || k->region != c.region) continue;
    send(*k, f.noid, f.number, f.data);
    to += (to.empty() ? "" : " ") + k->entryName;
  }
  record(ServerEventKind::Relayed, c.id, to, f.number, f.noid);
}

// The exit is looked up by the current region's number and the direction. A missing exit, or one
// whose target region is unknown, sends a failure with status 0.
void WorldServer::takeExit(Connection& c, uint16_t direction) {
  const ServedRegion& from = world_->region(c.region);
  const ExitRule* exit = world_->rules().findExit(from.number, direction);
  size_t to = 0;
  if (!exit || !world_->regionIndex(exit->to, to)) {
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: no exit from region %u in direction %u\n",
                   unsigned(c.id), unsigned(from.number), unsigned(direction));
    return sendFailure(c, NOID_REGION, 0, NO_EXIT_TEXT);
  }
  leaveRegion(c);
  enterRegionAt(c, to);
}

// Matches the address case-insensitively against the region names in region order, and the first
// match wins. Riding to the current region does nothing. An unknown address fails, and at most 40
// of its characters are echoed.
void WorldServer::rideElevator(Connection& c, const FieldValues& fields) {
  const std::string* address = fieldOf(fields, "address");
  const std::string turf = address ? *address : std::string();
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (size_t i = 0; i < world_->regionCount(); ++i) {
    if (!same(world_->region(i).name, turf)) continue;
    if (i != c.region) {
      leaveRegion(c);
      enterRegionAt(c, i);
    }
    return;
  }
  sendFailure(c, NOID_REGION, 0, "The elevator does not go to \"" + turf.substr(0, 40) + "\".");
}

// Lists are kept in memory under the avatar's name and the saved type. Example: type 11 with list
// "a b" is stored under "Name/11", and a later type 12 sends back type 12 with list "a b". Any
// type other than 11 to 14 is ignored, and loading a list never saved sends an empty one.
void WorldServer::savedList(Connection& c, const FieldValues& fields) {
  const std::string* typeText = fieldOf(fields, "type");
  long type = 0;
  if (!typeText || !parseInteger(*typeText, type)) return;
  // Saving 11 keeps what loading 12 gives back, 13 what 14 gives.
  const long kept = type == 12 || type == 14 ? type - 1 : type;
  if (kept != 11 && kept != 13) return;
  const std::string key = c.entryName + "/" + std::to_string(kept);
  if (type == kept) {
    const std::string* list = fieldOf(fields, "list");
    savedLists_[key] = list ? *list : std::string();
    return;
  }
  auto it = savedLists_.find(key);
  const FieldValues back = {{"type", std::to_string(type)}, {"list", it == savedLists_.end() ? std::string() : it->second}};
  std::vector<uint8_t> data;
  std::string error;
  if (world_->packMessage(MSG_LISTS_BACK, back, data, error) != 0 || data.size() > FRAME_CLIENT_DATA_MAX) {
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: no saved list: %s\n", unsigned(c.id),
                   printable(error).c_str());
    return;
  }
  record(ServerEventKind::Sent, c.id, fieldsText(back), MSG_LISTS_BACK, c.avatarNoid);
  send(c, c.avatarNoid, MSG_LISTS_BACK, data);
}

// The rule's target is resolved with this connection's avatar noid before packing.
void WorldServer::sendRule(Connection& c, const SendRule& rule) {
  std::vector<uint8_t> data;
  std::string error;
  const uint16_t noid = rule.target.resolve(c.avatarNoid);
  // Checked when the world was loaded; a failure here would be a fault of ours.
  if (world_->packMessage(rule.message, rule.fields, data, error) != 0) {
    log_.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: connection %u: send rule: %s\n", unsigned(c.id), error.c_str());
    return;
  }
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: sending message %u to noid %u\n", unsigned(c.id),
                 unsigned(rule.message), unsigned(noid));
  record(ServerEventKind::Sent, c.id, fieldsText(rule.fields), rule.message, noid);
  send(c, noid, rule.message, data);
}

// Unpacks by the world's description for the log and for matching. The server's own world
// behaviours come first, then the answer rules. A message no rule answers gets a failure only when
// the rules list it as a request. A Reply puts the request's field values into the reply fields,
// and a reply that cannot be built or does not fit one message is turned into a failure.
void WorldServer::handleObjectMessage(Connection& c, const Frame& f) {
  FieldValues fields;
  const bool described = world_->unpackMessage(f.number, f.data, fields);
  const std::string text = fieldsText(fields);
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: message %u to noid %u%s%s\n", unsigned(c.id),
                 unsigned(f.number), unsigned(f.noid), described ? ": " : " (not described by the world)",
                 printable(text).c_str());
  record(ServerEventKind::ObjectMessage, c.id, text, f.number, f.noid);
  if (described && serveWorldMessage(c, f, fields)) return;

  const WorldRules& rules = world_->rules();
  const AnswerRule* rule = rules.findAnswer(f.noid, f.number, c.avatarNoid);
  if (!rule) {
    if (rules.isRequest(f.number)) {
      char why[96];
      std::snprintf(why, sizeof why, "There is no answer to message %u for object %u.", unsigned(f.number),
                    unsigned(f.noid));
      sendFailure(c, f.noid, NO_ANSWER_STATUS, why);
    }
    return;
  }
  switch (rule->kind) {
    case AnswerKind::Silent:
      log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: message %u to noid %u left unanswered\n",
                     unsigned(c.id), unsigned(f.number), unsigned(f.noid));
      return;
    case AnswerKind::Fail:
      return sendFailure(c, f.noid, rule->status, rule->text);
    case AnswerKind::Reply: {
      FieldValues reply;
      for (const auto& [name, value] : rule->fields) reply.emplace_back(name, substituteFields(value, fields));
      std::vector<uint8_t> data;
      std::string error;
      // A reply made from a long request could outgrow one message.
      if (described && world_->packMessage(rule->reply, reply, data, error) == 0 && data.size() > FRAME_CLIENT_DATA_MAX)
        error = "the reply would be " + std::to_string(data.size()) + " bytes";
      if (!described || !error.empty()) {
        // The request did not unpack, or a value taken from it does not fit the reply's field.
        log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: no reply to message %u: %s\n", unsigned(c.id),
                       unsigned(f.number), described ? printable(error).c_str() : "the message does not unpack");
        char why[96];
        std::snprintf(why, sizeof why, "Message %u could not be answered.", unsigned(f.number));
        return sendFailure(c, f.noid, NO_ANSWER_STATUS, why);
      }
      record(ServerEventKind::Answered, c.id, fieldsText(reply), rule->reply, f.noid);
      return send(c, f.noid, rule->reply, data);
    }
  }
}

// The failure always goes to the region, whatever noid the request was sent to; requestNoid is
// only logged and recorded.
void WorldServer::sendFailure(Connection& c, uint16_t requestNoid, uint16_t status, const std::string& text) {
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: failure notice for noid %u: %u %s\n", unsigned(c.id),
                 unsigned(requestNoid), unsigned(status), text.c_str());
  record(ServerEventKind::RequestFailed, c.id, text, status, requestNoid);
  // To the region: a client waiting for the reply takes message 70 whatever its noid, and one that
  // is not waiting shows the text through the region's notice handler.
  send(c, NOID_REGION, WORLDSRV_MSG_FAILURE, world_->failureNotice(status, text));
}

// Returns -1 when nothing is due, 0 when work is due now, and otherwise the milliseconds left plus
// one, at most 60001. With a full queue no chunk time counts, because POLLOUT wakes the loop once
// the queue drains.
int WorldServer::serviceDueMs(Connection& c, Clock::time_point now) const {
  if (c.closed || c.state == SessionState::Ending) return -1;
  auto until = [&](Clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
    return ms > 0 ? static_cast<int>(std::min<int64_t>(ms, 60000)) + 1 : 0;
  };
  int due = -1;
  auto take = [&](int ms) { due = due < 0 ? ms : std::min(due, ms); };
  if (c.phase == Connection::WorldPhase::Updating || c.phase == Connection::WorldPhase::Upgrading) {
    // Chunks wait for the queue to drain (POLLOUT wakes the loop then) or for the pause.
    const bool roomInQueue = !c.messages.outgoing() || c.messages.outgoing()->count < UPDATE_WINDOW;
    if (roomInQueue) take(options_.chunkDelayMs != 0 ? until(c.nextChunkAt) : 0);
  }
  for (const auto& p : c.pending) take(until(p.at));
  return due;
}

// Only a running upgrade or update is cancelled, logged and recorded; a connection in any other
// phase is left as it is.
void WorldServer::updateStopped(Connection& c) {
  if (c.phase == Connection::WorldPhase::Upgrading) {
    c.phase = Connection::WorldPhase::None;
    log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: program upgrade stopped after %llu of %u bytes\n",
                   unsigned(c.id), static_cast<unsigned long long>(c.upgradeBytesSent), unsigned(upgrade_->totalBytes()));
    record(ServerEventKind::UpgradeCancelled, c.id, {}, int64_t(c.upgradeBytesSent));
    c.upgradeChunks.clear();
    return;
  }
  if (c.phase != Connection::WorldPhase::Updating) return;
  c.phase = Connection::WorldPhase::None;
  log_.logMasked(WORLDSRV_LOG_INFO, "worldsrv: connection %u: update stopped after %zu of %zu resources\n",
                 unsigned(c.id), c.updateIndex, c.update.size());
  record(ServerEventKind::UpdateCancelled, c.id, {}, int64_t(c.updateIndex));
  c.update.clear();
  c.chunks.clear();
  c.pending.clear();
}

}  // namespace mw::worldsrv
