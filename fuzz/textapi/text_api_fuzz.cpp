// The text interface with random requests and notices over a host whose state the input sets.
// Checks the invariants of the program list and of what goes out on the way.
//
// Input: a sequence of operations until the input ends, each: u8 operation, u8 host state (bit 0
// connected, bit 1 input blocked, bit 2 ghost), u16 length and that many bytes. Operations (the
// low three bits): 0 Register, 1 Unregister, 2 Send, 3 Communicate, 4 GetAllText, 5 notice 115
// (data: program name, then a u32 code), 6 notice 116 (data: u8 program length, program, u8 sender
// length, sender, u32 length, then the bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "textapi/text_api.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Host : mw::TextApiHost {
  uint8_t state = 0;
  bool connected() const override { return state & 1; }
  bool inputBlocked() const override { return state & 2; }
  bool isGhost() const override { return state & 4; }
  void sendTyped(int mode, const std::string& target, const std::string& text) override {
    check(connected() && !inputBlocked());
    check(mode >= 0 && mode <= 2);
    check(!text.empty() && text.size() <= mw::TEXTAPI_TEXT_MAX);
    check(target.size() <= mw::TEXTAPI_ESP_TARGET_MAX);
    check(mode == mw::TEXTAPI_MODE_ESP ? !target.empty() : !isGhost());
  }
  void sendCommunicate(const std::string& program, const std::string& target,
                       const std::vector<uint8_t>& data) override {
    check(connected() && !inputBlocked());
    check(!program.empty() && program.size() <= mw::TEXTAPI_COMMUNICATE_NAME_MAX);
    check(target.size() <= mw::TEXTAPI_TARGET_MAX);
    check(!data.empty() && data.size() <= mw::TEXTAPI_DATA_MAX);
    const std::vector<uint8_t> wire = mw::packCommunicate(program, target, data);
    check(wire.size() == program.size() + target.size() + 6 + data.size());
  }
  std::optional<std::string> allText() const override { return std::string("x: y\r\n\r\n"); }
};

struct Peers : mw::TextApiPeers {
  size_t lastLimit = 0;     // bytes the last notice 116 carried
  std::string lastSender;   // and its sender
  void ack(const std::string& program, uint32_t code) override {
    check(!program.empty());
    check(!mw::textApiAckText(code).empty());
  }
  void receive(const std::string& program, const std::vector<uint8_t>& data) override {
    check(!program.empty());
    check(!data.empty() && data.back() == 0);
    // sender \f length \f bytes \0: the length in the text is exactly the bytes that follow.
    const size_t first = lastSender.size();
    check(data.size() > first && std::memcmp(lastSender.data(), data.data(), first) == 0 && data[first] == 12);
    size_t second = first + 1;
    long length = 0;
    while (second < data.size() && data[second] != 12) length = length * 10 + (data[second++] - '0');
    check(second < data.size());
    check(size_t(length) == data.size() - second - 2);
    check(size_t(length) <= lastLimit);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host host;
  Peers peers;
  mw::TextApi api(host, peers);
  mw::ByteReader in(data, size);
  while (in.remaining() >= 4) {
    const uint8_t op = in.u8() & 7;
    host.state = in.u8();
    const uint16_t length = in.u16be();
    const auto bytes = in.bytes(length < in.remaining() ? length : in.remaining());
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (op) {
      case 0: api.registerProgram(text); break;
      case 1: api.unregisterProgram(text); break;
      case 2: api.send(text); break;
      case 3: api.communicate(text); break;
      case 4: {
        const std::optional<std::string> all = api.getAllText(text);
        check(!all || (host.connected() && api.isRegistered(text.substr(0, mw::TEXTAPI_NAME_MAX))));
        break;
      }
      case 5: {
        mw::ByteReader r(bytes);
        const std::string program = r.cstring(64);
        api.onAckNotice(program, r.u32be());
        break;
      }
      default: {
        mw::ByteReader r(bytes);
        const std::string program = r.fixedString(r.u8());
        const std::string sender = r.fixedString(r.u8());
        const uint32_t claimed = r.u32be();
        const auto rest = r.bytes(r.remaining());
        peers.lastLimit = rest.size();
        peers.lastSender = sender;
        api.onDataNotice(program, sender, claimed, rest);
        break;
      }
    }
    const auto& programs = api.programs();
    check(programs.size() <= mw::TEXTAPI_PROGRAMS_MAX);
    for (size_t i = 0; i < programs.size(); ++i) {
      check(!programs[i].empty() && programs[i].size() <= mw::TEXTAPI_NAME_MAX);
      for (size_t j = i + 1; j < programs.size(); ++j) check(!mw::textApiSameName(programs[i], programs[j]));
    }
  }
  return 0;
}
