/*
 * Checks and builds signed upgrades: a data file holding a header, an Ed25519 signature and a file
 * list, where the signature covers a BLAKE2b digest of the upgrader program together with that
 * list. verifyUpgrade() parses the header, requires the embedded signer to be one of the trusted
 * keys, checks the signature over upgradeDigest(), and only then parses the list with
 * parseUpgradePayload(). buildUpgradePayload() and signUpgrade() produce the same layout from the
 * other side. loadTrustedKeys() adds hex keys from a key file to the built-in ones, and
 * readUpgradeFile() loads a whole file up to a size limit.
 */
#include "upgrade/upgrade_verify.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/bytes.h"
#include "core/log.h"

namespace mw {

namespace {

// The tag starts every digest, which keeps this use of the hash apart from other hashes of the
// same bytes.
constexpr char kDigestContext[] = "Merewyn upgrade v1";  // hashed with its NUL
// A larger key file is skipped before anything is read from it.
constexpr size_t kKeyFileLimit = 64 * 1024;

void hashU64(crypto_generichash_state* st, uint64_t v) {
  uint8_t b[8];
  // Most significant byte first: 0x0102 hashes as 00 00 00 00 00 00 01 02.
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
  crypto_generichash_update(st, b, 8);
}

// The digest the signature covers.
void upgradeDigest(std::span<const uint8_t> program, std::span<const uint8_t> payload, uint8_t out[64]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 64);
  crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(kDigestContext), sizeof kDigestContext);
  // Each part is prefixed with its length, so moving bytes from the end of the program to the
  // start of the payload changes the digest.
  hashU64(&st, program.size());
  // Empty parts skip the update and do not pass a possibly null data pointer.
  if (!program.empty()) crypto_generichash_update(&st, program.data(), program.size());
  hashU64(&st, payload.size());
  if (!payload.empty()) crypto_generichash_update(&st, payload.data(), payload.size());
  crypto_generichash_final(&st, out, 64);
}

// The reason joins the check's text and the detail: UPGRADE_TRUNCATED with "no header" reads
// "truncated: no header".
UpgradeVerifyResult refuse(int check, std::string detail = {}) {
  UpgradeVerifyResult r;
  r.check = check;
  r.reason = upgradeCheckText(check);
  if (!detail.empty()) r.reason += ": " + detail;
  return r;
}

// Accepts both cases: 'B' and 'b' give 11; any other character gives -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text is always kept in the notes; it is also logged when a log is given.
void note(TrustedKeys& t, Log* log, std::string text) {
  if (log) {
    log->debugLog(DEBUG_WARNING, "upgrade keys", text);
    log->logMasked(LOG_WARN, "upgrade keys: %s\n", text.c_str());
  }
  t.notes.push_back(std::move(text));
}

}  // namespace

const char* upgradeCheckText(int check) {
  switch (check) {
    case UPGRADE_VERIFIED: return "verified";
    case UPGRADE_TRUNCATED: return "truncated";
    case UPGRADE_BAD_MAGIC: return "not a signed upgrade";
    case UPGRADE_BAD_VERSION: return "unknown format version";
    case UPGRADE_NO_KEYS: return "no trusted key";
    case UPGRADE_WRONG_KEY: return "wrong key";
    case UPGRADE_BAD_SIGNATURE: return "bad signature";
    case UPGRADE_BAD_PAYLOAD: return "malformed file list";
    case UPGRADE_BAD_NAME: return "bad file name";
    case UPGRADE_TOO_LARGE: return "file too large";
    case UPGRADE_MISSING_FILE: return "missing file";
    case UPGRADE_CRYPTO_FAILED: return "crypto library unavailable";
    case UPGRADE_TRAILING_BYTES: return "trailing bytes";
  }
  // Codes without a case fall through to "unknown".
  return "unknown";
}

// Without separators, NUL, "." or "..", a name can only refer to an entry directly inside the
// target folder.
bool upgradeNameIsPlain(std::string_view name) {
  if (name.empty() || name.size() > UPGRADE_MAX_NAME) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

int parseUpgradePayload(std::span<const uint8_t> payload, std::vector<UpgradeFileEntry>* files, std::string* detail) {
  // Clears the output list on every error, so the caller never gets a partial list.
  auto fail = [&](int code, std::string text) {
    if (detail) *detail = std::move(text);
    if (files) files->clear();
    return code;
  };
  ByteReader r(payload);
  uint32_t count = r.u32be();
  if (!r.ok()) return fail(UPGRADE_BAD_PAYLOAD, "no file count");
  if (count == 0 || count > UPGRADE_MAX_FILES) return fail(UPGRADE_BAD_PAYLOAD, "file count " + std::to_string(count));
  std::set<std::string> seen;
  std::vector<UpgradeFileEntry> out;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t nameLen = r.u16be();
    auto nameBytes = r.bytes(nameLen);
    uint32_t flags = r.u32be();
    uint32_t size = r.u32be();
    // One ok() check covers the length, name, flags and size fields of this entry.
    if (!r.ok()) return fail(UPGRADE_BAD_PAYLOAD, "file " + std::to_string(i) + " header cut short");
    std::string name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
    if (!upgradeNameIsPlain(name)) return fail(UPGRADE_BAD_NAME, "file " + std::to_string(i));
    // A name that appears twice is refused, so no file can override an earlier one.
    if (!seen.insert(name).second) return fail(UPGRADE_BAD_NAME, "\"" + name + "\" twice");
    // Compared with the remaining bytes before they are taken, so the message can name the file.
    if (size > r.remaining()) return fail(UPGRADE_BAD_PAYLOAD, "\"" + name + "\" cut short");
    auto bytes = r.bytes(size);
    out.push_back(UpgradeFileEntry{std::move(name), flags, bytes});
  }
  // Bytes left after the last entry make the list invalid.
  if (!r.atEnd()) return fail(UPGRADE_BAD_PAYLOAD, "bytes after the last file");
  if (files) *files = std::move(out);
  return UPGRADE_VERIFIED;
}

UpgradeVerifyResult verifyUpgrade(std::span<const uint8_t> programBytes, std::span<const uint8_t> dataBytes,
                                  std::span<const UpgradeKey> trustedKeys) {
  // sodium_init must succeed before any libsodium call below.
  if (sodium_init() < 0) return refuse(UPGRADE_CRYPTO_FAILED);
  if (programBytes.size() > UPGRADE_MAX_FILE_BYTES || dataBytes.size() > UPGRADE_MAX_FILE_BYTES)
    return refuse(UPGRADE_TOO_LARGE);
  ByteReader r(dataBytes);
  auto magic = r.bytes(8);
  if (!r.ok()) return refuse(UPGRADE_TRUNCATED, "no header");
  // The magic comes first, so a file that is not a signed upgrade is refused before its other
  // fields are read.
  if (std::memcmp(magic.data(), UPGRADE_MAGIC, 8) != 0) return refuse(UPGRADE_BAD_MAGIC);
  uint16_t version = r.u16be();
  uint16_t reserved = r.u16be();
  UpgradeKey signer{};
  r.copy(signer.data(), signer.size());
  uint8_t signature[UPGRADE_SIGNATURE_BYTES];
  r.copy(signature, sizeof signature);
  uint32_t payloadSize = r.u32be();
  if (!r.ok()) return refuse(UPGRADE_TRUNCATED, "header cut short");
  // The reserved field must be zero as well as the version matching.
  if (version != UPGRADE_FORMAT_VERSION || reserved != 0)
    return refuse(UPGRADE_BAD_VERSION, std::to_string(version));
  // The payload must fill the rest of the file exactly: too few bytes is truncation, too many is
  // trailing bytes.
  if (payloadSize > r.remaining()) return refuse(UPGRADE_TRUNCATED, "payload cut short");
  if (payloadSize < r.remaining()) return refuse(UPGRADE_TRAILING_BYTES);
  auto payload = r.bytes(payloadSize);

  if (trustedKeys.empty()) return refuse(UPGRADE_NO_KEYS);
  bool trusted = std::any_of(trustedKeys.begin(), trustedKeys.end(), [&](const UpgradeKey& k) {
    // sodium_memcmp compares in constant time.
    return sodium_memcmp(k.data(), signer.data(), k.size()) == 0;
  });
  if (!trusted) return refuse(UPGRADE_WRONG_KEY);

  uint8_t digest[64];
  // The digest also covers the program bytes, so the data file verifies only beside the program it
  // was signed with.
  upgradeDigest(programBytes, payload, digest);
  if (crypto_sign_verify_detached(signature, digest, sizeof digest, signer.data()) != 0)
    return refuse(UPGRADE_BAD_SIGNATURE);

  UpgradeVerifyResult ok;
  std::string detail;
  // The file list is read only after the signature has verified.
  int parsed = parseUpgradePayload(payload, &ok.files, &detail);
  if (parsed != UPGRADE_VERIFIED) return refuse(parsed, detail);
  ok.check = UPGRADE_VERIFIED;
  ok.reason = upgradeCheckText(UPGRADE_VERIFIED);
  ok.signer = signer;
  return ok;
}

bool parseUpgradeKey(std::string_view text, UpgradeKey* key) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  // After trimming, only exactly two hex characters per key byte are accepted.
  if (text.size() != 2 * UPGRADE_KEY_BYTES) return false;
  UpgradeKey k{};
  for (size_t i = 0; i < k.size(); ++i) {
    int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The pair "a7" gives 0xA7. When key is null, the text is only validated.
    k[i] = uint8_t(hi << 4 | lo);
  }
  if (key) *key = k;
  return true;
}

// Writes lowercase hex, two characters per byte, which parseUpgradeKey reads back.
std::string formatUpgradeKey(const UpgradeKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : key) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

TrustedKeys loadTrustedKeys(const std::string& dir, std::span<const UpgradeKey> builtIn, Log* log) {
  TrustedKeys t;
  // The built-in keys are always kept; every problem with the file below is only noted and leaves
  // them in place.
  t.keys.assign(builtIn.begin(), builtIn.end());
  std::string path = dir + "/" + UPGRADE_KEY_FILE;
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from blocking on something like a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) note(t, log, path + " cannot be opened (" + std::strerror(errno) + "); ignored");
    return t;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    note(t, log, path + " is not a regular file; ignored");
    return t;
  }
  // Only a file owned by the user running the client, and not writable by group or others, can add
  // keys.
  if (st.st_uid != getuid()) {
    ::close(fd);
    note(t, log, path + " belongs to another user; ignored");
    return t;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    ::close(fd);
    note(t, log, path + " may be written by others; ignored");
    return t;
  }
  if (uint64_t(st.st_size) > kKeyFileLimit) {
    ::close(fd);
    note(t, log, path + " is too large; ignored");
    return t;
  }
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  // Reads until the size from fstat is reached; a short read or an error ends the loop, and the
  // text is cut to what arrived.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  text.resize(got);
  size_t lineNo = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // Skips the newline; a last line without one runs to the end of the text.
    at = end + 1;
    ++lineNo;
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    // Skips blank lines, a lone "\r" left by CRLF endings, and lines starting with '#'. Any other
    // line that is not a key is noted and skipped.
    if (trimmed.empty() || trimmed == "\r" || trimmed.front() == '#') continue;
    UpgradeKey k;
    if (!parseUpgradeKey(trimmed, &k)) {
      note(t, log, path + " line " + std::to_string(lineNo) + " is not a key; skipped");
      continue;
    }
    t.keys.push_back(k);
  }
  return t;
}

bool upgradeKeyPair(UpgradeKey* publicKey, UpgradeSecret* secretKey) {
  if (sodium_init() < 0 || !publicKey || !secretKey) return false;
  return crypto_sign_keypair(publicKey->data(), secretKey->data()) == 0;
}

// The same 32-byte seed always gives the same key pair.
bool upgradeKeyPairFromSeed(std::span<const uint8_t, 32> seed, UpgradeKey* publicKey, UpgradeSecret* secretKey) {
  if (sodium_init() < 0 || !publicKey || !secretKey) return false;
  return crypto_sign_seed_keypair(publicKey->data(), secretKey->data(), seed.data()) == 0;
}

std::vector<uint8_t> buildUpgradePayload(const std::vector<UpgradePayloadFile>& files, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::vector<uint8_t>{};
  };
  // An empty list and one longer than UPGRADE_MAX_FILES are both refused.
  if (files.empty() || files.size() > UPGRADE_MAX_FILES) return fail("between 1 and 64 files are needed");
  std::set<std::string> seen;
  // Starts at 4 for the count field; a file "a.dat" with 100 bytes adds 2 + 5 + 8 + 100 = 115.
  uint64_t total = 4;
  ByteWriter w;
  w.u32be(uint32_t(files.size()));
  for (const auto& f : files) {
    if (!upgradeNameIsPlain(f.name)) return fail("\"" + f.name + "\" is not a plain file name");
    if (!seen.insert(f.name).second) return fail("\"" + f.name + "\" is named twice");
    total += 2 + f.name.size() + 8 + f.bytes.size();
    // Keeps the payload plus the header within UPGRADE_MAX_FILE_BYTES, the limit verifyUpgrade
    // checks.
    if (total > UPGRADE_MAX_FILE_BYTES - UPGRADE_HEADER_BYTES) return fail("the files are too large");
    w.u16be(uint16_t(f.name.size()));
    w.bytes(f.name.data(), f.name.size());
    w.u32be(f.flags);
    w.u32be(uint32_t(f.bytes.size()));
    w.bytes(f.bytes);
  }
  return w.take();
}

std::vector<uint8_t> signUpgrade(const UpgradeSecret& secretKey, std::span<const uint8_t> programBytes,
                                 std::span<const uint8_t> payload) {
  // The payload length is written as a 32-bit field, so a larger payload gives an empty result, as
  // any failure does.
  if (sodium_init() < 0 || payload.size() > 0xFFFFFFFFu) return {};
  uint8_t digest[64];
  upgradeDigest(programBytes, payload, digest);
  uint8_t signature[UPGRADE_SIGNATURE_BYTES];
  if (crypto_sign_detached(signature, nullptr, digest, sizeof digest, secretKey.data()) != 0) return {};
  UpgradeKey publicKey{};
  // The embedded public key comes from the secret key, so the verifier's trusted-key check matches
  // the key that signed.
  crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data());
  ByteWriter w;
  // The fields follow the order verifyUpgrade reads: magic, version, zero reserved field, key,
  // signature, payload length, payload.
  w.bytes(UPGRADE_MAGIC, 8);
  w.u16be(UPGRADE_FORMAT_VERSION);
  w.u16be(0);
  w.bytes(publicKey.data(), publicKey.size());
  w.bytes(signature, sizeof signature);
  w.u32be(uint32_t(payload.size()));
  w.bytes(payload);
  return w.take();
}

bool readUpgradeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t limit) {
  if (!out) return false;
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The size is checked with fstat before the buffer is allocated; a non-regular file is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = ::read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  // A file that shrank after fstat gives a short read, which is reported as a failure with an
  // empty buffer.
  if (got != out->size()) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace mw
