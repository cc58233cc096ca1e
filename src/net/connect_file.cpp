/*
 * Reads the connect file from disk within size and file-type bounds, pulls values out of it with a
 * narrow text search and turns it into a ConnectFileResult. processConnectFile strips the path's
 * quotes, reads the image and hands it to parseConnectFile. That function reads messagetype from
 * "[Message]" and then the keys its type needs. Every lookup goes through readConnectValue,
 * numbers through readConnectDecimal and toDecimal. finishConnectFile runs separately after use
 * and deletes the file unless its "special" section asks to keep it.
 */
#include "net/connect_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "core/bytes.h"
#include "core/ini.h"

namespace mw {

namespace {

// The image as text. Connect files are C text: a NUL ends them.
std::string_view imageText(std::span<const uint8_t> image) {
  ByteReader r(image);
  std::span<const uint8_t> all = r.bytes(r.size());
  std::string_view text(reinterpret_cast<const char*>(all.data()), all.size());
  size_t nul = text.find('\0');
  // Anything after the first NUL is never searched, so no key can be found there.
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// The connect file comes from outside: only addresses a browser shows as a page may be opened,
// never a local file or program.
bool isWebAddress(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

// "  -42abc" gives −42: blanks, then a sign, then digits up to the first non-digit; an empty or
// digit-less string gives 0.
int32_t toDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capping at INT32_MAX + 1 rather than INT32_MAX lets "-2147483648" come out exactly as
    // INT32_MIN after negation.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;  // saturate; 15 digits fit anyway
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return int32_t(v);
}

bool validPort(int32_t port) { return port >= 1 && port <= 65535; }

// A required key of "[Connect Info]": any failure of it fails the file with 4.
bool readRequired(Log& log, std::span<const uint8_t> image, const char* key, std::string* value, size_t limit) {
  // Codes 2, 3 and 4 all count as the same failure here.
  return readConnectValue(log, image, "[Connect Info]", key, value, limit) == 0;
}

// An optional key: a failure leaves the default.
void readOptional(Log& log, std::span<const uint8_t> image, const char* key, std::string* value, size_t limit) {
  std::string v;
  // The value goes through a local string, because readConnectValue clears its output on failure
  // and the default must survive.
  if (readConnectValue(log, image, "[Connect Info]", key, &v, limit) == 0) *value = std::move(v);
}

bool readPort(Log& log, std::span<const uint8_t> image, const char* key, int32_t* port) {
  // A missing or unreadable port fails without a log line of its own; an out-of-range one is
  // logged below.
  if (readConnectDecimal(log, image, "[Connect Info]", key, port) != 0) return false;
  if (validPort(*port)) return true;
  // A port outside the TCP range would silently name another port once cut to 16 bits.
  log.debugLog(DEBUG_ERROR, "Invalid Port", key);
  return false;
}

int parseConnectInfo(Log& log, std::span<const uint8_t> image, ConnectInfo* info) {
  // Filled in a local copy, so *info is written only when every required key has been read.
  ConnectInfo ci;
  if (!readRequired(log, image, "worldname", &ci.worldName, CONNECT_LIMIT_WORLD_NAME) ||
      !readRequired(log, image, "serveraddr", &ci.serverHost, CONNECT_LIMIT_SERVER_ADDR) ||
      !readPort(log, image, "loginport", &ci.loginPort) || !readPort(log, image, "rpcport", &ci.rpcPort))
    return CONNECT_FILE_BAD_CONTENT;
  readOptional(log, image, "username", &ci.userName, CONNECT_LIMIT_USER_NAME);
  readOptional(log, image, "acctname", &ci.accountName, CONNECT_LIMIT_ACCOUNT_NAME);
  int32_t region = -1;
  // A failed read leaves loginRegion at −1, as the field's default says.
  if (readConnectDecimal(log, image, "[Connect Info]", "loginregion", &region) == 0) ci.loginRegion = region;
  readOptional(log, image, "avatarname", &ci.avatarName, CONNECT_LIMIT_AVATAR_NAME);
  if (!readRequired(log, image, "onetimepass", &ci.oneTimePass, CONNECT_LIMIT_ONE_TIME_PASS))
    return CONNECT_FILE_BAD_CONTENT;
  // Logs only that the pass was read, never its value.
  log.debugLog(DEBUG_LOG, "onetimepass", "read");
  *info = std::move(ci);
  return CONNECT_FILE_OK;
}

}  // namespace

std::string stripPathQuotes(std::string_view path) {
  // One quote at each end at most: "\"a\"" gives a, and a lone "\"" gives an empty string.
  if (!path.empty() && path.front() == '"') path.remove_prefix(1);
  if (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

int readConnectFileImage(const std::string& path, std::vector<uint8_t>* image) {
  image->clear();
  // An empty path would make open fail anyway; the length cap refuses long paths before any system
  // call.
  if (path.empty() || path.size() > CONNECT_FILE_MAX_PATH_CHARS) return CONNECT_FILE_UNREADABLE;
  // O_NONBLOCK so that a path naming a FIFO cannot hold the client; such a file is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return CONNECT_FILE_UNREADABLE;
  struct stat st {};
  int code = CONNECT_FILE_UNREADABLE;
  // fstat on the descriptor that was opened, so the checked file is the one read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // One byte larger than the limit: filling it completely shows the file is too large.
    uint8_t buf[CONNECT_FILE_MAX_BYTES + 1];
    size_t got = 0;
    bool failed = false;
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      // n == 0 is end of file; a failed read also stops the loop, with failed set.
      if (n <= 0) break;
      got += size_t(n);
    }
    // got == 4097 means more than 4096 bytes, so the file is refused as unreadable.
    if (!failed && got <= CONNECT_FILE_MAX_BYTES) {
      image->assign(buf, buf + got);
      code = CONNECT_FILE_OK;
    }
  }
  ::close(fd);
  return code;
}

int readConnectValue(Log& log, std::span<const uint8_t> image, std::string_view section, std::string_view key,
                     std::string* value, size_t limit) {
  value->clear();
  if (key.size() > CONNECT_FILE_MAX_KEY_CHARS) return 2;
  std::string_view text = imageText(image);

  // An empty section name is treated like a missing one (code 3).
  size_t header = section.empty() ? std::string_view::npos : text.find(section);
  if (header == std::string_view::npos) {
    log.debugLog(DEBUG_LOG, "Section Not Found", section);
    return 3;
  }
  size_t bodyStart = header + section.size();
  // The body ends at the next "[" anywhere, even inside a value.
  size_t end = text.find('[', bodyStart);
  if (end == std::string_view::npos) end = text.size();
  // The body starts at the text's beginning so that the key's preceding character can be checked;
  // the search itself starts after the header.
  std::string_view body = text.substr(0, end);

  std::string needle(key);
  needle += '=';
  size_t at = body.find(needle, bodyStart);
  // A match in the middle of a line, such as "xkey=", is skipped; the needle's "=" already stops
  // "keyx=" from matching.
  while (at != std::string_view::npos && !(at > 0 && isLineBreak(body[at - 1])))
    at = body.find(needle, at + 1);
  if (at == std::string_view::npos) {
    log.debugLog(DEBUG_ERROR, "Section Read Error", key);
    return 2;
  }
  size_t valueStart = at + needle.size();
  size_t valueEnd = valueStart;
  while (valueEnd < body.size() && !isLineBreak(body[valueEnd])) ++valueEnd;
  std::string_view raw = body.substr(valueStart, valueEnd - valueStart);

  // The web page pads a value of 16 characters to 23 with a filler character after every two;
  // the fillers sit at characters 2, 5, 8, 11, 14, 17 and 20.
  if (raw.size() == 23) {
    std::string v;
    for (size_t i = 0; i < raw.size(); ++i)
      if (!(i < 20 && i % 3 == 1)) v += raw[i];
    // Here an overlong result is cut rather than refused, unlike other lengths.
    if (v.size() > limit) v.resize(limit);
    *value = std::move(v);
    return 0;
  }
  if (raw.size() > limit) {
    log.debugLog(DEBUG_ERROR, "Section Buffer Too Small");
    log.debugLog(DEBUG_ERROR, "valLen", double(raw.size()));
    log.debugLog(DEBUG_ERROR, "inValueBufferSize", double(limit));
    return 4;
  }
  // No trimming: blanks around the value are kept.
  value->assign(raw);
  return 0;
}

int readConnectDecimal(Log& log, std::span<const uint8_t> image, std::string_view section, std::string_view key,
                       int32_t* value) {
  std::string text;
  int code = readConnectValue(log, image, section, key, &text, CONNECT_DECIMAL_LIMIT);
  // *value is written only on success, so a caller's default survives a failure.
  if (code == 0) *value = toDecimal(text);
  return code;
}

ConnectFileResult parseConnectFile(Log& log, std::span<const uint8_t> image, bool connectPromptOpen) {
  ConnectFileResult res;
  std::string type;
  if (readConnectValue(log, image, "[Message]", "messagetype", &type, CONNECT_LIMIT_MESSAGE_TYPE) != 0) {
    res.code = CONNECT_FILE_NO_MESSAGE_TYPE;
    return res;
  }
  // The type is matched case-sensitively, unlike the keys' neighbours in the "special" section.
  if (type == "Connect") {
    res.type = ConnectMessageType::Connect;
    res.code = parseConnectInfo(log, image, &res.info);
    if (res.code == CONNECT_FILE_OK && connectPromptOpen) {
      // The credentials are dropped, so the caller cannot act on a second connect while the first
      // prompt is open.
      res.info = ConnectInfo{};
      res.code = CONNECT_FILE_PROMPT_OPEN;
    }
  } else if (type == "Teleport") {
    res.type = ConnectMessageType::Teleport;
    // Without a region there is nothing to teleport to; sending one anyway would move the avatar
    // to whatever region number happened to be at hand.
    res.code = readConnectDecimal(log, image, "[Connect Info]", "loginregion", &res.teleportRegion) == 0
                   ? CONNECT_FILE_OK
                   : CONNECT_FILE_BAD_CONTENT;
  } else if (type == "OpenURL") {
    res.type = ConnectMessageType::OpenURL;
    // The address is read from "[Message]", not from "[Connect Info]".
    res.code = readConnectValue(log, image, "[Message]", "messagedata", &res.url, CONNECT_LIMIT_MESSAGE_DATA) == 0
                   ? CONNECT_FILE_OK
                   : CONNECT_FILE_BAD_CONTENT;
    if (res.code == CONNECT_FILE_OK && !isWebAddress(res.url)) {
      log.debugLog(DEBUG_ERROR, "OpenURL", "not an http or https address; not opened");
      // A refused address is not handed back.
      res.url.clear();
      res.code = CONNECT_FILE_BAD_CONTENT;
    }
  } else {
    res.code = CONNECT_FILE_BAD_CONTENT;
  }
  return res;
}

ConnectFileResult processConnectFile(Log& log, std::string_view path, bool connectPromptOpen) {
  std::vector<uint8_t> image;
  int code;
  try {
    // bad_alloc can come from the stripped path copy or from the image's assign.
    code = readConnectFileImage(stripPathQuotes(path), &image);
  } catch (const std::bad_alloc&) {
    code = CONNECT_FILE_NO_MEMORY;
  }
  if (code != CONNECT_FILE_OK) {
    // Every other field keeps its default, so type is None.
    ConnectFileResult res;
    res.code = code;
    return res;
  }
  return parseConnectFile(log, image, connectPromptOpen);
}

bool connectFileKeep(std::span<const uint8_t> image) {
  // Parsed by the general settings reader, not by readConnectValue.
  auto v = IniDocument::parse(image).find("special", "saveivfile");
  return v && equalsNoCase(*v, "true");
}

bool finishConnectFile(Log& log, std::string_view path) {
  std::string p = stripPathQuotes(path);
  struct stat st {};
  // Only ever a regular file: the path comes from outside.
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  IniFile file(p);
  // The default "false" means a missing key deletes the file; the value is read at most 16
  // characters long.
  if (equalsNoCase(file.readString("special", "saveivfile", "false", 16), "true")) {
    log.debugLog(DEBUG_LOG, "IV File", "kept (saveivfile)");
    return false;
  }
  // Returns false both when the file is kept and when unlink fails; the log line tells the two
  // apart.
  bool deleted = ::unlink(p.c_str()) == 0;
  log.debugLog(DEBUG_LOG, "IV File", deleted ? "deleted" : "could not be deleted");
  return deleted;
}

}  // namespace mw
