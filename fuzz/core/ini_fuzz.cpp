// Reads arbitrary bytes as a settings file the ways the client does: the parsed document, single
// keys from a file on disk, and a rewrite of one key that must read back while the rest stays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ini.h"

namespace {

// One scratch file per fuzzing process.
const std::string& scratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/mw_ini_fuzz_" + std::to_string(::getpid()) + ".ini";
  }();
  return path;
}

std::string valueOf(const mw::IniDocument& doc, const char* section, const char* key) {
  return doc.find(section, key).value_or("(missing)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::IniDocument doc = mw::IniDocument::parse({data, size});
  for (const std::string& s : doc.sectionNames()) {
    for (const std::string& k : doc.keyNames(s)) {
      if (!doc.find(s, k)) std::abort();
    }
  }

  // A rewrite in memory: the new value reads back and another section's value stays.
  std::string before = valueOf(doc, "Connect Info", "worldname");
  if (doc.set("Debug", "logging", "17FF67EE") != mw::IniResult::Ok) std::abort();
  std::string text = doc.text();
  mw::IniDocument again = mw::IniDocument::parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (valueOf(again, "Debug", "logging") != "17FF67EE") std::abort();
  if (valueOf(again, "Connect Info", "worldname") != before) std::abort();

  // The same bytes through the file; the atomic write is slow (it syncs), so only now and then.
  const std::string& path = scratchPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  mw::IniFile ini(path);
  (void)ini.readString("User Preferences", "FontSize", "X", 40);
  (void)ini.readInt("LastPosition", "xOrg", 0);
  (void)mw::readPreference(ini, "SoundEnabled", 1);
  if (size % 64 == 0 && ini.writeString("Debug", "logging", "1") == mw::IniResult::Ok) {
    if (ini.readString("Debug", "logging", "", 64) != "1") std::abort();
  }
  std::remove(path.c_str());
  return 0;
}
