/*
 * Parses accounts text into Account records and serves lookups on them. parseAccounts splits
 * lines, drops blanks and comments, and hands each keyword and value to a Parser, which checks
 * limits and uniqueness and attaches each non-account statement to the last account; the first
 * error ends the parse with nothing kept. loadAccountsFile reads a capped file and parses it.
 * acceptPass uses up passes and releaseHeldBy frees a connection's avatars.
 */
#include "accounts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>

namespace mw::worldsrv {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes below 0x20 and DEL count; reading as unsigned char lets bytes from 0x80 up, such as UTF-8,
// pass.
bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The whole string must be digits, so with a max of 8 "8" and "08" pass while "8x", "+8", " 8" or
// "9" fail.
bool parseUnsigned(std::string_view s, uint32_t max, uint32_t& out) {
  if (s.empty()) return false;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
  out = v;
  return true;
}

// A parse in progress; the first error stops it.
struct Parser {
  std::vector<Account>& accounts;
  AccountsError* error;
  // Both sets span the whole file, so an avatar name is unique across all accounts, not just
  // within one.
  std::set<std::string, std::less<>> accountNames;
  std::set<std::string, std::less<>> avatarNames;
  size_t line = 0;

  // Always returns false, so callers end with `return fail(...)`; the error records the line being
  // parsed.
  bool fail(std::string text) {
    if (error) {
      error->line = line;
      error->text = std::move(text);
    }
    return false;
  }

  // Checks run empty, then length, then control characters, so an overlong value holding a control
  // character reports its length.
  bool text(std::string_view what, std::string_view value, size_t max) {
    if (value.empty()) return fail(std::string(what) + " is empty");
    if (value.size() > max) return fail(std::string(what) + " is longer than " + std::to_string(max) + " characters");
    if (hasControl(value)) return fail(std::string(what) + " holds a control character");
    return true;
  }

  bool statement(std::string_view keyword, std::string_view value) {
    if (keyword == "account") {
      if (!text("account name", value, ACCOUNT_TEXT_MAX)) return false;
      if (accounts.size() >= ACCOUNTS_MAX) return fail("more than " + std::to_string(ACCOUNTS_MAX) + " accounts");
      if (!accountNames.emplace(value).second) return fail("account \"" + std::string(value) + "\" is defined twice");
      Account a;
      a.name = value;
      a.line = line;
      accounts.push_back(std::move(a));
      return true;
    }
    // An unknown keyword is reported before the missing-account check, so a stray word on the
    // first line reads as unknown.
    static constexpr std::string_view known[] = {"pass",        "anypass", "maycreate",       "slots",
                                                 "ignorescope", "avatar",  "avatar-loggedin", "refuse"};
    if (std::find(std::begin(known), std::end(known), keyword) == std::end(known))
      return fail("unknown keyword \"" + std::string(keyword) + "\"");
    if (accounts.empty()) return fail("\"" + std::string(keyword) + "\" before the first account");
    Account& a = accounts.back();
    // The flag is set before the value is checked; a failure stops the whole parse, which then
    // discards every account.
    auto noValue = [&]() { return value.empty() || fail("\"" + std::string(keyword) + "\" takes no value"); };
    if (keyword == "pass") {
      if (!text("pass", value, 15)) return false;
      for (char c : value)
        if (isBlank(c)) return fail("pass holds a blank");
      if (a.passes.size() >= ACCOUNT_PASSES_MAX) return fail("too many passes");
      a.passes.emplace_back(value);
      return true;
    }
    if (keyword == "anypass") {
      a.anyPass = true;
      return noValue();
    }
    if (keyword == "maycreate") {
      a.mayCreate = true;
      return noValue();
    }
    if (keyword == "slots") {
      uint32_t v;
      if (!parseUnsigned(value, 8, v)) return fail("slots must be a number from 0 to 8");
      a.slots = v;
      return true;
    }
    if (keyword == "ignorescope") {
      uint32_t v;
      if (!parseUnsigned(value, 0xFFFF, v)) return fail("ignorescope must be a number from 0 to 65535");
      a.ignoreScope = static_cast<uint16_t>(v);
      return true;
    }
    if (keyword == "avatar" || keyword == "avatar-loggedin") {
      if (!text("avatar name", value, 31)) return false;
      if (a.avatars.size() >= ACCOUNT_AVATARS_MAX) return fail("more than 8 avatars in one account");
      if (!avatarNames.emplace(value).second) return fail("avatar \"" + std::string(value) + "\" is defined twice");
      Avatar av;
      av.name = value;
      av.loggedInElsewhere = keyword == "avatar-loggedin";
      a.avatars.push_back(std::move(av));
      return true;
    }
    if (keyword == "refuse") {
      if (!text("refusal text", value, ACCOUNT_TEXT_MAX)) return false;
      a.refuseText = value;
      return true;
    }
    return fail("unknown keyword \"" + std::string(keyword) + "\"");
  }
};

}  // namespace

Avatar* Account::findAvatar(std::string_view avatarName) {
  for (auto& av : avatars)
    if (av.name == avatarName) return &av;
  return nullptr;
}

// Only the first matching copy is erased, so a pass listed twice allows two logins; anypass
// accepts anything and erases nothing.
bool Account::acceptPass(std::string_view pass) {
  if (anyPass) return true;
  for (auto it = passes.begin(); it != passes.end(); ++it) {
    if (*it == pass) {
      passes.erase(it);
      return true;
    }
  }
  return false;
}

Account* Accounts::find(std::string_view accountName) {
  for (auto& a : accounts_)
    if (a.name == accountName) return &a;
  return nullptr;
}

void Accounts::releaseHeldBy(uint32_t connection) {
  // 0 marks an avatar nobody holds, so there is nothing to free for it.
  if (connection == 0) return;
  for (auto& a : accounts_)
    for (auto& av : a.avatars)
      if (av.heldBy == connection) av.heldBy = 0;
}

int parseAccounts(std::string_view text, Accounts& out, AccountsError* error) {
  // Cleared first and filled only after the last line, so any failure leaves `out` empty.
  out.accounts_.clear();
  if (text.size() > ACCOUNTS_FILE_MAX) {
    if (error) *error = {0, "the accounts file is larger than 1 MiB"};
    return ACCOUNTS_TOO_LARGE;
  }
  std::vector<Account> accounts;
  Parser p{accounts, error, {}, {}, 0};
  // Blank and comment lines still advance the line count: in "# c\n\naccount x" the account's line
  // is 3.
  while (!text.empty()) {
    ++p.line;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t blank = 0;
    while (blank < line.size() && !isBlank(line[blank])) ++blank;
    std::string_view keyword = line.substr(0, blank);
    std::string_view value = trim(line.substr(blank));
    if (!p.statement(keyword, value)) return ACCOUNTS_SYNTAX;
  }
  out.accounts_ = std::move(accounts);
  return ACCOUNTS_OK;
}

int loadAccountsFile(const std::string& path, Accounts& out, AccountsError* error) {
  out = Accounts();
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    if (error) *error = {0, "cannot open \"" + path + "\""};
    return ACCOUNTS_UNREADABLE;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    // Checked after each chunk, so an oversized file is refused without reading all of it.
    if (text.size() > ACCOUNTS_FILE_MAX) {
      if (error) *error = {0, "the accounts file is larger than 1 MiB"};
      return ACCOUNTS_TOO_LARGE;
    }
    // A short read means end of file or an error; ferror below tells them apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) {
    if (error) *error = {0, "cannot read \"" + path + "\""};
    return ACCOUNTS_UNREADABLE;
  }
  return parseAccounts(text, out, error);
}

}  // namespace mw::worldsrv
