// The connect request: what the frame window does when it posts itself the connect message right
// after it is created. Reads the connect file, acts on it, and for a "Connect" file makes the
// world connection (the "Connection Status" dialog) and queues the login request. The parts that
// belong to other modules (chat lists, RPC client, resource channel, the login request, the
// message layer) are reached through hooks, so this stays below the application layer.
#pragma once

#include <functional>
#include <string>

#include "core/log.h"
#include "net/connect_file.h"
#include "net/net_host.h"
#include "net/transport.h"

namespace mw {

constexpr const char* CONNECT_FAILED_NOTICE =
    "Corvane can't contact the host computer.\n\nTry again, or contact Nettrove Member Support.";

struct ConnectRequestHooks {
  // A "Connect" file was read: keep the information, reset the chat help texts, give the RPC
  // client the host and RPC port, create the resource channel.
  std::function<void(const ConnectInfo&)> connectInfoRead;
  // A "Teleport" file: send the teleport request (message 113 to noid 0).
  std::function<void(int32_t region)> sendTeleport;
  // An "OpenURL" file (an http or https address only).
  std::function<void(const std::string& url)> openUrl;
  // The connection dialog has ended (connected or not): queue the login request. It waits in the
  // outgoing queue when the connection was not made.
  std::function<void()> queueLoginRequest;
  // Failure: shut the message layer down, which disconnects and shuts the transport down. Without
  // a hook the transport is disconnected and shut down directly.
  std::function<void()> shutdownMessageLayer;
};

enum class ConnectRequestResult {
  Connected,       // the login request is queued on a live connection
  NotConnected,    // the dialog was cancelled or the socket error was reported (the client is ending)
  ActionOnly,      // a "Teleport" or "OpenURL" file: its action ran; no connection is attempted
  Failed,          // the file or the start-up failed: the client ends with CONNECT_FAILED_NOTICE
};

// Runs the connect request for the connect file at `path` (quotes allowed). The connect file is
// deleted at the end unless it asks to be kept.
ConnectRequestResult connectRequest(Log& log, Transport& transport, NetHost& host, const std::string& path,
                                    bool connectPromptOpen, const ConnectRequestHooks& hooks);

}  // namespace mw
