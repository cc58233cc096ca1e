/*
 * Helpers for the dialog descriptions and name lists of the social layer. Controls are found by
 * name and built with the numbering the dialog builder uses. Names are compared without regard to
 * case, and list entries are cleaned.
 */
#include "social/social_types.h"

#include "core/text.h"

namespace mw {

namespace {

// Only A to Z change, so bytes above 127 compare as they are.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int BuiltInDialog::indexOf(std::string_view name) const {
  for (size_t i = 0; i < view.controls.size(); ++i) {
    if (view.controls[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const ScriptDialogControl* BuiltInDialog::control(std::string_view name) const {
  int i = indexOf(name);
  return i < 0 ? nullptr : &view.controls[static_cast<size_t>(i)];
}

// A control that exists but has no entry in `events` also gives 0.
uint16_t BuiltInDialog::eventOf(std::string_view name) const {
  int i = indexOf(name);
  return i < 0 || static_cast<size_t>(i) >= events.size() ? 0 : events[static_cast<size_t>(i)];
}

BuiltInDialog builtInDialog(std::string title, int16_t width, int16_t height) {
  BuiltInDialog d;
  d.view.title = std::move(title);
  d.view.width = width;
  d.view.height = height;
  return d;
}

ScriptDialogControl& appendControl(BuiltInDialog& dialog, int type, std::string name, int16_t x, int16_t y,
                                   int16_t width, int16_t height, std::string text, uint16_t event) {
  // The group is set by the group boxes already appended. For example, appending a group box then
  // a radio button gives ids 4097 and 4098, both in group 1. A second group box then starts group
  // 2.
  int groups = 0;
  for (const ScriptDialogControl& c : dialog.view.controls) groups += c.type == CTRL_GROUP_BOX;
  ScriptDialogControl c;
  c.type = type;
  c.id = static_cast<uint16_t>(4097 + dialog.view.controls.size());
  c.name = std::move(name);
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.text = std::move(text);
  c.group = groups + (type == CTRL_GROUP_BOX);
  dialog.view.controls.push_back(std::move(c));
  dialog.events.push_back(event);
  return dialog.view.controls.back();
}


bool sameName(std::string_view a, std::string_view b) {
  return equalsNoCase(a, b);
}

// For example, "abc" sorts before "ABCD": the first three letters match, and the shorter name
// comes first.
bool nameLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(lowerAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string cleanName(std::string_view text, size_t limit) {
  // The view is given its length of 3 so that the NUL counts as a stop. A plain C string would end
  // before it.
  size_t end = text.find_first_of(std::string_view("\r\n\0", 3));
  if (end != text.npos) text = text.substr(0, end);
  if (text.size() > limit) text = text.substr(0, limit);
  return std::string(text);
}

}  // namespace mw
