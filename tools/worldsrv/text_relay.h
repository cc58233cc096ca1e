// The text interface's relay: a program on one user's client sends data to the program of the same
// name on another user's client. The server hands the data to the target user's client and tells
// the sender what became of it.
//
// Wire layouts, all to or from noid 0 (big-endian, as the world's message descriptions 114 to 116
// pack them: a string is its bytes and a NUL, a byte array takes the count of the field before it):
//
//   114  client -> server   program NUL, target user NUL, u32 length, `length` data bytes
//   115  server -> sender   program NUL, u32 code
//   116  server -> target   program NUL, sender NUL, u32 length, `length` data bytes
//
// The sender named in 116 is the sending user's avatar name, never anything the client wrote. The
// code in 115 is one of TEXT_RELAY_*: 0 when the data went to the target, otherwise why not. A
// message 114 that does not parse is dropped without an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mw::worldsrv {

constexpr uint16_t MSG_TEXT_SEND = 114;
constexpr uint16_t MSG_TEXT_ACK = 115;
constexpr uint16_t MSG_TEXT_DATA = 116;

// Codes of notice 115. They lie above the client's own codes (0 to 17), so that a program can
// tell the server's answers apart.
constexpr uint32_t TEXT_RELAY_DELIVERED = 0;
constexpr uint32_t TEXT_RELAY_NOT_HERE = 20;   // the target user is not logged in to the world
constexpr uint32_t TEXT_RELAY_TOO_LARGE = 21;  // notice 116 would not fit one message

struct TextSend {
  std::string program;
  std::string target;
  std::vector<uint8_t> data;
};
// False unless the data is exactly one message 114.
bool parseTextSend(std::span<const uint8_t> data, TextSend& out);
std::vector<uint8_t> buildTextSend(const TextSend& send);

struct TextAck {
  std::string program;
  uint32_t code = 0;
};
bool parseTextAck(std::span<const uint8_t> data, TextAck& out);
std::vector<uint8_t> buildTextAck(const std::string& program, uint32_t code);

struct TextData {
  std::string program;
  std::string sender;
  std::vector<uint8_t> data;
};
bool parseTextData(std::span<const uint8_t> data, TextData& out);
std::vector<uint8_t> buildTextData(const TextData& data);

// What the server sends for one message 114.
struct TextRelay {
  bool valid = false;       // false: the message did not parse; nothing is sent
  bool deliver = false;     // send dataNotice (116) to the target user
  uint32_t code = 0;        // the code of ackNotice
  std::string target;       // as the sender wrote it
  std::vector<uint8_t> dataNotice;
  std::vector<uint8_t> ackNotice;  // 115 to the sender, whenever valid
};

// Plans the relay of message 114 `data` from the user whose avatar is `sender`. `present` says
// whether a user of that name is logged in (and is where the caller finds the connection);
// `noticeMax` is the largest message data the server sends.
TextRelay relayText(std::span<const uint8_t> data, const std::string& sender, size_t noticeMax,
                    const std::function<bool(const std::string& target)>& present);

}  // namespace mw::worldsrv
