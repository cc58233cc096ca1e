// Shared pieces of the social tests: a settings file in a fresh temporary folder, and an open
// built-in dialog that a test works as a person would and the handlers read as the dialog
// builder's values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ini.h"
#include "social/social_types.h"

namespace mw::test {

// A "vmcl.ini" of its own for every test.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mw_social_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ini_ = std::make_unique<IniFile>((dir_ / "vmcl.ini").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void put(std::string_view text) {
    std::ofstream out(ini_->path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string contents() const {
    std::ifstream in(ini_->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string value(std::string_view section, std::string_view key) const {
    return ini_->readString(section, key, "<missing>", 100);
  }

  std::filesystem::path dir_;
  std::unique_ptr<IniFile> ini_;
};

// The open dialog: values as dialogGetValue gives them, a person's changes, and the kill.
class FakeDialog {
 public:
  explicit FakeDialog(BuiltInDialog dialog) : d_(std::move(dialog)) {}

  ScriptDialogControl& at(const std::string& name) {
    int i = d_.indexOf(name);
    EXPECT_GE(i, 0) << name;
    return d_.view.controls.at(static_cast<size_t>(i < 0 ? 0 : i));
  }
  void type(const std::string& name, const std::string& text) { at(name).text = text; }
  // Checks a radio button (unchecking the others of its group) or sets a check box.
  void check(const std::string& name, bool on = true) {
    ScriptDialogControl& c = at(name);
    if (c.type == CTRL_RADIO_BUTTON) {
      for (ScriptDialogControl& o : d_.view.controls) {
        if (o.type == CTRL_RADIO_BUTTON && o.group == c.group) o.checked = false;
      }
    }
    c.checked = on;
  }

  DialogAccess access() {
    DialogAccess a;
    a.getValue = [this](const std::string& name) -> std::string {
      ScriptDialogControl& c = at(name);
      switch (c.type) {
        case CTRL_CHECK_BOX:
        case CTRL_RADIO_BUTTON:
          return c.checked ? "1" : "0";
        case CTRL_LIST_BOX: {
          if (c.items.empty()) return "";
          return c.items[static_cast<size_t>(c.selected < 0 ? 0 : c.selected)].text;
        }
        default:
          return c.text;
      }
    };
    a.setValue = [this](const std::string& name, const std::string& value) { at(name).text = value; };
    a.selectedItem = [this](const std::string& name) {
      ScriptDialogControl& c = at(name);
      return c.items.empty() ? -1 : c.selected;
    };
    a.deleteItem = [this](const std::string& name, int item) {
      ScriptDialogControl& c = at(name);
      c.items.erase(c.items.begin() + item);
      c.selected = -1;
    };
    a.selectItem = [this](const std::string& name, int item) {
      ScriptDialogControl& c = at(name);
      c.selected = item < static_cast<int>(c.items.size()) ? item : -1;
    };
    a.close = [this] { ++closes; };
    return a;
  }

  const BuiltInDialog& dialog() const { return d_; }
  int closes = 0;

 private:
  BuiltInDialog d_;
};

// One row of a dialog description, for comparing whole dialogs as tables.
struct ControlRow {
  int type;
  std::string name;
  int16_t x, y, width, height;
  std::string text;
  uint16_t event;
  bool operator==(const ControlRow&) const = default;
};

inline std::vector<ControlRow> rows(const BuiltInDialog& d) {
  std::vector<ControlRow> out;
  for (size_t i = 0; i < d.view.controls.size(); ++i) {
    const ScriptDialogControl& c = d.view.controls[i];
    out.push_back({c.type, c.name, c.x, c.y, c.width, c.height, c.text, d.events.at(i)});
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const ControlRow& r) {
  return os << "{" << r.type << " " << r.name << " " << r.x << "," << r.y << " " << r.width << "x" << r.height
            << " \"" << r.text << "\" " << r.event << "}";
}

}  // namespace mw::test
