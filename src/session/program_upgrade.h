// The program upgrade as the running client sees it: notices 7, 8 and 9 to noid 10 go to the
// upgrade's notice reader (upgrade/upgrade_notices.h), which writes "AUPGRADE.EXE" and
// "AUPGRADE.DAT" into the program folder; the progress window shows how far it is (the resource
// update's window with the upgrade's texts); Cancel asks first; the end notice checks the two files
// and starts the upgrader, or tells the user why nothing was started. Either way the client ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/timer.h"
#include "platform/desktop.h"
#include "upgrade/upgrade_launch.h"
#include "upgrade/upgrade_notices.h"

namespace mw {

class Log;
class MessageLayer;
struct Message;

// What the user reads after the end when an upgrade could not be verified or could not run.
inline constexpr const char* UPGRADE_UNSUPPORTED_NOTICE =
    "Your Merewyn program is out of date.\n\nPlease install the current version of the client, then log in again.";

class ProgramUpgrade {
 public:
  struct Deps {
    Log* log = nullptr;
    Desktop* desktop = nullptr;
    Timers* timers = nullptr;
    MessageLayer* messages = nullptr;
    std::string programDir;  // where the two files go and the upgrader starts
    std::span<const UpgradeKey> builtInKeys;
    UpgradeSpawn spawn;      // empty: spawnUpgradeProgram
    // Ends the client; a null text ends it without a notice.
    std::function<void(const char* text, bool disconnect)> exitWithNotice;
    std::function<void()> userActivity;
  };

  explicit ProgramUpgrade(Deps deps);
  ~ProgramUpgrade();
  ProgramUpgrade(const ProgramUpgrade&) = delete;
  ProgramUpgrade& operator=(const ProgramUpgrade&) = delete;

  // Notices 7, 8 and 9; takes (and releases) the message. 0 for other numbers.
  int connectionNotice(uint16_t noid, uint16_t number, Message* m);

  bool windowOpen() const { return open_; }
  ProgressView view() const;
  // The Cancel button: the box, and on Yes the end.
  void cancel();
  void refresh();

 private:
  void closeWindow();
  void finish(const UpgradeStepResult& r);
  void launch();
  static void onRefreshTimer(uintptr_t self, uint32_t now);

  Deps d_;
  DirectoryUpgradeFiles files_;
  UpgradeNotices notices_;
  bool open_ = false;
  bool ended_ = false;
  Timer* refreshTimer_ = nullptr;
};

}  // namespace mw
