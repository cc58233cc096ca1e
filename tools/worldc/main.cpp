// merewyn-worldc SRC_DIR OUT: compiles a world source directory into a world pack.
#include <cstdio>
#include <string>

#include "worldc/world_compiler.h"
#include "worldc/world_pack.h"

int main(int argc, char** argv) {
  // A wrong argument count is a usage error (status 2), and nothing is compiled.
  if (argc != 3) {
    std::fprintf(stderr, "usage: merewyn-worldc SRC_DIR OUT\n");
    return 2;
  }
  mw::worldc::CompileResult r = mw::worldc::compileWorld(argv[1]);
  // Every error is printed before the result is checked, so one run reports all faults.
  for (const std::string& e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!r.ok) {
    std::fprintf(stderr, "merewyn-worldc: %zu error(s); %s not written\n", r.errors.size(), argv[2]);
    return 1;
  }
  // The count and the highest version are taken now, because r.resources is moved into save below.
  size_t count = r.resources.size();
  uint32_t highest = 0;
  for (const auto& res : r.resources) highest = res.version > highest ? res.version : highest;
  // The pack is written only after a clean compile. A failed write prints the text for save's
  // result code.
  int w = mw::worldc::WorldPack::save(argv[2], std::move(r.resources));
  if (w != mw::worldc::WP_OK) {
    std::fprintf(stderr, "merewyn-worldc: %s: %s\n", argv[2], mw::worldc::worldPackResultText(w));
    return 1;
  }
  std::printf("merewyn-worldc: %s: %zu resources, highest version %u\n", argv[2], count, highest);
  return 0;
}
