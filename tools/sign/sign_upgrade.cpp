/*
 * Key file input and output, payload preparation and file writing for the signing tool. Key files
 * are read through firstKeyLine, which skips blank and comment lines. New key files are created
 * only through writeNew, which never replaces an existing file. makeSignedUpgrade builds the
 * payload from files gathered by payloadFileFrom, signs it with the upgrader program, and then
 * writes the program and the data file into the target directory. damageUpgradeFile rewrites a
 * file in place, keeping its permission bits.
 */
#include "sign_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_notices.h"

namespace mw {

namespace {

// Key files are small; anything larger is not one.
constexpr uint64_t KEY_FILE_MAX = 1 << 16;

// The first line that is neither blank nor a comment, without surrounding blanks.
std::string firstKeyLine(const std::string& path) {
  std::vector<uint8_t> bytes;
  // A missing file, an unreadable one or one over KEY_FILE_MAX gives the empty string, the same as
  // a file with no key line.
  if (!readUpgradeFile(path, &bytes, KEY_FILE_MAX)) return {};
  const std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Trimming "\r" lets files with CRLF line ends parse too.
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    size_t e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
  }
  return {};
}

std::string hex(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

bool writeNew(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL refuses a path that already exists and O_NOFOLLOW refuses a final symbolic link, so an
  // existing key or a link is never written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A short write counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // fsync and close run even after a failed write, and any failure makes the result false.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// "dir/x.dat" gives "x.dat"; a path with no slash is returned whole.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir/x.dat" gives "dir", "/x.dat" gives "/", and "x.dat" gives ".".
std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool readSecretKeyFile(const std::string& path, UpgradeSecret* secret) {
  // A secret is two halves that each read like a key.
  const std::string line = firstKeyLine(path);
  // Two hex digits per secret byte; its first 64 characters and the rest must each parse as a key.
  if (line.size() != 2 * UPGRADE_SECRET_BYTES) return false;
  UpgradeKey lo, hi;
  if (!parseUpgradeKey(line.substr(0, 64), &lo) || !parseUpgradeKey(line.substr(64), &hi)) return false;
  std::memcpy(secret->data(), lo.data(), lo.size());
  std::memcpy(secret->data() + lo.size(), hi.data(), hi.size());
  return true;
}

bool readPublicKeyFile(const std::string& path, UpgradeKey* key) {
  const std::string line = firstKeyLine(path);
  return !line.empty() && parseUpgradeKey(line, key);
}

bool writeKeyFiles(const std::string& secretPath, const std::string& publicPath, const UpgradeKey& publicKey,
                   const UpgradeSecret& secretKey, std::string* error) {
  // The secret is written first and with mode 0600; if it already exists, the call fails before
  // the public file is touched.
  if (!writeNew(secretPath, hex(secretKey.data(), secretKey.size()) + "\n", 0600)) {
    setError(error, secretPath + " cannot be written (" + std::strerror(errno) + "); an existing key is never replaced");
    return false;
  }
  if (!writeNew(publicPath, formatUpgradeKey(publicKey) + "\n", 0644)) {
    setError(error, publicPath + " cannot be written (" + std::strerror(errno) + ")");
    return false;
  }
  return true;
}

bool payloadFileFrom(const std::string& path, UpgradePayloadFile* out, std::string* error) {
  struct stat st;
  // Only the base name goes into the payload, so "out/bin/tool" installs as "tool".
  out->name = baseName(path);
  out->flags = 0;
  if (::stat(path.c_str(), &st) != 0 || !readUpgradeFile(path, &out->bytes)) {
    setError(error, path + " cannot be read");
    return false;
  }
  // Any of the owner, group or other execute bits marks the file executable.
  if (st.st_mode & 0111) out->flags |= UPGRADE_FLAG_EXECUTABLE;
  return true;
}

bool makeSignedUpgrade(const std::string& dir, const UpgradeSecret& secretKey, std::span<const uint8_t> program,
                       const std::vector<UpgradePayloadFile>& files, std::string* error) {
  std::string why;
  const std::vector<uint8_t> payload = buildUpgradePayload(files, &why);
  if (payload.empty()) {
    setError(error, why);
    return false;
  }
  const std::vector<uint8_t> data = signUpgrade(secretKey, program, payload);
  if (data.empty()) {
    setError(error, "the data file cannot be signed");
    return false;
  }
  // Nothing is written into dir until the payload and the signature both exist.
  if (!writeFileReplacing(dir, UPGRADE_PROGRAM_FILE, program, 0755)) {
    setError(error, dir + "/" + UPGRADE_PROGRAM_FILE + " cannot be written");
    return false;
  }
  if (!writeFileReplacing(dir, UPGRADE_DATA_FILE, data, 0644)) {
    setError(error, dir + "/" + UPGRADE_DATA_FILE + " cannot be written");
    return false;
  }
  return true;
}

// Splits the path so writeFileReplacing gets a directory and a name; a bare name writes into ".".
bool writeFileAt(const std::string& path, std::span<const uint8_t> bytes, unsigned mode) {
  return writeFileReplacing(dirName(path), baseName(path), bytes, mode);
}

bool damageUpgradeFile(const std::string& path, UpgradeDamage how, std::string* error) {
  std::vector<uint8_t> bytes;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !readUpgradeFile(path, &bytes) || bytes.empty()) {
    setError(error, path + " cannot be read or is empty");
    return false;
  }
  // Flip toggles the lowest bit of the last byte; truncate keeps half, rounded down, so 101 bytes
  // become 50.
  if (how == UpgradeDamage::Flip) bytes.back() ^= 0x01;
  else bytes.resize(bytes.size() / 2);
  // The rewritten file gets back the original's permission bits.
  if (!writeFileAt(path, bytes, st.st_mode & 07777)) {
    setError(error, path + " cannot be written");
    return false;
  }
  return true;
}

}  // namespace mw
