/*
 * Runs one command of a command-line store tool against the store at MAGDIR. The main routine
 * checks the argument count, then points the ResourceFiles cache at MAGDIR and initialises it;
 * both steps must come before any command runs. check, ls and stats read through ResourceFiles
 * alone. cat builds a ResourceManager over the same files, then gets a handle, locks the data,
 * writes it and releases it, in that order. Each command's result becomes the exit code, and a
 * malformed command line gives STORE_TOOL_USAGE.
 */
#include "store/store_tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "core/log.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"

namespace mw {

namespace {

void usage(std::FILE* err) {
  std::fprintf(err, "usage: merewyn-store MAGDIR check | ls | cat ID | stats\n");
}

// A hexadecimal id of at most 8 digits, "0x" optional; false for anything else.
bool parseHexId(std::string_view text, uint32_t* id) {
  // The prefix is stripped only when something follows it, so "0x" alone keeps its 'x' and fails
  // as a non-digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight digits at most means the value always fits in 32 bits: "ffffffff" gives 0xFFFFFFFF, and
  // a ninth digit is refused rather than overflowing.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Each digit shifts in four bits: "1A" gives 0x1, then 0x1 << 4 | 10 = 0x1A.
    v = v << 4 | uint32_t(d);
  }
  *id = v;
  return true;
}

void printErrorText(std::FILE* err, int code) {
  const char* text = rm_error_text(code);
  size_t n = std::strlen(text);
  // A newline is added only when the text lacks one, so every error ends on its own line; an empty
  // text prints a bare newline.
  std::fprintf(err, "%s%s", text, (n && text[n - 1] == '\n') ? "" : "\n");
}

int runCheck(ResourceFiles& files, std::FILE* out) {
  uint32_t level = 0;
  std::string message;
  // The level and message are printed whatever the check returns, and its result is passed on
  // unchanged as the exit code.
  int r = files.rm_check(&level, &message, ClientArch);
  std::fprintf(out, "level %lu\n%s\n", static_cast<unsigned long>(level), message.c_str());
  return r;
}

int runList(ResourceFiles& files, std::FILE* out) {
  files.listResources(ClientArch, [&](const RmListEntry& e) {
    std::fprintf(out, "%8.8lx %8.8lx %lu\n", static_cast<unsigned long>(e.id), static_cast<unsigned long>(e.version),
                 static_cast<unsigned long>(e.size));
  });
  return 0;
}

int runCat(ResourceFiles& files, Log& log, const char* idText, std::FILE* out, std::FILE* err) {
  uint32_t id = 0;
  if (!parseHexId(idText, &id)) {
    std::fprintf(err, "merewyn-store: not a hexadecimal resource id: %s\n", idText);
    return 1;
  }
  // Ids with bits outside RM_STORED_ID_MASK are refused before any manager is built.
  if (id & ~RM_STORED_ID_MASK) {
    printErrorText(err, RM_ERR_ILLEGAL_PARAMETER);
    return 1;
  }
  ResourceManager rm(files, &log);
  rm.rm_init();
  ResourceHandle* h = nullptr;
  int r = rm.rm_get_handle(ResourceRef{id, RM_VERSION_CURRENT}, &h);
  // Locking is tried only once a handle exists. A failed lock releases the handle here, so the
  // only release left on the success path is rm_release_locked after writing.
  if (r == RM_OK) {
    r = rm.rm_lock_data(h);
    if (r != RM_OK) rm.rm_release_handle(h);
  }
  if (r != RM_OK) {
    printErrorText(err, r);
    return 1;
  }
  size_t n = size_t(h->loadedSize);
  // The write counts as done only when all n bytes went out and the flush succeeded. The locked
  // data is released either way before the result is reported.
  bool written = std::fwrite(h->data, 1, n, out) == n && std::fflush(out) == 0;
  rm.rm_release_locked(h);
  if (!written) {
    std::fprintf(err, "merewyn-store: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

int runStats(ResourceFiles& files, std::FILE* out) {
  uint32_t level = 0;
  int r = files.rm_status_read(&level, ClientArch);
  // The raw status code is printed beside the word, so an "unreadable" store still shows which
  // error it was.
  const char* state = r == RM_OK ? "clean" : r == RM_ERR_NOT_CLEAN ? "not clean (update interrupted or new)" : "unreadable";
  std::fprintf(out, "level %lu\nstatus %s (%d)\n", static_cast<unsigned long>(level), state, r);
  // Maps each id type to its resource count and byte total; std::map prints the types in ascending
  // order.
  std::map<uint32_t, std::pair<unsigned long, unsigned long>> perType;
  unsigned long count = 0, bytes = 0;
  files.listResources(ClientArch, [&](const RmListEntry& e) {
    auto& t = perType[rmIdType(e.id)];
    ++t.first;
    t.second += e.size;
    ++count;
    bytes += e.size;
  });
  std::fprintf(out, "resources %lu\nbytes %lu\n", count, bytes);
  for (const auto& [type, t] : perType)
    std::fprintf(out, "type %2.2lx: %lu resources, %lu bytes\n", static_cast<unsigned long>(type), t.first, t.second);
  // A store that is not clean still exits 0, because its listing was printed; other status
  // failures exit with the status code.
  return (r == RM_OK || r == RM_ERR_NOT_CLEAN) ? 0 : r;
}

}  // namespace

int storeToolMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  if (argc < 3) {
    usage(err);
    return STORE_TOOL_USAGE;
  }
  std::string_view command = argv[2];
  bool isCat = command == "cat";
  // An unknown command with three arguments passes this test and gets the usage text at the end
  // instead.
  if ((isCat && argc != 4) || (!isCat && argc != 3)) {
    usage(err);
    return STORE_TOOL_USAGE;
  }
  Log log;
  ResourceFiles files(&log);
  files.cache().rm_set_paths(argv[1], nullptr, nullptr);
  files.cache().rm_cache_init();
  if (command == "check") return runCheck(files, out);
  if (command == "ls") return runList(files, out);
  if (isCat) return runCat(files, log, argv[3], out, err);
  if (command == "stats") return runStats(files, out);
  usage(err);
  return STORE_TOOL_USAGE;
}

}  // namespace mw
