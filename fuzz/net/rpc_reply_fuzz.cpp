// Feeds arbitrary bytes to the RPC formats: as the reply stream of a request for names (headers
// and the bytes they announce, one after the other), as the fixed replies of the ping and the
// login-port query, and as the request stream the stand-in server reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);

  // Replies of code 49: walk the stream as the channel reads it.
  size_t at = 0;
  while (at < in.size()) {
    mw::RpcReplyHeader h;
    if (!mw::rpcParseReplyHeader(in.subspan(at), &h)) break;
    if (h.name.size() > mw::RPC_NAME_SIZE) __builtin_trap();
    at += mw::RPC_REPLY_HEADER_SIZE;
    if (h.errorCode != 0) continue;
    if (h.size > mw::RPC_REPLY_MAX || h.size > in.size() - at) break;
    at += h.size;
  }

  uint32_t err = 0, port = 0;
  bool ping = mw::rpcParsePingReply(in, &err);
  if (ping != (size == mw::RPC_PING_REPLY_SIZE)) __builtin_trap();
  bool login = mw::rpcParseLoginPortReply(in, &err, &port);
  if (login != (size == mw::RPC_LOGIN_PORT_REPLY_SIZE)) __builtin_trap();

  // Requests as the server reads them: every whole request is consumed, never more than given.
  at = 0;
  while (at < in.size()) {
    mw::RpcParsedRequest q;
    size_t used = 0;
    if (mw::rpcParseRequest(in.subspan(at), &q, &used) != mw::RPC_PARSE_DONE) break;
    if (used < 4 || used > in.size() - at || q.names.size() > mw::RPC_MAX_NAMES) __builtin_trap();
    at += used;
  }
  return 0;
}
