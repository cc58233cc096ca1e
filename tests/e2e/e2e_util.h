// Helpers for end-to-end tests: run the real binaries with a private program directory and the
// automation log, with bounded waits that end by themselves.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mw::e2e {

namespace fs = std::filesystem;

struct Proc {
  pid_t pid = -1;
  int status = -1;
  bool exited = false;

  // Waits up to `ms` for the process to end; true when it did.
  bool wait(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!exited) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  int exitCode() const { return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  void kill(int sig) {
    if (!exited) ::kill(pid, sig);
  }
  ~Proc() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
};

// A private program directory with the automation log.
struct Sandbox {
  fs::path home;
  fs::path logPath;
  fs::path answersPath;

  explicit Sandbox(const std::string& name) {
    home = fs::temp_directory_path() / ("mw-e2e-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    logPath = home / "test.log";
    answersPath = home / "answers";
  }
  ~Sandbox() { fs::remove_all(home); }

  std::map<std::string, std::string> env() const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"MEREWYN_HOME", home.string()},
            {"MEREWYN_TEST_LOG", logPath.string()},
            // Sounds play into SDL's silent driver, which takes them as a device would.
            {"SDL_AUDIODRIVER", "dummy"},
            {"XDG_RUNTIME_DIR", (home / "run").string()}};
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// Starts the program with exactly this environment added; `stdoutPath` (optional) receives its
// standard output and that of everything it starts.
inline Proc start(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& stdoutPath = "") {
  Proc p;
  p.pid = fork();
  if (p.pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!stdoutPath.empty()) {
      if (FILE* f = std::freopen(stdoutPath.c_str(), "a", stdout)) (void)f;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return p;
}

// A listening socket on 127.0.0.1 that never answers: the kernel completes connections to it, so
// a client connects and then waits for a login reply that does not come.
struct SilentServer {
  int fd = -1;
  int port = 0;
  SilentServer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
  }
  ~SilentServer() { close(fd); }
};

// Polls `pred` until it holds or `ms` pass.
template <class F>
bool eventually(int ms, F pred) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

inline int countOf(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

// The index of the first line holding `needle`, or -1.
inline int indexOf(const std::vector<std::string>& lines, const std::string& needle) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return int(i);
  return -1;
}

inline std::vector<uint8_t> readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline std::vector<std::string> fileLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace mw::e2e
