// Feeds arbitrary bytes to the connect-file reader as the image of a connect file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/connect_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader never sees more than a connect file can hold.
  if (size > mw::CONNECT_FILE_MAX_BYTES) return 0;
  std::span<const uint8_t> image(data, size);
  mw::Log log;  // no debug log file, no debug output: formatting only
  mw::ConnectFileResult r = mw::parseConnectFile(log, image, false);
  if (r.code == mw::CONNECT_FILE_OK && r.type == mw::ConnectMessageType::Connect) {
    // The limits hold for whatever the file said.
    if (r.info.oneTimePass.size() > mw::CONNECT_LIMIT_ONE_TIME_PASS ||
        r.info.worldName.size() > mw::CONNECT_LIMIT_WORLD_NAME ||
        r.info.serverHost.size() > mw::CONNECT_LIMIT_SERVER_ADDR || r.info.loginPort < 1 || r.info.loginPort > 65535)
      __builtin_trap();
  }
  std::string v;
  mw::readConnectValue(log, image, "special", "saveivfile", &v, 15);
  (void)mw::connectFileKeep(image);
  return 0;
}
