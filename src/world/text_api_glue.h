// The text interface for other programs in the client: what it asks of the engine (the world
// connection, the block state, the avatar, typed text, message 114, the chat text), and the notices
// 115 and 116 handed on to it. The desktop serves it on its channel and carries its replies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "textapi/text_api.h"

namespace mw {

class TextApiGlue final : public TextApiHost {
 public:
  struct Deps {
    std::function<bool()> connected;
    std::function<bool()> inputBlocked;
    std::function<bool()> isGhost;
    // Sends text exactly as typed text is sent; the window's own input line is left alone.
    std::function<void(int mode, const std::string& espTarget, const std::string& text)> sendTyped;
    // Queues a message of raw bytes to the server.
    std::function<void(uint16_t noid, uint16_t number, const std::vector<uint8_t>& data)> sendRaw;
    std::function<std::optional<std::string>()> allText;
  };

  TextApiGlue(Deps deps, TextApiPeers& peers) : d_(std::move(deps)), api_(*this, peers) {}

  TextApi& api() { return api_; }

  bool connected() const override { return d_.connected && d_.connected(); }
  bool inputBlocked() const override { return d_.inputBlocked && d_.inputBlocked(); }
  bool isGhost() const override { return d_.isGhost && d_.isGhost(); }
  void sendTyped(int mode, const std::string& espTarget, const std::string& text) override {
    if (d_.sendTyped) d_.sendTyped(mode, espTarget, text);
  }
  void sendCommunicate(const std::string& program, const std::string& target,
                       const std::vector<uint8_t>& data) override {
    if (d_.sendRaw) d_.sendRaw(0, TEXTAPI_MSG_COMMUNICATE, packCommunicate(program, target, data));
  }
  std::optional<std::string> allText() const override { return d_.allText ? d_.allText() : std::nullopt; }

 private:
  Deps d_;
  TextApi api_;
};

}  // namespace mw
