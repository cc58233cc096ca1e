/*
 * Maps POSIX errno values and getaddrinfo results onto one fixed table of numeric socket codes,
 * and gives the text shown for each table code. socketCodeFromErrno and socketCodeFromLookup
 * produce codes, and socketErrorText turns a code into text by a linear search of kCodeTexts.
 * Inputs without a mapping pass through unchanged, so the text lookup then falls back to "Unknown
 * Error Code". Several errnos share one code (EPERM with EACCES, EPIPE with ECONNRESET), so a code
 * cannot be turned back into one errno.
 */
#include "net/socket_errors.h"

#include <netdb.h>

#include <cerrno>

namespace mw {

namespace {

// One row of the text table: a table code and the static text shown for it.
struct CodeText {
  int code;
  const char* text;
};

// The texts are the ones users have always seen in the connection error box.
constexpr CodeText kCodeTexts[] = {
    {10004, "Operation interrupted"},
    {10009, "Bad file descriptor"},
    {10013, "Access unavailable"},
    {10014, "Error fault"},
    {10022, "Invalid argument"},
    {10024, "No more file descriptors available"},
    {10035, "Operation would block"},
    {10036, "Blocking operation already in progress"},
    {10037, "Operation already canceled"},
    {10038, "Not a socket"},
    {10039, "Incorrect Destination address"},
    {10040, "Incorrect message size"},
    {10041, "Wrong protocol for socket"},
    {10042, "No protocol options"},
    {10043, "Specified protocol is not supported"},
    {10044, "Socket type not supported in address family"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Specified address family not supported"},
    {10048, "Address is already in use"},
    {10049, "Address is not available"},
    {10050, "Network subsystem is down"},
    {10051, "Network is unreachable"},
    {10052, "Network has been reset"},
    {10053, "Connection has been canceled"},
    {10054, "Connection to Corvane server was lost"},
    {10055, "No buffer space available"},
    {10056, "Socket already connected"},
    {10057, "Socket not connected"},
    {10058, "Network interface has shutdown"},
    {10059, "Too many refs"},
    {10060, "Timeout"},
    {10061, "Corvane server is not running"},
    {10062, "Loop"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "Could not connect to Corvane server - a firewall may be blocking access"},
    {10066, "Not empty"},
    {10067, "Process limit reached"},
    {10068, "E-Users"},
    {10069, "E-D QUOT"},
    {10070, "Stale address"},
    {10071, "Remote error"},
    {10091, "Network subsystem not ready"},
    {10092, "Not supported"},
    {10093, "Network subsystem didn't initialize"},
    {11001, "Name server Host Not Found"},
    {11002, "Host Not Found"},
    {11003, "Non-recoverable error"},
    {11004, "No record of type requested"},
};

// One row of the errno table: a POSIX errno and the table code it is reported as.
struct ErrnoCode {
  int err;
  int code;
};

// POSIX names for the same conditions. EPIPE is a write on a connection the peer has already
// reset; for the user that is the same lost connection as ECONNRESET.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},      {EPIPE, 10054},           {ENOBUFS, 10055},
    {ENOMEM, 10055},          {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},          {EDQUOT, 10069},          {ESTALE, 10070},
    {EREMOTE, 10071},
};

}  // namespace

// The returned pointer is always to a static string, never null, so callers may pass it straight
// to printf-style formatting.
const char* socketErrorText(int code) {
  for (const CodeText& e : kCodeTexts)
    if (e.code == code) return e.text;
  return "Unknown Error Code";
}

int socketCodeFromErrno(int err) {
  // EAGAIN and EWOULDBLOCK are one value on Linux but not everywhere.
  if (err == EAGAIN) return SOCKERR_WOULD_BLOCK;
  // First match wins. EAGAIN never reaches this loop because it returns above.
  for (const ErrnoCode& e : kErrnoCodes)
    if (e.err == err) return e.code;
  // An errno with no entry, such as ENOENT, comes back as is; socketErrorText then shows "Unknown
  // Error Code" next to that number.
  return err;
}

int socketCodeFromLookup(int eai, int err) {
  switch (eai) {
    case EAI_NONAME:
      return SOCKERR_HOST_NOT_FOUND;
    case EAI_AGAIN:
      return SOCKERR_TRY_AGAIN;
    case EAI_FAIL:
      return SOCKERR_NO_RECOVERY;
#ifdef EAI_NODATA
    // Guarded because not every platform defines EAI_NODATA.
    case EAI_NODATA:
      return SOCKERR_NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    // A host that exists but has no IPv4 address is shown the same as EAI_NODATA.
    case EAI_ADDRFAMILY:
      return SOCKERR_NO_DATA;
#endif
    case EAI_MEMORY:
      // The same code that ENOMEM and ENOBUFS map to.
      return 10055;
    // `err` must be the errno captured right after getaddrinfo failed, as resolveHostIPv4 passes
    // it.
    case EAI_SYSTEM:
      return socketCodeFromErrno(err);
    default:
      // Other results, such as EAI_SERVICE, are returned as is and fall outside the table.
      return eai;
  }
}

}  // namespace mw
