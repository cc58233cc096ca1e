// A D-Bus session bus of a test's own: dbus-daemon started with --fork and ended by its process
// id. `why` says why there is none (no dbus-daemon installed, or it did not start), for a skip.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mw::test {

struct PrivateBus {
  std::string address;
  pid_t pid = -1;
  std::string why;

  PrivateBus() {
    if (std::system("command -v dbus-daemon > /dev/null 2>&1") != 0) {
      why = "dbus-daemon is not installed";
      return;
    }
    FILE* out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!out) {
      why = "dbus-daemon did not start";
      return;
    }
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = line;
    if (std::fgets(line, sizeof line, out)) pid = pid_t(std::atol(line));
    pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    if (address.empty() || pid <= 0) why = "dbus-daemon gave no address";
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
};

}  // namespace mw::test
