// The dialog commands of the script language, as plain functions over the command's words.
//
// The script glue registers every name of dialogCommandNames() and hands each call's words
// (the command name first) to runDialogCommand; the result carries the code and the text to put
// in the interpreter. DIALOG_CMD_WAIT (dialogShow) asks the glue to suspend the calling thread
// until the global variable dialogWaitVariable(1) is written or unset; the waiter the glue gives
// through DialogCommandEnv::waiter is called when the dialog is killed and should unset it.
//
// Every usage and error text below is what scripts see, word for word.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/dialog_builder.h"

namespace mw {

// Result codes, as the script language's: ok, error, and the wait code that suspends a thread.
constexpr int DIALOG_CMD_OK = 0;
constexpr int DIALOG_CMD_ERROR = 1;
constexpr int DIALOG_CMD_WAIT = 101;

// --- usage texts ---
inline constexpr const char* DIALOG_USAGE_CREATE = "usage: dialogCreate width height title type";
inline constexpr const char* DIALOG_USAGE_MAKE = "usage: dialogMake dlog";
inline constexpr const char* DIALOG_USAGE_SHOW = "usage: dialogShow dlog";
inline constexpr const char* DIALOG_USAGE_KILL = "usage: dialogKill dlog";
inline constexpr const char* DIALOG_USAGE_GET_VALUE = "usage: dialogGetValue dlog ctrlname";
inline constexpr const char* DIALOG_USAGE_SET_VALUE = "usage: dialogSetValue dlog ctrlname value";
// Shared by the thirteen control commands.
inline constexpr const char* DIALOG_USAGE_CTRL =
    "usage: ctrl<type> dlog ctrlname x y width height text\n"
    "usage: ctrl<type> dlog ctrlname x y width height text noid msg {value pairs}\n"
    "usage: ctrl<type> dlog ctrlname x y width height text script";
inline constexpr const char* DIALOG_USAGE_ADD_LIST_ITEM =
    "usage: ctrlAddListItem dlog ctrlname itemnum text noid msg {val pairs}\n"
    "       ctrlAddListItem dlog ctrlname itemnum text script\n"
    "       ctrlAddListItem dlog ctrlname itemnum text\n";
inline constexpr const char* DIALOG_USAGE_DEL_LIST_ITEM = "usage: ctrlDelListItem dlog ctrlname itemnum";
inline constexpr const char* DIALOG_USAGE_GET_LIST_COUNT = "usage: ctrlGetListCount dlog ctrlname";
inline constexpr const char* DIALOG_USAGE_GET_LIST_ITEM_NAME = "usage: ctrlGetListItemName dlog ctrlname itemnum";
inline constexpr const char* DIALOG_USAGE_SET_LIST_COLUMNS = "usage: ctrlSetListColumns dlog ctrlname {tabstops}\n";
inline constexpr const char* DIALOG_USAGE_CTRL_STATE = "usage: ctrlShow/Hide/Disable/Enable dlog ctrl";
inline constexpr const char* DIALOG_USAGE_SELECT_LIST_ITEM = "usage: ctrlSelectListItem dlog ctrlname itemnum";
inline constexpr const char* DIALOG_USAGE_GET_SELECTED_LIST_ITEM = "usage: ctrlGetSelectedListItem dlog ctrlname";
inline constexpr const char* DIALOG_USAGE_ENABLE_LIST_ITEM = "usage: ctrlEnable/DisableListItem dlog ctrlname itemnum";
inline constexpr const char* DIALOG_USAGE_IS_LIST_ITEM_ENABLED = "usage: ctrlIsListItemEnabled dlog ctrlname itemnum";
inline constexpr const char* DIALOG_USAGE_SET_MAX_TEXT_LENGTH = "usage: ctrlSetMaxTextLength dlog ctrlname maxLength";
inline constexpr const char* DIALOG_USAGE_SET_PASSWORD_EDIT = "usage: ctrlSetPasswordEdit dlog ctrlname";
inline constexpr const char* DIALOG_USAGE_SAVE_FILE = "usage: saveFileDialog text [name] [ext] [path]";
inline constexpr const char* DIALOG_USAGE_LOAD_FILE = "usage: loadFileDialog [name] [ext] [path]";

// --- error texts ---
inline constexpr const char* DIALOG_ERR_WIDTH = "error reading width";
inline constexpr const char* DIALOG_ERR_HEIGHT = "error reading height";
inline constexpr const char* DIALOG_ERR_TYPE_STANDARD = "type must be standard";
inline constexpr const char* DIALOG_ERR_CREATE_DIALOG = "error in afCreateDialog";
inline constexpr const char* DIALOG_ERR_DLOG = "error reading dlog";
inline constexpr const char* DIALOG_ERR_MAKE_DIALOG = "error in afMakeDialog";
inline constexpr const char* DIALOG_ERR_SHOW_DIALOG = "error in afShowDialog";
inline constexpr const char* DIALOG_ERR_KILL_DIALOG = "error in rwgKillDialog";
inline constexpr const char* DIALOG_ERR_FINDING_NAME = "error finding name";
inline constexpr const char* DIALOG_ERR_OUT_OF_MEMORY = "out of memory";
inline constexpr const char* DIALOG_ERR_READING_CONTROL = "error reading control";
inline constexpr const char* DIALOG_ERR_SETTING_CONTROL = "error setting control";
inline constexpr const char* DIALOG_ERR_X = "error reading x";
inline constexpr const char* DIALOG_ERR_Y = "error reading y";
inline constexpr const char* DIALOG_ERR_CEL_ID = "error reading cel_id";
inline constexpr const char* DIALOG_ERR_NOID = "error reading noid";
inline constexpr const char* DIALOG_ERR_MSG = "error reading msg";
inline constexpr const char* DIALOG_ERR_COMPOSING = "error composing message";
inline constexpr const char* DIALOG_ERR_CREATE_CONTROL = "error in afCreateControl";
inline constexpr const char* DIALOG_ERR_CONTROL_NAME = "error in MakeControlName";
inline constexpr const char* DIALOG_ERR_CONTROL_ID = "error finding control id";
inline constexpr const char* DIALOG_ERR_ITEM_NUMBER = "error reading item number";
inline constexpr const char* DIALOG_ERR_ADD_LIST_ITEM = "error in afAddListItem";
inline constexpr const char* DIALOG_ERR_DEL_LIST_ITEM = "error in afDelListItem";
inline constexpr const char* DIALOG_ERR_GET_LIST_COUNT = "error in afGetListCount";
inline constexpr const char* DIALOG_ERR_GET_LIST_ITEM_NAME = "error in afGetListItemName";
inline constexpr const char* DIALOG_ERR_COLUMN_WIDTH = "error reading column width";
inline constexpr const char* DIALOG_ERR_SET_LIST_COLS = "error in afSetListCols";
inline constexpr const char* DIALOG_ERR_CTRL_SET_STATE = "error in afCtrlSetState";
inline constexpr const char* DIALOG_ERR_SELECT_LIST_ITEM = "error in ctrlSelectListItem";
inline constexpr const char* DIALOG_ERR_GET_SELECTED_LIST_ITEM = "error in ctrlGetSelectedListItem";
inline constexpr const char* DIALOG_ERR_ENABLE_LIST_ITEM = "error in ctrlEnableListItem";
inline constexpr const char* DIALOG_ERR_IS_LIST_ITEM_ENABLED = "error in ctrlIsListItemEnabled";
inline constexpr const char* DIALOG_ERR_MAX_LENGTH = "error reading max length";
inline constexpr const char* DIALOG_ERR_SET_MAX_TEXT_LENGTH = "error in ctrlSetMaxTextLength";
inline constexpr const char* DIALOG_ERR_SET_PASSWORD_EDIT = "error in ctrlSetPasswordEdit";
inline constexpr const char* DIALOG_ERR_SAVE_FILE = "failed to save file";
inline constexpr const char* DIALOG_ERR_READ_FILE = "failed to read file";

// The only dialog type dialogCreate takes.
inline constexpr const char* DIALOG_TYPE_STANDARD = "standard";

// The global variable the showing thread waits on ("dlogWait_%ld").
std::string dialogWaitVariable(long dlog);
// The script a region change runs to kill the current modal dialog ("dialogKill %ld").
std::string dialogKillScript(long dlog);

// The creating command of a control type ("ctrlStaticText" for 1, ...), empty for none.
const char* dialogControlCommand(int type);
// Every dialog command runDialogCommand knows (the file dialogs are not among them).
const std::vector<std::string>& dialogCommandNames();

// What the commands need from the engine (each may be empty).
// saveFileDialog and loadFileDialog: the arguments, checked and with their defaults. The commands
// show the platform's dialog through DialogCommandEnv::chooseFile and then write or read the file
// the user chose.
constexpr size_t DIALOG_FILE_TEXT_MAX = 32768;
struct ScriptFileRequest {
  bool save = false;
  std::string text;  // what saveFileDialog writes
  std::string name = "savefile";
  std::string ext = "txt";
  std::string path;  // the initial folder; empty for the current one
};
struct DialogCommandEnv {
  // The text an "STR" handle stands for; nullopt when the word is not a live string handle.
  std::function<std::optional<std::string>(const std::string& word)> stringHandle;
  // The cel a "CEL" handle names; nullopt when the word is not a live cel handle.
  std::function<std::optional<uint32_t>(const std::string& word)> celHandle;
  // Whether the message can be built (the same build runs for every action later).
  std::function<bool(const DialogMessage& message)> composeMessage;
  // The "CTL" handle text of a control id; the id in decimal when empty.
  std::function<std::string(long controlId)> controlHandle;
  // The id of the script thread running the command.
  std::function<uint32_t()> currentThread;
  // dialogShow: what wakes the calling thread once the dialog is killed.
  std::function<DialogWaiter()> waiter;
  // saveFileDialog and loadFileDialog: the platform's file dialog, shown modally; the chosen path,
  // or nothing when the user cancelled.
  std::function<std::optional<std::string>(const ScriptFileRequest& request)> chooseFile;
  // Keeps a text as a script string: its "STR" handle, or an empty text when none is left.
  std::function<std::string(std::string text)> newString;
};

struct DialogCommandResult {
  int code = DIALOG_CMD_OK;
  std::string text;
};

// Runs one dialog command; words[0] is the command's name. An unknown name is an error naming it.
DialogCommandResult runDialogCommand(DialogBuilder& builder, const DialogCommandEnv& env,
                                     const std::vector<std::string>& words);

DialogCommandResult parseFileDialogCommand(const DialogCommandEnv& env, const std::vector<std::string>& words,
                                           ScriptFileRequest* request);

}  // namespace mw
