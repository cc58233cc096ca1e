/*
 * Verifies the downloaded upgrader and its data file, then starts the upgrader as a detached
 * process. launchVerifiedUpgrade loads the trusted keys, reads both files and verifies them. When
 * verification fails it deletes both files and returns a notice built from the reason. When it
 * succeeds it rewrites the upgrader from the checked bytes through writeFileReplacing and starts
 * it through the given spawn function. writeFileReplacing builds on writeFileSynced, which
 * upgrade_install also uses.
 */
#include "upgrade/upgrade_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/log.h"
#include "upgrade/upgrade_notices.h"

// The child gets the client's environment.
extern char** environ;

namespace mw {

bool spawnUpgradeProgram(const std::string& path, const std::vector<std::string>& argv, const std::string& workDir) {
  std::vector<char*> args;
  // posix_spawn takes char* const[], so the pointers are cast; the strings outlive the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // POSIX_SPAWN_SETSID starts the child in a new session, apart from the client's.
  bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0;
  // The folder change happens only in the child, so the client's working directory is unchanged.
  if (ok && !workDir.empty()) ok = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) == 0;
  pid_t pid = 0;
  // posix_spawn returns an error number rather than -1, so only 0 counts as started.
  if (ok) ok = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

bool writeFileSynced(const std::string& path, std::span<const uint8_t> bytes, unsigned mode) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode & 07777) == 0;  // the umask does not narrow what was asked for
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write that returns zero is treated as a failure, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close always runs, even after an earlier failure, and a failed close also fails the write.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool writeFileReplacing(const std::string& dir, const std::string& name, std::span<const uint8_t> bytes,
                        unsigned mode) {
  std::string path = dir + "/" + name;
  std::string temp = path + ".new";
  // The temporary sits in the same folder, so the rename replaces the old file in one step; any
  // failure removes the temporary.
  bool ok = writeFileSynced(temp, bytes, mode) && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

UpgradeLaunchResult launchVerifiedUpgrade(const std::string& dir, std::span<const UpgradeKey> builtInKeys,
                                          const UpgradeSpawn& spawn, Log* log) {
  UpgradeLaunchResult r;
  std::string programPath = dir + "/" + UPGRADE_PROGRAM_FILE;
  std::string dataPath = dir + "/" + UPGRADE_DATA_FILE;
  TrustedKeys keys = loadTrustedKeys(dir, builtInKeys, log);
  std::vector<uint8_t> program, data;
  UpgradeVerifyResult v;
  // Either file being unreadable gives the missing-file code without running verification.
  if (!readUpgradeFile(programPath, &program) || !readUpgradeFile(dataPath, &data)) {
    v.check = UPGRADE_MISSING_FILE;
    v.reason = upgradeCheckText(UPGRADE_MISSING_FILE);
  } else {
    v = verifyUpgrade(program, data, keys.keys);
  }
  r.check = v.check;
  // The returned reason always comes from the check code, while the log below uses the verifier's
  // own reason text.
  r.reason = upgradeCheckText(v.check);
  if (!v.ok()) {
    ::unlink(programPath.c_str());
    ::unlink(dataPath.c_str());
    if (log) {
      log->reportError("program upgrade not verified: %s\n", v.reason.c_str());
      log->debugLog(DEBUG_ERROR, "program upgrade not verified", v.reason);
    }
    char text[512];
    // The notice is cut to fit 512 bytes.
    std::snprintf(text, sizeof text, UPGRADE_NOT_VERIFIED_TEMPLATE, r.reason.c_str());
    r.code = UPGRADE_LAUNCH_NOT_VERIFIED;
    r.notice = text;
    return r;
  }
  // The upgrader on disk is replaced by the bytes just checked, so what starts is what was verified.
  if (!writeFileReplacing(dir, UPGRADE_PROGRAM_FILE, program, 0700)) {
    if (log) log->reportError("program upgrade: %s could not be written\n", programPath.c_str());
    r.code = UPGRADE_LAUNCH_WRITE_FAILED;
    r.notice = UPGRADE_CANNOT_CREATE_NOTICE;
    return r;
  }
  // An empty spawn function counts as a failed start.
  if (!spawn || !spawn(programPath, {UPGRADE_PROGRAM_FILE, UPGRADE_DATA_FILE}, dir)) {
    if (log) log->reportError("program upgrade: %s could not be started\n", programPath.c_str());
    r.code = UPGRADE_LAUNCH_SPAWN_FAILED;
    r.notice = UPGRADE_NOT_STARTED_NOTICE;
    return r;
  }
  if (log) log->debugLog(DEBUG_LOG, "program upgrade started", programPath);
  // The code stays UPGRADE_LAUNCHED and the notice stays empty, so the client ends without a text.
  return r;
}

}  // namespace mw
