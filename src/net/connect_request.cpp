/*
 * Runs the connect request. It reads the connect file through processConnectFile and acts on its
 * message type. A "Connect" file leads to start-up and connection of the transport and to queueing
 * the login request. Every failure goes through one shutdown path that ends the client. The public
 * entry wraps the private run so that finishConnectFile is called after every outcome, failures
 * included.
 */
#include "net/connect_request.h"

namespace mw {

namespace {

// Shuts down through the hook when one is set, otherwise disconnects and shuts the transport down
// itself. It then passes false to exitWithNotice, because the transport is already disconnected.
ConnectRequestResult fail(Log& log, Transport& transport, NetHost& host, const ConnectRequestHooks& hooks, int code) {
  log.debugLog(DEBUG_ERROR, "tlError: " + std::to_string(code));
  if (hooks.shutdownMessageLayer) {
    hooks.shutdownMessageLayer();
  } else {
    transport.tlDisconnect();
    transport.tlShutdown();
  }
  transport.setCommEnabled(false);
  host.exitWithNotice(CONNECT_FAILED_NOTICE, false);
  return ConnectRequestResult::Failed;
}

ConnectRequestResult run(Log& log, Transport& transport, NetHost& host, const std::string& path,
                         bool connectPromptOpen, const ConnectRequestHooks& hooks) {
  log.debugLog(DEBUG_LOG, "connecting!");
  ConnectFileResult file = processConnectFile(log, path, connectPromptOpen);
  if (file.code != CONNECT_FILE_OK) {
    log.debugLog(DEBUG_ERROR, "Error in IV File... Error", double(file.code));
    return fail(log, transport, host, hooks, file.code);
  }
  log.debugLog(DEBUG_LOG, "IV File OK!");

  switch (file.type) {
    case ConnectMessageType::Teleport:
      if (hooks.sendTeleport) hooks.sendTeleport(file.teleportRegion);
      return ConnectRequestResult::ActionOnly;
    case ConnectMessageType::OpenURL:
      if (hooks.openUrl) hooks.openUrl(file.url);
      return ConnectRequestResult::ActionOnly;
    // A file with no message type takes the same path as a "Connect" file.
    case ConnectMessageType::Connect:
    case ConnectMessageType::None:
      break;
  }

  if (hooks.connectInfoRead) hooks.connectInfoRead(file.info);
  transport.useConnectFileSettings(file.info.serverHost, file.info.loginPort);
  int started = transport.tlStartup();
  log.debugLog(DEBUG_LOG, "TL Startup Returned", double(started));
  // Any nonzero start-up code is treated as a failure and passed to fail as its error code.
  if (started != 0) return fail(log, transport, host, hooks, started);

  int connected = transport.tlConnect();
  // The login request is queued whatever tlConnect returned; only a return of 0 is reported as
  // Connected.
  if (hooks.queueLoginRequest) hooks.queueLoginRequest();
  log.debugLog(DEBUG_LOG, "prvWebConnect() Call!");
  return connected == 0 ? ConnectRequestResult::Connected : ConnectRequestResult::NotConnected;
}

}  // namespace

ConnectRequestResult connectRequest(Log& log, Transport& transport, NetHost& host, const std::string& path,
                                    bool connectPromptOpen, const ConnectRequestHooks& hooks) {
  ConnectRequestResult r = run(log, transport, host, path, connectPromptOpen, hooks);
  finishConnectFile(log, path);
  return r;
}

}  // namespace mw
