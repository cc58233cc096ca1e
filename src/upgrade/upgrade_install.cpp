/*
 * Installs a set of upgrade files into a folder in three phases. First every new file is written
 * and synced under a temporary suffix. Then each is renamed over its target while a hard link
 * keeps the old copy. Only after every rename succeeds are the old copies removed. Each phase ends
 * with a directory fsync, so its entries reach the disk before the next phase starts. A failure in
 * phase one or two removes the temporaries and puts back the files already replaced.
 */
#include "upgrade/upgrade_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "upgrade/upgrade_launch.h"

namespace mw {

namespace {

// Names ending in either suffix are refused, so no entry can collide with another entry's
// temporary file.
constexpr const char* kNewSuffix = ".upgrade-new";
constexpr const char* kOldSuffix = ".upgrade-old";

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The directory fsync makes new, renamed and linked entries durable; a folder that cannot be
// opened is skipped.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::span<const UpgradeKey> builtInUpgradeKeys() {
  // No publisher key is built in yet.
  return {};
}

bool installUpgradeFiles(const std::string& dir, std::span<const UpgradeFileEntry> files, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (files.empty()) return fail("no files to install");
  for (const auto& f : files) {
    if (!upgradeNameIsPlain(f.name) || endsWith(f.name, kNewSuffix) || endsWith(f.name, kOldSuffix))
      return fail("\"" + f.name + "\" is not a plain file name");
  }
  // 1. Every new file beside its old one, on disk.
  std::vector<std::string> targets, news, olds;
  for (const auto& f : files) {
    targets.push_back(dir + "/" + f.name);
    news.push_back(targets.back() + kNewSuffix);
    olds.push_back(targets.back() + kOldSuffix);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    mode_t mode = (files[i].flags & UPGRADE_FLAG_EXECUTABLE) ? 0755 : 0644;
    if (!writeFileSynced(news[i], files[i].bytes, mode)) {
      std::string why = std::strerror(errno);
      // j <= i also removes the partly written file for entry i.
      for (size_t j = 0; j <= i; ++j) ::unlink(news[j].c_str());
      return fail(news[i] + " cannot be written (" + why + ")");
    }
  }
  syncDir(dir);
  // 2. Each renamed into place, its old file kept aside until all are done.
  std::vector<bool> hadOld(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    ::unlink(olds[i].c_str());
    // A hard link keeps the old contents under the -old name while the rename replaces the target.
    // It fails when no old file exists, and hadOld then records that there is nothing to restore.
    hadOld[i] = ::link(targets[i].c_str(), olds[i].c_str()) == 0;
    if (::rename(news[i].c_str(), targets[i].c_str()) != 0) {
      std::string why = std::strerror(errno);
      for (size_t j = 0; j < i; ++j) {
        // Entries already replaced get their old file back, or are removed when they had none.
        if (hadOld[j]) ::rename(olds[j].c_str(), targets[j].c_str());
        else ::unlink(targets[j].c_str());
      }
      if (hadOld[i]) ::unlink(olds[i].c_str());
      // The new files from entry i onward are removed; entry i's new file is still there because
      // its rename failed.
      for (size_t j = i; j < files.size(); ++j) ::unlink(news[j].c_str());
      syncDir(dir);
      return fail(targets[i] + " cannot be replaced (" + why + ")");
    }
  }
  syncDir(dir);
  // 3. The old files go.
  for (size_t i = 0; i < files.size(); ++i) {
    // Old copies go only now, when every rename has succeeded.
    if (hadOld[i]) ::unlink(olds[i].c_str());
  }
  syncDir(dir);
  return true;
}

}  // namespace mw
