// The signed upgrade data file "AUPGRADE.DAT" and its check.
//
// The client never starts a downloaded upgrader it cannot verify. The data file carries an Ed25519
// signature (libsodium) that covers both downloaded files: the upgrader program's bytes and the data
// payload, so neither can be swapped for another. The signing key must be one the client trusts:
// the keys built into the program, plus the keys of an optional key file in the program folder that
// only the user can write.
//
// Layout of "AUPGRADE.DAT" (every number big-endian):
//
//   offset  size  field
//        0     8  magic "MWUPGRD1"
//        8     2  format version (1)
//       10     2  reserved, 0
//       12    32  the signer's Ed25519 public key
//       44    64  Ed25519 signature (detached) over the digest below
//      108     4  payload size P; the file is exactly 112 + P bytes
//      112     P  payload
//
// Payload: u32 file count (1 to UPGRADE_MAX_FILES), then per file:
//   u16 name length (1 to 255), the name (a plain file name: no "/", "\", NUL, not "." or ".."),
//   u32 flags (bit 0: executable), u32 size, then size bytes.
// The payload ends exactly after the last file; names are unique.
//
// Signed digest: BLAKE2b-512 (crypto_generichash) over
//   "Merewyn upgrade v1" NUL, u64 program size, program bytes, u64 payload size, payload bytes.
// The sizes keep the boundary between the two files fixed, so bytes cannot move from one to the
// other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

class Log;

constexpr size_t UPGRADE_KEY_BYTES = 32;
constexpr size_t UPGRADE_SECRET_BYTES = 64;
constexpr size_t UPGRADE_SIGNATURE_BYTES = 64;
constexpr size_t UPGRADE_HEADER_BYTES = 112;
constexpr uint16_t UPGRADE_FORMAT_VERSION = 1;
constexpr uint32_t UPGRADE_MAX_FILES = 64;
constexpr size_t UPGRADE_MAX_NAME = 255;
// Neither downloaded file may be larger than this; a larger one is refused before it is read.
constexpr uint64_t UPGRADE_MAX_FILE_BYTES = 256ull << 20;
constexpr uint32_t UPGRADE_FLAG_EXECUTABLE = 0x1;

inline constexpr char UPGRADE_MAGIC[9] = "MWUPGRD1";
// The optional file of further trusted keys in the program folder: one key a line as 64 hex
// digits; blank lines and lines starting with "#" are skipped.
inline constexpr const char* UPGRADE_KEY_FILE = "upgrade-keys.txt";

using UpgradeKey = std::array<uint8_t, UPGRADE_KEY_BYTES>;
using UpgradeSecret = std::array<uint8_t, UPGRADE_SECRET_BYTES>;

// Why a data file was refused; 0 when it was verified.
enum UpgradeCheck : int {
  UPGRADE_VERIFIED = 0,
  UPGRADE_TRUNCATED = 1,      // shorter than its header or its announced payload
  UPGRADE_BAD_MAGIC = 2,      // not a signed upgrade data file
  UPGRADE_BAD_VERSION = 3,    // a format this client does not know
  UPGRADE_NO_KEYS = 4,        // the client trusts no key at all
  UPGRADE_WRONG_KEY = 5,      // signed by a key the client does not trust
  UPGRADE_BAD_SIGNATURE = 6,  // the signature does not match the two files
  UPGRADE_BAD_PAYLOAD = 7,    // signed, but the list of files is malformed
  UPGRADE_BAD_NAME = 8,       // a file name that is not a plain file name
  UPGRADE_TOO_LARGE = 9,      // a file over UPGRADE_MAX_FILE_BYTES
  UPGRADE_MISSING_FILE = 10,  // one of the two files is not there or cannot be read
  UPGRADE_CRYPTO_FAILED = 11, // the crypto library could not start
  UPGRADE_TRAILING_BYTES = 12 // more bytes than the header announces
};

// A short reason ("wrong key", "bad signature", "truncated", ...).
const char* upgradeCheckText(int check);

// One file the upgrader installs; the bytes point into the data file the result was made from.
struct UpgradeFileEntry {
  std::string name;
  uint32_t flags = 0;
  std::span<const uint8_t> bytes;
};

struct UpgradeVerifyResult {
  int check = UPGRADE_VERIFIED;
  std::string reason;  // upgradeCheckText(check), with detail where there is some
  UpgradeKey signer{};
  std::vector<UpgradeFileEntry> files;  // filled only when verified
  bool ok() const { return check == UPGRADE_VERIFIED; }
};

// Checks the data file against the program bytes and the trusted keys. On success the payload is
// parsed into `files` (views into `dataBytes`, which must outlive them).
UpgradeVerifyResult verifyUpgrade(std::span<const uint8_t> programBytes, std::span<const uint8_t> dataBytes,
                                  std::span<const UpgradeKey> trustedKeys);

// Parses a payload on its own (the verifier and the fuzz target use it); UPGRADE_VERIFIED when it is
// well formed.
int parseUpgradePayload(std::span<const uint8_t> payload, std::vector<UpgradeFileEntry>* files,
                        std::string* detail = nullptr);

// True for a plain file name the upgrader may write in the program folder.
bool upgradeNameIsPlain(std::string_view name);

// The trusted keys: the built-in ones followed by those of the key file in `dir`. The key file is
// ignored (with a note and a log line) unless it is a regular file owned by the user (getuid())
// that neither group nor others may write. Malformed lines are skipped with a note.
struct TrustedKeys {
  std::vector<UpgradeKey> keys;
  std::vector<std::string> notes;
};
TrustedKeys loadTrustedKeys(const std::string& dir, std::span<const UpgradeKey> builtIn, Log* log = nullptr);

// Parses "64 hex digits" (surrounding blanks allowed) into a key.
bool parseUpgradeKey(std::string_view text, UpgradeKey* key);
std::string formatUpgradeKey(const UpgradeKey& key);

// --- signing (the signing tool and tests) ---
bool upgradeKeyPair(UpgradeKey* publicKey, UpgradeSecret* secretKey);
// A key pair from a 32-byte seed, for tests that need fixed keys.
bool upgradeKeyPairFromSeed(std::span<const uint8_t, 32> seed, UpgradeKey* publicKey, UpgradeSecret* secretKey);

struct UpgradePayloadFile {
  std::string name;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
};
// Builds the payload for these files; empty (and *error set) for a bad name, a duplicate, or too
// many or too large files.
std::vector<uint8_t> buildUpgradePayload(const std::vector<UpgradePayloadFile>& files, std::string* error = nullptr);
// The whole signed data file for a payload.
std::vector<uint8_t> signUpgrade(const UpgradeSecret& secretKey, std::span<const uint8_t> programBytes,
                                 std::span<const uint8_t> payload);

// Reads a whole file of at most `limit` bytes; false when missing, unreadable or larger.
bool readUpgradeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t limit = UPGRADE_MAX_FILE_BYTES);

}  // namespace mw
