// The connect file: the small INI-style text with which the web page starts the client.
//
// It says what to do ("Connect", "Teleport" or "OpenURL") and, for a connection, which server,
// ports, account, one-time pass, avatar and region to use. The reader below is deliberately not
// the general settings reader: it finds a section by its exact header text, a key only at the start
// of a line, and applies length limits and the 23-character rule, because that is how connect
// files have always been read and the web page writes them to match.
//
// The file carries a one-time pass. The pass is never written to any log; only the fact that one
// was read is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace mw {

// Result codes of processConnectFile and readConnectValue.
enum ConnectFileCode : int {
  CONNECT_FILE_OK = 0,
  CONNECT_FILE_UNREADABLE = 2,     // also: a key missing or a key name too long (readConnectValue)
  CONNECT_FILE_NO_MESSAGE_TYPE = 3,  // also: a section missing (readConnectValue)
  CONNECT_FILE_BAD_CONTENT = 4,    // an unknown message type, or a required key missing or too long
  CONNECT_FILE_NO_MEMORY = 5,
  CONNECT_FILE_PROMPT_OPEN = 6,    // a connect prompt of an earlier request is still open
};

constexpr size_t CONNECT_FILE_MAX_BYTES = 4096;
constexpr size_t CONNECT_FILE_MAX_PATH_CHARS = 279;
constexpr size_t CONNECT_FILE_MAX_KEY_CHARS = 254;
constexpr size_t CONNECT_DECIMAL_LIMIT = 15;

// The length limits of the values (characters, the terminating NUL of the old buffers not counted).
constexpr size_t CONNECT_LIMIT_MESSAGE_TYPE = 15;
constexpr size_t CONNECT_LIMIT_MESSAGE_DATA = 255;
constexpr size_t CONNECT_LIMIT_WORLD_NAME = 63;
constexpr size_t CONNECT_LIMIT_SERVER_ADDR = 63;
constexpr size_t CONNECT_LIMIT_USER_NAME = 31;
constexpr size_t CONNECT_LIMIT_ACCOUNT_NAME = 255;
constexpr size_t CONNECT_LIMIT_AVATAR_NAME = 31;
constexpr size_t CONNECT_LIMIT_ONE_TIME_PASS = 15;

enum class ConnectMessageType { None, Connect, Teleport, OpenURL };

// What a "Connect" file says; kept by the client while it is connected.
struct ConnectInfo {
  std::string worldName;    // at most 63 characters
  std::string userName;     // at most 31, empty when absent
  std::string accountName;  // at most 255, empty when absent
  std::string avatarName;   // at most 31, empty when absent (no automatic avatar choice)
  std::string oneTimePass;  // at most 15; never logged
  int32_t loginRegion = -1;  // -1 when absent
  std::string serverHost;   // at most 63: the transport's server host
  int32_t loginPort = 0;    // 1..65535: the transport's server port
  int32_t rpcPort = 0;      // 1..65535
};

struct ConnectFileResult {
  int code = CONNECT_FILE_UNREADABLE;
  ConnectMessageType type = ConnectMessageType::None;
  ConnectInfo info;              // for Connect
  int32_t teleportRegion = -1;   // for Teleport: the region to send the teleport request for
  std::string url;               // for OpenURL: an http or https address
};

// The path with one leading double quote removed and then one trailing double quote.
std::string stripPathQuotes(std::string_view path);

// Reads the whole file: 0, or 2 when it is missing, not a regular file, unreadable, larger than
// 4096 bytes, or its path has 280 characters or more.
int readConnectFileImage(const std::string& path, std::vector<uint8_t>* image);

// Reads one value: 0; 2 when the key is longer than 254 characters or missing ("Section Read
// Error"); 3 when the section is missing ("Section Not Found"); 4 when the value is longer than
// `limit` ("Section Buffer Too Small"). The section is found by its exact header text anywhere in
// the image and ends at the next "["; the key must follow a line feed or carriage return and is
// followed by "="; the value runs to the next line end or the end of the section. A value of
// exactly 23 characters loses its characters 2, 5, 8, ..., 20 (counting from 1) and is then cut
// to the limit. On failure *value is left empty.
int readConnectValue(Log& log, std::span<const uint8_t> image, std::string_view section, std::string_view key,
                     std::string* value, size_t limit);

// A decimal value: read as text of at most 15 characters and converted as a signed decimal number
// (leading blanks, a sign, then digits; anything after them is ignored; saturates at the 32-bit
// range). Codes as readConnectValue.
int readConnectDecimal(Log& log, std::span<const uint8_t> image, std::string_view section, std::string_view key,
                       int32_t* value);

// Parses a connect file image. `connectPromptOpen` tells whether a connect prompt of an earlier
// request is still open (code 6 for a "Connect" file).
ConnectFileResult parseConnectFile(Log& log, std::span<const uint8_t> image, bool connectPromptOpen);

// Reads and parses the connect file at `path` (quotes removed first). The actions (connecting,
// sending the teleport request, opening the address) are the caller's.
ConnectFileResult processConnectFile(Log& log, std::string_view path, bool connectPromptOpen);

// True when the image's "saveivfile" in section "special" is "true" in any letter case (read the
// way the system's settings reader reads it: section and key names in any case).
bool connectFileKeep(std::span<const uint8_t> image);

// Deletes the connect file after use unless it asks to be kept. Returns true when it was deleted.
bool finishConnectFile(Log& log, std::string_view path);

}  // namespace mw
