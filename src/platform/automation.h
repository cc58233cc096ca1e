// Test automation of the real binary.
//
// When MEREWYN_TEST_LOG names a file, everything the client shows a person is appended to it as
// one JSON object per line ({"kind":"box",...}, "notice", "dialog", "balloon", "sound", "window").
// When MEREWYN_TEST_ANSWERS names a file of JSON lines {"match":"<regex>","answer":"<text>"},
// boxes and dialogs are answered from it instead of waiting for a person; an unmatched box takes
// its default button. The answers are read once; the first rule whose expression matches the
// title or the text wins. When MEREWYN_TEST_VIEW names a file, every frame handed to the main view
// is also written there (see writeViewFrame).
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace mw {

// A JSON object built field by field; values are escaped as JSON strings.
class JsonLine {
 public:
  JsonLine& str(const std::string& key, const std::string& value);
  JsonLine& num(const std::string& key, long long value);
  JsonLine& boolean(const std::string& key, bool value);
  JsonLine& strings(const std::string& key, const std::vector<std::string>& values);
  std::string text() const { return "{" + body_ + "}"; }

 private:
  void key(const std::string& k);
  std::string body_;
};

std::string jsonEscape(const std::string& s);

// Reads the string value of `key` from one JSON object line; nullopt when absent or malformed.
std::optional<std::string> jsonStringField(const std::string& line, const std::string& key);

// How an automation answer works a choice dialog: "select:<entry>" chooses a list entry and presses
// the first button, "type:<text>" types the text and presses the first button, any other answer
// names a button (without "&", any letter case). Nullopt when the answer fits nothing pressable.
std::optional<ChoiceOutcome> resolveChoiceAnswer(const ChoiceDialog& dialog, const std::string& answer);
// The first enabled button pressed with the dialog as it was opened.
ChoiceOutcome defaultChoice(const ChoiceDialog& dialog);
// The "dialog" event of the automation log.
JsonLine choiceDialogEvent(const ChoiceDialog& dialog);

class TestAutomation {
 public:
  // Reads MEREWYN_TEST_LOG, MEREWYN_TEST_ANSWERS and MEREWYN_TEST_VIEW from the environment.
  static TestAutomation fromEnvironment();
  TestAutomation() = default;
  TestAutomation(std::string logPath, const std::string& answersPath);

  // True when the client runs under automation: nothing may wait for a person.
  bool active() const { return !logPath_.empty() || hasAnswers_; }
  bool logging() const { return !logPath_.empty(); }

  // The answer text of the first rule matching the title or the text.
  std::optional<std::string> answerFor(const std::string& title, const std::string& text) const;

  // Appends one line to the log (no-op when not logging). Each line is written and flushed at once.
  void log(const JsonLine& line) const;

  // Where frames of the main view are written; empty for nowhere.
  const std::string& viewPath() const { return viewPath_; }
  void setViewPath(std::string path) { viewPath_ = std::move(path); }
  // Writes the frame's pixels (width × height master-palette indices, memory row 0 first: the raw
  // form of `merewyn-image render --raw`) to the view file, whole or not at all: the bytes go to
  // "<file>.tmp", which then replaces the file. False when nothing is configured or writing fails.
  bool writeViewFrame(const ViewFrame& frame) const;

 private:
  std::string logPath_;
  bool hasAnswers_ = false;
  std::string viewPath_;
  std::vector<std::pair<std::regex, std::string>> rules_;
};

}  // namespace mw
