/*
 * Checks the socket error table, where errno values and name-lookup failures map onto numeric
 * codes and each code maps onto a text and the box line built from it. The parameterised suite
 * runs one case per errno and checks the code together with that code's text. A row that changes
 * one therefore has to change both.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "net/socket_errors.h"
#include "net/transport.h"

namespace mw {
namespace {

// One errno row. Its name becomes the suffix of the generated test name, so each name must be
// unique and usable as an identifier.
struct ErrnoCase {
  const char* name;
  int err;
  int code;
  const char* text;
};

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, MapsOntoTheTableAndItsText) {
  const ErrnoCase& c = GetParam();
  EXPECT_EQ(socketCodeFromErrno(c.err), c.code);
  EXPECT_STREQ(socketErrorText(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Net, ErrnoMapping,
    ::testing::Values(ErrnoCase{"refused", ECONNREFUSED, 10061, "Corvane server is not running"},
                      ErrnoCase{"reset", ECONNRESET, 10054, "Connection to Corvane server was lost"},
                      // A write after the peer reset the connection is the same lost connection.
                      ErrnoCase{"brokenPipe", EPIPE, 10054, "Connection to Corvane server was lost"},
                      ErrnoCase{"timedOut", ETIMEDOUT, 10060, "Timeout"},
                      ErrnoCase{"hostUnreachable", EHOSTUNREACH, 10065,
                                "Could not connect to Corvane server - a firewall may be blocking access"},
                      ErrnoCase{"netUnreachable", ENETUNREACH, 10051, "Network is unreachable"},
                      ErrnoCase{"wouldBlock", EAGAIN, 10035, "Operation would block"},
                      ErrnoCase{"inProgress", EINPROGRESS, 10036, "Blocking operation already in progress"},
                      ErrnoCase{"aborted", ECONNABORTED, 10053, "Connection has been canceled"},
                      ErrnoCase{"notConnected", ENOTCONN, 10057, "Socket not connected"},
                      ErrnoCase{"noFiles", EMFILE, 10024, "No more file descriptors available"},
                      ErrnoCase{"addressInUse", EADDRINUSE, 10048, "Address is already in use"},
                      // No entry: the errno itself is shown, with the unknown text.
                      ErrnoCase{"unmapped", EIO, EIO, "Unknown Error Code"}),
    [](const auto& info) { return std::string(info.param.name); });

// socketErrorText looks the code up in the table. 10005 and 0 have no row and get the unknown
// text, while 10093 and 11004 each have one.
TEST(SocketErrorText, CodesOutsideTheTableAreUnknown) {
  EXPECT_STREQ(socketErrorText(10005), "Unknown Error Code");
  EXPECT_STREQ(socketErrorText(0), "Unknown Error Code");
  EXPECT_STREQ(socketErrorText(10093), "Network subsystem didn't initialize");
  EXPECT_STREQ(socketErrorText(11004), "No record of type requested");
}

TEST(SocketErrorText, LookupFailuresMapOntoTheNameServerCodes) {
  EXPECT_EQ(socketCodeFromLookup(EAI_NONAME, 0), 11001);
  EXPECT_STREQ(socketErrorText(11001), "Name server Host Not Found");
  EXPECT_EQ(socketCodeFromLookup(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(socketCodeFromLookup(EAI_FAIL, 0), 11003);
  // EAI_SYSTEM defers to the errno in the second argument, which maps as in the errno table, so
  // ECONNREFUSED gives 10061.
  EXPECT_EQ(socketCodeFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

// The box line is "TCP error - ", then the code's text, then " - code " and the number. Codes
// without a row get the same shape.
TEST(SocketErrorText, BoxTextNamesTextAndCode) {
  EXPECT_EQ(socketErrorBoxText(10061), "TCP error - Corvane server is not running - code 10061");
  EXPECT_EQ(socketErrorBoxText(10005), "TCP error - Unknown Error Code - code 10005");
}

}  // namespace
}  // namespace mw
