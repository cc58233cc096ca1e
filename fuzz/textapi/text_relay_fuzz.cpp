// The stand-in server's relay of text-interface data (message 114) with any bytes from a client:
// the first byte says whether the target is present and how large a notice may be, the rest is
// the message. Checks that a valid message round-trips and that what goes out parses back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "worldsrv/text_relay.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mw::worldsrv;
  if (size == 0) return 0;
  const bool present = data[0] & 1;
  const size_t noticeMax = (data[0] & 2) ? 16 : 0xFFFF;
  const std::span<const uint8_t> message(data + 1, size - 1);

  TextSend parsed;
  const bool parses = parseTextSend(message, parsed);
  if (parses) check(buildTextSend(parsed) == std::vector<uint8_t>(message.begin(), message.end()));

  std::string asked;
  const TextRelay r = relayText(message, "Sender", noticeMax, [&](const std::string& target) {
    asked = target;
    return present;
  });
  check(r.valid == parses);
  if (!r.valid) {
    check(r.ackNotice.empty() && r.dataNotice.empty() && !r.deliver);
    return 0;
  }
  check(asked == parsed.target);
  TextAck ack;
  check(parseTextAck(r.ackNotice, ack) && ack.program == parsed.program && ack.code == r.code);
  check(r.deliver == (r.code == TEXT_RELAY_DELIVERED));
  if (r.deliver) {
    TextData out;
    check(r.dataNotice.size() <= noticeMax);
    check(parseTextData(r.dataNotice, out) && out.sender == "Sender" && out.data == parsed.data);
  }
  return 0;
}
