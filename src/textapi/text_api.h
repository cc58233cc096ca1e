// The text interface: other programs on the same desktop register under a name of their own, say
// things as the user (speak, think, ESP), send raw data through the server to a program of the same
// kind on another user's client, read the whole chat text, and get acknowledgements and data that
// the server routes back to them.
//
// TextApi is the channel-free logic: the operations with their codes, cut lengths and field lists.
// The local message channel (D-Bus in src/qt/dbus_text_api) feeds requests in and carries the
// outgoing Ack and Receive calls through TextApiPeers; the engine answers through TextApiHost.
// Every text is Windows-1252 bytes. Nothing a caller names is ever executed, opened or loaded.
//
// Request data formats (fields separated by form feed, 12; field n is the text between the n-th
// and the n+1-th separator, the last one runs to the end of the data):
//
//   Register     the program's name
//   Unregister   the program's name
//   Send         name \f mode (0 speak, 1 think, 2 ESP) \f ESP target \f text
//   Communicate  name \f target user \f data length (decimal) \f data
//   GetAllText   the program's name; the answer is the balloon history
//
// Outgoing data formats:
//
//   Ack          the code as decimal text ("%d")
//   Receive      sender name, 12, the data length in decimal, 12, the data bytes, one zero byte
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

// Acknowledgement codes.
constexpr uint32_t TEXTAPI_DONE = 0;
constexpr uint32_t TEXTAPI_INPUT_BLOCKED = 6;     // the user's input is blocked now
constexpr uint32_t TEXTAPI_LIST_FULL = 8;         // 25 programs are registered already
constexpr uint32_t TEXTAPI_ALREADY_REGISTERED = 9;
constexpr uint32_t TEXTAPI_NOT_REGISTERED = 10;
constexpr uint32_t TEXTAPI_EMPTY_TEXT = 11;
constexpr uint32_t TEXTAPI_NO_ESP_TARGET = 12;
constexpr uint32_t TEXTAPI_GHOST = 13;            // speak or think while the user is a ghost
constexpr uint32_t TEXTAPI_FEW_FIELDS = 14;       // fewer than 4 fields
constexpr uint32_t TEXTAPI_NO_LENGTH = 15;        // no data length, or length 0
constexpr uint32_t TEXTAPI_SHORT_DATA = 16;       // the data is shorter than its length
constexpr uint32_t TEXTAPI_NOT_CONNECTED = 17;

constexpr size_t TEXTAPI_PROGRAMS_MAX = 25;
constexpr size_t TEXTAPI_NAME_MAX = 50;              // registered names and Send's name field
constexpr size_t TEXTAPI_COMMUNICATE_NAME_MAX = 51;  // Communicate's name field
constexpr size_t TEXTAPI_ESP_TARGET_MAX = 31;
constexpr size_t TEXTAPI_TEXT_MAX = 255;
constexpr size_t TEXTAPI_TARGET_MAX = 255;           // Communicate's target user
constexpr uint32_t TEXTAPI_DATA_MAX = 4000;          // Communicate's data is capped here
constexpr char TEXTAPI_FIELD_SEPARATOR = '\f';

// Send's mode field.
constexpr int TEXTAPI_MODE_SPEAK = 0;
constexpr int TEXTAPI_MODE_THINK = 1;
constexpr int TEXTAPI_MODE_ESP = 2;

// Message 114 to noid 0: data for a program on another user's client, routed by the server.
constexpr uint16_t TEXTAPI_MSG_COMMUNICATE = 114;

// What the text interface needs from the engine and the frame window.
class TextApiHost {
 public:
  virtual ~TextApiHost() = default;
  // Connected to the world (logged in, the world started).
  virtual bool connected() const = 0;
  // The user's input is held back (any bit of the block-state word).
  virtual bool inputBlocked() const = 0;
  // The user is a ghost (the avatar noid is 15).
  virtual bool isGhost() const = 0;
  // Says `text` exactly as typed text is sent in `mode` (0 speak, 1 think, 2 ESP to espTarget).
  // The user's own input line, mode and ESP name box must come out unchanged: the chat layer's
  // sendLine path takes the line as an argument and never touches the window's input line, which
  // is how an unfinished text the user is typing is kept.
  virtual void sendTyped(int mode, const std::string& espTarget, const std::string& text) = 0;
  // Queues message 114 to noid 0 with these fields (see packCommunicate for the wire data).
  virtual void sendCommunicate(const std::string& program, const std::string& target,
                               const std::vector<uint8_t>& data) = 0;
  // The balloon history as one text; nothing while the balloon list does not exist.
  virtual std::optional<std::string> allText() const = 0;
};

// The outgoing calls to a registered program (its name is its address on the channel).
class TextApiPeers {
 public:
  virtual ~TextApiPeers() = default;
  virtual void ack(const std::string& program, uint32_t code) = 0;
  virtual void receive(const std::string& program, const std::vector<uint8_t>& data) = 0;
};

// What a request did for the channel: `acknowledged` is the positive acknowledgement of the
// transaction; `code` the code sent to the program, if any.
struct TextApiResult {
  bool acknowledged = false;
  std::optional<uint32_t> code;
  bool operator==(const TextApiResult&) const = default;
};

class TextApi {
 public:
  TextApi(TextApiHost& host, TextApiPeers& peers) : host_(host), peers_(peers) {}
  TextApi(const TextApi&) = delete;
  TextApi& operator=(const TextApi&) = delete;

  // The requests, with their data as received.
  TextApiResult registerProgram(std::string_view name);
  TextApiResult unregisterProgram(std::string_view name);
  TextApiResult send(std::string_view data);
  TextApiResult communicate(std::string_view data);
  // The chat text for a registered program while connected; nothing otherwise.
  std::optional<std::string> getAllText(std::string_view name);

  // Notice 115: the server's answer to a Communicate, passed on unchanged to the program the
  // notice names. Unlike Receive it is not held back for unregistered names: a program that
  // unregistered right after its Communicate still learns what became of it.
  void onAckNotice(const std::string& program, uint32_t code);
  // Notice 116: data for a program from another user. `length` is what the notice says and
  // `bytes` what it carries; when they disagree the shorter wins, so that the length sent on is
  // always the number of bytes that follow it. Only registered programs receive it.
  void onDataNotice(const std::string& program, const std::string& sender, uint32_t length,
                    std::span<const uint8_t> bytes);

  const std::vector<std::string>& programs() const { return programs_; }
  bool isRegistered(std::string_view name) const { return find(name) >= 0; }

 private:
  int find(std::string_view name) const;
  void ack(const std::string& program, uint32_t code);
  TextApiResult answer(const std::string& program, uint32_t code, bool acknowledged = false);

  TextApiHost& host_;
  TextApiPeers& peers_;
  std::vector<std::string> programs_;
};

// The fields of a request: empty data is one empty field, and every separator starts another.
std::vector<std::string_view> splitTextApiFields(std::string_view data);
// Windows-1252 names compared without regard to case.
bool textApiSameName(std::string_view a, std::string_view b);
// The Ack data for a code: the decimal text ("%d", so a code above 2^31 reads as negative).
std::string textApiAckText(uint32_t code);
// The Receive data: sender, 12, length, 12, the bytes, a zero byte.
std::vector<uint8_t> textApiReceiveData(std::string_view sender, std::span<const uint8_t> bytes);
// The wire data of message 114 (big-endian, as the world's description packs it):
//   program name, NUL; target name, NUL; u32 length; `length` data bytes.
std::vector<uint8_t> packCommunicate(std::string_view program, std::string_view target,
                                     std::span<const uint8_t> data);
// Whether `name` is a D-Bus bus name (a well-known name "a.b" or a unique name ":1.5"): the
// programs' names are their bus addresses, and anything else could not be reached.
bool textApiBusName(std::string_view name);

}  // namespace mw
