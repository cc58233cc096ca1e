// What merewyn-sign does, as functions for the tool and for tests that need a signed upgrade: key
// files, the signed pair a server sends ("AUPGRADE.EXE" and "AUPGRADE.DAT" in one folder), and the
// damaged copies that the tests of the client's refusal need.
//
// Key files are text: a secret key is 128 hex digits on one line (mode 0600), a public key 64 hex
// digits on one line, the form the client's key file "upgrade-keys.txt" takes. Blank lines and
// lines starting with "#" are skipped when a key file is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "upgrade/upgrade_verify.h"

namespace mw {

// Reads the first key line of a key file.
bool readSecretKeyFile(const std::string& path, UpgradeSecret* secret);
bool readPublicKeyFile(const std::string& path, UpgradeKey* key);

// Writes a key pair to two new files (the secret one with mode 0600); an existing file is never
// replaced. False with *error set when either cannot be written.
bool writeKeyFiles(const std::string& secretPath, const std::string& publicPath, const UpgradeKey& publicKey,
                   const UpgradeSecret& secretKey, std::string* error = nullptr);

// A file to install, read from disk: named by its base name, executable when its mode says so.
// Writes `path` in one step (a file beside it, synced, renamed over it) with `mode`.
bool writeFileAt(const std::string& path, std::span<const uint8_t> bytes, unsigned mode);

bool payloadFileFrom(const std::string& path, UpgradePayloadFile* out, std::string* error = nullptr);

// Writes `dir`/AUPGRADE.EXE (the upgrader's bytes, mode 0755) and `dir`/AUPGRADE.DAT (the data file
// that installs `files`, signed with `secretKey` together with the upgrader), replacing earlier
// ones. The folder must exist. False with *error set when a file name is not plain, a name repeats,
// or a file cannot be written.
bool makeSignedUpgrade(const std::string& dir, const UpgradeSecret& secretKey, std::span<const uint8_t> program,
                       const std::vector<UpgradePayloadFile>& files, std::string* error = nullptr);

// Damage for tests: Flip changes one bit of the file's last byte (a signed file no longer matches
// its signature); Truncate cuts the file to half its size (at least one byte goes).
enum class UpgradeDamage { Flip, Truncate };
bool damageUpgradeFile(const std::string& path, UpgradeDamage how, std::string* error = nullptr);

}  // namespace mw
