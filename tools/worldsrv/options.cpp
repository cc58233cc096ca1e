/*
 * Turns the argument list into a CommandLine: each argument is either --help, -h, or a "--name"
 * option whose value comes after "=" in the same argument or else from the next argument. Numeric
 * values are checked against an upper limit for each option, and against a lower limit of 1 where
 * zero is refused; text values are stored as given. An option given twice keeps its last value.
 * After the loop, two rules that span options are checked. The first failure returns false with a
 * message in error, and fields set before it stay in out.
 */
#include "options.h"

#include <charconv>

namespace mw::worldsrv {

// main prints this after a parse error and prints it alone for --help. The limits passed to
// numeric below are what the parser actually enforces.
const char* const WORLDSRV_USAGE =
    "usage: merewyn-worldsrv [options]\n"
    "  --address ADDR        IPv4 address to listen on (default 127.0.0.1)\n"
    "  --login-port N        world connection port, 0 for any free port (default 8025)\n"
    "  --rpc-port N          resource RPC port, 0 for any free port (default 8026)\n"
    "  --world PACKFILE      compiled world to serve (merewyn-worldc); none: login only\n"
    "  --region FILE         region object file of the world (see README.md)\n"
    "  --rules FILE          server rules of the world (see README.md)\n"
    "  --chunk-size N        resource bytes per update chunk, 1 to 32766 (default 16000)\n"
    "  --chunk-delay MS      pause between update chunks, upgrade chunks too (default 0)\n"
    "  --upgrade-dir DIR     folder with AUPGRADE.EXE and AUPGRADE.DAT (merewyn-sign pair)\n"
    "  --upgrade-below N     clients whose version is below N (1 to 65535) get the program\n"
    "                        upgrade from --upgrade-dir instead of the world\n"
    "  --upgrade-chunk-size N  bytes per upgrade chunk, 1 to 65511 (default 65511)\n"
    "  --accounts FILE       accounts file (see README.md)\n"
    "  --max-clients N       world connections served at once (default 16)\n"
    "  --keepalive SECONDS   keep-alive interval sent after login, 0 for none (default 50)\n"
    "  --login-timeout SECONDS  time allowed for the login request, 0 for no limit (default 30)\n"
    "  --sessions N          stop after N world connections have ended (default 0: never)\n"
    "  --log-level LEVEL     error, info or debug (debug logs every frame; default info)\n"
    "Prints \"ports LOGIN RPC\" on standard output once listening; stops on SIGINT or SIGTERM.\n";

namespace {

// The whole text must be digits: from_chars has to consume every character, so "12x", " 12", "+5"
// and "" all fail. A value past uint32_t gives result_out_of_range, and "70000" with max 65535
// fails on v > max. On failure out is left untouched.
bool number(const std::string& text, uint32_t max, uint32_t& out) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v > max) return false;
  out = v;
  return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    // This is a copy because it is cut at "=" below.
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // --help takes no value and does not end the loop, so a later bad option still fails the
    // parse.
    if (name == "--help" || name == "-h") {
      out.help = true;
      continue;
    }
    // This is a prefix test, so any other single-dash argument ends up here.
    if (name.rfind("--", 0) != 0) {
      error = "unexpected argument \"" + name + "\"";
      return false;
    }
    // "--name=value" may give an empty value ("--world=" stores an empty path), and it still
    // counts as having a value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    } else if (i + 1 < args.size()) {
      value = args[++i];
      hasValue = true;
    }
    // This is reached only when an option without "=" is the last argument.
    if (!hasValue) {
      error = "option " + name + " needs a value";
      return false;
    }
    uint32_t v = 0;
    // On success v holds the number; on failure the message names the option and its limit.
    auto numeric = [&](uint32_t max) {
      if (number(value, max, v)) return true;
      error = "option " + name + ": \"" + value + "\" is not a number from 0 to " + std::to_string(max);
      return false;
    };
    ServerOptions& s = out.server;
    // Only the result of parseIPv4 is checked; the dotted text itself is what gets stored.
    if (name == "--address") {
      uint32_t addr;
      if (!parseIPv4(value, addr)) {
        error = "option --address: \"" + value + "\" is not a dotted IPv4 address";
        return false;
      }
      s.address = value;
    } else if (name == "--login-port") {
      if (!numeric(65535)) return false;
      s.loginPort = static_cast<uint16_t>(v);
    } else if (name == "--rpc-port") {
      if (!numeric(65535)) return false;
      s.rpcPort = static_cast<uint16_t>(v);
    } else if (name == "--world") {
      s.world.packPath = value;
    } else if (name == "--region") {
      s.world.regionPath = value;
    } else if (name == "--rules") {
      s.world.rulesPath = value;
    } else if (name == "--chunk-size") {
      // The upper limit is UPDATE_CHUNK_MAX; zero is refused separately so the message can say "at
      // least 1".
      if (!numeric(UPDATE_CHUNK_MAX)) return false;
      if (v == 0) {
        error = "option --chunk-size must be at least 1";
        return false;
      }
      s.chunkSize = v;
    } else if (name == "--chunk-delay") {
      if (!numeric(60000)) return false;
      s.chunkDelayMs = v;
    } else if (name == "--upgrade-dir") {
      // An empty dir would mean "no upgrade" to the pairing check at the end, so it is refused
      // here.
      if (value.empty()) {
        error = "option --upgrade-dir needs a folder";
        return false;
      }
      s.upgrade.dir = value;
    } else if (name == "--upgrade-below") {
      if (!numeric(65535)) return false;
      // Zero is refused because a below of 0 is what the pairing check reads as "--upgrade-below
      // not given".
      if (v == 0) {
        error = "option --upgrade-below must be at least 1";
        return false;
      }
      s.upgrade.below = v;
    } else if (name == "--upgrade-chunk-size") {
      if (!numeric(UPGRADE_CHUNK_LIMIT)) return false;
      if (v == 0) {
        error = "option --upgrade-chunk-size must be at least 1";
        return false;
      }
      s.upgradeChunkSize = v;
    } else if (name == "--accounts") {
      s.accountsPath = value;
    } else if (name == "--max-clients") {
      if (!numeric(1024)) return false;
      if (v == 0) {
        error = "option --max-clients must be at least 1";
        return false;
      }
      s.maxClients = v;
    } else if (name == "--keepalive") {
      if (!numeric(86400)) return false;
      s.keepAliveSeconds = v;
    } else if (name == "--login-timeout") {
      if (!numeric(86400)) return false;
      s.loginTimeoutSeconds = v;
    } else if (name == "--sessions") {
      if (!numeric(1000000)) return false;
      s.sessions = v;
    } else if (name == "--log-level") {
      // The mask is used only to validate the level name; main computes it again from logLevel.
      uint32_t mask;
      if (!logMaskForLevel(value, mask)) {
        error = "option --log-level: \"" + value + "\" is not error, info or debug";
        return false;
      }
      out.logLevel = value;
    } else {
      error = "unknown option " + name;
      return false;
    }
  }
  const WorldFiles& w = out.server.world;
  // A region or rules file without a pack is refused.
  if (w.packPath.empty() && (!w.regionPath.empty() || !w.rulesPath.empty())) {
    error = "options --region and --rules need --world";
    return false;
  }
  const UpgradeFiles& u = out.server.upgrade;
  // Either both are set or neither is. For example, "--upgrade-dir D" alone gives false != true
  // and fails, while both given give false == false.
  if (u.dir.empty() != (u.below == 0)) {
    error = "options --upgrade-dir and --upgrade-below go together";
    return false;
  }
  return true;
}

}  // namespace mw::worldsrv
