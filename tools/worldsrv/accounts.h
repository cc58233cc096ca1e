// The stand-in world server's accounts: who may log in, with which passes, and which avatars.
//
// Accounts file: plain text, one statement per line, "keyword value". Blank lines and lines whose
// first non-blank character is '#' are skipped; a line feed ends a line and a carriage return
// before it is ignored. The value is the rest of the line with surrounding blanks removed, so
// account and avatar names may contain inner blanks.
//
//   account NAME           starts an account (1 to 255 characters, unique in the file)
//   pass PASS              a one-time pass (1 to 15 characters, no blanks); used up by the first
//                          login that gives it; may be repeated
//   anypass                development mode: every pass is accepted and none is used up
//   maycreate              the account may create avatars
//   slots N                slots in the avatar list the client is sent, 0 to 8 (default 8)
//   ignorescope N          the ignore scope sent with the list, 0 to 65535 (default 0)
//   avatar NAME            an avatar (1 to 31 characters, unique in the file, at most 8 per account)
//   avatar-loggedin NAME   an avatar that is logged in elsewhere for the server's whole life
//   refuse TEXT            every login of the account is refused with this text
//
// Every statement but "account" belongs to the account above it. Names and texts may not hold
// control characters. A file larger than 1 MiB, or with more than 10000 accounts, is refused.
//
// Example:
//   account alice
//   pass 7f3a9c21
//   maycreate
//   avatar Alice
//   avatar Alice the Second
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw::worldsrv {

constexpr size_t ACCOUNTS_FILE_MAX = 1u << 20;
constexpr size_t ACCOUNTS_MAX = 10000;
constexpr size_t ACCOUNT_PASSES_MAX = 1000;
constexpr size_t ACCOUNT_AVATARS_MAX = 8;
constexpr size_t ACCOUNT_TEXT_MAX = 255;

struct Avatar {
  std::string name;
  // Logged in by something other than this server (from the file); never cleared.
  bool loggedInElsewhere = false;
  // The server connection that holds the avatar, 0 when none.
  uint32_t heldBy = 0;

  bool loggedIn() const { return loggedInElsewhere || heldBy != 0; }
};

struct Account {
  std::string name;
  std::vector<std::string> passes;
  bool anyPass = false;
  bool mayCreate = false;
  uint32_t slots = 8;
  uint16_t ignoreScope = 0;
  std::string refuseText;
  std::vector<Avatar> avatars;
  size_t line = 0;  // where the account starts in the file

  Avatar* findAvatar(std::string_view avatarName);
  // Checks the pass; a matching one-time pass is used up.
  bool acceptPass(std::string_view pass);
};

enum AccountsResult : int {
  ACCOUNTS_OK = 0,
  ACCOUNTS_UNREADABLE = 1,  // the file cannot be opened or read
  ACCOUNTS_TOO_LARGE = 2,   // above ACCOUNTS_FILE_MAX
  ACCOUNTS_SYNTAX = 3,      // a statement is wrong; see the error's line and text
};

struct AccountsError {
  size_t line = 0;  // 1-based; 0 when the error is not about one line
  std::string text;
};

class Accounts {
 public:
  Account* find(std::string_view accountName);
  const std::vector<Account>& all() const { return accounts_; }
  std::vector<Account>& all() { return accounts_; }
  // Frees every avatar the connection holds.
  void releaseHeldBy(uint32_t connection);

 private:
  friend int parseAccounts(std::string_view text, Accounts& out, AccountsError* error);
  std::vector<Account> accounts_;
};

// Replaces `out` with the accounts of the text; on failure `out` is left empty.
int parseAccounts(std::string_view text, Accounts& out, AccountsError* error = nullptr);
int loadAccountsFile(const std::string& path, Accounts& out, AccountsError* error = nullptr);

}  // namespace mw::worldsrv
