// merewyn-sign: makes and checks the signed upgrade data file "AUPGRADE.DAT".
//
//   merewyn-sign keygen SECRET PUBLIC
//       A new Ed25519 key pair: SECRET (hex, mode 0600, never overwritten) and PUBLIC (one hex line,
//       the form the client's key file "upgrade-keys.txt" takes).
//   merewyn-sign make SECRET UPGRADER_PROGRAM OUT.DAT FILE...
//       The data file that installs the FILEs (under their own names, executable when their mode
//       says so), signed together with the upgrader program the server sends beside it.
//   merewyn-sign pair SECRET UPGRADER_PROGRAM DIR FILE...
//       The pair a server sends, in the existing folder DIR: DIR/AUPGRADE.EXE (a copy of the
//       upgrader program) and DIR/AUPGRADE.DAT (as "make" writes it).
//   merewyn-sign verify PUBLIC UPGRADER_PROGRAM DAT
//       Checks a data file as the client does; exit status 0 when it verifies.
//   merewyn-sign damage flip|truncate FILE
//       For tests of the refusal: changes one bit of FILE's last byte, or cuts FILE to half its size.
#include <cstdio>
#include <string>
#include <vector>

#include "sign_upgrade.h"
#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_verify.h"

namespace {

using namespace mw;

int usage() {
  std::fprintf(stderr,
               "usage: merewyn-sign keygen SECRET PUBLIC\n"
               "       merewyn-sign make SECRET UPGRADER_PROGRAM OUT.DAT FILE...\n"
               "       merewyn-sign pair SECRET UPGRADER_PROGRAM DIR FILE...\n"
               "       merewyn-sign verify PUBLIC UPGRADER_PROGRAM DAT\n"
               "       merewyn-sign damage flip|truncate FILE\n");
  return 2;
}

int keygen(const std::string& secretPath, const std::string& publicPath) {
  UpgradeKey pub;
  UpgradeSecret secret;
  if (!upgradeKeyPair(&pub, &secret)) {
    std::fprintf(stderr, "merewyn-sign: no key pair could be made\n");
    return 1;
  }
  std::string error;
  if (!writeKeyFiles(secretPath, publicPath, pub, secret, &error)) {
    std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", formatUpgradeKey(pub).c_str());
  return 0;
}

// What "make" and "pair" share: the key, the upgrader program and the files to install.
bool readInputs(const std::string& secretPath, const std::string& programPath, const std::vector<std::string>& inputs,
                UpgradeSecret* secret, std::vector<uint8_t>* program, std::vector<UpgradePayloadFile>* files) {
  if (!readSecretKeyFile(secretPath, secret)) {
    std::fprintf(stderr, "merewyn-sign: %s is not a secret key\n", secretPath.c_str());
    return false;
  }
  if (!readUpgradeFile(programPath, program)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be read\n", programPath.c_str());
    return false;
  }
  for (const auto& in : inputs) {
    UpgradePayloadFile f;
    std::string error;
    if (!payloadFileFrom(in, &f, &error)) {
      std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
      return false;
    }
    files->push_back(std::move(f));
  }
  return true;
}

int make(const std::string& secretPath, const std::string& programPath, const std::string& outPath,
         const std::vector<std::string>& inputs) {
  UpgradeSecret secret;
  std::vector<uint8_t> program;
  std::vector<UpgradePayloadFile> files;
  if (!readInputs(secretPath, programPath, inputs, &secret, &program, &files)) return 1;
  std::string error;
  auto payload = buildUpgradePayload(files, &error);
  if (payload.empty()) {
    std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
    return 1;
  }
  auto data = signUpgrade(secret, program, payload);
  if (data.empty() || !writeFileAt(outPath, data, 0644)) {
    std::fprintf(stderr, "merewyn-sign: %s cannot be written\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int pair(const std::string& secretPath, const std::string& programPath, const std::string& dir,
         const std::vector<std::string>& inputs) {
  UpgradeSecret secret;
  std::vector<uint8_t> program;
  std::vector<UpgradePayloadFile> files;
  if (!readInputs(secretPath, programPath, inputs, &secret, &program, &files)) return 1;
  std::string error;
  if (!makeSignedUpgrade(dir, secret, program, files, &error)) {
    std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int verify(const std::string& publicPath, const std::string& programPath, const std::string& dataPath) {
  UpgradeKey pub;
  if (!readPublicKeyFile(publicPath, &pub)) {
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

int damage(const std::string& how, const std::string& path) {
  UpgradeDamage kind;
  if (how == "flip") kind = UpgradeDamage::Flip;
  else if (how == "truncate") kind = UpgradeDamage::Truncate;
  else return usage();
  std::string error;
  if (!damageUpgradeFile(path, kind, &error)) {
    std::fprintf(stderr, "merewyn-sign: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "keygen") return keygen(a[1], a[2]);
  if (a.size() >= 5 && a[0] == "make") return make(a[1], a[2], a[3], std::vector<std::string>(a.begin() + 4, a.end()));
  if (a.size() >= 5 && a[0] == "pair") return pair(a[1], a[2], a[3], std::vector<std::string>(a.begin() + 4, a.end()));
  if (a.size() == 4 && a[0] == "verify") return verify(a[1], a[2], a[3]);
  if (a.size() == 3 && a[0] == "damage") return damage(a[1], a[2]);
  return usage();
}
