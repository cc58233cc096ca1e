// One running instance per world: the frame window's class name is published as a per-user local
// endpoint, so that a second launch can find the running instance and hand it a teleport.
//
// The endpoint is an abstract Unix socket whose name carries the user id and the class name. Only
// processes of the same user are served (the peer's credentials are checked), and a hand-off is a
// single line "1807 <region>\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mw {

class InstanceEndpoint {
 public:
  InstanceEndpoint() = default;
  ~InstanceEndpoint();
  InstanceEndpoint(const InstanceEndpoint&) = delete;
  InstanceEndpoint& operator=(const InstanceEndpoint&) = delete;

  // True when an instance of this class name is running for this user (FindWindowA).
  static bool exists(const std::string& className);
  // Sends window message 1807 with the region to the running instance; false when none answers.
  static bool postTeleport(const std::string& className, uint32_t region);

  // Starts listening under the class name; false when the name is taken.
  bool listen(const std::string& className);
  int fd() const { return fd_; }
  // Accepts the waiting connections; the region of the last valid hand-off, or nullopt.
  std::optional<uint32_t> acceptTeleport();
  void close();

 private:
  static std::optional<uint32_t> readHandOff(int connection);
  int fd_ = -1;
};

}  // namespace mw
