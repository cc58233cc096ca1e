// merewyn-worldsrv: the stand-in world server (see README.md in this folder).
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "accounts.h"
#include "core/log.h"
#include "options.h"
#include "served_upgrade.h"
#include "served_world.h"
#include "server.h"

using namespace mw;
using namespace mw::worldsrv;

int main(int argc, char** argv) {
  CommandLine cl;
  std::string error;
  if (!parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), cl, error)) {
    std::fprintf(stderr, "merewyn-worldsrv: %s\n%s", error.c_str(), WORLDSRV_USAGE);
    return 2;
  }
  if (cl.help) {
    std::fputs(WORLDSRV_USAGE, stdout);
    return 0;
  }

  Log log;
  uint32_t mask = 0;
  logMaskForLevel(cl.logLevel, mask);
  log.logMaskSetTo(mask);
  log.setDebugOutput([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
  });

  // A world that cannot be served in full is refused now, not when a client first needs it.
  std::shared_ptr<const ServedWorld> world;
  if (!cl.server.world.packPath.empty()) {
    world = ServedWorld::load(cl.server.world, error);
    if (!world) {
      std::fprintf(stderr, "merewyn-worldsrv: cannot serve the world:\n%s\n", error.c_str());
      return 1;
    }
    log.logMasked(WORLDSRV_LOG_INFO, "worldsrv: world %s: %zu resources, highest version %u%s%s\n",
                  cl.server.world.packPath.c_str(), world->pack().resources().size(),
                  unsigned(world->pack().highestVersion()), world->hasRegion() ? ", region " : ", no region",
                  world->hasRegion() ? world->regionName().c_str() : "");
  }
  // So is an upgrade whose files are missing; whether they are genuine is for the client to decide.
  std::shared_ptr<const ServedUpgrade> upgrade;
  if (!cl.server.upgrade.dir.empty()) {
    upgrade = ServedUpgrade::load(cl.server.upgrade.dir, error);
    if (!upgrade) {
      std::fprintf(stderr, "merewyn-worldsrv: cannot serve the program upgrade: %s\n", error.c_str());
      return 1;
    }
    log.logMasked(WORLDSRV_LOG_INFO,
                  "worldsrv: program upgrade for client versions below %u: %s (%zu bytes), %s (%zu bytes%s)\n",
                  unsigned(cl.server.upgrade.below), UPGRADE_PROGRAM_NAME, upgrade->program().size(),
                  UPGRADE_DATA_NAME, upgrade->data().size(), upgrade->looksSigned() ? "" : ", not a signed data file");
  }
  Accounts accounts;
  if (!cl.server.accountsPath.empty()) {
    AccountsError ae;
    if (loadAccountsFile(cl.server.accountsPath, accounts, &ae) != ACCOUNTS_OK) {
      if (ae.line)
        std::fprintf(stderr, "merewyn-worldsrv: %s:%zu: %s\n", cl.server.accountsPath.c_str(), ae.line, ae.text.c_str());
      else
        std::fprintf(stderr, "merewyn-worldsrv: %s\n", ae.text.c_str());
      return 1;
    }
  } else {
    log.logMasked(WORLDSRV_LOG_ERROR, "worldsrv: no accounts file; every login will be refused\n");
  }

  // The signals are taken through a signalfd that the loop polls, so no handler and no global
  // state is needed. They are blocked before anything else could start a thread.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigprocmask(SIG_BLOCK, &sigs, nullptr);
  int sfd = signalfd(-1, &sigs, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sfd < 0) {
    std::perror("merewyn-worldsrv: signalfd");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);

  WorldServer server(log, cl.server, std::move(accounts), world, upgrade);
  server.watchStopFd(sfd);
  if (server.start() != 0) {
    ::close(sfd);
    return 1;
  }
  std::printf("ports %u %u\n", unsigned(server.loginPort()), unsigned(server.rpcPort()));
  std::fflush(stdout);
  server.run();
  ::close(sfd);
  return 0;
}
