// The parser half of the bracket detector: is the command at an offset of a script inside a
// bracketed command substitution, looking into braced and quoted words as nested scripts?

#include "script/tcl_internals.h"

#include <gtest/gtest.h>

#include <string>

namespace mw {
namespace {

struct OffsetCase {
  const char* script;
  const char* command;  // the first occurrence of this text is the command's start
  bool inBrackets;
};

TEST(BracketParser, TableOfCases) {
  const OffsetCase cases[] = {
      {"set x [delay 1]", "delay", true},
      {"delay 1", "delay", false},
      {"foreach i {1 2} { delay 1 }", "delay", false},
      {"foreach i {1 2} { set y [delay 1] }", "delay", true},
      {"# [delay 1]\ndelay 2", "delay 2", false},
      {"if {[test]} { body }", "test", true},
      {"if {[test]} { body }", "body", false},
      {"set x \"a [cmd] b\"", "cmd", true},
      {"if 1 \"cmd 1\"", "cmd", false},
      {"list {*}[cmd]", "cmd", true},
      {"switch $x { a { b [c] } }", "c]", true},
      {"switch $x { a { b [c] } }", "b [", false},
      {"expr {$a + [b]}", "b]", true},
      {"proc p {} {\n  catch {\n    while 1 { w }\n  }\n}", "w }", false},
      {"set a [list [inner]]", "inner", true},
      {"set x {unbalanced", "unbalanced", false},
      {"a; b; set c [d]", "d]", true},
      {"a; b; set c [d]", "b;", false},
  };
  for (const OffsetCase& c : cases) {
    std::string script = c.script;
    size_t at = script.find(c.command);
    ASSERT_NE(at, std::string::npos) << c.script;
    EXPECT_EQ(tclOffsetInBrackets(script.data(), int(script.size()), int(at)), c.inBrackets)
        << c.script << " at " << c.command;
  }
}

TEST(BracketParser, OffsetsOutsideTheScriptAreNotInBrackets) {
  std::string script = "set x [y]";
  EXPECT_FALSE(tclOffsetInBrackets(script.data(), int(script.size()), -1));
  EXPECT_FALSE(tclOffsetInBrackets(script.data(), int(script.size()), int(script.size())));
  EXPECT_FALSE(tclOffsetInBrackets(nullptr, 0, 0));
}

}  // namespace
}  // namespace mw
