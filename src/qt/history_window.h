// The History window: a modeless dialog over the chat history store. The user types a search,
// narrows it by world, region, speaker, kind and date, reads the matches newest first with the
// matching words marked, exports what is shown, clears the history and picks how long it is kept.
//
// The window does not own the store: the client opens it, flushes it on its timer and closes it.
// Each search flushes first, so a balloon that arrived a moment ago is found. When the store is off
// (it could not be opened, or failed later) the window says why and the search is disabled.
//
// Text from the store is Windows-1252; it becomes QString only here, through text_codec.h.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "history/history.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace mw {

// The columns of the result list, left to right.
enum class HistoryColumn : int { Time = 0, World, Region, Speaker, Kind, Text };
constexpr int HISTORY_COLUMN_COUNT = 6;

enum class HistoryExportFormat { Text, Csv, Html };

// At most this many rows are listed; the status line gives the full count.
constexpr int HISTORY_SHOWN_ROWS = 500;
// Rows asked of the store per search, so the status line can count beyond what is listed.
constexpr int HISTORY_COUNTED_ROWS = HISTORY_MAX_LIMIT;
// Typing pauses this long before the search runs by itself (Enter runs it at once).
constexpr int HISTORY_SEARCH_DELAY_MS = 300;

// The word shown for a kind: "Speech", "Thought", "ESP in", "ESP out", "Page", "System".
QString historyKindLabel(HistoryKind kind);

// One cell's text as rich text: the matched byte ranges in bold on a highlight colour, every other
// character escaped, line breaks shown as spaces. Ranges outside the text are ignored.
QString historyMarkedHtml(std::string_view bytes, const std::vector<HistoryRange>& ranges);

// The status line for `found` rows of which `shown` are listed ("1 result", "42 results",
// "612 results, first 500 shown"); `found` at the counting limit reads as "10000 or more".
QString historyStatusText(size_t found, size_t shown);

class HistoryWindow : public QDialog {
 public:
  explicit HistoryWindow(HistoryStore& store, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Selects the retention choice for `days` (0 or less: keep forever) without reporting it; a
  // number that is not one of the choices is added as one. The client calls it with the saved
  // setting when it makes the window.
  void setRetentionDays(int days);
  int retentionDays() const;
  // Called with the days (0: forever) after the user picks a retention choice and the window has
  // applied it to the store, so the client can save the setting.
  std::function<void(int)> onRetentionChanged;

  // Runs the search with what the controls hold now (also done when the window is shown).
  void runSearchNow();
  // Writes the listed rows to `path`; false when the file cannot be written.
  bool exportTo(const QString& path, HistoryExportFormat format);
  // The "Export…" button: asks for a file and a format, then exports.
  void exportWithDialog();
  // The "Clear History…" button: asks, then empties the store.
  void clearWithConfirmation();

  // For tests and the integrator.
  QLineEdit* searchBox() const { return search_; }
  QLineEdit* worldFilter() const { return world_; }
  QLineEdit* regionFilter() const { return region_; }
  QLineEdit* speakerFilter() const { return speaker_; }
  QCheckBox* kindBox(HistoryKind kind) const { return kinds_[size_t(kind)]; }
  QCheckBox* fromEnabled() const { return useFrom_; }
  QCheckBox* toEnabled() const { return useTo_; }
  QDateEdit* fromDate() const { return from_; }
  QDateEdit* toDate() const { return to_; }
  QComboBox* retentionBox() const { return retention_; }
  QPushButton* exportButton() const { return export_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* closeButton() const { return close_; }
  QTreeWidget* resultList() const { return results_; }

  int resultCount() const { return int(shown_.size()); }  // rows listed
  size_t foundCount() const { return found_; }            // rows found (up to the counting limit)
  QString resultText(int row) const;                      // the balloon text of a listed row
  QString resultCell(int row, HistoryColumn column) const;
  QString resultMarkup(int row, HistoryColumn column) const;  // Speaker or Text with the matches marked
  QString statusText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  HistoryQuery queryFromControls() const;
  void scheduleSearch();
  void showRows(std::vector<HistoryRow> rows);
  // Enables or disables the controls that need the store, and shows why it is off.
  bool syncWithStore();
  void retentionPicked(int index);

  HistoryStore& store_;
  std::vector<HistoryRow> shown_;
  size_t found_ = 0;

  QLineEdit* search_ = nullptr;
  QLineEdit* world_ = nullptr;
  QLineEdit* region_ = nullptr;
  QLineEdit* speaker_ = nullptr;
  std::vector<QCheckBox*> kinds_;
  QCheckBox* useFrom_ = nullptr;
  QCheckBox* useTo_ = nullptr;
  QDateEdit* from_ = nullptr;
  QDateEdit* to_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QLabel* status_ = nullptr;
  QComboBox* retention_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* close_ = nullptr;
  QTimer* delay_ = nullptr;
};

}  // namespace mw
