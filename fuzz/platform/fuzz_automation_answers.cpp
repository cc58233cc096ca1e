// The automation answers file: JSON lines read by a small reader of string fields. Arbitrary
// lines must never crash it, and what it reads back from a line it wrote must be the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/automation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  (void)mw::jsonStringField(line, "match");
  (void)mw::jsonStringField(line, "answer");
  // Round trip: any bytes written as a field read back unchanged (for texts of single bytes).
  std::string written = mw::JsonLine().str("answer", line).text();
  auto back = mw::jsonStringField(written, "answer");
  if (!back || *back != line) __builtin_trap();
  return 0;
}
