// merewyn-upgrade: the upgrader program the server sends as "AUPGRADE.EXE".
//
//   merewyn-upgrade [--no-start] [--dir DIR] AUPGRADE.DAT
//
// The client starts it in the program folder once the data file has been verified. It checks the
// data file again itself (against its own bytes and the keys the client trusts: the built-in ones
// and the key file of the program folder), replaces the client's files in the program folder
// (DIR, by default the folder this program is in) and starts the new client. --no-start leaves
// the client unstarted.
//
// Exit status: 0 done, 1 not verified, 2 bad usage, 3 the files could not be replaced, 4 the new
// client could not be started.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "upgrade/upgrade_install.h"
#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_verify.h"

namespace {

std::string ownPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

int usage() {
  std::fprintf(stderr, "usage: merewyn-upgrade [--no-start] [--dir DIR] AUPGRADE.DAT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mw;
  bool start = true;
  std::string dir, dataPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-start") start = false;
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (!a.empty() && a[0] == '-') return usage();
    else if (dataPath.empty()) dataPath = a;
    else return usage();
  }
  if (dataPath.empty()) return usage();

  std::string self = ownPath();
  if (dir.empty()) {
    size_t slash = self.rfind('/');
    if (slash == std::string::npos) return usage();
    dir = slash == 0 ? "/" : self.substr(0, slash);
  }

  std::vector<uint8_t> program, data;
  if (self.empty() || !readUpgradeFile(self, &program) || !readUpgradeFile(dataPath, &data)) {
    std::fprintf(stderr, "merewyn-upgrade: not verified: %s\n", upgradeCheckText(UPGRADE_MISSING_FILE));
    return 1;
  }
  TrustedKeys keys = loadTrustedKeys(dir, builtInUpgradeKeys());
  for (const auto& n : keys.notes) std::fprintf(stderr, "merewyn-upgrade: %s\n", n.c_str());
  UpgradeVerifyResult v = verifyUpgrade(program, data, keys.keys);
  if (!v.ok()) {
    std::fprintf(stderr, "merewyn-upgrade: not verified: %s\n", v.reason.c_str());
    return 1;
  }
  std::string error;
  if (!installUpgradeFiles(dir, v.files, &error)) {
    std::fprintf(stderr, "merewyn-upgrade: %s\n", error.c_str());
    return 3;
  }
  if (!start) return 0;
  std::string client = dir + "/" + UPGRADE_CLIENT_PROGRAM;
  if (!spawnUpgradeProgram(client, {client}, dir)) {
    std::fprintf(stderr, "merewyn-upgrade: %s could not be started\n", client.c_str());
    return 4;
  }
  return 0;
}
