#include "net/connect_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "net/connect_file.h"

namespace mw {

namespace {

// Closes the descriptor and removes the temporary file unless the rename has taken it.
class PendingFile {
 public:
  PendingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  int fd() const { return fd_; }
  // Closes now; false when the close reports a late write error.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

bool writeAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Windows-1252 leaves five byte values without a character.
bool undefinedInCodePage(unsigned char c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Why a text value cannot be written, or an empty text. `what` names the field for the user.
std::string valueProblem(const std::string& what, std::string_view v, size_t limit, bool required) {
  if (v.empty()) return required ? "Please enter the " + what + "." : std::string();
  if (v.size() > limit) return "The " + what + " is longer than " + std::to_string(limit) + " characters.";
  // The connect request's reader takes a value of exactly 23 characters as the web page's padded
  // form and drops seven of its characters.
  if (v.size() == 23) return "The " + what + " cannot be exactly 23 characters long.";
  for (char ch : v) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // A line end would start a new key; "[" would end the section for the connect request's
    // reader; "]" and "=" would confuse a hand edit or a settings reader of the file.
    if (c < 0x20 || c == 0x7F || undefinedInCodePage(c))
      return "The " + what + " contains a character that cannot be written in a connect file.";
    if (c == '[' || c == ']' || c == '=') return "The " + what + " may not contain \"[\", \"]\" or \"=\".";
  }
  // The start-up's settings reader drops blanks round a value, and one pair of quotes round it.
  if (isBlank(v.front()) || isBlank(v.back())) return "The " + what + " may not begin or end with a blank.";
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return "The " + what + " may not be enclosed in quotes.";
  return {};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four decimal numbers of 0 to 255, without leading zeros that would make them read as octal
// elsewhere.
bool isDottedAddress(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t end = s.find('.', i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

// Labels of letters, digits and hyphens (not at either end of a label), separated by single dots;
// one trailing dot is allowed. A name of digits and dots only must be a dotted address.
bool isHostName(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return false;
  bool allNumeric = true;
  size_t i = 0;
  while (i <= s.size()) {
    size_t end = s.find('.', i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view label = s.substr(i, end - i);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isLetter(c) && !isDigit(c) && c != '-') return false;
      if (!isDigit(c)) allNumeric = false;
    }
    i = end + 1;
  }
  return !allNumeric;
}

std::string portProblem(const std::string& what, int port) {
  if (port < 1 || port > 65535) return "The " + what + " must be a number from 1 to 65535.";
  return {};
}

}  // namespace

std::string connectFieldsProblem(const ConnectFields& f) {
  std::string p = valueProblem("world name", f.worldName, CONNECT_LIMIT_WORLD_NAME, true);
  // The world's short name names its resource index file and its instance.
  if (p.empty() && f.worldName.find_first_of("/\\") != std::string::npos)
    p = "The world name may not contain \"/\" or \"\\\".";
  if (p.empty()) p = valueProblem("server", f.server, CONNECT_LIMIT_SERVER_ADDR, true);
  if (p.empty() && !isDottedAddress(f.server) && !isHostName(f.server))
    p = "The server must be a host name or an address such as 192.0.2.7.";
  if (p.empty()) p = portProblem("port", f.port);
  if (p.empty()) p = portProblem("RPC port", f.rpcPort);
  if (p.empty()) p = valueProblem("account", f.account, CONNECT_LIMIT_ACCOUNT_NAME, false);
  if (p.empty()) p = valueProblem("one-time pass", f.pass, CONNECT_LIMIT_ONE_TIME_PASS, true);
  if (p.empty()) p = valueProblem("user name", f.userName, CONNECT_LIMIT_USER_NAME, false);
  if (p.empty()) p = valueProblem("avatar name", f.avatarName, CONNECT_LIMIT_AVATAR_NAME, false);
  return p;
}

std::string connectFileText(const ConnectFields& f) {
  std::string t = "[Message]\nmessagetype=Connect\n[Connect Info]\n";
  auto line = [&t](const char* key, const std::string& value) { t.append(key).append("=").append(value).append("\n"); };
  line("worldname", f.worldName);
  line("serveraddr", f.server);
  line("loginport", std::to_string(f.port));
  line("rpcport", std::to_string(f.rpcPort));
  if (!f.userName.empty()) line("username", f.userName);
  line("acctname", f.account);
  if (f.loginRegion != -1) line("loginregion", std::to_string(f.loginRegion));
  if (!f.avatarName.empty()) line("avatarname", f.avatarName);
  line("onetimepass", f.pass);
  if (f.keep) t += "[special]\nsaveivfile=true\n";
  return t;
}

bool writeConnectFile(const std::string& path, const ConnectFields& fields, std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (std::string p = connectFieldsProblem(fields); !p.empty()) return fail(p);
  if (path.empty() || path.size() > CONNECT_FILE_MAX_PATH_CHARS)
    return fail("The connect file's path is empty or longer than " + std::to_string(CONNECT_FILE_MAX_PATH_CHARS) +
                " characters.");
  const std::string text = connectFileText(fields);
  if (text.size() > CONNECT_FILE_MAX_BYTES) return fail("The connect file would be larger than 4096 bytes.");

  // mkstemp creates the file for its owner only (0600), which the rename keeps.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("The connect file could not be created: " + std::string(std::strerror(errno)) + ".");
  PendingFile pending(fd, temp);
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0 || !pending.close())
    return fail("The connect file could not be written: " + std::string(std::strerror(errno)) + ".");
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail("The connect file could not be put in place: " + std::string(std::strerror(errno)) + ".");
  pending.keep();
  if (error) error->clear();
  return true;
}

std::string connectFileName(const std::string& account) {
  if (account.empty()) return "connect.ivf";
  std::string name = "connect-";
  // Long enough to tell accounts apart, short enough for any file system's name limit.
  for (char c : std::string_view(account).substr(0, 64))
    name += isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.' ? c : '_';
  return name + ".ivf";
}

}  // namespace mw
