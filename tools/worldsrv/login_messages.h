// The login messages of the world connection: their numbers and byte layouts, with builders for
// what the server sends and bounds-checked parsers for what the client sends. The scenario tests
// use the same builders to play a server that answers in unusual ways.
//
// All numbers are big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mw::worldsrv {

// Receivers.
constexpr uint16_t NOID_REGION = 0;
constexpr uint16_t NOID_CONNECTION = 10;

// Client to server.
constexpr uint16_t MSG_LOGIN_REQUEST = 11;     // noid 10, 288 bytes
constexpr uint16_t MSG_AVATAR_SELECTION = 13;  // noid 10, 72 bytes
constexpr uint16_t MSG_LOGOUT = 14;            // noid 10, one byte 0
constexpr uint16_t MSG_KEEPALIVE = 19;         // noid 10, one byte 0
constexpr uint16_t MSG_TELEPORT_REQUEST = 113; // noid 0, region number (32 bits)

// Server to client (noid 10).
constexpr uint16_t MSG_KEEPALIVE_SETTING = 10;  // four 32-bit values, the first the interval in seconds
constexpr uint16_t MSG_LOGIN_REPLY = 12;        // the avatar list
constexpr uint16_t MSG_LOGIN_ERROR = 15;        // a text

constexpr size_t LOGIN_REQUEST_SIZE = 288;
constexpr size_t LOGIN_REPLY_SIZE = 276;
constexpr size_t AVATAR_SELECTION_SIZE = 72;
constexpr size_t LOGIN_SLOTS_MAX = 8;
constexpr size_t ACCOUNT_NAME_MAX = 255;
constexpr size_t ONE_TIME_PASS_MAX = 15;
constexpr size_t AVATAR_NAME_MAX = 31;

// loginRequest (288 bytes):
//     0  256  account name, NUL-terminated
//   256   16  one-time pass, NUL-terminated
//   272    4  the client's resource store level
//   276    2  0
//   278    2  client architecture
//   280    2  client version
//   282    6  0
struct LoginRequest {
  std::string account;
  std::string pass;
  uint32_t storeLevel = 0;
  uint16_t clientArch = 0;
  uint16_t clientVersion = 0;
};
// False when the data is not exactly 288 bytes or a text has no NUL inside its field.
bool parseLoginRequest(std::span<const uint8_t> data, LoginRequest& out);
std::vector<uint8_t> buildLoginRequest(const LoginRequest& req);

// loginReply (276 bytes):
//     0    2  not used
//     2    2  non-zero: the account may create avatars
//     4    4  number of avatars the account has
//     8    4  number of slots in the name list (at most 8)
//    12    4  logged-in mask: bit i set when the avatar in slot i is logged in
//    16    2  not used
//    18  256  avatar names, 32 bytes per slot, NUL-terminated; an empty slot starts with NUL
//   274    2  ignore scope
// The fields are written as given, without checks against each other, so that a test can send
// an inconsistent list on purpose.
struct LoginReply {
  bool mayCreate = false;
  uint32_t avatarCount = 0;
  uint32_t slotCount = 0;
  uint32_t loggedInMask = 0;
  std::array<std::string, LOGIN_SLOTS_MAX> names;
  uint16_t ignoreScope = 0;
};
std::vector<uint8_t> buildLoginReply(const LoginReply& reply);
bool parseLoginReply(std::span<const uint8_t> data, LoginReply& out);

// avatarSelection (72 bytes):
//     0   32  avatar name, NUL-terminated; empty asks for a new avatar
//    32    4  login region (-1 when none)
//    36    2  0
//    38   32  system description (byte 1 platform id, 2 processor code, 3 screen width / 10,
//             4 bits per pixel)
//    70    2  0
struct AvatarSelection {
  std::string name;
  int32_t region = -1;
  std::array<uint8_t, 32> system{};
};
bool parseAvatarSelection(std::span<const uint8_t> data, AvatarSelection& out);
std::vector<uint8_t> buildAvatarSelection(const AvatarSelection& sel);

// Keep-alive setting: the interval in seconds followed by three values the client ignores (0).
std::vector<uint8_t> buildKeepAliveSetting(uint32_t seconds);
// Login error: the text and its NUL. This reads the same whether the client takes the data raw
// or unpacks it as a record whose first field is a string.
std::vector<uint8_t> buildLoginError(const std::string& text);
// Teleport request: the region number.
std::vector<uint8_t> buildTeleportRequest(int32_t region);
bool parseTeleportRequest(std::span<const uint8_t> data, int32_t& region);
// Logout and keep-alive: one byte 0.
std::vector<uint8_t> buildSingleZero();

}  // namespace mw::worldsrv
