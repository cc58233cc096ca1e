/*
 * Tests the accounts text format and the Accounts store. It runs parseAccounts on inline text,
 * checks the one-time pass rules of acceptPass, checks releaseHeldBy against avatars marked held,
 * and runs loadAccountsFile on a temporary file. Every case parses into a fresh Accounts. The
 * rejected cases also check that the error names the offending line and that a failed parse leaves
 * the store empty.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "worldsrv/accounts.h"

namespace mw::worldsrv {
namespace {

TEST(WorldsrvAccountsParse, ReadsEveryStatement) {
  // The text mixes CRLF and LF endings, a blank line, leading indentation and runs of blanks. "bob
  // smith" shows that an account name may hold a blank, which a pass may not.
  const char* text =
      "# test accounts\r\n"
      "\n"
      "account alice\r\n"
      "  pass 7f3a9c21\n"
      "pass second\n"
      "maycreate\n"
      "slots 3\n"
      "ignorescope 2\n"
      "avatar Alice\n"
      "avatar-loggedin   Alice the Second  \n"
      "account bob smith\n"
      "anypass\n"
      "refuse Closed for the night.\n";
  Accounts acc;
  AccountsError err;
  // On failure, the line and text from the error are printed to show where the parse stopped.
  ASSERT_EQ(parseAccounts(text, acc, &err), ACCOUNTS_OK) << err.line << ": " << err.text;
  ASSERT_EQ(acc.all().size(), 2u);

  const Account& a = acc.all()[0];
  EXPECT_EQ(a.name, "alice");
  EXPECT_EQ(a.passes, (std::vector<std::string>{"7f3a9c21", "second"}));
  EXPECT_FALSE(a.anyPass);
  EXPECT_TRUE(a.mayCreate);
  EXPECT_EQ(a.slots, 3u);
  EXPECT_EQ(a.ignoreScope, 2);
  ASSERT_EQ(a.avatars.size(), 2u);
  EXPECT_EQ(a.avatars[0].name, "Alice");
  EXPECT_FALSE(a.avatars[0].loggedIn());
  // Trailing blanks are trimmed while the inner ones are kept, and avatar-loggedin marks the
  // avatar logged in from the start.
  EXPECT_EQ(a.avatars[1].name, "Alice the Second");
  EXPECT_TRUE(a.avatars[1].loggedIn());
  EXPECT_EQ(a.line, 3u);

  const Account& b = acc.all()[1];
  EXPECT_EQ(b.name, "bob smith");
  EXPECT_TRUE(b.anyPass);
  EXPECT_FALSE(b.mayCreate);
  // bob has no slots statement, so 8 is the default slot count.
  EXPECT_EQ(b.slots, 8u);
  EXPECT_EQ(b.refuseText, "Closed for the night.");
  EXPECT_TRUE(b.avatars.empty());
}

TEST(WorldsrvAccountsParse, EmptyAndCommentOnlyFilesHaveNoAccounts) {
  // The cases are an empty text, blank lines only, an indented comment with no final newline, and
  // a lone CRLF line.
  for (const char* text : {"", "\n\n", "# nothing\n   # indented comment", "\r\n"}) {
    Accounts acc;
    EXPECT_EQ(parseAccounts(text, acc), ACCOUNTS_OK) << text;
    EXPECT_TRUE(acc.all().empty());
  }
}

TEST(WorldsrvAccountsParse, RejectsBadStatementsWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    size_t line;
    const char* message;  // a part of the error text
  };
  // The lengths sit on either side of each limit: 31 and 255 pass (checked after the loop), while
  // 32 and 256 fail.
  const std::string av31(31, 'a'), av32(32, 'a'), acct255(255, 'x'), acct256(256, 'x');
  const std::string nineAvatars = [] {
    std::string s = "account a\n";
    for (int i = 0; i < 9; ++i) s += "avatar n" + std::to_string(i) + "\n";
    return s;
  }();
  // message is matched with find, so only that fragment of the error wording is fixed.
  const Case cases[] = {
      {"before any account", "pass abc\n", 1, "before the first account"},
      {"unknown keyword", "account a\nfly high\n", 2, "unknown keyword \"fly\""},
      {"keyword case matters", "Account a\n", 1, "unknown keyword"},
      {"empty account name", "account\n", 1, "account name is empty"},
      {"account name too long", "account " + acct256 + "\n", 1, "longer than 255"},
      {"duplicate account", "account a\naccount b\naccount a\n", 3, "defined twice"},
      {"empty pass", "account a\npass\n", 2, "pass is empty"},
      {"pass too long", "account a\npass 0123456789abcdef\n", 2, "longer than 15"},
      {"pass with a blank", "account a\npass ab cd\n", 2, "blank"},
      {"anypass with a value", "account a\nanypass yes\n", 2, "takes no value"},
      {"maycreate with a value", "account a\nmaycreate 1\n", 2, "takes no value"},
      {"slots above 8", "account a\nslots 9\n", 2, "0 to 8"},
      {"slots not a number", "account a\nslots many\n", 2, "0 to 8"},
      {"slots negative", "account a\nslots -1\n", 2, "0 to 8"},
      {"slots with trailing text", "account a\nslots 3x\n", 2, "0 to 8"},
      {"ignorescope too large", "account a\nignorescope 65536\n", 2, "0 to 65535"},
      {"avatar name too long", "account a\navatar " + av32 + "\n", 2, "longer than 31"},
      {"avatar in two accounts", "account a\navatar Zed\naccount b\navatar-loggedin Zed\n", 4, "defined twice"},
      {"nine avatars", nineAvatars, 10, "more than 8 avatars"},
      {"control character in a name", std::string("account a\navatar B\x01ob\n"), 2, "control character"},
      {"empty refusal", "account a\nrefuse   \n", 2, "refusal text is empty"},
  };
  // Every case must fail on its own line, and the store must stay empty, so nothing from a partly
  // parsed text remains.
  for (const auto& c : cases) {
    Accounts acc;
    AccountsError err;
    EXPECT_EQ(parseAccounts(c.text, acc, &err), ACCOUNTS_SYNTAX) << c.name;
    EXPECT_EQ(err.line, c.line) << c.name;
    EXPECT_NE(err.text.find(c.message), std::string::npos) << c.name << ": " << err.text;
    EXPECT_TRUE(acc.all().empty()) << c.name;
  }
  // The longest allowed names pass.
  Accounts acc;
  EXPECT_EQ(parseAccounts("account " + acct255 + "\navatar " + av31 + "\n", acc), ACCOUNTS_OK);
}

TEST(WorldsrvAccountsParse, RefusesMoreThanOneMebibyte) {
  // Ten bytes of "account a\n" plus ACCOUNTS_FILE_MAX comment bytes go just over the limit, and
  // the size alone is refused even though the extra bytes are only a comment.
  std::string text = "account a\n" + std::string(ACCOUNTS_FILE_MAX, '#');
  Accounts acc;
  AccountsError err;
  EXPECT_EQ(parseAccounts(text, acc, &err), ACCOUNTS_TOO_LARGE);
}

TEST(WorldsrvAccountsPass, OneTimePassIsUsedUpAndAnyPassAcceptsAll) {
  Accounts acc;
  ASSERT_EQ(parseAccounts("account a\npass one\npass two\naccount dev\nanypass\n", acc), ACCOUNTS_OK);
  Account* a = acc.find("a");
  ASSERT_NE(a, nullptr);
  // An empty pass and one that differs only in case are refused. "one" is accepted once and then
  // refused, and after "two" the list is empty.
  EXPECT_FALSE(a->acceptPass(""));
  EXPECT_FALSE(a->acceptPass("ONE"));
  EXPECT_TRUE(a->acceptPass("one"));
  EXPECT_FALSE(a->acceptPass("one"));
  EXPECT_TRUE(a->acceptPass("two"));
  EXPECT_TRUE(a->passes.empty());

  Account* dev = acc.find("dev");
  ASSERT_NE(dev, nullptr);
  // anypass accepts even an empty pass. find is case-sensitive, so "A" does not find "a".
  EXPECT_TRUE(dev->acceptPass(""));
  EXPECT_TRUE(dev->acceptPass("anything"));
  EXPECT_EQ(acc.find("A"), nullptr);
}

TEST(WorldsrvAccountsHeld, ReleaseFreesOnlyTheConnectionsAvatars) {
  Accounts acc;
  ASSERT_EQ(parseAccounts("account a\navatar X\navatar Y\navatar-loggedin Z\n", acc), ACCOUNTS_OK);
  Account* a = acc.find("a");
  // heldBy is set directly to stand for connections 7 and 8.
  a->findAvatar("X")->heldBy = 7;
  a->findAvatar("Y")->heldBy = 8;
  // Releasing 7 frees only X. Z, marked by avatar-loggedin, stays logged in after both releases.
  acc.releaseHeldBy(7);
  EXPECT_FALSE(a->findAvatar("X")->loggedIn());
  EXPECT_TRUE(a->findAvatar("Y")->loggedIn());
  EXPECT_TRUE(a->findAvatar("Z")->loggedIn());
  acc.releaseHeldBy(8);
  EXPECT_FALSE(a->findAvatar("Y")->loggedIn());
  EXPECT_TRUE(a->findAvatar("Z")->loggedIn());  // logged in elsewhere stays
}

TEST(WorldsrvAccountsFile, LoadsAndReportsMissingFiles) {
  std::string path = ::testing::TempDir() + "worldsrv_accounts_test.txt";
  {
    std::ofstream f(path, std::ios::binary);
    // The inner scope closes the stream so that the text is flushed before it is loaded.
    f << "account file\nanypass\navatar F\n";
  }
  Accounts acc;
  AccountsError err;
  EXPECT_EQ(loadAccountsFile(path, acc, &err), ACCOUNTS_OK) << err.text;
  ASSERT_NE(acc.find("file"), nullptr);
  std::remove(path.c_str());
  // After the file is removed, the load fails and empties acc, which still held "file" from the
  // first load, and the error text names the path.
  EXPECT_EQ(loadAccountsFile(path, acc, &err), ACCOUNTS_UNREADABLE);
  EXPECT_TRUE(acc.all().empty());
  EXPECT_NE(err.text.find(path), std::string::npos);
}

}  // namespace
}  // namespace mw::worldsrv
