/*
 * Tests the automation helpers. JsonLine builds one JSON object per line and jsonStringField reads
 * a string field back out. TestAutomation answers message boxes from an answers file whose lines
 * each hold a regex "match" and an "answer"; the first rule that matches wins. Its log appends one
 * JsonLine per line. It also covers message-box button texts, the per-name InstanceEndpoint
 * hand-off, and how a ChoiceDialog resolves "select:", "type:" and button-name answers.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop.h"
#include "platform/instance.h"

using namespace mw;
namespace fs = std::filesystem;

TEST(JsonLines, EscapesAndReadsBack) {
  JsonLine line;
  // Each builder call returns the same line, so fields chain and come out in call order.
  line.str("kind", "box").str("text", "a \"quoted\"\nline\t\x01\xe9").strings("buttons", {"Yes", "No"}).num("n", -3);
  std::string t = line.text();
  EXPECT_EQ(t,
            "{\"kind\":\"box\",\"text\":\"a \\\"quoted\\\"\\nline\\t\\u0001\\u00e9\",\"buttons\":[\"Yes\",\"No\"],"
            "\"n\":-3}");
  EXPECT_EQ(jsonStringField(t, "text"), std::string("a \"quoted\"\nline\t\x01\xe9"));
  EXPECT_EQ(jsonStringField(t, "kind"), std::string("box"));
  // Only string values are returned, so the numeric field "n" reads as absent.
  EXPECT_EQ(jsonStringField(t, "n"), std::nullopt);
  EXPECT_EQ(jsonStringField(t, "missing"), std::nullopt);
}

TEST(JsonLines, MalformedLinesGiveNothing) {
  for (const char* bad : {"", "{", "{\"a\"", "{\"a\":\"x", "[\"a\"]", "{\"a\":\"\\u12\"}", "{\"a\" \"b\"}", "{\"a\":\"\\q\"}"})
    EXPECT_EQ(jsonStringField(bad, "a"), std::nullopt) << bad;
  // Whitespace around every token is allowed, and a non-string field before the wanted key is
  // skipped over.
  EXPECT_EQ(jsonStringField(" { \"x\" : 1 , \"a\" : \"v\" } ", "a"), std::string("v"));
}

TEST(TestAutomationRules, FirstMatchingRuleAnswers) {
  // The directory name carries the process id, so concurrent test runs use separate files.
  auto dir = fs::temp_directory_path() / ("mw-auto-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The "not json" line and the pattern with an unclosed group sit between good rules, which shows
  // that a bad line is skipped rather than ending the rule list.
  std::ofstream(dir / "answers") << "{\"match\":\"^version check$\",\"answer\":\"No\"}\n"
                                 << "not json\n"
                                 << "{\"match\":\"(unclosed\",\"answer\":\"Yes\"}\n"
                                 << "{\"match\":\"launched from\",\"answer\":\"No\"}\n"
                                 << "{\"match\":\".\",\"answer\":\"Yes\"}\n";
  TestAutomation a((dir / "log").string(), (dir / "answers").string());
  EXPECT_TRUE(a.active());
  // The anchored first rule matches on the title alone.
  EXPECT_EQ(a.answerFor("version check", "whatever"), std::string("No"));
  // The title "Corvane" matches no rule, but the text contains "launched from", so the fourth rule
  // answers.
  EXPECT_EQ(a.answerFor("Corvane", "Corvane must be launched from your browser"), std::string("No"));
  // No earlier rule matches, so the catch-all "." gives "Yes".
  EXPECT_EQ(a.answerFor("Other", "text"), std::string("Yes"));
  a.log(JsonLine().str("kind", "notice").str("text", "bye"));
  a.log(JsonLine().str("kind", "box"));
  std::ifstream in(dir / "log");
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, "{\"kind\":\"notice\",\"text\":\"bye\"}");
  EXPECT_EQ(l2, "{\"kind\":\"box\"}");
  fs::remove_all(dir);
  // A default-constructed TestAutomation has no files and reports itself inactive.
  EXPECT_FALSE(TestAutomation().active());
}

TEST(MessageBoxes, ButtonTextsAndAnswers) {
  // Button text is matched without regard to case, and a text naming no button of the set gives 0.
  EXPECT_EQ(boxAnswerForText(BoxButtons::YesNo, "yes"), BOX_YES);
  EXPECT_EQ(boxAnswerForText(BoxButtons::YesNo, "Cancel"), 0);
  EXPECT_EQ(boxDefaultAnswer(BoxButtons::OkCancel), BOX_OK);
  EXPECT_EQ(boxAnswerText(BOX_NO), "No");
}

TEST(InstanceEndpoints, HandOffReachesOnlyTheNamedInstance) {
  // Appending the pid keeps the endpoint name unique to this run.
  std::string name = "mwtest" + std::to_string(getpid());
  EXPECT_FALSE(InstanceEndpoint::exists(name));
  // With nobody listening under the name, a hand-off fails instead of blocking.
  EXPECT_FALSE(InstanceEndpoint::postTeleport(name, 5));
  InstanceEndpoint e;
  ASSERT_TRUE(e.listen(name));
  InstanceEndpoint twin;
  EXPECT_FALSE(twin.listen(name));  // one instance per name
  EXPECT_TRUE(InstanceEndpoint::exists(name));
  // The posted number arrives unchanged at the listener.
  EXPECT_TRUE(InstanceEndpoint::postTeleport(name, 1234567));
  EXPECT_EQ(e.acceptTeleport(), 1234567u);
  // A name is only found by exact match, not as a prefix.
  EXPECT_FALSE(InstanceEndpoint::exists(name + "x"));
}

// The first entry is not selectable. Each button holds text, action and an enabled flag, and
// "&New" is disabled.
TEST(ChoiceAnswers, SelectTypeAndButtons) {
  ChoiceDialog list;
  list.title = "Corvane Login";
  list.prompt = "Select your avatar name:";
  list.hasList = true;
  list.entries = {"Ann", "Bob", "Cy"};
  list.selectable = {false, true, true};
  list.selected = 1;
  list.buttons = {{"OK", 1, true}, {"Cancel", 3, true}, {"&New", 4, false}};

  // "select:" picks an entry by its text, and the action comes from the OK button.
  auto pick = resolveChoiceAnswer(list, "select:Cy");
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->action, 1);
  EXPECT_EQ(pick->selected, 2);
  EXPECT_FALSE(resolveChoiceAnswer(list, "select:Ann"));  // logged in elsewhere
  EXPECT_FALSE(resolveChoiceAnswer(list, "new"));         // disabled
  // The button is found by its text without regard to case or the & marker.
  EXPECT_EQ(resolveChoiceAnswer(list, "cancel")->action, 3);
  // A "type:" answer needs an edit box, and this dialog has none.
  EXPECT_FALSE(resolveChoiceAnswer(list, "type:x"));
  // The default answer keeps the preselected entry and takes the OK action.
  EXPECT_EQ(defaultChoice(list).action, 1);
  EXPECT_EQ(defaultChoice(list).selected, 1);
  // Entries that cannot be selected are listed again under "unavailable", and the disabled "&New"
  // button is left out of "buttons".
  EXPECT_EQ(choiceDialogEvent(list).text(),
            "{\"kind\":\"dialog\",\"title\":\"Corvane Login\",\"text\":\"Select your avatar name:\",\"entries\":"
            "[\"Ann\",\"Bob\",\"Cy\"],\"unavailable\":[\"Ann\"],\"selected\":1,\"buttons\":[\"OK\",\"Cancel\"]}");

  ChoiceDialog typed;
  typed.hasEdit = true;
  typed.buttons = {{"OK", 2, true}, {"Cancel", 3, true}};
  // The typed text is kept as editText, and the action comes from the OK button.
  auto t = resolveChoiceAnswer(typed, "type:Zed");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->action, 2);
  EXPECT_EQ(t->editText, "Zed");
  // A single & is a mnemonic marker and is removed, while && becomes a literal &.
  EXPECT_EQ(plainButtonText("&New"), "New");
  EXPECT_EQ(plainButtonText("R&&D"), "R&D");
}
