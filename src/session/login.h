// The connect request and the login exchange: the connect file, the connection, the login
// request, the keep-alive setting, the avatar choice (with the "Corvane Login" dialogs), login
// errors, the teleport request and the logout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/connect_file.h"
#include "platform/desktop.h"

namespace mw {

class Log;
class MessageLayer;
class NetHost;
class Transport;
struct Message;

// Login message numbers (noid 10 unless said otherwise).
constexpr uint16_t MSG_KEEPALIVE_SETTING = 10;
constexpr uint16_t MSG_LOGIN_REQUEST = 11;
constexpr uint16_t MSG_LOGIN_REPLY = 12;
constexpr uint16_t MSG_AVATAR_SELECTION = 13;
constexpr uint16_t MSG_LOGOUT = 14;
constexpr uint16_t MSG_LOGIN_ERROR = 15;
constexpr uint16_t MSG_KEEPALIVE = 19;
constexpr uint16_t MSG_TELEPORT_REQUEST = 113;  // to noid 0

constexpr uint16_t CLIENT_ARCH = 2;
constexpr size_t LOGIN_REQUEST_SIZE = 288;
constexpr size_t AVATAR_SELECTION_SIZE = 72;
constexpr size_t LOGIN_REPLY_MIN_SIZE = 276;

// Actions of the login dialogs' buttons.
constexpr int LOGIN_ACTION_LIST_OK = 1;
constexpr int LOGIN_ACTION_TYPED_OK = 2;
constexpr int LOGIN_ACTION_CANCEL = 3;
constexpr int LOGIN_ACTION_NEW = 4;

// The longest keep-alive interval, about 24 days: far beyond any sensible setting, and well inside
// the engine timers' 32-bit millisecond delays.
constexpr uint64_t KEEPALIVE_MAX_INTERVAL_MS = 0x7FFFFFFF;

inline constexpr const char* NOTICE_MUST_CREATE = "Sorry, you must create an avatar before logging in.";
inline constexpr const char* NOTICE_LOGGED_IN = "Your avatar is currently logged in.";
inline constexpr const char* NOTICE_AVATAR_MISSING = "System error. Avatar is missing in avatar list.";
inline constexpr const char* NOTICE_LOGIN_CANCELLED = "Corvane Login cancelled at your request.";
inline constexpr const char* NOTICE_UNKNOWN_LOGIN_ERROR = "Unknown Login Error";

// The account's avatar list of message 12.
struct LoginReply {
  bool mayCreate = false;
  uint32_t avatarCount = 0;
  uint32_t slotCount = 0;  // at most 8
  uint32_t loggedInMask = 0;
  std::vector<std::string> names;  // slotCount entries
  // The first slot's text whatever the count says: a typed-name dialog starts with it.
  std::string firstSlotText;
  uint16_t ignoreScope = 0;
};
// Reads message 12's data; nullopt when it is shorter than 276 bytes.
std::optional<LoginReply> parseLoginReply(const uint8_t* data, size_t size);

// The 288 bytes of the login request.
std::vector<uint8_t> buildLoginRequest(const std::string& account, const std::string& pass, uint32_t storeLevel,
                                       uint16_t clientVersion);
// The 72 bytes of the avatar selection; the system description from the display.
std::vector<uint8_t> buildAvatarSelection(const std::string& avatar, int32_t region, const DisplayCaps& display);

class Login {
 public:
  struct Deps {
    Log* log = nullptr;
    Desktop* desktop = nullptr;
    MessageLayer* messages = nullptr;
    Transport* transport = nullptr;
    NetHost* netHost = nullptr;
    std::function<void(const char* text, bool disconnect)> exitWithNotice;
    std::function<void(const std::string& url)> openUrlInBrowser;
    std::function<uint32_t()> storeLevel;
    std::function<uint16_t()> clientVersion;
    std::function<void()> clearInRegion;
    std::function<void()> engineCoreReady;  // engineState becomes 2
    std::function<void()> shutdownMessages;
  };

  explicit Login(Deps deps) : d_(std::move(deps)) {}

  // Window message 4096 (first time): reads the connect file, connects and sends the login request.
  void connectRequest(const std::string& connectPath);
  // The noid-10 notices of the login: 10, 12 and 15. Takes (and releases) the message.
  int connectionNotice(uint16_t noid, uint16_t number, Message* m);
  // A button of the login dialogs.
  void dialogAction(const ChoiceOutcome& outcome);

  void teleportRequest(int32_t region);
  void sendLogout();

  bool connectRequestRan() const { return connectRequestRan_; }
  const std::optional<ConnectInfo>& connectInfo() const { return info_; }
  void releaseConnectInfo() { info_.reset(); }
  // The connect request keeps the connect file's information here.
  void setConnectInfo(ConnectInfo info) { info_ = std::move(info); }
  const std::string& avatarName() const { return avatarName_; }
  uint16_t ignoreScope() const { return ignoreScope_; }
  bool selectionSent() const { return selectionSent_; }

 private:
  void send(uint16_t noid, uint16_t number, const std::vector<uint8_t>& data);
  void handleKeepAliveSetting(const Message* m);
  void handleLoginReply(const Message* m);
  void handleLoginError(const Message* m);
  void chooseAvatar(const std::string& name);

  Deps d_;
  std::optional<ConnectInfo> info_;
  std::optional<LoginReply> reply_;
  std::string avatarName_;
  uint16_t ignoreScope_ = 0;
  bool connectRequestRan_ = false;
  bool selectionSent_ = false;
  bool dialogOpen_ = false;
};

}  // namespace mw
