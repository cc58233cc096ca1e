// The script dialog commands with random words, over a builder on the headless host, with a person
// working the open dialog in between. After every step the builder, the host and the engine seams
// must agree: at most one dialog, shown by the host exactly while the builder says so, the block
// bit held exactly while it is made, every waiter woken at most once, and a failing command
// leaving the dialog as it was.
//
// Input: commands separated by '\n', their words by '|'. A first word of one byte picks a command
// of the table by its value; a first word of "!" and one more byte is a person at the dialog (the
// byte, counted from '0', picks what they do; the next words are the control's name and a
// value); any other first word is taken as the command's name. Action scripts are run as commands
// with blank-separated words, as a new script thread would run them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog_builder.h"
#include "dialogs/dialog_commands.h"
#include "dialogs/dialog_text.h"
#include "platform/headless_dialogs.h"

namespace {

using Words = std::vector<std::string>;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t COMMANDS_MAX = 512;  // per input, to keep each run short
constexpr int NESTING_MAX = 3;        // action scripts running commands whose actions run scripts

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

const Words& commandNames() {
  static const Words names = [] {
    Words n = mw::dialogCommandNames();
    n.push_back("saveFileDialog");
    n.push_back("loadFileDialog");
    return n;
  }();
  return names;
}

bool sameControl(const mw::ScriptDialogControl& a, const mw::ScriptDialogControl& b) {
  if (a.type != b.type || a.id != b.id || a.name != b.name || a.x != b.x || a.y != b.y || a.width != b.width ||
      a.height != b.height || a.style != b.style || a.text != b.text || a.cel != b.cel || a.visible != b.visible ||
      a.enabled != b.enabled || a.readOnly != b.readOnly || a.password != b.password || a.maxLength != b.maxLength ||
      a.group != b.group || a.checked != b.checked || a.selected != b.selected || a.tabStops != b.tabStops ||
      a.clicked != b.clicked || a.clickX != b.clickX || a.clickY != b.clickY || a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (a.items[i].text != b.items[i].text || a.items[i].enabled != b.items[i].enabled) return false;
  return true;
}

bool sameView(const mw::ScriptDialogView& a, const mw::ScriptDialogView& b) {
  if (a.title != b.title || a.width != b.width || a.height != b.height || a.style != b.style ||
      a.controls.size() != b.controls.size())
    return false;
  for (size_t i = 0; i < a.controls.size(); ++i)
    if (!sameControl(a.controls[i], b.controls[i])) return false;
  return true;
}

bool safeValue(std::string_view v) { return v.find_first_of("\"$[\\]`{}") == std::string_view::npos; }

bool decimal(const std::string& text, long* out) {
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

struct Harness {
  mw::HeadlessDialogs host;
  mw::DialogCommandEnv env;
  bool block = false;
  size_t waitersGiven = 0;
  size_t wakes = 0;
  int nesting = 0;
  std::unique_ptr<mw::DialogBuilder> builder;
  // The events of the last dialog shown and of the one before it: a desktop may still report
  // through them after the dialog is gone.
  mw::ScriptDialogEvents latest;
  mw::ScriptDialogEvents stale;
  size_t showsSeen = 0;

  Harness() {
    env.stringHandle = [](const std::string& w) -> std::optional<std::string> {
      if (w.rfind("STR", 0) != 0) return std::nullopt;
      // "STR" and a number: a text of that many bytes with carriage returns in it, to reach the
      // size bounds; otherwise the text after the tag.
      long n = 0;
      if (decimal(w.substr(3), &n)) {
        std::string s(size_t(n % 140000), 'a');
        for (size_t i = 0; i < s.size(); i += 7) s[i] = '\r';
        return s;
      }
      return w.substr(3);
    };
    env.celHandle = [](const std::string& w) -> std::optional<uint32_t> {
      long n = 0;
      if (w.rfind("CEL", 0) == 0 && decimal(w.substr(3), &n)) return uint32_t(n);
      return std::nullopt;
    };
    env.composeMessage = [](const mw::DialogMessage& m) { return mw::splitDialogList(m.pairs).has_value(); };
    env.currentThread = [] { return 7u; };
    env.waiter = [this] {
      ++waitersGiven;
      auto woken = std::make_shared<bool>(false);
      return mw::DialogWaiter([this, woken] {
        check(!*woken);
        *woken = true;
        ++wakes;
      });
    };
    makeBuilder();
  }

  void makeBuilder() {
    mw::DialogSeams seams;
    seams.runAction = [this](const mw::DialogAction& a) {
      if (a.kind != mw::DialogActionKind::Script || nesting >= NESTING_MAX) return;
      Words words;
      for (std::string_view w : split(a.script, ' '))
        if (!w.empty()) words.emplace_back(w);
      ++nesting;
      command(words);
      --nesting;
    };
    seams.setBlock = [this](bool set) {
      check(set != block);
      block = set;
    };
    builder = std::make_unique<mw::DialogBuilder>(&host, std::move(seams));
  }

  // One command, with its result checked against the dialog before and after.
  void command(const Words& w) {
    const mw::ScriptDialogView before = builder->view();
    const bool wasOpen = builder->isOpen();
    const std::string name = w.empty() ? std::string() : w[0];

    mw::DialogCommandResult r;
    if (name == "saveFileDialog" || name == "loadFileDialog") {
      mw::ScriptFileRequest request;
      r = mw::parseFileDialogCommand(env, w, &request);
      check(request.save == (name == "saveFileDialog"));
      if (r.code == mw::DIALOG_CMD_OK && request.save)
        check(!request.text.empty() && request.text.size() <= mw::DIALOG_FILE_TEXT_MAX);
    } else {
      r = mw::runDialogCommand(*builder, env, w);
    }
    check(r.code == mw::DIALOG_CMD_OK || r.code == mw::DIALOG_CMD_ERROR || r.code == mw::DIALOG_CMD_WAIT);
    check(r.code != mw::DIALOG_CMD_WAIT || name == "dialogShow");
    if (r.code == mw::DIALOG_CMD_ERROR) check(!r.text.empty());

    // A failing command leaves the dialog as it was. Commands run no actions (only a person's
    // doing does), so nothing else can have changed it meanwhile.
    if (r.code == mw::DIALOG_CMD_ERROR) {
      check(builder->isOpen() == wasOpen);
      check(sameView(before, builder->view()));
      return;
    }
    if (r.code != mw::DIALOG_CMD_OK) return;

    const auto& controls = builder->view().controls;
    long n = 0;
    if (name == "dialogCreate") {
      check(r.text == "1" && builder->isOpen() && !wasOpen && controls.empty());
    } else if (name.rfind("ctrl", 0) == 0 && name != "ctrlAddListItem") {
      // The creating commands give the new control's id; the others give a number, a flag or a text.
      bool creates = false;
      for (int t = mw::CTRL_TYPE_FIRST; t <= mw::CTRL_TYPE_LAST; ++t) creates |= name == mw::dialogControlCommand(t);
      if (creates) {
        check(decimal(r.text, &n) && !controls.empty() && n == controls.back().id);
        check(controls.size() == before.controls.size() + 1);
      } else if (name == "ctrlGetListCount") {
        check(decimal(r.text, &n) && size_t(n) <= mw::DIALOG_ITEMS_MAX);
      } else if (name == "ctrlIsListItemEnabled") {
        check(r.text == "0" || r.text == "1");
      } else if (name == "ctrlGetListItemName") {
        check(r.text.size() <= mw::DIALOG_VALUE_MAX && safeValue(r.text));
      }
    } else if (name == "ctrlAddListItem") {
      check(decimal(r.text, &n) && size_t(n) < mw::DIALOG_ITEMS_MAX);
    } else if (name == "dialogGetValue") {
      const long id = builder->controlIdOf(1, w[2]);
      check(id >= mw::DIALOG_FIRST_CONTROL_ID && size_t(id - mw::DIALOG_FIRST_CONTROL_ID) < controls.size());
      if (controls[size_t(id - mw::DIALOG_FIRST_CONTROL_ID)].type == mw::CTRL_TEXT_EDIT) {
        check(r.text.size() <= mw::DIALOG_TEXT_EDIT_VALUE_MAX);
        for (char c : r.text) check(static_cast<unsigned char>(c) >= 0x20 ? c != 0x7F : c == '\r');
      } else {
        check(r.text.size() <= mw::DIALOG_VALUE_MAX && safeValue(r.text));
      }
    }
  }

  static void lateReports(const mw::ScriptDialogEvents& ev, int index, const std::string& text, int item) {
    if (ev.clicked) ev.clicked(index);
    if (ev.checkChanged) ev.checkChanged(index, true);
    if (ev.textEdited) ev.textEdited(index, text);
    if (ev.selectionChanged) ev.selectionChanged(index, item);
    if (ev.focusLost) ev.focusLost(index);
    if (ev.graphicClicked) ev.graphicClicked(index, 1, 1);
    if (ev.cancelled) ev.cancelled();
  }

  // A person at the open dialog.
  void person(uint8_t op, const Words& w) {
    const std::string name = w.size() > 1 ? w[1] : std::string();
    const std::string value = w.size() > 2 ? w[2] : std::string();
    long n = 0;
    const int number = decimal(value, &n) ? int(n) : int(value.size());
    switch (uint8_t(op - '0') % 10) {
      case 0: host.press(name); break;
      case 1: host.type(name, value); break;
      case 2: host.select(name, number); break;
      case 3: host.doubleClick(name); break;
      case 4: host.focus(name); break;
      case 5: host.clickGraphic(name, number, -number); break;
      case 6: host.cancel(); break;
      case 7: builder->regionChange(); break;
      case 8: {
        // A late report from an earlier dialog must be dropped.
        const mw::ScriptDialogView view = builder->view();
        const int index = host.indexOf(name) < 0 ? number : host.indexOf(name);
        lateReports(stale, index, value, number);
        if (!host.open) lateReports(latest, index, value, number);
        check(sameView(view, builder->view()));
        break;
      }
      default: {
        // The builder going away while its dialog is shown closes the window.
        const bool shown = builder->isShown();
        const int kills = host.kills;
        builder.reset();
        check(!host.open && host.kills == kills + (shown ? 1 : 0));
        // The engine forgets the old dialog with its builder; its events must not be called again.
        makeBuilder();
        block = false;
        stale = {};
        latest = {};
      }
    }
  }

  void invariants() {
    const mw::DialogBuilder& b = *builder;
    check(!b.isShown() || b.isMade());
    check(!b.isMade() || b.isOpen());
    check(b.currentModal() == (b.isShown() ? mw::ONLY_DLGID : 0));
    check(host.open == b.isShown());
    check(host.shown.size() == size_t(host.kills) + (host.open ? 1 : 0));
    check(block == b.isMade());
    check(b.waiting() == 0 || b.isShown());
    check(wakes <= waitersGiven);
    const auto& controls = b.view().controls;
    if (!b.isOpen()) check(controls.empty());
    check(controls.size() <= mw::DIALOG_CONTROLS_MAX);
    for (size_t i = 0; i < controls.size(); ++i) {
      const mw::ScriptDialogControl& c = controls[i];
      check(c.id == mw::DIALOG_FIRST_CONTROL_ID + i);
      check(c.type >= mw::CTRL_TYPE_FIRST && c.type <= mw::CTRL_TYPE_LAST);
      check(c.name.size() <= mw::DIALOG_NAME_MAX);
      check(c.items.size() <= mw::DIALOG_ITEMS_MAX && c.tabStops.size() <= mw::DIALOG_TAB_STOPS_MAX);
      check(c.selected >= -1 && (c.selected < 0 || size_t(c.selected) < c.items.size()));
      check(c.maxLength >= 0 && size_t(c.maxLength) <= mw::DIALOG_TEXT_MAX);
      check(c.text.size() <= mw::DIALOG_TEXT_MAX);
      if (!c.name.empty()) check(b.controlIdOf(mw::ONLY_DLGID, c.name) != 0);
    }
    // Every change reached the desktop: what it shows is the builder's dialog.
    if (host.open) check(sameView(host.current, b.view()));
    if (host.shown.size() != showsSeen) {
      // A new dialog was shown: the previous one's events are dead from now on.
      showsSeen = host.shown.size();
      stale = latest;
      latest = host.events;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Harness h;
  size_t done = 0;
  for (std::string_view line : split(input, '\n')) {
    if (++done > COMMANDS_MAX) break;
    Words w;
    for (std::string_view part : split(line, '|')) w.emplace_back(part);
    if (w[0].size() == 1) {
      w[0] = commandNames()[static_cast<uint8_t>(w[0][0]) % commandNames().size()];
    } else if (w[0].size() == 2 && w[0][0] == '!') {
      h.person(static_cast<uint8_t>(w[0][1]), w);
      h.invariants();
      continue;
    }
    h.command(w);
    h.invariants();
  }
  return 0;
}
