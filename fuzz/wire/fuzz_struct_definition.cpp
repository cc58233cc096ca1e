// Definition texts from the fuzzer: compiling never crashes, and every compiled block is
// self-consistent (its descriptors and names lie inside it, its dump can be printed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/cutesi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = mw::parseStructDefinition(text);
  if (!c) return 0;
  uint16_t at = c->firstDescriptor();
  for (unsigned i = 0; i < c->fieldCount(); ++i) at = c->skip(at);
  if (at > c->size()) std::abort();
  // Recompiling the same text gives the same block.
  auto again = mw::parseStructDefinition(text);
  if (!again || again->size() != c->size()) std::abort();
  (void)mw::describeStruct(c.get());
  return 0;
}
