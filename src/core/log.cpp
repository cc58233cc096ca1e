#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace mw {

namespace {

// Masked messages are formatted into a fixed buffer of this size, so at most 2047 characters show.
constexpr size_t kMaskedBufferSize = 2048;
// Error reports share the same bound; a longer text is cut, never refused.
constexpr size_t kErrorBufferSize = 2048;
// The labelled debug log forms build their text first and keep at most this many characters.
constexpr size_t kLabelledTextMax = 511;

constexpr const char* kDebugLogFileName = "TallyLog.txt";
constexpr const char* kDebugLogBanner = "TALLY'S AWESOME DEBUG LOG\n\n";
constexpr const char* kDebugLogStartLine = "---initializing session---";
// A threshold above this turns the debug log file off entirely, banner included.
constexpr int kDebugLogOffAbove = 98;

const char* levelPrefix(int level) {
  switch (level) {
    case DEBUG_VERBOSE: return "VERBOSE: ";
    case DEBUG_LOG: return "LOG: ";
    case DEBUG_WARNING: return "WARNING: ";
    case DEBUG_ERROR: return "ERROR: ";
    default: return "";
  }
}

std::string formatV(size_t bufferSize, const char* fmt, va_list ap) {
  std::string out(bufferSize, '\0');
  int n = std::vsnprintf(out.data(), bufferSize, fmt, ap);
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n) < bufferSize ? static_cast<size_t>(n) : bufferSize - 1);
  return out;
}

// Closes a C stream when the holder goes away, on every path.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHolder = std::unique_ptr<std::FILE, FileCloser>;

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Masked messages carry their own line ends; hex dump lines and error texts do not.
  if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace

Log::Log() {
  // Read once: the environment of a running client does not change its diagnostics.
  if (std::getenv("MEREWYN_DEBUG_OUTPUT") != nullptr) debugOutput_ = writeStderr;
}

void Log::emitLine(std::string_view line) {
  if (debugOutput_) debugOutput_(line);
}

void Log::logMasked(uint32_t bits, const char* fmt, ...) {
  if (!enabled(bits)) return;
  va_list ap;
  va_start(ap, fmt);
  logMaskedV(bits, fmt, ap);
  va_end(ap);
}

void Log::logMaskedV(uint32_t bits, const char* fmt, va_list ap) {
  // Disabled bits cost nothing but this test: nothing is formatted.
  if (!enabled(bits)) return;
  emitLine(formatV(kMaskedBufferSize, fmt, ap));
}

void Log::logMaskedHex(uint32_t bits, uint32_t startOffset, const void* bytes, size_t count) {
  if (!enabled(bits) || (bytes == nullptr && count != 0)) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t lineStart = 0; lineStart < count; lineStart += 16) {
    size_t n = count - lineStart < 16 ? count - lineStart : 16;
    std::string text;
    text.reserve(16 * 3 + 8);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        text += kHex[p[lineStart + i] >> 4];
        text += kHex[p[lineStart + i] & 0xF];
      } else {
        text += "  ";
      }
      if (i % 4 == 3) text += ' ';
    }
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = p[lineStart + i];
      text += (b <= 32 || b >= 127) ? '.' : static_cast<char>(b);
      if (i % 4 == 3) text += ' ';
    }
    char line[32 + 16 * 4 + 8];
    std::snprintf(line, sizeof line, "%4.4X: %s", static_cast<unsigned>(startOffset + lineStart), text.c_str());
    emitLine(line);
  }
}

void Log::debugLogStart(const std::string& directory) {
  if (debugLogLevel_ > kDebugLogOffAbove) return;
  debugLogPath_ = directory;
  if (!directory.empty() && directory.back() != '/') debugLogPath_ += '/';
  debugLogPath_ += kDebugLogFileName;
  {
    FileHolder f(std::fopen(debugLogPath_.c_str(), "wb"));
    if (f) std::fputs(kDebugLogBanner, f.get());
  }
  debugLog(DEBUG_BANNER, kDebugLogStartLine);
}

void Log::debugLog(int level, std::string_view text) {
  if (level < debugLogLevel_ || debugLogPath_.empty()) return;
  // Open, write and close for every line so that each line is on disk at once, even when the
  // client dies right after it. A file that cannot be opened loses the line.
  FileHolder f(std::fopen(debugLogPath_.c_str(), "ab"));
  if (!f) return;
  std::fputs(levelPrefix(level), f.get());
  std::fwrite(text.data(), 1, text.size(), f.get());
  std::fputc('\n', f.get());
}

void Log::debugLog(int level, std::string_view label, std::string_view text) {
  if (level < debugLogLevel_) return;
  std::string line;
  line.reserve(label.size() + 2 + text.size());
  line.append(label).append(": ").append(text);
  if (line.size() > kLabelledTextMax) line.resize(kLabelledTextMax);
  debugLog(level, line);
}

void Log::debugLog(int level, std::string_view label, double number) {
  if (level < debugLogLevel_) return;
  // Room for any double in "%.2f"; the labelled text is cut to 511 characters anyway.
  char num[kLabelledTextMax + 1];
  std::snprintf(num, sizeof num, "%.2f", number);
  debugLog(level, label, std::string_view(num));
}

void Log::reportError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = formatV(kErrorBufferSize, fmt, ap);
  va_end(ap);
  if (text.empty()) return;
  lastErrorText_ = std::move(text);
  emitLine(lastErrorText_);
  if (errorConsole_) errorConsole_(lastErrorText_);
}

void Log::assertFailed(const char* expr, const char* file, int line) {
  ++assertCount_;
  char buf[kErrorBufferSize];
  std::snprintf(buf, sizeof buf, "Assertion failed: %s, file %s, line %d", expr ? expr : "", file ? file : "",
                line);
  lastAssertText_ = buf;
  reportError("%s", buf);
}

void assertFailedNoLog(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr ? expr : "", file ? file : "", line);
}

std::string replaceToken(std::string_view tmpl, std::string_view token, std::string_view value, size_t limit,
                         Log* log) {
  // An empty token would "occur" at the start of every template; treat it as absent.
  if (token.empty()) return {};
  size_t at = tmpl.find(token);
  if (at == std::string_view::npos) return {};
  size_t newStrLen = at;
  size_t inMaxDestLength = limit;
  if (!MW_CHECK(log, newStrLen <= inMaxDestLength, "loctext")) return {};
  std::string out(tmpl.substr(0, at));
  if (out.size() + value.size() <= limit) out.append(value);
  std::string_view rest = tmpl.substr(at + token.size());
  if (out.size() + rest.size() <= limit) out.append(rest);
  return out;
}

}  // namespace mw
