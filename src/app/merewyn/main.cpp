// The Merewyn client: one argument, the path of a connect file (optionally in double quotes), or
// "--connect" to type a world's details into the "Connect to" dialog first and start with the
// connect file it writes.
#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process.h"
#include "qt/connect_dialog.h"
#include "qt/qt_desktop.h"
#include "world/client.h"

namespace {

// The write end of the pipe that carries SIGTERM and SIGINT onto the GUI thread. A signal handler
// can only reach the program through such a process-wide value.
int signalPipeWrite = -1;

extern "C" void onTerminateSignal(int) {
  char c = 1;
  if (signalPipeWrite >= 0) (void)!write(signalPipeWrite, &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The original took the raw command line; a launcher gives us one argument, which we rebuild so
  // that the quote rule applies to it unchanged.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  mw::QtDesktop desktop;
  mw::Client client(desktop, mw::executablePath());
  // Tests shorten how long a script waits for a reply.
  if (const char* ms = std::getenv("MEREWYN_REPLY_TIMEOUT_MS"); ms && *ms) client.replyTimeoutMs = uint32_t(std::strtoul(ms, nullptr, 10));
  // ... and how long a second of the idle time-out lasts, so its one-minute end takes seconds.
  if (const char* ms = std::getenv("MEREWYN_IDLE_SECOND_MS"); ms && *ms)
    desktop.idleSecondMs = int(std::clamp(std::strtol(ms, nullptr, 10), 1L, 1000L));

  // Without a browser: the dialog writes an ordinary connect file into the data directory, and
  // the start goes on with it as if a browser had handed it over. Cancelling ends the program.
  if (argc == 2 && std::string(argv[1]) == "--connect") {
    const std::optional<std::string> path = mw::runConnectDialog(
        nullptr, client.paths().programDir, desktop.automation(),
        [&desktop](const mw::MessageBoxRequest& box) { return desktop.messageBox(box); },
        [](QDialog& d) { return d.exec(); });
    if (!path) return 0;
    commandLine = *path;
  }

  int fds[2];
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    signalPipeWrite = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signalNotifier = std::make_unique<QSocketNotifier>(qintptr(fds[0]), QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&client, fd = fds[0]] {
      char buf[16];
      (void)!read(fd, buf, sizeof buf);
      client.requestExit();
    });
  }
  signal(SIGPIPE, SIG_IGN);
  return client.winMain(commandLine);
}
