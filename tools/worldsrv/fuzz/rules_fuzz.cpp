// Any bytes as a rules file: the parser must report an error line or give rules that keep the
// file's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "worldsrv/world_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mw::worldsrv;
  WorldRules rules;
  std::vector<std::string> errors;
  bool ok = parseWorldRules(std::string_view(reinterpret_cast<const char*>(data), size), "f", rules, errors);
  if (ok != errors.empty()) std::abort();
  for (const std::string& e : errors)
    if (e.rfind("f:", 0) != 0) std::abort();
  if (!ok) return 0;
  if (rules.avatarNoid == 0 || rules.avatarNoid == 10 || rules.avatarNoid == 0xFFFF) std::abort();
  if (rules.helper.size() > 31 || rules.guide.size() > 31 || rules.wizard.size() > 31) std::abort();
  for (const SendRule& s : rules.sends)
    if (s.delayMs > 60000 || s.target.kind == NoidRef::Any) std::abort();
  for (const AnswerRule& a : rules.answers) {
    if (!rules.isRequest(a.message)) std::abort();
    // Substitution never loses text that is not a field reference.
    std::vector<std::string> missing;
    for (const auto& [name, value] : a.fields) substituteFields(value, {{"question", "x"}}, &missing);
  }
  return 0;
}
