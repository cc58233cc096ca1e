/*
 * Encodes and decodes three text relay messages and relays a send from one user to another. A send
 * and a data message are two NUL-terminated strings followed by a big-endian 32-bit length and
 * exactly that many bytes. An ack is one string and a 32-bit code. relayText parses the send, asks
 * present() about the target, rebuilds the send as a data message naming the sender, and builds an
 * ack carrying the outcome code.
 */
#include "text_relay.h"

#include "core/bytes.h"

namespace mw::worldsrv {

namespace {

// A name or program is never longer than a whole message.
constexpr size_t TEXT_NAME_MAX = 0xFFFF;

bool readData(ByteReader& in, std::vector<uint8_t>& out) {
  const uint32_t length = in.u32be();
  // The count is checked against what is left before anything is allocated.
  if (!in.ok() || length != in.remaining()) return false;
  const auto bytes = in.bytes(length);
  out.assign(bytes.begin(), bytes.end());
  return in.ok();
}

}  // namespace

bool parseTextSend(std::span<const uint8_t> data, TextSend& out) {
  ByteReader in(data);
  out.program = in.cstring(TEXT_NAME_MAX);
  out.target = in.cstring(TEXT_NAME_MAX);
  return in.ok() && readData(in, out.data);
}

std::vector<uint8_t> buildTextSend(const TextSend& send) {
  ByteWriter w;
  w.cstring(send.program);
  w.cstring(send.target);
  w.u32be(static_cast<uint32_t>(send.data.size()));
  w.bytes(send.data);
  return w.take();
}

bool parseTextAck(std::span<const uint8_t> data, TextAck& out) {
  ByteReader in(data);
  out.program = in.cstring(TEXT_NAME_MAX);
  out.code = in.u32be();
  return in.ok() && in.atEnd();
}

std::vector<uint8_t> buildTextAck(const std::string& program, uint32_t code) {
  ByteWriter w;
  w.cstring(program);
  w.u32be(code);
  return w.take();
}

bool parseTextData(std::span<const uint8_t> data, TextData& out) {
  ByteReader in(data);
  out.program = in.cstring(TEXT_NAME_MAX);
  out.sender = in.cstring(TEXT_NAME_MAX);
  return in.ok() && readData(in, out.data);
}

std::vector<uint8_t> buildTextData(const TextData& data) {
  ByteWriter w;
  w.cstring(data.program);
  w.cstring(data.sender);
  w.u32be(static_cast<uint32_t>(data.data.size()));
  w.bytes(data.data);
  return w.take();
}

TextRelay relayText(std::span<const uint8_t> data, const std::string& sender, size_t noticeMax,
                    const std::function<bool(const std::string& target)>& present) {
  TextRelay r;
  TextSend send;
  // When the send does not parse, r is returned before valid is set and no ack is built.
  if (!parseTextSend(data, send)) return r;
  r.valid = true;
  r.target = send.target;
  if (!present(send.target)) {
    r.code = TEXT_RELAY_NOT_HERE;
  } else {
    r.dataNotice = buildTextData({send.program, sender, std::move(send.data)});
    // If stamping the sender's name makes the data notice longer than noticeMax, it is dropped and
    // the code reports the message as too large.
    if (r.dataNotice.size() > noticeMax) {
      r.dataNotice.clear();
      r.code = TEXT_RELAY_TOO_LARGE;
    } else {
      r.deliver = true;
      r.code = TEXT_RELAY_DELIVERED;
    }
  }
  // Every send that parsed gets an ack, whichever of the three codes it carries.
  r.ackNotice = buildTextAck(send.program, r.code);
  return r;
}

}  // namespace mw::worldsrv
