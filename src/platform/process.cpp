/*
 * Linux process helpers: the executable's path read from /proc/self/exe, the directory part of a
 * path, starting a program in its own session through posix_spawn, and a 32-bit monotonic
 * millisecond clock.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>

extern char** environ;

namespace mw {

std::string executablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the length comes from n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

std::string directoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  // "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The path is used as given, with no PATH search; the child is not waited for, and success means
  // only that the spawn started.
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

unsigned monotonicMillis32() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long long ms = (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
  // Wraps about every 49.7 days; differences taken in unsigned arithmetic stay correct across the
  // wrap.
  return unsigned(ms & 0xFFFFFFFFu);
}

}  // namespace mw
