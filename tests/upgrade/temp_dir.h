// A scratch folder for one test, removed with everything in it at the end.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_verify.h"

namespace mw::test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the template in place. If it fails, path_ stays empty and removeTree does
    // nothing.
    char tmpl[] = "/tmp/mw-upgrade-XXXXXX";
    if (char* d = ::mkdtemp(tmpl)) path_ = d;
  }
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Deletes depth-first and removes the folder itself last. lstat keeps a symbolic link to a
  // directory from being followed, so it is unlinked instead. Failures are ignored.
  static void removeTree(const std::string& path) {
    if (path.empty()) return;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = path + "/" + n;
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(p);
        else ::unlink(p.c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  }

 private:
  std::string path_;
};

inline bool writeBytes(const std::string& path, std::span<const uint8_t> bytes, unsigned mode = 0600) {
  // Splits the path at its last slash into a folder and a file name for writeFileReplacing.
  std::string dir = path.substr(0, path.rfind('/'));
  std::string name = path.substr(path.rfind('/') + 1);
  return writeFileReplacing(dir, name, bytes, mode);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::vector<uint8_t> out;
  // Returns whatever readUpgradeFile left in out.
  readUpgradeFile(path, &out);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace mw::test
