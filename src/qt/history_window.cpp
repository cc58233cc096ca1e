/*
 * Implements the chat-history window over a HistoryStore. The controls build a HistoryQuery, the
 * store returns matching rows, and the rows are shown in a tree whose speaker and text cells draw
 * matches as highlighted rich text. Edits and toggles restart a single-shot delay timer, so typing
 * runs a single search, while Enter, showing the window, a retention choice and clearing run one
 * at once through runSearchNow. syncWithStore enables or disables the controls by store_.enabled()
 * and writes the status line while history is off. shown_ holds exactly the rows in the tree, in
 * tree order, and the export and the result accessors read it by row index.
 */
#include "qt/history_window.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "qt/text_codec.h"

namespace mw {

namespace {

// The item role that holds a cell's rich text (the speaker and text cells with marked matches).
constexpr int MARKUP_ROLE = Qt::UserRole + 1;

// Same order as the kinds_ checkboxes, which queryFromControls indexes into this array by
// position.
constexpr std::array<HistoryKind, HISTORY_KIND_COUNT> ALL_KINDS = {
    HistoryKind::Speech, HistoryKind::Thought, HistoryKind::EspIn,
    HistoryKind::EspOut, HistoryKind::Page,    HistoryKind::System,
};

// Inline CSS for a matched span, so marks stay readable on any row background.
const char* const MATCH_STYLE = "font-weight:bold; background-color:#ffe27a; color:#000000";

// exportWithDialog compares the filter the user picked against these strings, so they must stay
// exactly as they are offered.
QString exportFilter(HistoryExportFormat format) {
  switch (format) {
    case HistoryExportFormat::Text: return QStringLiteral("Text (*.txt)");
    case HistoryExportFormat::Csv: return QStringLiteral("CSV (*.csv)");
    case HistoryExportFormat::Html: return QStringLiteral("HTML (*.html)");
  }
  return {};
}

QString exportSuffix(HistoryExportFormat format) {
  switch (format) {
    case HistoryExportFormat::Text: return QStringLiteral("txt");
    case HistoryExportFormat::Csv: return QStringLiteral("csv");
    case HistoryExportFormat::Html: return QStringLiteral("html");
  }
  return {};
}

// Shown in the machine's local time.
QString timeCellText(int64_t timeMs) {
  return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Each cell is one line: a line break inside a balloon is shown as a space.
QString oneLine(std::string_view bytes) {
  QString s = fromWire(bytes);
  s.replace(QLatin1Char('\r'), QLatin1Char(' '));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return s;
}

// Draws cells that carry rich text (MARKUP_ROLE) as rich text on the usual item background, so the
// marked matches keep their weight and colour; other cells are drawn as plain items.
class MarkedTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Cells without markup take the ordinary path; only the speaker and text cells of rows with
  // matches carry it.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant markup = index.data(MARKUP_ROLE);
    if (!markup.isValid()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // With the text cleared, the style draws background, selection and focus, but no plain copy
    // under the rich text.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    // The text rectangle is inset by the focus-frame margin plus one pixel on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(opt.font);
    QTextOption textOption;
    // No wrapping, so the cell stays one line like the plain cells.
    textOption.setWrapMode(QTextOption::NoWrap);
    doc.setDefaultTextOption(textOption);
    doc.setHtml(markup.toString());

    QAbstractTextDocumentLayout::PaintContext context;
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    // Selected rows take the highlighted-text colour for unmarked text; marked spans carry their
    // own colours in MATCH_STYLE.
    const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    context.palette.setColor(QPalette::Text, opt.palette.color(group, role));
    // Centres the line vertically: a 20-pixel cell and a 16-pixel document give dy 2; a taller
    // document gives 0.
    const int dy = std::max(0, (area.height() - int(doc.size().height())) / 2);
    painter->save();
    painter->translate(area.left(), area.top() + dy);
    // The clip is in translated coordinates, so it covers exactly the text area and cuts text
    // wider than the cell.
    const QRect clip(0, -dy, area.width(), area.height());
    painter->setClipRect(clip);
    context.clip = clip;
    doc.documentLayout()->draw(painter, context);
    painter->restore();
  }
};

}  // namespace

QString historyKindLabel(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::Speech: return QStringLiteral("Speech");
    case HistoryKind::Thought: return QStringLiteral("Thought");
    case HistoryKind::EspIn: return QStringLiteral("ESP in");
    case HistoryKind::EspOut: return QStringLiteral("ESP out");
    case HistoryKind::Page: return QStringLiteral("Page");
    case HistoryKind::System: return QStringLiteral("System");
  }
  // Only a value outside the enum's cases gets here.
  return QStringLiteral("System");
}

// Ranges are byte offsets into bytes. Example: "hello world" with {6,5} gives "hello " plain and
// "world" in a marked span. A range starting before the previous one ends, past the end, or with
// length 0 is skipped.
QString historyMarkedHtml(std::string_view bytes, const std::vector<HistoryRange>& ranges) {
  // Spaces are kept as they are, so the cell reads like the balloon did.
  QString out = QStringLiteral("<span style=\"white-space:pre\">");
  size_t at = 0;
  auto plain = [&](size_t begin, size_t end) { out += oneLine(bytes.substr(begin, end - begin)).toHtmlEscaped(); };
  for (const HistoryRange& r : ranges) {
    // The store gives sorted ranges that do not overlap; anything else is skipped, never trusted.
    if (r.offset < at || r.offset >= bytes.size() || r.length == 0) continue;
    // Compares the length with the bytes left rather than adding, so a huge length cannot
    // overflow: {6,99} on 11 bytes ends at 11.
    const size_t end = r.length > bytes.size() - r.offset ? bytes.size() : r.offset + r.length;
    plain(at, r.offset);
    out += QStringLiteral("<span style=\"%1\">").arg(QLatin1String(MATCH_STYLE));
    plain(r.offset, end);
    out += QStringLiteral("</span>");
    at = end;
  }
  // The rest after the last range, or the whole text when no range was used.
  plain(at, bytes.size());
  out += QStringLiteral("</span>");
  return out;
}

QString historyStatusText(size_t found, size_t shown) {
  QString text;
  // The query's limit is HISTORY_COUNTED_ROWS, so reaching it means the true count is unknown.
  if (found >= size_t(HISTORY_COUNTED_ROWS))
    text = QStringLiteral("%1 or more results").arg(HISTORY_COUNTED_ROWS);
  else if (found == 1)
    text = QStringLiteral("1 result");
  else
    text = QStringLiteral("%1 results").arg(found);
  // Example: found 3 and shown 3 gives "3 results"; more found than shown appends how many are
  // shown.
  if (shown < found) text += QStringLiteral(", first %1 shown").arg(shown);
  return text;
}

HistoryWindow::HistoryWindow(HistoryStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setModal(false);
  setWindowTitle(QStringLiteral("History"));
  setObjectName(QStringLiteral("HistoryWindow"));
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);

  // Search box.
  auto* searchRow = new QHBoxLayout;
  auto* searchLabel = new QLabel(QStringLiteral("&Search:"), this);
  search_ = new QLineEdit(this);
  search_->setAccessibleName(QStringLiteral("Search history"));
  search_->setPlaceholderText(QStringLiteral("Words, \"a phrase\" or word*"));
  search_->setClearButtonEnabled(true);
  searchLabel->setBuddy(search_);
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(search_, 1);
  layout->addLayout(searchRow);

  // Filters.
  auto* filters = new QGridLayout;
  // Each filter takes two grid columns: its label at column*2 and its edit beside it.
  auto addFilter = [&](int column, const QString& label, const QString& accessible, const QString& placeholder) {
    auto* text = new QLabel(label, this);
    auto* edit = new QLineEdit(this);
    edit->setAccessibleName(accessible);
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    text->setBuddy(edit);
    filters->addWidget(text, 0, column * 2);
    filters->addWidget(edit, 0, column * 2 + 1);
    return edit;
  };
  world_ = addFilter(0, QStringLiteral("&World:"), QStringLiteral("World filter"), QStringLiteral("All worlds"));
  region_ = addFilter(1, QStringLiteral("&Region:"), QStringLiteral("Region filter"), QStringLiteral("All regions"));
  speaker_ = addFilter(2, QStringLiteral("S&peaker:"), QStringLiteral("Speaker filter"), QStringLiteral("Anyone"));
  layout->addLayout(filters);

  auto* kindsBox = new QGroupBox(QStringLiteral("Kinds"), this);
  auto* kindsRow = new QHBoxLayout(kindsBox);
  for (HistoryKind kind : ALL_KINDS) {
    auto* box = new QCheckBox(historyKindLabel(kind), kindsBox);
    box->setAccessibleName(historyKindLabel(kind));
    box->setChecked(true);
    kindsRow->addWidget(box);
    kinds_.push_back(box);
  }
  kindsRow->addStretch(1);
  layout->addWidget(kindsBox);

  auto* datesRow = new QHBoxLayout;
  const QDate today = QDate::currentDate();
  // The date edit starts disabled and is enabled only while its checkbox is on and the store is
  // enabled.
  auto addDate = [&](const QString& label, const QString& name, QDate initial, QCheckBox*& use, QDateEdit*& edit) {
    use = new QCheckBox(label, this);
    use->setAccessibleName(QStringLiteral("Use ") + name.toLower());
    edit = new QDateEdit(initial, this);
    edit->setAccessibleName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setEnabled(false);
    datesRow->addWidget(use);
    datesRow->addWidget(edit);
  };
  // The From date starts 30 days back, and To starts at today.
  addDate(QStringLiteral("&From"), QStringLiteral("From date"), today.addDays(-30), useFrom_, from_);
  datesRow->addSpacing(12);
  addDate(QStringLiteral("&To"), QStringLiteral("To date"), today, useTo_, to_);
  datesRow->addStretch(1);
  layout->addLayout(datesRow);

  // Results.
  results_ = new QTreeWidget(this);
  results_->setAccessibleName(QStringLiteral("Search results"));
  results_->setColumnCount(HISTORY_COLUMN_COUNT);
  results_->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("World"), QStringLiteral("Region"),
                             QStringLiteral("Speaker"), QStringLiteral("Kind"), QStringLiteral("Text")});
  results_->setRootIsDecorated(false);
  results_->setUniformRowHeights(true);
  results_->setAllColumnsShowFocus(true);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Parented to the tree, so it is deleted with it.
  results_->setItemDelegate(new MarkedTextDelegate(results_));
  {
    const QFontMetrics fm(results_->font());
    // Fixed widths from the font; the Text column, last, takes the rest of the row.
    results_->setColumnWidth(int(HistoryColumn::Time), fm.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);
    results_->setColumnWidth(int(HistoryColumn::World), fm.horizontalAdvance(QLatin1Char('M')) * 8);
    results_->setColumnWidth(int(HistoryColumn::Region), fm.horizontalAdvance(QLatin1Char('M')) * 10);
    results_->setColumnWidth(int(HistoryColumn::Speaker), fm.horizontalAdvance(QLatin1Char('M')) * 9);
    results_->setColumnWidth(int(HistoryColumn::Kind), fm.horizontalAdvance(QStringLiteral("ESP out")) + 16);
  }
  layout->addWidget(results_, 1);

  status_ = new QLabel(this);
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_);

  // Buttons and retention.
  auto* bottom = new QHBoxLayout;
  auto* keepLabel = new QLabel(QStringLiteral("&Keep:"), this);
  retention_ = new QComboBox(this);
  retention_->setAccessibleName(QStringLiteral("Keep history"));
  // 0 stands for keeping forever, and retentionPicked applies no retention for it.
  retention_->addItem(QStringLiteral("Keep forever"), 0);
  for (int days : {30, 90, 365}) retention_->addItem(QStringLiteral("%1 days").arg(days), days);
  keepLabel->setBuddy(retention_);
  bottom->addWidget(keepLabel);
  bottom->addWidget(retention_);
  bottom->addStretch(1);
  auto addButton = [&](const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(QString(text).remove(QLatin1Char('&')));
    // Enter in the search box runs the search; it must not press a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    bottom->addWidget(button);
    return button;
  };
  export_ = addButton(QStringLiteral("&Export…"));
  clear_ = addButton(QStringLiteral("C&lear History…"));
  close_ = addButton(QStringLiteral("Close"));
  layout->addLayout(bottom);

  // Tab goes through the controls in reading order.
  std::vector<QWidget*> order = {search_, world_, region_, speaker_};
  for (QCheckBox* box : kinds_) order.push_back(box);
  for (QWidget* w : {static_cast<QWidget*>(useFrom_), static_cast<QWidget*>(from_), static_cast<QWidget*>(useTo_),
                     static_cast<QWidget*>(to_), static_cast<QWidget*>(results_), static_cast<QWidget*>(retention_),
                     static_cast<QWidget*>(export_), static_cast<QWidget*>(clear_), static_cast<QWidget*>(close_)})
    order.push_back(w);
  // Each call puts one widget after the previous, so the list becomes the full tab chain.
  for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  // Single-shot and restarted on every change, so only a pause of HISTORY_SEARCH_DELAY_MS after
  // the last change runs the search.
  delay_ = new QTimer(this);
  delay_->setSingleShot(true);
  delay_->setInterval(HISTORY_SEARCH_DELAY_MS);
  connect(delay_, &QTimer::timeout, this, [this] { runSearchNow(); });

  for (QLineEdit* edit : {search_, world_, region_, speaker_}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { scheduleSearch(); });
    // Enter searches at once, and runSearchNow stops the pending timer, so the same query does not
    // run twice.
    connect(edit, &QLineEdit::returnPressed, this, [this] { runSearchNow(); });
  }
  for (QCheckBox* box : kinds_) connect(box, &QCheckBox::toggled, this, [this] { scheduleSearch(); });
  // Toggling also re-checks the store, so the date edit stays disabled while history is off.
  connect(useFrom_, &QCheckBox::toggled, this, [this](bool on) {
    from_->setEnabled(on && store_.enabled());
    scheduleSearch();
  });
  connect(useTo_, &QCheckBox::toggled, this, [this](bool on) {
    to_->setEnabled(on && store_.enabled());
    scheduleSearch();
  });
  connect(from_, &QDateEdit::dateChanged, this, [this] { scheduleSearch(); });
  connect(to_, &QDateEdit::dateChanged, this, [this] { scheduleSearch(); });
  // activated fires only on a user's choice; setRetentionDays changes the index without it, so
  // setting it from code applies no retention and calls no callback.
  connect(retention_, &QComboBox::activated, this, [this](int index) { retentionPicked(index); });
  connect(export_, &QPushButton::clicked, this, [this] { exportWithDialog(); });
  connect(clear_, &QPushButton::clicked, this, [this] { clearWithConfirmation(); });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });

  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });

  resize(900, 560);
  // Sets the enabled state and, if history is off, the status line, before the first search.
  syncWithStore();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Whatever arrived while the window was hidden is found at once.
  runSearchNow();
}

// A negative count becomes 0, keep forever. A count not offered is inserted in order after index
// 0: with 0, 30, 90, 365 and 60 days, the loop stops at index 2 and "60 days" goes before "90
// days".
void HistoryWindow::setRetentionDays(int days) {
  days = std::max(0, days);
  int index = retention_->findData(days);
  if (index < 0) {
    // Keep the choices in order of length, "Keep forever" first.
    index = 1;
    while (index < retention_->count() && retention_->itemData(index).toInt() < days) ++index;
    retention_->insertItem(index, QStringLiteral("%1 days").arg(days), days);
  }
  retention_->setCurrentIndex(index);
}

// Reads the selected item's data, so "Keep forever" gives 0.
int HistoryWindow::retentionDays() const { return retention_->currentData().toInt(); }

void HistoryWindow::retentionPicked(int index) {
  const int days = retention_->itemData(index).toInt();
  // Retention runs against the current time only for a positive count on an enabled store; the
  // callback is told every choice, 0 included.
  if (days > 0 && store_.enabled()) store_.applyRetention(days, QDateTime::currentMSecsSinceEpoch());
  if (onRetentionChanged) onRetentionChanged(days);
  runSearchNow();
}

HistoryQuery HistoryWindow::queryFromControls() const {
  HistoryQuery q;
  // The search text is passed untrimmed, while the filters below are trimmed.
  q.text = toWire(search_->text());
  q.world = toWire(world_->text().trimmed());
  q.region = toWire(region_->text().trimmed());
  q.speaker = toWire(speaker_->text().trimmed());
  q.kinds = 0;
  for (size_t i = 0; i < kinds_.size(); ++i)
    if (kinds_[i]->isChecked()) q.kinds |= historyKindBit(ALL_KINDS[i]);
  // Dates are the user's local days; "to" includes the whole of its day.
  if (useFrom_->isChecked()) q.fromMs = from_->date().startOfDay().toMSecsSinceEpoch();
  // The upper bound is the start of the day after the To date, so the whole To day is included.
  if (useTo_->isChecked()) q.toMs = to_->date().addDays(1).startOfDay().toMSecsSinceEpoch();
  q.limit = HISTORY_COUNTED_ROWS;
  return q;
}

void HistoryWindow::scheduleSearch() {
  // Changes made while the store is off start no search.
  if (store_.enabled()) delay_->start();
}

void HistoryWindow::runSearchNow() {
  // Stops a pending delayed search, so it does not run again after this one.
  delay_->stop();
  std::vector<HistoryRow> rows;
  if (store_.enabled()) {
    // The client flushes on a timer; flushing here as well finds the balloons of the last moments.
    store_.flush();
    // A failed search shows no rows rather than a partial set.
    if (!store_.search(queryFromControls(), rows)) rows.clear();
  }
  // found_ counts the rows before they are cut to HISTORY_SHOWN_ROWS, so the status can say how
  // many were hidden.
  found_ = rows.size();
  if (rows.size() > size_t(HISTORY_SHOWN_ROWS)) rows.resize(HISTORY_SHOWN_ROWS);
  showRows(std::move(rows));
  // While the store is off, syncWithStore has already written the off message, which this would
  // overwrite.
  if (syncWithStore()) status_->setText(historyStatusText(found_, shown_.size()));
}

void HistoryWindow::showRows(std::vector<HistoryRow> rows) {
  shown_ = std::move(rows);
  // clear deletes the old items, so no item from the previous search stays alive.
  results_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(shown_.size()));
  for (const HistoryRow& row : shown_) {
    const HistoryEntry& e = row.entry;
    auto* item = new QTreeWidgetItem;
    item->setText(int(HistoryColumn::Time), timeCellText(e.timeMs));
    item->setText(int(HistoryColumn::World), oneLine(e.world));
    item->setText(int(HistoryColumn::Region), oneLine(e.region));
    item->setText(int(HistoryColumn::Speaker), oneLine(e.speaker));
    item->setText(int(HistoryColumn::Kind), historyKindLabel(e.kind));
    item->setText(int(HistoryColumn::Text), oneLine(e.text));
    // The tooltip keeps the full text, line breaks included, unlike the one-line cell.
    item->setToolTip(int(HistoryColumn::Text), fromWire(e.text));
    // Markup is set only where there are matches, so other cells take the plain path in the
    // delegate.
    if (!row.speakerMatches.empty())
      item->setData(int(HistoryColumn::Speaker), MARKUP_ROLE, historyMarkedHtml(e.speaker, row.speakerMatches));
    if (!row.textMatches.empty())
      item->setData(int(HistoryColumn::Text), MARKUP_ROLE, historyMarkedHtml(e.text, row.textMatches));
    items.append(item);
  }
  // Added in one call rather than item by item.
  results_->addTopLevelItems(items);
}

bool HistoryWindow::syncWithStore() {
  const bool on = store_.enabled();
  // retention_ and close_ are left out, so retention can still be set and the window closed while
  // history is off.
  for (QWidget* w : {static_cast<QWidget*>(search_), static_cast<QWidget*>(world_), static_cast<QWidget*>(region_),
                     static_cast<QWidget*>(speaker_), static_cast<QWidget*>(useFrom_), static_cast<QWidget*>(useTo_),
                     static_cast<QWidget*>(results_), static_cast<QWidget*>(export_), static_cast<QWidget*>(clear_)})
    w->setEnabled(on);
  for (QCheckBox* box : kinds_) box->setEnabled(on);
  from_->setEnabled(on && useFrom_->isChecked());
  to_->setEnabled(on && useTo_->isChecked());
  if (!on) {
    const std::string& problem = store_.lastProblem();
    // The store's last problem is shown when it has one, otherwise a plain off message.
    status_->setText(problem.empty() ? QStringLiteral("Chat history is off.") : QString::fromStdString(problem));
  }
  return on;
}

QString HistoryWindow::resultText(int row) const {
  // Reads shown_, so it gives the full text with line breaks; a row out of range gives an empty
  // string.
  if (row < 0 || size_t(row) >= shown_.size()) return {};
  return fromWire(shown_[size_t(row)].entry.text);
}

QString HistoryWindow::resultCell(int row, HistoryColumn column) const {
  // Reads the tree item, so it gives the one-line cell text; a row out of range gives null and an
  // empty string.
  const QTreeWidgetItem* item = results_->topLevelItem(row);
  return item != nullptr ? item->text(int(column)) : QString();
}

QString HistoryWindow::resultMarkup(int row, HistoryColumn column) const {
  const QTreeWidgetItem* item = results_->topLevelItem(row);
  return item != nullptr ? item->data(int(column), MARKUP_ROLE).toString() : QString();
}

QString HistoryWindow::statusText() const { return status_->text(); }

// Exports shown_, so only the rows on screen (at most HISTORY_SHOWN_ROWS) are written.
bool HistoryWindow::exportTo(const QString& path, HistoryExportFormat format) {
  // The exports write local times with one offset: today's.
  const int64_t offsetMs = int64_t(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
  std::string bytes;
  switch (format) {
    case HistoryExportFormat::Text: bytes = exportText(shown_, offsetMs); break;
    case HistoryExportFormat::Csv: bytes = exportCsv(shown_, offsetMs); break;
    case HistoryExportFormat::Html: bytes = exportHtml(shown_, offsetMs); break;
  }
  // QSaveFile writes elsewhere and replaces the target only on commit, so a failed export leaves
  // an existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write cancels, which drops the partial data instead of committing it.
  if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

void HistoryWindow::exportWithDialog() {
  const std::array<HistoryExportFormat, 3> formats = {HistoryExportFormat::Text, HistoryExportFormat::Csv,
                                                      HistoryExportFormat::Html};
  QStringList filters;
  for (HistoryExportFormat f : formats) filters << exportFilter(f);
  QString chosenFilter = filters.first();
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export History"),
                                              QDir::home().filePath(QStringLiteral("history.txt")),
                                              filters.join(QStringLiteral(";;")), &chosenFilter);
  if (path.isEmpty()) return;
  // The file's own suffix decides when it names a format; otherwise the chosen filter does and its
  // suffix is added.
  const QString suffix = QFileInfo(path).suffix().toLower();
  HistoryExportFormat format = HistoryExportFormat::Text;
  bool bySuffix = false;
  for (HistoryExportFormat f : formats) {
    if (suffix == exportSuffix(f) || (f == HistoryExportFormat::Html && suffix == QLatin1String("htm"))) {
      format = f;
      bySuffix = true;
    }
  }
  if (!bySuffix) {
    for (HistoryExportFormat f : formats)
      if (chosenFilter == exportFilter(f)) format = f;
    // Any other suffix is kept and the format's is added: "notes.md" with the Text filter becomes
    // "notes.md.txt".
    path += QLatin1Char('.') + exportSuffix(format);
  }
  if (!exportTo(path, format)) {
    QMessageBox::warning(this, QStringLiteral("Export History"),
                         QStringLiteral("The history could not be written to %1.").arg(QDir::toNativeSeparators(path)));
  }
}

void HistoryWindow::clearWithConfirmation() {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Clear History"),
                  QStringLiteral("Delete the whole chat history? This cannot be undone."),
                  QMessageBox::Yes | QMessageBox::No, this);
  // No is the default, so Enter alone does not delete the history.
  box.setDefaultButton(QMessageBox::No);
  if (box.exec() != QMessageBox::Yes) return;
  store_.clear();
  // The search runs again so the emptied history shows at once.
  runSearchNow();
}

}  // namespace mw
