// Socket error codes of the world connection and the texts shown for them.
//
// The client reports every socket failure with one numeric code from a fixed table (the codes of the
// original Windows sockets interface, which users and support staff know from the error box). On
// POSIX the errno of a failed call, or the result of a failed name lookup, is first mapped onto
// that table, so that "refused" is 10061 here just as everywhere else.
#pragma once

namespace mw {

// Codes used by name in the transport.
constexpr int SOCKERR_INTERRUPTED = 10004;
constexpr int SOCKERR_WOULD_BLOCK = 10035;
constexpr int SOCKERR_NET_UNREACHABLE = 10051;
constexpr int SOCKERR_CONN_RESET = 10054;
constexpr int SOCKERR_TIMED_OUT = 10060;
constexpr int SOCKERR_CONN_REFUSED = 10061;
constexpr int SOCKERR_HOST_UNREACHABLE = 10065;
constexpr int SOCKERR_HOST_NOT_FOUND = 11001;
constexpr int SOCKERR_TRY_AGAIN = 11002;
constexpr int SOCKERR_NO_RECOVERY = 11003;
constexpr int SOCKERR_NO_DATA = 11004;

// The text of a code of the table; "Unknown Error Code" for any other code.
const char* socketErrorText(int code);

// The table code for a POSIX errno. An errno without an entry is returned unchanged: it lies far
// below the table's range, so it shows as "Unknown Error Code" together with the real number.
int socketCodeFromErrno(int err);

// The table code for a failed getaddrinfo (its EAI_* result; `err` is errno for EAI_SYSTEM).
// Results without an entry are returned unchanged and show as "Unknown Error Code".
int socketCodeFromLookup(int eai, int err);

}  // namespace mw
