// Round trip of the connect file writer: any fields it accepts must read back unchanged through
// the connect request's reader and the start-up's settings reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "net/connect_file.h"
#include "net/connect_writer.h"

namespace {

// The next text field: the bytes up to the next 0xFF, or to the end.
std::string nextField(std::string_view& in) {
  size_t cut = in.find('\xFF');
  std::string field(in.substr(0, cut));
  in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  return field;
}

int nextNumber(std::string_view& in) {
  const std::string f = nextField(in);
  int v = 0;
  for (char c : f.substr(0, 6)) v = v * 256 + static_cast<unsigned char>(c);
  return f.size() > 2 ? v - 70000 : v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  mw::ConnectFields f;
  f.worldName = nextField(in);
  f.server = nextField(in);
  f.port = nextNumber(in);
  f.rpcPort = nextNumber(in);
  f.account = nextField(in);
  f.pass = nextField(in);
  f.userName = nextField(in);
  f.avatarName = nextField(in);
  f.loginRegion = nextNumber(in);
  f.keep = !in.empty() && (in.front() & 1);
  if (!mw::connectFieldsProblem(f).empty()) return 0;

  const std::string text = mw::connectFileText(f);
  std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  mw::Log log;
  const mw::ConnectFileResult r = mw::parseConnectFile(log, image, false);
  if (r.code != mw::CONNECT_FILE_OK || r.type != mw::ConnectMessageType::Connect) __builtin_trap();
  const mw::ConnectInfo& i = r.info;
  if (i.worldName != f.worldName || i.serverHost != f.server || i.loginPort != f.port || i.rpcPort != f.rpcPort ||
      i.accountName != f.account || i.oneTimePass != f.pass || i.userName != f.userName ||
      i.avatarName != f.avatarName || i.loginRegion != f.loginRegion)
    __builtin_trap();
  if (mw::connectFileKeep(image) != f.keep) __builtin_trap();
  // Start-up reads the world name and the message type with the settings reader.
  const mw::IniDocument doc = mw::IniDocument::parse(image);
  if (doc.find("Connect Info", "worldname") != f.worldName) __builtin_trap();
  if (doc.find("Message", "messagetype") != std::string("Connect")) __builtin_trap();
  return 0;
}
