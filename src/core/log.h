// The client's three diagnostic outputs, each with its own gate:
//  - the masked log: lines tagged with bits of a 32-bit mask, formatted only when a bit is enabled,
//    handed to the debug output (stderr when MEREWYN_DEBUG_OUTPUT is set, nowhere otherwise, or a
//    sink installed by a test);
//  - the debug log file "TallyLog.txt" with four levels and a threshold;
//  - the error report, kept as the last error text.
// Failed internal assumptions (asserts of our own code) are reported here as well, with the
// expression, the source file name and the line.
//
// One Log belongs to one client context; nothing here is process-wide.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define MW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MW_PRINTF(fmt, args)
#endif

namespace mw {

enum DebugLevel : int {
  DEBUG_VERBOSE = 0,
  DEBUG_LOG = 1,
  DEBUG_WARNING = 2,
  DEBUG_ERROR = 3,
  DEBUG_BANNER = 4,  // the start line; written with no prefix
};

// Mask bits used across the client (see docs/ARCHITECTURE.md for the full table).
constexpr uint32_t LOG_HANDLE = 0x00000001;
constexpr uint32_t LOG_RESUPDATE = 0x00000004;
constexpr uint32_t LOG_MSG_IN = 0x00000040;
constexpr uint32_t LOG_MSG_OUT = 0x00000080;
constexpr uint32_t LOG_TCL = 0x00000100;
constexpr uint32_t LOG_METH_LOAD = 0x00000200;
constexpr uint32_t LOG_THREAD = 0x00000400;
constexpr uint32_t LOG_TRANSPORT = 0x00001000;
constexpr uint32_t LOG_UNPACK = 0x00002000;
constexpr uint32_t LOG_TCL_ECHO = 0x00008000;
constexpr uint32_t LOG_FRAME_LATE = 0x08000000;
constexpr uint32_t LOG_WARN = 0x10000000;
constexpr uint32_t LOG_LIFE = 0x20000000;
constexpr uint32_t LOG_REGION = 0x40000000;
constexpr uint32_t LOG_DUMP = 0x7FFFFFFF;
constexpr uint32_t LOG_SCRIPT_MISUSE = 0xA0000000;
constexpr uint32_t LOG_BAD_IMAGE = 0xC0000000;

constexpr uint32_t LOG_ENGINE_INIT_BITS = 0x17FF67EE;

class Log {
 public:
  using Sink = std::function<void(std::string_view line)>;

  Log();

  // --- masked log ---
  uint32_t logMask() const { return mask_; }
  uint32_t logMaskSetTo(uint32_t mask) { return mask_ = mask; }
  uint32_t logMaskSet(uint32_t bits) { return mask_ |= bits; }
  uint32_t logMaskClear(uint32_t bits) { return mask_ &= ~bits; }
  uint32_t logMaskToggle(uint32_t bits) { return mask_ ^= bits; }
  bool enabled(uint32_t bits) const { return (bits & mask_) != 0; }

  // Formats (at most 2047 characters) and emits when bits meet the mask.
  void logMasked(uint32_t bits, const char* fmt, ...) MW_PRINTF(3, 4);
  void logMaskedV(uint32_t bits, const char* fmt, va_list ap);
  // One line per 16 bytes: "%4.4X: " offset, hex digits grouped by four, then the characters.
  void logMaskedHex(uint32_t bits, uint32_t startOffset, const void* bytes, size_t count);

  // Where masked lines go. By default: stderr when MEREWYN_DEBUG_OUTPUT is set in the
  // environment when the Log is made, nowhere otherwise.
  void setDebugOutput(Sink sink) { debugOutput_ = std::move(sink); }

  // The in-memory log of the script command `log`: this client keeps none.
  size_t logSize() const { return 0; }
  size_t logRead(size_t /*start*/, size_t /*count*/, std::string* out) const {
    if (out) out->clear();
    return 0;
  }
  void logReset() {}

  // --- debug log file ---
  void debugLogStart(const std::string& directory);
  void debugLog(int level, std::string_view text);
  void debugLog(int level, std::string_view label, std::string_view text);
  void debugLog(int level, std::string_view label, double number);
  int debugLogLevel() const { return debugLogLevel_; }
  void setDebugLogLevel(int level) { debugLogLevel_ = level; }
  // Full path of the debug log file; empty before debugLogStart.
  const std::string& debugLogPath() const { return debugLogPath_; }

  // --- error report ---
  void reportError(const char* fmt, ...) MW_PRINTF(2, 3);
  const std::string& lastErrorText() const { return lastErrorText_; }
  // The diagnostics console, when one is open, receives every error report.
  void setErrorConsole(Sink sink) { errorConsole_ = std::move(sink); }

  // --- failed internal assumptions ---
  // Reported as "Assertion failed: <expr>, file <file>, line <line>" to the error report and the
  // debug output. Counted so that tests can see them.
  void assertFailed(const char* expr, const char* file, int line);
  unsigned assertCount() const { return assertCount_; }
  const std::string& lastAssertText() const { return lastAssertText_; }

  // Linked to scripts as "ClientDebug"; the engine itself never reads it.
  int32_t clientDebug = 1;

 private:
  void emitLine(std::string_view line);

  uint32_t mask_ = 0;
  Sink debugOutput_;
  Sink errorConsole_;
  int debugLogLevel_ = DEBUG_ERROR;
  std::string debugLogPath_;
  std::string lastErrorText_;
  std::string lastAssertText_;
  unsigned assertCount_ = 0;
};

// Checks an internal assumption; on failure reports it and evaluates to false.
// `file` is the module's own name as the diagnostics show it (e.g. "Queues").
#define MW_CHECK(log, expr, file)                                                                 \
  ((expr) ? true                                                                                  \
          : (((log) ? (log)->assertFailed(#expr, file, __LINE__) : ::mw::assertFailedNoLog(#expr, file, __LINE__)), \
             false))

void assertFailedNoLog(const char* expr, const char* file, int line);

// Copies the template into `out` with the first occurrence of `token` replaced by `value`, each part
// only while it fits in `limit` characters; empty when the token does not occur.
std::string replaceToken(std::string_view tmpl, std::string_view token, std::string_view value, size_t limit,
                         Log* log = nullptr);

}  // namespace mw
