// The program upgrade at login: the start, chunk and end notices (7, 8, 9 to noid 10) over the raw
// bytes of each notice's data, the two files "AUPGRADE.EXE" and "AUPGRADE.DAT" written through a
// file seam, the progress figures of the upgrade window, and Cancel.
//
// Every protocol fault (a start of the wrong size or with no modules, a second start, a chunk with
// no start, a short chunk, a chunk past its module's size or out of order, a switch back to a file
// already written, an early end) gives a result that ends the connection; from then on nothing
// more is written and every later notice is refused. The partial files are removed.
//
// Notice data (big-endian 32-bit fields):
//   7  start: count (modules, not 0), total bytes; exactly 8 bytes
//   8  chunk: selector (0 the upgrader program, any other value its data file), module size,
//            offset in the module, dataSize, then dataSize bytes (at most 65535)
//   9  end:   no data
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace mw {

constexpr uint16_t UPGRADE_START_NOTICE = 7;
constexpr uint16_t UPGRADE_CHUNK_NOTICE = 8;
constexpr uint16_t UPGRADE_END_NOTICE = 9;
constexpr uint32_t UPGRADE_MAX_CHUNK = 65535;

inline constexpr const char* UPGRADE_PROGRAM_FILE = "AUPGRADE.EXE";
inline constexpr const char* UPGRADE_DATA_FILE = "AUPGRADE.DAT";

// The window's texts.
inline constexpr const char* UPGRADE_WINDOW_TITLE = "Program Upgrade in Progress";
inline constexpr const char* UPGRADE_INTRO_1 = "Your Merewyn program is out of date.";
inline constexpr const char* UPGRADE_INTRO_2 =
    "In order to maintain compatibility with other Merewyn users, your program must be upgraded to the current "
    "version.";
inline constexpr const char* UPGRADE_SUMMARY_TEMPLATE =
    "There were %u obsolete or missing modules found which represent %lu total bytes to download.";
inline constexpr const char* UPGRADE_TIME_LEFT_TEMPLATE = "Estimated time to complete program upgrade: %s";
inline constexpr const char* UPGRADE_ITEMS_LEFT_TEMPLATE = "Modules remaining: %u";
inline constexpr const char* UPGRADE_BYTES_LEFT_TEMPLATE = "%lu bytes";
inline constexpr const char* UPGRADE_CANCEL_BUTTON = "Cancel";

// The Cancel box (Yes and No, No the default, the error icon); Yes ends the client with
// UPGRADE_CANCELLED_NOTICE and no disconnect.
inline constexpr const char* UPGRADE_CANCEL_TITLE = "Cancel Program Upgrade?";
inline constexpr const char* UPGRADE_CANCEL_TEXT =
    "If you cancel the program updgrade you will be required to either repeat the upgrade or download and install "
    "an updated client before you can login to Corvane again.\n\nAre you sure you want to cancel the program "
    "upgrade?";
inline constexpr const char* UPGRADE_CANCELLED_NOTICE = "Program upgrade cancelled at your request.";

// The notices that end the client when the upgrade fails.
inline constexpr const char* UPGRADE_NO_MEMORY_NOTICE = "Error upgrading program - max size limit exceeded";
inline constexpr const char* UPGRADE_CANNOT_CREATE_NOTICE = "System error: Upgrade file cannot be created.";
inline constexpr const char* UPGRADE_DISK_FULL_NOTICE = "Upgrade cannot be completed for lack of space on disk";
inline constexpr const char* UPGRADE_PROTOCOL_NOTICE = "Corvane has terminated due to a network error.";

// What a notice did. UPGRADE_OK and UPGRADE_FINISHED go on; every code from UPGRADE_ERR_FIRST on
// ends the upgrade (and the client, with the result's notice).
enum UpgradeStep : int {
  UPGRADE_OK = 0,        // taken; the upgrade goes on
  UPGRADE_FINISHED = 1,  // the end notice: both files are complete and closed; verify and start next
  UPGRADE_NOT_MINE = 2,  // not notice 7, 8 or 9; nothing done
  UPGRADE_ERR_FIRST = 10,
  UPGRADE_ERR_START_SIZE = 10,          // start data not exactly 8 bytes
  UPGRADE_ERR_COUNT_ZERO = 11,          // start with no modules
  UPGRADE_ERR_START_IN_PROGRESS = 12,   // a second start
  UPGRADE_ERR_CHUNK_WITHOUT_START = 13,
  UPGRADE_ERR_CHUNK_SHORT = 14,         // shorter than 16 + dataSize
  UPGRADE_ERR_CHUNK_TOO_LARGE = 15,     // dataSize over UPGRADE_MAX_CHUNK
  UPGRADE_ERR_CHUNK_PAST_MODULE = 16,   // offset + dataSize over the module's size
  UPGRADE_ERR_CHUNK_OUT_OF_ORDER = 17,  // offset not where the module's bytes end so far
  UPGRADE_ERR_MODULE_SIZE_CHANGED = 18, // a later chunk announces another module size
  UPGRADE_ERR_SWITCH_BACK = 19,         // a selector whose file was already written
  UPGRADE_ERR_MODULE_INCOMPLETE = 20,   // a switch to the next module before this one is complete
  UPGRADE_ERR_TOO_MANY_MODULES = 21,    // more modules than the start announced
  UPGRADE_ERR_MORE_THAN_ANNOUNCED = 22, // more bytes than the start announced
  UPGRADE_ERR_END_WITHOUT_START = 23,
  UPGRADE_ERR_END_INCOMPLETE = 24,      // end before both files are complete
  UPGRADE_ERR_ENDED = 25,               // a notice after the upgrade ended or failed
  UPGRADE_ERR_FILE_CREATE = 26,         // a file could not be created
  UPGRADE_ERR_FILE_WRITE = 27,          // a file could not be written (disk full)
  UPGRADE_ERR_CANCELLED = 28,           // the user cancelled
  UPGRADE_ERR_MODULE_TOO_LARGE = 29,    // a module over UPGRADE_MAX_FILE_BYTES (it could never verify)
};

struct UpgradeStepResult {
  int code = UPGRADE_OK;
  std::string report;           // what went wrong, for the error report; empty on success
  const char* notice = nullptr; // the text to end the client with; nullptr to go on
  bool disconnect = false;      // the disconnect flag of that ending
  bool failed() const { return code >= UPGRADE_ERR_FIRST; }
};

// The progress window's figures (the items count is the low 16 bits of the start's count).
struct UpgradeProgress {
  bool open = false;
  uint16_t itemsTotal = 0;
  uint16_t itemsLeft = 0;
  uint32_t bytesTotal = 0;
  uint32_t bytesLeft = 0;
  uint32_t startMs = 0;  // the clock value given with the start notice
};

// The window's texts for these figures; `estimate` is the time-left text (the resource update's
// estimate, empty while there is too little to go by).
std::string upgradeSummaryText(const UpgradeProgress& p);
std::string upgradeTimeLeftText(const std::string& estimate);
std::string upgradeItemsLeftText(const UpgradeProgress& p);
std::string upgradeBytesLeftText(const UpgradeProgress& p);

// Where the two files go. One file is open at a time.
class UpgradeFileSink {
 public:
  virtual ~UpgradeFileSink() = default;
  // Creates the named file anew (replacing an earlier one) and makes it the open file.
  virtual bool create(const std::string& name) = 0;
  // Appends to the open file.
  virtual bool append(std::span<const uint8_t> bytes) = 0;
  // Closes the open file, its bytes on disk; true when there is none.
  virtual bool close() = 0;
  // Removes a file (closing it first when it is the open one).
  virtual void remove(const std::string& name) = 0;
};

// The files in a folder (the program folder). They are created for the user only (mode 0600) and
// never through a symbolic link; the upgrader program gets its execute mode only once it has been
// verified (upgrade_launch.h).
class DirectoryUpgradeFiles : public UpgradeFileSink {
 public:
  explicit DirectoryUpgradeFiles(std::string dir) : dir_(std::move(dir)) {}
  ~DirectoryUpgradeFiles() override;
  DirectoryUpgradeFiles(const DirectoryUpgradeFiles&) = delete;
  DirectoryUpgradeFiles& operator=(const DirectoryUpgradeFiles&) = delete;

  bool create(const std::string& name) override;
  bool append(std::span<const uint8_t> bytes) override;
  bool close() override;
  void remove(const std::string& name) override;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string openName_;
  int fd_ = -1;
};

// The files in memory (tests, fuzzing, the stand-in server's checks): every create and append is
// counted, and either can be made to fail.
class MemoryUpgradeFiles : public UpgradeFileSink {
 public:
  bool create(const std::string& name) override;
  bool append(std::span<const uint8_t> bytes) override;
  bool close() override;
  void remove(const std::string& name) override;

  std::map<std::string, std::vector<uint8_t>> files;
  std::string open;
  long writes = 0;
  bool failCreate = false;
  bool failAppend = false;
};

class UpgradeNotices {
 public:
  explicit UpgradeNotices(UpgradeFileSink& files) : files_(files) {}

  // One connection notice: its number and its data bytes. `nowMs` is the clock for the window's
  // estimate (kept from the start notice).
  UpgradeStepResult notice(uint16_t number, std::span<const uint8_t> data, uint32_t nowMs = 0);
  // The user answered Yes in the Cancel box: the upgrade ends and its files are removed.
  UpgradeStepResult cancel();

  const UpgradeProgress& progress() const { return progress_; }
  bool inProgress() const { return state_ == State::Receiving; }
  bool finished() const { return state_ == State::Finished; }
  bool failedState() const { return state_ == State::Failed; }

 private:
  enum class State { Idle, Receiving, Finished, Failed };
  enum FileKind { PROGRAM = 0, DATA = 1, NONE = 2 };

  UpgradeStepResult start(std::span<const uint8_t> data, uint32_t nowMs);
  UpgradeStepResult chunk(std::span<const uint8_t> data);
  UpgradeStepResult end();
  UpgradeStepResult fail(int code, std::string report, const char* notice, bool disconnect);

  UpgradeFileSink& files_;
  State state_ = State::Idle;
  UpgradeProgress progress_;
  uint32_t modulesAnnounced_ = 0;
  uint32_t modulesStarted_ = 0;
  uint64_t bytesReceived_ = 0;
  bool endedModule_ = false;
  // The module now being received.
  bool haveModule_ = false;
  uint32_t selector_ = 0;
  FileKind kind_ = NONE;
  uint32_t moduleSize_ = 0;
  uint64_t moduleWritten_ = 0;
  bool written_[2] = {false, false};   // a file was created
  bool complete_[2] = {false, false};  // and all its bytes arrived
};

}  // namespace mw
