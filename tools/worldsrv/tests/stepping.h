// Stepping a server from a test while a raw client waits on its socket, with bounded loops.
#pragma once

#include "worldsrv/frame.h"
#include "worldsrv/scenario.h"
#include "worldsrv/server.h"

namespace mw::worldsrv {

// Steps the server until the client has a frame (or its connection ends); Timeout after `rounds`
// steps of 5 ms.
inline FrameIo receiveStepping(WorldServer& server, FrameSocket& c, Frame& f, int rounds = 1000) {
  for (int i = 0; i < rounds; ++i) {
    server.step(5);
    FrameIo r = c.receiveFrame(f, 0);
    if (r != FrameIo::Timeout) return r;
  }
  return FrameIo::Timeout;
}

// True when nothing comes to the client within a few server steps.
inline bool quietStepping(WorldServer& server, FrameSocket& c) {
  Frame f;
  for (int i = 0; i < 20; ++i) {
    server.step(2);
    if (c.receiveFrame(f, 0) != FrameIo::Timeout) return false;
  }
  return true;
}

}  // namespace mw::worldsrv
