/*
 * Runs the dialog script commands against a DialogBuilder. Each word list is matched by its first
 * word to a handler, which checks the word count, parses numbers, resolves string, cel and control
 * handles through the env's seams, calls one builder operation, and maps any negative result to a
 * fixed error text. commandTable builds the name/handler list once, and runDialogCommand and
 * dialogCommandNames read it through their own lazily built statics. dialogShow succeeds with
 * DIALOG_CMD_WAIT rather than OK and hands the builder a waiter the env makes. The two file dialog
 * commands bypass the builder: parseFileDialogCommand checks the words, the env picks a path, and
 * the file is written or read here.
 */
#include "dialogs/dialog_commands.h"

#include <fstream>
#include <unordered_map>
#include <utility>

#include "dialogs/dialog_text.h"

namespace mw {

namespace {

using Words = std::vector<std::string>;

// Every handler returns through these two: ok carries the command's result text (empty when there
// is none), and fail carries one of the fixed error texts.
DialogCommandResult ok(std::string text = {}) { return {DIALOG_CMD_OK, std::move(text)}; }
DialogCommandResult fail(const char* text) { return {DIALOG_CMD_ERROR, text}; }

// Indexed directly by control type, so slot 0 is an empty name; both the table loop and
// dialogControlCommand read it only for types from CTRL_TYPE_FIRST to CTRL_TYPE_LAST.
constexpr const char* CONTROL_COMMANDS[] = {
    "",              "ctrlStaticText",  "ctrlGroupBox", "ctrlLineEdit", "ctrlTextEdit",
    "ctrlDefButton", "ctrlButton",      "ctrlCheckBox", "ctrlRadioButton", "ctrlListBox",
    "ctrlComboBox",  "ctrlEditCombo",   "ctrlGraphic",  "ctrlEscButton",
};

// The text an argument stands for: an "STR" handle's text, or the argument itself.
std::string textOf(const DialogCommandEnv& env, const std::string& word) {
  // A word the lookup does not recognise, or any word when the env has no lookup, passes through
  // unchanged, so a literal text and a string handle are accepted in the same argument slot.
  if (env.stringHandle)
    if (auto s = env.stringHandle(word)) return *s;
  return word;
}

// The action records 0 as its thread when the env gives no current-thread seam.
uint32_t threadOf(const DialogCommandEnv& env) { return env.currentThread ? env.currentThread() : 0; }

// The message action of a noid, a message number and a name/value list; the error text when one
// of them is wrong.
std::optional<const char*> readMessage(const DialogCommandEnv& env, const std::string& noidWord,
                                       const std::string& msgWord, const std::string& pairs, DialogMessage* out) {
  // The noid is checked before the message number, so a call with both wrong reports the noid
  // error. Both values are narrowed to 16 bits by unsigned conversion, which wraps: 65537 becomes
  // 1.
  auto noid = parseDialogInt(noidWord);
  if (!noid) return DIALOG_ERR_NOID;
  auto msg = parseDialogInt(msgWord);
  if (!msg) return DIALOG_ERR_MSG;
  out->noid = uint16_t(*noid);
  out->number = uint16_t(*msg);
  out->pairs = pairs;
  // With no composeMessage seam every message action fails as a composing error; callers drop
  // `out` on any error.
  if (!env.composeMessage || !env.composeMessage(*out)) return DIALOG_ERR_COMPOSING;
  return std::nullopt;
}

// dialogCreate width height title type
DialogCommandResult dialogCreate(DialogBuilder& b, const DialogCommandEnv&, const Words& w) {
  // Five words: command, width, height, title, type. The title is used as given, not through
  // textOf, and the style is always modal frame plus caption.
  if (w.size() != 5) return fail(DIALOG_USAGE_CREATE);
  auto width = parseDialogInt(w[1]);
  if (!width) return fail(DIALOG_ERR_WIDTH);
  auto height = parseDialogInt(w[2]);
  if (!height) return fail(DIALOG_ERR_HEIGHT);
  if (w[4] != DIALOG_TYPE_STANDARD) return fail(DIALOG_ERR_TYPE_STANDARD);
  long id = b.afCreateDialog(*width, *height, w[3], DIALOG_STYLE_MODAL_FRAME | DIALOG_STYLE_CAPTION);
  // Every negative builder result gives the same text, for example DIALOG_E_EXISTS while a dialog
  // is open; on success the result text is the id, "1".
  if (id < 0) return fail(DIALOG_ERR_CREATE_DIALOG);
  return ok(std::to_string(id));
}

// dialogMake, dialogShow, dialogKill: dlog
enum class DialogStep { Make, Show, Kill };

DialogCommandResult dialogStep(DialogBuilder& b, const DialogCommandEnv& env, const Words& w, DialogStep step) {
  // Indexed by the DialogStep value, so this array's order must stay Make, Show, Kill.
  static const char* const usage[] = {DIALOG_USAGE_MAKE, DIALOG_USAGE_SHOW, DIALOG_USAGE_KILL};
  if (w.size() != 2) return fail(usage[int(step)]);
  auto dlog = parseDialogInt(w[1]);
  if (!dlog) return fail(DIALOG_ERR_DLOG);
  switch (step) {
    case DialogStep::Make:
      if (b.afMakeDialog(*dlog) < 0) return fail(DIALOG_ERR_MAKE_DIALOG);
      return ok();
    case DialogStep::Show:
      // The waiter is made only when the env can make one; a builder without a waiter still shows
      // the dialog.
      if (b.afShowDialog(*dlog, env.waiter ? env.waiter() : DialogWaiter{}) < 0) return fail(DIALOG_ERR_SHOW_DIALOG);
      return {DIALOG_CMD_WAIT, {}};
    case DialogStep::Kill:
      if (b.rwgKillDialog(*dlog) < 0) return fail(DIALOG_ERR_KILL_DIALOG);
      return ok();
  }
  // Reached only for a step value outside the three named ones.
  return ok();
}

// dialogGetValue dlog ctrlname / dialogSetValue dlog ctrlname value
DialogCommandResult dialogValue(DialogBuilder& b, const Words& w, bool set) {
  // The set form takes 4 words and the get form 3. The name is resolved first; id 0 means the name
  // is unknown or there is no dialog `dlog`.
  if (w.size() != (set ? 4u : 3u)) return fail(set ? DIALOG_USAGE_SET_VALUE : DIALOG_USAGE_GET_VALUE);
  auto dlog = parseDialogInt(w[1]);
  if (!dlog) return fail(DIALOG_ERR_DLOG);
  long id = b.controlIdOf(*dlog, w[2]);
  if (!id) return fail(DIALOG_ERR_FINDING_NAME);
  if (set) {
    // The value word is handed over literally, not looked up as a string handle.
    if (b.widgetSetValue(*dlog, id, w[3]) < 0) return fail(DIALOG_ERR_SETTING_CONTROL);
    return ok();
  }
  std::string value;
  if (b.widgetGetValue(*dlog, id, &value) < 0) return fail(DIALOG_ERR_READING_CONTROL);
  return ok(std::move(value));
}

// ctrl<type> dlog ctrlname x y width height text [noid msg {value pairs} | script]
DialogCommandResult createControl(DialogBuilder& b, const DialogCommandEnv& env, const Words& w, int type) {
  // 8 words create a control with no action, 9 add a script (or string handle) as its action, 11
  // add noid, message number and pair list; 10 words are refused.
  if (w.size() != 8 && w.size() != 9 && w.size() != 11) return fail(DIALOG_USAGE_CTRL);
  auto dlog = parseDialogInt(w[1]);
  if (!dlog) return fail(DIALOG_ERR_DLOG);
  auto x = parseDialogInt(w[3]);
  if (!x) return fail(DIALOG_ERR_X);
  auto y = parseDialogInt(w[4]);
  if (!y) return fail(DIALOG_ERR_Y);
  auto width = parseDialogInt(w[5]);
  if (!width) return fail(DIALOG_ERR_WIDTH);
  auto height = parseDialogInt(w[6]);
  if (!height) return fail(DIALOG_ERR_HEIGHT);

  DialogControlSpec spec;
  spec.type = type;
  spec.x = *x;
  spec.y = *y;
  spec.width = *width;
  spec.height = *height;
  // A graphic control's text slot holds a cel handle instead; without a celHandle seam every
  // graphic control fails.
  if (type == CTRL_GRAPHIC) {
    std::optional<uint32_t> cel = env.celHandle ? env.celHandle(w[7]) : std::nullopt;
    if (!cel) return fail(DIALOG_ERR_CEL_ID);
    spec.cel = *cel;
  } else {
    spec.text = textOf(env, w[7]);
  }
  // The message is composed before the control exists, so a bad noid or message leaves the dialog
  // untouched.
  if (w.size() == 11) {
    DialogMessage message;
    if (auto error = readMessage(env, w[8], w[9], w[10], &message)) return fail(*error);
    spec.action = DialogAction::sendMessage(std::move(message), threadOf(env));
  } else if (w.size() == 9) {
    spec.action = DialogAction::runScript(textOf(env, w[8]), threadOf(env));
  }

  // The name is checked inside createNamedControl, so a refused name appends nothing;
  // DIALOG_E_REFUSED is reported as a name error and every other negative code as a create error.
  long id = b.createNamedControl(*dlog, w[2], spec);
  if (id == DIALOG_E_REFUSED) return fail(DIALOG_ERR_CONTROL_NAME);
  if (id < 0) return fail(DIALOG_ERR_CREATE_CONTROL);
  // The result is the env's handle text for the id when it has a controlHandle seam, otherwise the
  // decimal id, for example "4097" for the first control.
  return ok(env.controlHandle ? env.controlHandle(id) : std::to_string(id));
}

// The dialog and control every list and control command starts with; the error text when either
// cannot be had.
struct Target {
  long dlog = 0;
  long id = 0;
};
// Callers must have checked that w holds at least three words. The control is found only by name,
// so an unnamed control cannot be targeted by these commands.
std::optional<const char*> readTarget(const DialogBuilder& b, const Words& w, Target* t) {
  auto dlog = parseDialogInt(w[1]);
  if (!dlog) return DIALOG_ERR_DLOG;
  t->dlog = *dlog;
  t->id = b.controlIdOf(*dlog, w[2]);
  if (!t->id) return DIALOG_ERR_CONTROL_ID;
  return std::nullopt;
}

// ctrlAddListItem dlog ctrlname itemnum text [noid msg {val pairs} | script]
DialogCommandResult addListItem(DialogBuilder& b, const DialogCommandEnv& env, const Words& w) {
  // 5 words add an item with no action, 6 a script action, 8 a message action; the item text is
  // stored literally, not through textOf.
  if (w.size() != 5 && w.size() != 6 && w.size() != 8) return fail(DIALOG_USAGE_ADD_LIST_ITEM);
  Target t;
  if (auto error = readTarget(b, w, &t)) return fail(*error);
  auto item = parseDialogInt(w[3]);
  if (!item) return fail(DIALOG_ERR_ITEM_NUMBER);
  DialogAction action;
  if (w.size() == 8) {
    DialogMessage message;
    if (auto error = readMessage(env, w[5], w[6], w[7], &message)) return fail(*error);
    action = DialogAction::sendMessage(std::move(message), threadOf(env));
  } else if (w.size() == 6) {
    action = DialogAction::runScript(textOf(env, w[5]), threadOf(env));
  }
  // Item number 0 appends and any other inserts at that index; the index the item got is returned
  // as text.
  long index = b.afAddListItem(t.dlog, t.id, *item, w[4], std::move(action));
  if (index < 0) return fail(DIALOG_ERR_ADD_LIST_ITEM);
  return ok(std::to_string(index));
}

// The list commands that take dlog, ctrlname and itemnum.
enum class ItemOp { Delete, Name, Select, Enable, Disable, IsEnabled };

DialogCommandResult itemCommand(DialogBuilder& b, const Words& w, ItemOp op, const char* usage, const char* error) {
  if (w.size() != 4) return fail(usage);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  auto item = parseDialogInt(w[3]);
  if (!item) return fail(DIALOG_ERR_ITEM_NUMBER);
  switch (op) {
    case ItemOp::Delete:
      if (b.afDelListItem(t.dlog, t.id, *item) < 0) return fail(error);
      return ok();
    case ItemOp::Name: {
      std::string text;
      if (b.afGetListItemName(t.dlog, t.id, *item, &text) < 0) return fail(error);
      // The stored text is cut to DIALOG_VALUE_MAX bytes before cleaning; substr counts bytes, not
      // characters.
      return ok(cleanControlValue(text.substr(0, DIALOG_VALUE_MAX)));
    }
    case ItemOp::Select:
      if (b.widgetSelectItem(t.dlog, t.id, *item) < 0) return fail(error);
      return ok();
    case ItemOp::Enable:
    case ItemOp::Disable:
      if (b.widgetSetItemEnabled(t.dlog, t.id, *item, op == ItemOp::Enable) < 0) return fail(error);
      return ok();
    case ItemOp::IsEnabled: {
      int enabled = b.widgetItemEnabled(t.dlog, t.id, *item);
      if (enabled < 0) return fail(error);
      // The builder gives 1 or 0 on success, so the text is always "1" or "0".
      return ok(enabled ? "1" : "0");
    }
  }
  return fail(error);
}

// ctrlGetListCount and ctrlGetSelectedListItem: dlog ctrlname
DialogCommandResult listNumber(DialogBuilder& b, const Words& w, bool selected) {
  if (w.size() != 3) return fail(selected ? DIALOG_USAGE_GET_SELECTED_LIST_ITEM : DIALOG_USAGE_GET_LIST_COUNT);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  // Only a negative result is an error; 0 is a valid count, and a valid selected index when a list
  // or combo box has nothing selected.
  long n = selected ? b.widgetSelectedItem(t.dlog, t.id) : b.afGetListCount(t.dlog, t.id);
  if (n < 0) return fail(selected ? DIALOG_ERR_GET_SELECTED_LIST_ITEM : DIALOG_ERR_GET_LIST_COUNT);
  return ok(std::to_string(n));
}

// ctrlSetListColumns dlog ctrlname {tabstops}
DialogCommandResult setListColumns(DialogBuilder& b, const Words& w) {
  if (w.size() != 4) return fail(DIALOG_USAGE_SET_LIST_COLUMNS);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  // A malformed list and a non-numeric element report the same column width error.
  auto elements = splitDialogList(w[3]);
  if (!elements) return fail(DIALOG_ERR_COLUMN_WIDTH);
  // The stops are kept in a block allocated for their count; more than the bound is refused
  // before anything is read.
  if (elements->size() > DIALOG_TAB_STOPS_MAX) return fail(DIALOG_ERR_OUT_OF_MEMORY);
  std::vector<long> stops;
  // The first element that fails to parse ends the command, so the builder only ever sees a
  // complete set of stops.
  for (const std::string& e : *elements) {
    auto stop = parseDialogInt(e);
    if (!stop) return fail(DIALOG_ERR_COLUMN_WIDTH);
    stops.push_back(*stop);
  }
  if (b.afSetListCols(t.dlog, t.id, stops) < 0) return fail(DIALOG_ERR_SET_LIST_COLS);
  return ok();
}

// ctrlHide, ctrlShow, ctrlDisable, ctrlEnable: dlog ctrl
DialogCommandResult setState(DialogBuilder& b, const Words& w, int state) {
  if (w.size() != 3) return fail(DIALOG_USAGE_CTRL_STATE);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  if (b.afCtrlSetState(t.dlog, t.id, state) < 0) return fail(DIALOG_ERR_CTRL_SET_STATE);
  return ok();
}

// ctrlSetMaxTextLength dlog ctrlname maxLength
DialogCommandResult setMaxTextLength(DialogBuilder& b, const Words& w) {
  if (w.size() != 4) return fail(DIALOG_USAGE_SET_MAX_TEXT_LENGTH);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  auto limit = parseDialogInt(w[3]);
  if (!limit) return fail(DIALOG_ERR_MAX_LENGTH);
  if (b.widgetSetTextLimit(t.dlog, t.id, *limit) < 0) return fail(DIALOG_ERR_SET_MAX_TEXT_LENGTH);
  return ok();
}

// ctrlSetPasswordEdit dlog ctrlname
DialogCommandResult setPasswordEdit(DialogBuilder& b, const Words& w) {
  if (w.size() != 3) return fail(DIALOG_USAGE_SET_PASSWORD_EDIT);
  Target t;
  if (auto e = readTarget(b, w, &t)) return fail(*e);
  if (b.widgetSetPassword(t.dlog, t.id) < 0) return fail(DIALOG_ERR_SET_PASSWORD_EDIT);
  return ok();
}

// saveFileDialog and loadFileDialog: the user chooses the file in the platform's dialog; only
// then is it written (replaced) or read. Cancelling gives the empty result.
DialogCommandResult fileDialog(const DialogCommandEnv& env, const Words& w) {
  ScriptFileRequest request;
  DialogCommandResult r = parseFileDialogCommand(env, w, &request);
  if (r.code != DIALOG_CMD_OK) return r;
  // A missing chooseFile seam, a cancel and an empty path all give the empty OK result.
  const std::optional<std::string> path = env.chooseFile ? env.chooseFile(request) : std::nullopt;
  if (!path || path->empty()) return ok();
  if (request.save) {
    // trunc replaces an existing file. The stream is checked after close so that a failed final
    // flush is also reported.
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(request.text.data(), std::streamsize(request.text.size()));
    out.close();
    if (!out) return fail(DIALOG_ERR_SAVE_FILE);
    return ok();
  }
  // A file of 1 to 32768 bytes; anything else reads as nothing.
  std::ifstream in(*path, std::ios::binary);
  if (!in) return ok();
  // One byte more than the limit is requested so an over-long file is recognised: with limit N, a
  // file of N+1 or more bytes gives gcount N+1 and is ignored.
  std::string text(DIALOG_FILE_TEXT_MAX + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  const size_t n = size_t(in.gcount());
  // An empty file, an over-long file or a missing newString seam all read as nothing rather than
  // failing.
  if (n == 0 || n > DIALOG_FILE_TEXT_MAX || !env.newString) return ok();
  text.resize(n);
  // No script string left to hold it.
  std::string handle = env.newString(std::move(text));
  // An empty handle from newString means no new string could be made, and that alone is reported
  // as an error.
  if (handle.empty()) return fail(DIALOG_ERR_READ_FILE);
  return ok(std::move(handle));
}

using Handler = std::function<DialogCommandResult(DialogBuilder&, const DialogCommandEnv&, const Words&)>;

// Built on the first call and kept for the program's life; byName stores pointers into this
// vector, which stay valid because it is never changed afterwards. If two entries share a name,
// byName keeps the first.
const std::vector<std::pair<std::string, Handler>>& commandTable() {
  static const std::vector<std::pair<std::string, Handler>> table = [] {
    std::vector<std::pair<std::string, Handler>> t;
    t.emplace_back("dialogCreate", dialogCreate);
    t.emplace_back("dialogMake", [](DialogBuilder& b, const DialogCommandEnv& e, const Words& w) {
      return dialogStep(b, e, w, DialogStep::Make);
    });
    t.emplace_back("dialogShow", [](DialogBuilder& b, const DialogCommandEnv& e, const Words& w) {
      return dialogStep(b, e, w, DialogStep::Show);
    });
    t.emplace_back("dialogKill", [](DialogBuilder& b, const DialogCommandEnv& e, const Words& w) {
      return dialogStep(b, e, w, DialogStep::Kill);
    });
    t.emplace_back("dialogGetValue",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return dialogValue(b, w, false); });
    t.emplace_back("dialogSetValue",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return dialogValue(b, w, true); });
    // One creation command per control type, each lambda capturing its own type number.
    for (int type = CTRL_TYPE_FIRST; type <= CTRL_TYPE_LAST; ++type) {
      t.emplace_back(CONTROL_COMMANDS[type], [type](DialogBuilder& b, const DialogCommandEnv& e, const Words& w) {
        return createControl(b, e, w, type);
      });
    }
    t.emplace_back("ctrlAddListItem", addListItem);
    struct ItemCommand {
      const char* name;
      ItemOp op;
      const char* usage;
      const char* error;
    };
    // Enable and disable share one usage text and one error text.
    const ItemCommand items[] = {
        {"ctrlDelListItem", ItemOp::Delete, DIALOG_USAGE_DEL_LIST_ITEM, DIALOG_ERR_DEL_LIST_ITEM},
        {"ctrlGetListItemName", ItemOp::Name, DIALOG_USAGE_GET_LIST_ITEM_NAME, DIALOG_ERR_GET_LIST_ITEM_NAME},
        {"ctrlSelectListItem", ItemOp::Select, DIALOG_USAGE_SELECT_LIST_ITEM, DIALOG_ERR_SELECT_LIST_ITEM},
        {"ctrlEnableListItem", ItemOp::Enable, DIALOG_USAGE_ENABLE_LIST_ITEM, DIALOG_ERR_ENABLE_LIST_ITEM},
        {"ctrlDisableListItem", ItemOp::Disable, DIALOG_USAGE_ENABLE_LIST_ITEM, DIALOG_ERR_ENABLE_LIST_ITEM},
        {"ctrlIsListItemEnabled", ItemOp::IsEnabled, DIALOG_USAGE_IS_LIST_ITEM_ENABLED, DIALOG_ERR_IS_LIST_ITEM_ENABLED},
    };
    for (const ItemCommand& c : items) {
      t.emplace_back(c.name, [c](DialogBuilder& b, const DialogCommandEnv&, const Words& w) {
        return itemCommand(b, w, c.op, c.usage, c.error);
      });
    }
    t.emplace_back("ctrlGetListCount",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return listNumber(b, w, false); });
    t.emplace_back("ctrlGetSelectedListItem",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return listNumber(b, w, true); });
    t.emplace_back("ctrlSetListColumns",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return setListColumns(b, w); });
    const std::pair<const char*, int> states[] = {
        {"ctrlHide", DialogBuilder::STATE_HIDE},
        {"ctrlShow", DialogBuilder::STATE_SHOW},
        {"ctrlDisable", DialogBuilder::STATE_DISABLE},
        {"ctrlEnable", DialogBuilder::STATE_ENABLE},
    };
    for (const auto& [name, state] : states) {
      // The structured binding is copied into a plain int because a C++17 lambda cannot capture a
      // structured binding.
      const int s = state;
      t.emplace_back(name, [s](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return setState(b, w, s); });
    }
    t.emplace_back("ctrlSetMaxTextLength",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return setMaxTextLength(b, w); });
    t.emplace_back("ctrlSetPasswordEdit",
                   [](DialogBuilder& b, const DialogCommandEnv&, const Words& w) { return setPasswordEdit(b, w); });
    t.emplace_back("saveFileDialog", [](DialogBuilder&, const DialogCommandEnv& e, const Words& w) { return fileDialog(e, w); });
    t.emplace_back("loadFileDialog", [](DialogBuilder&, const DialogCommandEnv& e, const Words& w) { return fileDialog(e, w); });
    return t;
  }();
  return table;
}

}  // namespace

// Text built from the id: dlog 1 gives "dlogWait_1" here and "dialogKill 1" below.
std::string dialogWaitVariable(long dlog) { return "dlogWait_" + std::to_string(dlog); }
std::string dialogKillScript(long dlog) { return "dialogKill " + std::to_string(dlog); }

const char* dialogControlCommand(int type) {
  // Types outside the range give the empty name, the same as slot 0.
  return type >= CTRL_TYPE_FIRST && type <= CTRL_TYPE_LAST ? CONTROL_COMMANDS[type] : "";
}

const std::vector<std::string>& dialogCommandNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [name, handler] : commandTable()) n.push_back(name);
    return n;
  }();
  return names;
}

DialogCommandResult runDialogCommand(DialogBuilder& builder, const DialogCommandEnv& env, const Words& words) {
  // An empty word list gets the usual wrong-argument-count text instead of a lookup.
  if (words.empty()) return fail("wrong # args");
  static const std::unordered_map<std::string, const Handler*> byName = [] {
    std::unordered_map<std::string, const Handler*> m;
    for (const auto& [name, handler] : commandTable()) m.emplace(name, &handler);
    return m;
  }();
  auto it = byName.find(words[0]);
  // An unknown command is reported with its first word in quotes.
  if (it == byName.end()) return {DIALOG_CMD_ERROR, "invalid command name \"" + words[0] + "\""};
  return (*it->second)(builder, env, words);
}

// The request is reset first so a failed parse leaves only default fields. Only the word
// saveFileDialog selects saving; any other first word is treated as a load.
DialogCommandResult parseFileDialogCommand(const DialogCommandEnv& env, const Words& w, ScriptFileRequest* request) {
  *request = ScriptFileRequest{};
  const bool save = !w.empty() && w[0] == "saveFileDialog";
  request->save = save;
  const size_t first = save ? 2 : 1;  // where the optional name, ext and path begin
  // Saving allows 2 to 5 words (command, text, then optional name, ext, path) and loading 1 to 4;
  // an empty word list gets the load usage text.
  if (w.size() < first || w.size() > first + 3) return fail(save ? DIALOG_USAGE_SAVE_FILE : DIALOG_USAGE_LOAD_FILE);
  if (save) {
    request->text = textOf(env, w[1]);
    // Empty text, or text over DIALOG_FILE_TEXT_MAX bytes, is refused before any dialog is shown.
    if (request->text.empty() || request->text.size() > DIALOG_FILE_TEXT_MAX) return fail(DIALOG_ERR_SAVE_FILE);
  }
  if (w.size() > first) request->name = w[first];
  if (w.size() > first + 1) request->ext = w[first + 1];
  if (w.size() > first + 2) request->path = w[first + 2];
  return ok();
}

}  // namespace mw
