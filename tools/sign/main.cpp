// merewyn-sign: makes and checks the signed upgrade data file "AUPGRADE.DAT".
//
//   merewyn-sign keygen SECRET PUBLIC
//       A new Ed25519 key pair: SECRET (hex, mode 0600, never overwritten) and PUBLIC (one hex line,
//       the form the client's key file "upgrade-keys.txt" takes).
//   merewyn-sign make SECRET UPGRADER_PROGRAM OUT.DAT FILE...
//       The data file that installs the FILEs (under their own names, executable when their mode
//       says so), signed together with the upgrader program the server sends beside it.
//   merewyn-sign verify PUBLIC UPGRADER_PROGRAM DAT
//       Checks a data file as the client does; exit status 0 when it verifies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_verify.h"

namespace {

using namespace mw;

int usage() {
  std::fprintf(stderr,
               "usage: merewyn-sign keygen SECRET PUBLIC\n"
               "       merewyn-sign make SECRET UPGRADER_PROGRAM OUT.DAT FILE...\n"
               "       merewyn-sign verify PUBLIC UPGRADER_PROGRAM DAT\n");
  return 2;
}

bool readText(const std::string& path, std::string* out) {
  std::vector<uint8_t> bytes;
  if (!readUpgradeFile(path, &bytes, 1 << 16)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// The first line that is neither blank nor a comment.
std::string firstLine(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    return line;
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

bool parseSecret(const std::string& line, UpgradeSecret* secret) {
  // A secret is two halves that each read like a key.
  std::string s = line;
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  s = s.substr(b);
  if (s.size() != 2 * UPGRADE_SECRET_BYTES) return false;
  UpgradeKey lo, hi;
  if (!parseUpgradeKey(s.substr(0, 64), &lo) || !parseUpgradeKey(s.substr(64), &hi)) return false;
  std::memcpy(secret->data(), lo.data(), 32);
  std::memcpy(secret->data() + 32, hi.data(), 32);
  return true;
}

bool writeNew(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int keygen(const std::string& secretPath, const std::string& publicPath) {
  UpgradeKey pub;
  UpgradeSecret secret;
  if (!upgradeKeyPair(&pub, &secret)) {
    std::fprintf(stderr, "merewyn-sign: no key pair could be made\n");
    return 1;
  }
  if (!writeNew(secretPath, hex(secret.data(), secret.size()) + "\n", 0600)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be written (%s); an existing key is never replaced\n",
                 secretPath.c_str(), std::strerror(errno));
    return 1;
  }
  if (!writeNew(publicPath, formatUpgradeKey(pub) + "\n", 0644)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be written (%s)\n", publicPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%s\n", formatUpgradeKey(pub).c_str());
  return 0;
}

int make(const std::string& secretPath, const std::string& programPath, const std::string& outPath,
         const std::vector<std::string>& inputs) {
  std::string text;
  UpgradeSecret secret;
  if (!readText(secretPath, &text) || !parseSecret(firstLine(text), &secret)) {
    std::fprintf(stderr, "merewyn-sign: %s is not a secret key\n", secretPath.c_str());
    return 1;
  }
  std::vector<uint8_t> program;
  if (!readUpgradeFile(programPath, &program)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be read\n", programPath.c_str());
    return 1;
  }
  std::vector<UpgradePayloadFile> files;
  for (const auto& in : inputs) {
    UpgradePayloadFile f;
    f.name = baseName(in);
    struct stat st;
    if (::stat(in.c_str(), &st) != 0 || !readUpgradeFile(in, &f.bytes)) {
      std::fprintf(stderr, "merewyn-sign: %s cannot be read\n", in.c_str());
      return 1;
    }
    if (st.st_mode & 0111) f.flags |= UPGRADE_FLAG_EXECUTABLE;
    files.push_back(std::move(f));
  }
  std::string error;
  auto payload = buildUpgradePayload(files, &error);
  if (payload.empty()) {
    std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
    return 1;
  }
  auto data = signUpgrade(secret, program, payload);
  if (data.empty() || !writeFileReplacing(dirName(outPath), baseName(outPath), data, 0644)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be written\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int verify(const std::string& publicPath, const std::string& programPath, const std::string& dataPath) {
  std::string text;
  UpgradeKey pub;
  if (!readText(publicPath, &text) || !parseUpgradeKey(firstLine(text), &pub)) {
    std::fprintf(stderr, "merewyn-sign: %s is not a public key\n", publicPath.c_str());
    return 1;
  }
  std::vector<uint8_t> program, data;
  if (!readUpgradeFile(programPath, &program) || !readUpgradeFile(dataPath, &data)) {
    std::printf("not verified: %s\n", upgradeCheckText(UPGRADE_MISSING_FILE));
    return 1;
  }
  auto r = verifyUpgrade(program, data, std::span<const UpgradeKey>(&pub, 1));
  if (!r.ok()) {
    std::printf("not verified: %s\n", r.reason.c_str());
    return 1;
  }
  std::printf("verified: %zu files\n", r.files.size());
  for (const auto& f : r.files)
    std::printf("  %s %zu bytes%s\n", f.name.c_str(), f.bytes.size(),
                (f.flags & UPGRADE_FLAG_EXECUTABLE) ? " executable" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "keygen") return keygen(a[1], a[2]);
  if (a.size() >= 5 && a[0] == "make") return make(a[1], a[2], a[3], std::vector<std::string>(a.begin() + 4, a.end()));
  if (a.size() == 4 && a[0] == "verify") return verify(a[1], a[2], a[3]);
  return usage();
}
