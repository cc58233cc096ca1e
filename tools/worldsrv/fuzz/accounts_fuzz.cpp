// Any bytes as an accounts file: the parser must stay within its limits and, when it accepts the
// text, give accounts that keep the file's rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "worldsrv/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mw::worldsrv;
  Accounts acc;
  AccountsError err;
  int rc = parseAccounts(std::string_view(reinterpret_cast<const char*>(data), size), acc, &err);
  if (rc != ACCOUNTS_OK) {
    if (!acc.all().empty()) std::abort();
    return 0;
  }
  for (Account& a : acc.all()) {
    if (a.name.empty() || a.name.size() > ACCOUNT_TEXT_MAX) std::abort();
    if (a.slots > 8 || a.avatars.size() > ACCOUNT_AVATARS_MAX) std::abort();
    for (const auto& av : a.avatars)
      if (av.name.empty() || av.name.size() > 31 || a.findAvatar(av.name) == nullptr) std::abort();
    for (const auto& p : a.passes)
      if (p.empty() || p.size() > 15) std::abort();
    if (acc.find(a.name) != &a) std::abort();
  }
  return 0;
}
