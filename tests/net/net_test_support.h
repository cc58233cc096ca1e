// Helpers of the transport tests: a recording client host and a loopback listener.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport.h"

namespace mw {

// The client around the transport: records boxes and notices, queues posted tasks, and runs the
// connection dialog as a loop that a test can interrupt.
class RecordingHost : public NetHost {
 public:
  struct Notice {
    std::string text;
    bool disconnect;
  };

  void showErrorBox(const std::string& text, const std::string& caption) override {
    boxes.push_back(text);
    captions.push_back(caption);
    // What a modal loop may run while the box is up (socket notifiers, the tick timer).
    if (duringBox) duringBox();
  }
  void socketFailed() override {
    ++socketFailures;
    boxesWhenFailed = int(boxes.size());
  }
  void exitWithNotice(const char* text, bool disconnect) override {
    notices.push_back({text ? text : "", disconnect});
    if (disconnect && transport) transport->tlDisconnect();
  }
  void postToGuiThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(task));
  }
  void runConnectDialog(ConnectAttempt& attempt) override {
    ++dialogs;
    attempt.open();
    // Bounded so that a broken attempt fails the test instead of hanging it.
    for (int i = 0; i < 10000 && !attempt.finished(); ++i) {
      runPosted();
      if (duringDialog && duringDialog(attempt)) return;
      attempt.poll();
      if (!attempt.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void connectionReleased() override { ++released; }

  void runPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks.swap(posted_);
    }
    for (auto& t : tasks) t();
  }

  Transport* transport = nullptr;
  // Called on every turn of the dialog loop; returning true closes the dialog at once.
  std::function<bool(ConnectAttempt&)> duringDialog;
  std::function<void()> duringBox;
  int socketFailures = 0;
  int boxesWhenFailed = -1;
  std::vector<std::string> boxes;
  std::vector<std::string> captions;
  std::vector<Notice> notices;
  int dialogs = 0;
  int released = 0;

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits until the descriptor has something to read (or the peer went away); false after 5 s.
inline bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1;
}

}  // namespace mw
