// The end of the program upgrade: check the two downloaded files, then start the upgrader.
//
// Nothing is started unless "AUPGRADE.DAT" verifies against the upgrader's bytes and a trusted key
// (upgrade_verify.h). A pair that fails is deleted and the result says why, so the client can tell
// the user that the upgrade could not be verified and nothing was started. A verified upgrader is
// written anew from the very bytes that were checked (mode 0700, replacing the downloaded copy) and
// started with posix_spawn, no shell, as "AUPGRADE.EXE AUPGRADE.DAT" in the program folder.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "upgrade/upgrade_verify.h"

namespace mw {

class Log;

// Starts `path` with this argument vector (argv[0] included) in the folder `workDir`, detached and
// without waiting; false when it cannot be started. Tests put a recorder here.
using UpgradeSpawn =
    std::function<bool(const std::string& path, const std::vector<std::string>& argv, const std::string& workDir)>;

// The real one: posix_spawn in a new session, the folder changed for the child only.
bool spawnUpgradeProgram(const std::string& path, const std::vector<std::string>& argv, const std::string& workDir);

// Creates `path` anew (an earlier file there is removed first; a symbolic link is never followed),
// writes `bytes`, syncs, and gives it exactly `mode`. False when it cannot.
bool writeFileSynced(const std::string& path, std::span<const uint8_t> bytes, unsigned mode);

// Writes `bytes` as `dir`/`name` with `mode`, replacing an earlier file in one step (a file beside
// it, synced, then renamed over it). False when it cannot.
bool writeFileReplacing(const std::string& dir, const std::string& name, std::span<const uint8_t> bytes,
                        unsigned mode);

enum UpgradeLaunchCode : int {
  UPGRADE_LAUNCHED = 0,
  UPGRADE_LAUNCH_NOT_VERIFIED = 1,  // the files were refused and deleted; see `check`
  UPGRADE_LAUNCH_WRITE_FAILED = 2,  // the verified upgrader could not be written
  UPGRADE_LAUNCH_SPAWN_FAILED = 3,  // it could not be started
};

struct UpgradeLaunchResult {
  int code = UPGRADE_LAUNCHED;
  int check = UPGRADE_VERIFIED;  // the verification's code
  std::string reason;            // upgradeCheckText(check): "wrong key", "bad signature", ...
  std::string notice;            // the text to end the client with (empty when started)
  bool started() const { return code == UPGRADE_LAUNCHED; }
};

// The box text when the upgrade could not be verified; %s is the reason.
inline constexpr const char* UPGRADE_NOT_VERIFIED_TEMPLATE =
    "The program upgrade could not be verified (%s), so nothing was started.\n\nPlease download and install the "
    "current version of the client, then log in again.";
inline constexpr const char* UPGRADE_NOT_STARTED_NOTICE = "System error: the program upgrade could not be started.";

// After the end notice: loads the trusted keys (`builtInKeys` plus the key file of `dir`), reads and
// verifies "AUPGRADE.EXE" and "AUPGRADE.DAT" in `dir`, deletes both when they fail, else writes the
// upgrader with mode 0700 and starts it through `spawn`. On success the client ends with no text and
// disconnect.
UpgradeLaunchResult launchVerifiedUpgrade(const std::string& dir, std::span<const UpgradeKey> builtInKeys,
                                          const UpgradeSpawn& spawn, Log* log = nullptr);

}  // namespace mw
