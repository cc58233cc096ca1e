// The friends and turfs windows on Qt: a modeless dialog built from its WindowLayout (dialog
// units, converted with the dialog font as script dialogs are), two multiple-selection lists, the
// move button with its arrow, the "Manual Add" field and the buttons.
//
// The window decides nothing: what the user does goes out through ListWindowEvents, and the engine
// answers with a new ListWindowView (apply). Applying a view reports nothing back. The close box
// and Escape count as the window's "Close" button, so the lists are kept either way.
//
// Automation (platform/automation.h): each apply is logged as
//   {"kind":"listwindow","title":"Friends List","left":[...],"right":[...],"selected":[...]}
// with "selected" the texts selected in either list.
#pragma once

#include <QDialog>
#include <QFont>

#include "platform/automation.h"
#include "platform/fixed_window.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace mw {

class QtListWindow : public QDialog {
 public:
  QtListWindow(const WindowLayout& layout, const ListWindowIds& ids, const TestAutomation& automation,
               QWidget* parent);

  void apply(const ListWindowView& view, ListWindowEvents events);
  // Goes away without reporting `destroyed` (the engine closed it).
  void closeQuietly();

  QListWidget* list(ListSide side) const { return side == ListSide::Left ? left_ : right_; }
  QPushButton* button(int id) const;
  QLineEdit* edit() const { return edit_; }

  // The move button's text for the arrow character the engine gives (128 right, 129 left).
  static QString arrowText(const std::string& arrow);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void fill(QListWidget* list, const std::vector<ListEntry>& entries);
  void selectionChanged(ListSide side);

  ListWindowIds ids_;
  const TestAutomation& automation_;
  ListWindowEvents events_;
  QListWidget* left_ = nullptr;
  QListWidget* right_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QPushButton* move_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* action_ = nullptr;
  bool applying_ = false;
  bool quiet_ = false;
};

}  // namespace mw
