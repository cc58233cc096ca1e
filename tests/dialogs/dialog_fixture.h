// A dialog builder on the headless host, with an engine stand-in that records actions and block
// changes, knows a few string and cel handles, and runs "dialog..." action scripts as commands.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/dialog_builder.h"
#include "dialogs/dialog_commands.h"
#include "platform/headless_dialogs.h"

namespace mw::test {

class DialogFixture {
 public:
  DialogFixture() {
    env.stringHandle = [](const std::string& w) -> std::optional<std::string> {
      if (w == "STR5STR5") return std::string("from a handle");
      return std::nullopt;
    };
    env.celHandle = [](const std::string& w) -> std::optional<uint32_t> {
      if (w == "CEL7CEL7") return 7u;
      return std::nullopt;
    };
    env.composeMessage = [](const DialogMessage& m) { return m.pairs != "odd"; };
    env.controlHandle = [](long id) { return "CTL" + std::to_string(id) + "CTL"; };
    env.currentThread = [this] { return thread; };
    env.waiter = [this] { return DialogWaiter([this] { ++wakes; }); };
  }

  // Runs a command given as words.
  DialogCommandResult run(std::vector<std::string> words) { return runDialogCommand(builder, env, words); }
  // Runs a command written as one line of blank-separated words.
  DialogCommandResult line(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return run(words);
  }
  // dialogCreate, the controls, dialogMake and dialogShow.
  void showWith(const std::vector<std::vector<std::string>>& controls) {
    line("dialogCreate 200 100 Test standard");
    for (const auto& c : controls) run(c);
    line("dialogMake 1");
    line("dialogShow 1");
  }

  HeadlessDialogs host;
  std::vector<DialogAction> actions;
  std::vector<bool> blocks;  // every change of the block bit
  int wakes = 0;
  uint32_t thread = 42;
  // Also called for every action, after it is recorded.
  std::function<void(const DialogAction&)> onAction;
  DialogCommandEnv env;
  DialogBuilder builder{&host, DialogSeams{
                                   [this](const DialogAction& a) {
                                     actions.push_back(a);
                                     if (onAction) onAction(a);
                                     // An action script of dialog commands runs at once, as a new
                                     // script thread would.
                                     if (a.kind == DialogActionKind::Script && a.script.rfind("dialog", 0) == 0)
                                       line(a.script);
                                   },
                                   [this](bool set) { blocks.push_back(set); },
                                   {},
                               }};
};

}  // namespace mw::test
