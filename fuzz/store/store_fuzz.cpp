// Arbitrary bytes as a data file and an index file (and as the login history), fed to the lookup,
// to rm_check and to a store of one more resource. Nothing may crash or read out of bounds.
//
// Input: byte 0 selects what else runs; bytes 1-2 (big-endian) the length of the index file; then
// the index file bytes, then the data file bytes (the rest).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/login_history.h"
#include "store/resource_files.h"

#include "fuzz_scratch.h"

namespace {

using mw::fuzz::scratchDir;
using mw::fuzz::writeFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string& dir = scratchDir();
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  uint8_t mode = data[0];
  size_t indexSize = size_t(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  if (indexSize > size) indexSize = size;

  writeFile(dir + "widx0a00.idx", data, indexSize);
  writeFile(dir + "wd0a0000.dat", data + indexSize, size - indexSize);
  // An update in progress, so that rm_check scans the files.
  const uint8_t status[12] = {0x73, 0x4D, 0, 19, 0x20, 1, 0, 0, 0, 0, 0, 0};
  writeFile(dir + "w_status.dat", status, sizeof status);

  mw::ResourceFiles files;
  files.cache().rm_set_paths(dir.c_str(), nullptr, nullptr);
  files.cache().rm_cache_init();
  files.cache().setSyncEnabled(false);
  for (uint32_t n = 0; n < 4; ++n) {
    mw::ResourceRef ref{0x000A0000 | n, mw::RM_VERSION_CURRENT};
    mw::ResourceLocation loc;
    if (files.rm_locate(&loc, &ref, mw::ClientArch) == mw::RM_OK && loc.size <= (1u << 20)) {
      std::string buf(loc.size, '\0');
      mw::RmFile f;
      if (files.rm_open_data_file(&f, loc.type, loc.fileNumber, mw::ClientArch) == mw::RM_OK) {
        files.cache().rm_file_read(f, loc.offset, loc.size, buf.data());
        files.cache().rm_file_close(f);
      }
    }
  }
  uint32_t level;
  std::string message;
  files.rm_check(&level, &message, mw::ClientArch);
  if (mode & 1) {
    const uint8_t bytes[40] = {1, 2, 3};
    files.rm_store_chunk(0x000A0000 | (mode >> 1 & 3), 500, bytes, 20, 40);
    files.rm_store_chunk(0x000A0000 | (mode >> 1 & 3), 500, bytes + 20, 20, 0);
  }
  if (mode & 8) {
    files.cache().rm_cache_close_all();
    writeFile(dir + "worlddb.idx", data, size);
    std::string name;
    mw::login_history_last_user(files.cache(), "A", &name);
    mw::login_history_write(files.cache(), "A", "U", "acct", "", 7);
  }
  return 0;
}
