// Writing connect files: the same small text the web page writes, made by the client itself when
// the user types a world's details into "Connect to…" instead of following a link.
//
// The file must read back through the client's own readers exactly as it was meant: the connect
// request's reader (exact section and key text, a value to the line end, the section ending at the
// next "[", length limits, and the rule that a value of exactly 23 characters loses seven of them)
// and the start-up's settings reader (names in any case, blanks and one pair of quotes around a
// value dropped). Values that either reader would see differently are refused, not repaired.
//
// The file holds a one-time pass: it is created readable by its owner only, written beside its
// final name and renamed into place, so no other user and no half-written file ever sees it.
#pragma once

#include <cstdint>
#include <string>

namespace mw {

// What a "Connect" file says. Texts are Windows-1252 bytes, as the engine keeps all text.
struct ConnectFields {
  std::string worldName;    // "worldname": 1 to 63 characters; names the world's files, so no "/" or "\"
  std::string server;       // "serveraddr": a host name or a dotted IPv4 address, at most 63 characters
  int port = 0;             // "loginport": 1 to 65535
  int rpcPort = 0;          // "rpcport": 1 to 65535
  std::string account;      // "acctname": at most 255 characters (may be empty)
  std::string pass;         // "onetimepass": 1 to 15 characters
  std::string userName;     // "username": at most 31 characters, left out when empty
  std::string avatarName;   // "avatarname": at most 31 characters, left out when empty
  int32_t loginRegion = -1;  // "loginregion": -1 for none (then left out)
  bool keep = false;        // "saveivfile=true" in "[special]": the client keeps the file after use
};

// Checks every field. Returns an empty text when the fields can be written, otherwise one sentence
// for the user that names the first field that cannot.
std::string connectFieldsProblem(const ConnectFields& fields);

// The file's text (LF line ends) for fields that connectFieldsProblem accepts.
std::string connectFileText(const ConnectFields& fields);

// Validates the fields and writes the file at `path` with mode 0600: the text goes to a temporary
// file in the same directory, which is then renamed over `path`. Returns true when the file is in
// place; otherwise false, with the reason in *error (when given) and nothing left behind.
bool writeConnectFile(const std::string& path, const ConnectFields& fields, std::string* error);

// The file name for an account's connect file: "connect-<account>.ivf", with every character
// other than ASCII letters, digits, "-", "_" and "." replaced by "_" ("connect.ivf" without an
// account; at most 64 characters of the account are used), so the name never leaves the folder it
// is put in.
std::string connectFileName(const std::string& account);

}  // namespace mw
