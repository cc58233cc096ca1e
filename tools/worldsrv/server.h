// The stand-in world server: accounts, login, and (as the world grows) everything else a client
// expects from the other end of the world connection.
//
// One WorldServer is one single-threaded poll() loop over a login port and an RPC port on a local
// address. Each world connection has the wire library's message layer and stream framing over its
// socket, the same code the client uses, and runs the login exchange:
//
//   awaiting login   --11 login request-->  avatar list (12), then the keep-alive setting (10)
//                                            or a refusal (15) and the connection ends
//   awaiting avatar  --13 avatar selection--> the avatar is held by the connection
//   in world         --113 teleport, 19 keep-alive: recorded (a teleport to another region of the
//                      world moves the user there); object messages: the world's rules
//   any state after login --14 logout--> the connection ends
//
// With a served world (served_world.h) the avatar selection starts the world for the client:
//
//   resource update  everything in the pack newer than the store level of the login request:
//                    start notice 16, chunk notices 17, end notice 18 (noid 10). The chunks are
//                    fed to the connection a few at a time as the socket takes them, so a large
//                    world never sits in memory twice and a client that leaves mid-update only
//                    ends its connection.
//   region entry     100 (new contents) and 101 (region header and compressed contents vector,
//                    the avatars of every user there included) to noid 0, then the rules' "send"
//                    messages; the others in the region get the new avatar (103 to noid 0)
//   in world         speech (71 to the user's avatar) goes to the others in the region as speech
//                    notices 111, ESP (109 to noid 0) to the named user as page notices 110,
//                    moods (2000 to the user's avatar) to the others in the region, and an exit
//                    (102 to noid 0) moves the user to the region the rules join it to; other
//                    messages to objects are answered by the rules: a reply, a failure notice 70
//                    (to noid 0) for a request no rule serves, or nothing. A user who leaves a
//                    region is taken away from the others there (105 to noid 0).
//
// With a program upgrade (served_upgrade.h), a client whose login request carries a client version
// below the upgrade's version gets, after its avatar selection, the upgrade instead of all of the
// above: start notice 7, chunk notices 8 (the upgrader program, then its data file), end notice 9.
// The connection then stays open, answering nothing but logout and keep-alive, until the client
// leaves (it ends itself to start the upgrader).
//
// The client is never trusted: a frame that breaks the protocol (too large, wrong size, wrong
// receiver, out of order, unknown before login) ends that connection and nothing else (frames
// answered before it still go out; the socket closes when the client closes or after 2 s). The server
// is bounded: at most maxClients world connections at once (later ones are accepted and closed at
// once), a connection that sends no login request in time is closed, and it stops on request
// (requestStop, a watched descriptor such as a signalfd) or after a given number of sessions.
//
// The RPC port (the ping, the login-port query and the world's images by name) is served by an
// RpcService (rpc_service.h) in the same loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "core/log.h"
#include "frame.h"
#include "rpc_service.h"
#include "served_upgrade.h"
#include "served_world.h"
#include "socket_util.h"

namespace mw::worldsrv {

// Masked-log bits of the server (see Log): errors, the life of connections, every frame.
constexpr uint32_t WORLDSRV_LOG_ERROR = LOG_WARN;
constexpr uint32_t WORLDSRV_LOG_INFO = LOG_LIFE;
constexpr uint32_t WORLDSRV_LOG_FRAMES = LOG_MSG_IN | LOG_MSG_OUT;

// The log mask of a --log-level name ("error", "info", "debug"); false for another name.
bool logMaskForLevel(const std::string& level, uint32_t& mask);

// Texts of the refusals the server sends (message 15).
constexpr const char* WORLDSRV_TEXT_UNKNOWN_ACCOUNT = "Unknown account.";
constexpr const char* WORLDSRV_TEXT_BAD_PASS = "Your one-time pass is not valid. Please log in again from the web page.";
constexpr const char* WORLDSRV_TEXT_AVATAR_UNAVAILABLE = "That avatar is not available.";
constexpr const char* WORLDSRV_TEXT_MAY_NOT_CREATE = "This account may not create avatars.";

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t loginPort = 8025;  // 0: the system picks a free port
  uint16_t rpcPort = 8026;
  WorldFiles world;           // what main loads; the server itself takes a loaded ServedWorld
  uint32_t chunkSize = UPDATE_CHUNK_DEFAULT;  // bytes of resource data per chunk notice, 1 to 32766
  uint32_t chunkDelayMs = 0;  // pause between chunk notices (tests of a cancelled update); 0: none
  UpgradeFiles upgrade;       // what main loads; a client version below upgrade.below gets it
  uint32_t upgradeChunkSize = UPGRADE_CHUNK_LIMIT;  // bytes per upgrade chunk notice
  std::string accountsPath;   // empty: no accounts (every login is refused)
  uint32_t maxClients = 16;
  uint32_t keepAliveSeconds = 50;     // sent with message 10 after the avatar list; 0: never sent
  uint32_t loginTimeoutSeconds = 30;  // for the login request after connecting; 0: no limit
  uint32_t sessions = 0;              // stop after this many world connections ended; 0: never
  bool recordEvents = false;          // keep ServerEvents for tests
};

enum class SessionState { AwaitingLogin, AwaitingAvatar, InWorld, Ending };

// What a test can check after the fact.
enum class ServerEventKind {
  Connected,       // value: 1 when refused because the server is full
  RpcConnection,
  LoginAccepted,   // text: account
  LoginRefused,    // text: the refusal text
  AvatarSelected,  // text: avatar name, value: the login region
  NewAvatarAsked,  // value: the login region
  Teleport,        // value: region
  KeepAlive,
  Logout,
  BadFrame,        // text: why
  Closed,          // text: why
  UpdateStarted,   // value: resources to send, text: "N bytes"
  UpdateEnded,     // value: resources sent
  UpdateCancelled, // value: resources sent completely before the connection ended
  RegionSent,      // noid: the user's avatar, value: objects in the contents vector, text: region name
  ObjectMessage,   // noid, value: message number, text: its fields ("name value ..."; empty when
                   // the world does not describe it)
  Answered,        // noid, value: the reply's number, text: its fields
  RequestFailed,   // noid: the request's, value: status, text: the failure text
  Sent,            // a rule's message after login; noid, value: message number
  AvatarEntered,   // noid: the avatar, value: the region's number, text: the avatar's name
  AvatarLeft,      // noid: the avatar, value: the region's number, text: the avatar's name
  Spoke,           // noid: the speaker's avatar, value: 1 for a thought, text: the text
  Esp,             // noid: the sender's avatar, value: 1 when delivered, text: the target name
  Relayed,         // noid: the avatar, value: message number, text: the users it went to
  UpgradeStarted,  // value: the client version, text: "N bytes"
  UpgradeEnded,    // value: bytes sent (both files)
  UpgradeCancelled,// value: bytes sent before the connection ended
};
const char* serverEventName(ServerEventKind kind);

struct ServerEvent {
  ServerEventKind kind;
  uint32_t connection = 0;
  std::string text;
  int64_t value = 0;
  uint16_t noid = 0;
};

class WorldServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Without a world the server answers the login only (the avatar selection starts nothing).
  // Without an upgrade (or with options.upgrade.below 0) no client is ever upgraded.
  WorldServer(Log& log, ServerOptions options, Accounts accounts, std::shared_ptr<const ServedWorld> world = nullptr,
              std::shared_ptr<const ServedUpgrade> upgrade = nullptr);
  ~WorldServer();
  WorldServer(const WorldServer&) = delete;
  WorldServer& operator=(const WorldServer&) = delete;

  // Opens the two listeners. 0, or an errno value (logged).
  int start();
  uint16_t loginPort() const { return loginPort_; }
  uint16_t rpcPort() const { return rpcPort_; }

  // One pass of the loop, waiting at most maxWaitMs for something to happen. False once the
  // server has stopped (every connection and listener is then closed).
  bool step(int maxWaitMs);
  // Steps until the server stops.
  void run();

  // Safe from another thread and from a signal handler.
  void requestStop();
  // A descriptor (for example a signalfd) whose becoming readable stops the server. Not owned.
  void watchStopFd(int fd) { stopFd_ = fd; }
  bool stopped() const { return stopped_; }

  size_t connectionCount() const { return connections_.size(); }
  uint32_t sessionsEnded() const { return sessionsEnded_; }
  const std::vector<ServerEvent>& events() const { return events_; }
  Accounts& accounts() { return accounts_; }
  const ServerOptions& options() const { return options_; }
  const ServedWorld* world() const { return world_.get(); }
  const ServedUpgrade* upgrade() const { return upgrade_.get(); }

 private:
  struct Connection;

  void acceptLogins();
  void acceptRpc();
  void readFrom(Connection& c);
  void handleFrame(Connection& c, const Frame& f);
  void handleLoginRequest(Connection& c, const Frame& f);
  void handleAvatarSelection(Connection& c, const Frame& f);
  void handleObjectMessage(Connection& c, const Frame& f);
  // What the server itself does with a message of a user in a region (speech, ESP, moods,
  // exits); false for messages the rules answer.
  bool serveWorldMessage(Connection& c, const Frame& f, const FieldValues& fields);
  void speak(Connection& c, const FieldValues& fields);
  void esp(Connection& c, const FieldValues& fields);
  void relayToRegion(Connection& c, const Frame& f);
  void takeExit(Connection& c, uint16_t direction);
  // The elevator: to the region whose name is the turf's (any letter case).
  void rideElevator(Connection& c, const FieldValues& fields);
  // The turf and ignore lists a user saves (types 11 and 13) and loads again (12 and 14), kept by
  // avatar name for as long as the server runs.
  void savedList(Connection& c, const FieldValues& fields);
  // Region presence: entering shows the region to the user and the user's avatar to the others
  // there; leaving takes the avatar away from them.
  void enterRegionAt(Connection& c, size_t region);
  void leaveRegion(Connection& c);
  uint16_t freeAvatarNoid() const;
  bool avatarObject(Connection& c, std::vector<uint8_t>& out);
  Connection* findUser(const std::string& name);
  void sendSpeech(Connection& c, uint16_t kind, const std::string& sender, const std::string& text);
  // The resource update, the region entry and the rules' messages after login.
  void startWorld(Connection& c, const std::string& avatarName);
  // The program upgrade in place of the world, for a client older than the upgrade.
  bool upgradeDue(const Connection& c) const;
  void startUpgrade(Connection& c);
  void pumpUpgrade(Connection& c, Clock::time_point now);
  void serviceWorld(Connection& c, Clock::time_point now);
  void pumpUpdate(Connection& c, Clock::time_point now);
  void enterRegion(Connection& c, Clock::time_point now);
  void sendRule(Connection& c, const SendRule& rule);
  void sendFailure(Connection& c, uint16_t requestNoid, uint16_t status, const std::string& text);
  // Milliseconds until serviceWorld has something to do for the connection; -1 for never.
  int serviceDueMs(Connection& c, Clock::time_point now) const;
  void updateStopped(Connection& c);
  void send(Connection& c, uint16_t noid, uint16_t number, const std::vector<uint8_t>& data);
  void refuse(Connection& c, const std::string& text);
  void badFrame(Connection& c, const Frame* f, const std::string& why);
  // Stops handling the client's frames, sends what is queued and ends the connection.
  void endConnection(Connection& c);
  void flush(Connection& c);
  void closeConnection(Connection& c, const std::string& why);
  void checkDeadlines(Clock::time_point now);
  void shutdownAll();
  void record(ServerEventKind kind, uint32_t connection, std::string text = {}, int64_t value = 0,
              uint16_t noid = 0);

  Log& log_;
  ServerOptions options_;
  Accounts accounts_;
  std::shared_ptr<const ServedWorld> world_;
  std::shared_ptr<const ServedUpgrade> upgrade_;
  Fd loginListener_, rpcListener_;
  uint16_t loginPort_ = 0, rpcPort_ = 0;
  Fd stopRead_, stopWrite_;
  int stopFd_ = -1;
  bool stopped_ = false;
  uint32_t nextConnectionId_ = 1;
  uint32_t sessionsEnded_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unique_ptr<RpcService> rpc_;
  std::vector<ServerEvent> events_;
  std::map<std::string, std::string> savedLists_;  // "<avatar>/<type>" -> the list
};

// Runs a started WorldServer on a thread of its own until stop() or destruction. While it runs,
// the server belongs to that thread: read its events and accounts only after stop().
class ServerThread {
 public:
  explicit ServerThread(WorldServer& server) : server_(server), thread_([this] { server_.run(); }) {}
  ~ServerThread() { stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  void stop() {
    if (!thread_.joinable()) return;
    server_.requestStop();
    thread_.join();
  }

 private:
  WorldServer& server_;
  std::thread thread_;
};

}  // namespace mw::worldsrv
