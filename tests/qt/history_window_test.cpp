// The History window on Qt under the offscreen platform, over a real database in a temporary
// folder: searches list the right rows newest first with the matches marked, the filters narrow,
// the exports write what is listed, Clear History asks first, and a damaged database turns the
// search off with the store's own explanation.
#include "qt/history_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qt/text_codec.h"

using namespace mw;

namespace {

namespace fs = std::filesystem;

constexpr int64_t BASE = 1'709'251'200'000;  // 2024-03-01 00:00:00 UTC
constexpr int64_t HOUR = 3'600'000;
constexpr int ROWS = 36;                       // six days, a balloon every four hours

const char* const SPEAKERS[] = {"Alice", "Bob", "Carol"};

// Row i: kind i % 6, speaker i % 3, region Plaza/Docks by i % 2, world Demo before row 30 and
// Other from it, "apple" in every fourth text; row 35 holds an e acute and an ellipsis (Windows-1252).
HistoryEntry fixtureRow(int i) {
  HistoryEntry e;
  e.timeMs = BASE + i * 4 * HOUR;
  e.kind = HistoryKind(i % 6);
  e.speaker = SPEAKERS[i % 3];
  e.region = i % 2 == 0 ? "Plaza" : "Docks";
  e.world = i < 30 ? "Demo" : "Other";
  if (i == 35)
    e.text = "\"caf\xE9\" au lait \x85 row 35";
  else if (i % 4 == 0)
    e.text = "an apple for row " + std::to_string(i);
  else
    e.text = "plain talk row " + std::to_string(i);
  return e;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return out;
}

// The format of each character of a rendered cell, so a test can ask whether a word is marked.
struct MarkedCell {
  QString plain;
  std::vector<bool> bold;
  std::vector<bool> coloured;
};

MarkedCell render(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  MarkedCell cell;
  cell.plain = doc.toPlainText();
  for (int i = 0; i < cell.plain.size(); ++i) {
    QTextCursor c(&doc);
    c.setPosition(i);
    c.setPosition(i + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat f = c.charFormat();
    cell.bold.push_back(f.fontWeight() >= QFont::Bold);
    cell.coloured.push_back(f.background().style() != Qt::NoBrush);
  }
  return cell;
}

bool marked(const MarkedCell& cell, int from, int length) {
  for (int i = from; i < from + length; ++i)
    if (!cell.bold[size_t(i)] || !cell.coloured[size_t(i)]) return false;
  return true;
}

bool unmarked(const MarkedCell& cell, int from, int length) {
  for (int i = from; i < from + length; ++i)
    if (cell.bold[size_t(i)] || cell.coloured[size_t(i)]) return false;
  return true;
}

class HistoryWindowQt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Times and dates are shown in local time; fix the zone so they read the same everywhere.
    setenv("TZ", "UTC", 1);
    tzset();
    static int argc = 1;
    static char name[] = "history_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    char tmpl[] = "/tmp/mw-histwin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The fixture rows, appended but not flushed: the window must find them anyway.
  void openFilled(HistoryStore& store) {
    ASSERT_TRUE(store.open((dir_ / "history-tester.sqlite").string()));
    for (int i = 0; i < ROWS; ++i) store.append(fixtureRow(i));
  }

  static std::vector<QString> shownTexts(const HistoryWindow& w) {
    std::vector<QString> out;
    for (int r = 0; r < w.resultCount(); ++r) out.push_back(w.resultText(r));
    return out;
  }

  static std::vector<QString> fixtureTexts(std::initializer_list<int> rows) {
    std::vector<QString> out;
    for (int i : rows) out.push_back(QString::fromLatin1(fixtureRow(i).text));
    return out;
  }

  // Answers the next message box from inside its own loop.
  static void answerNextBox(QMessageBox::StandardButton answer, QString* seenText) {
    QTimer::singleShot(0, [answer, seenText] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        answerNextBox(answer, seenText);  // not up yet: look again on the next pass
        return;
      }
      if (seenText != nullptr) *seenText = box->text();
      box->button(answer)->click();
    });
  }

  static void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(w, &release);
  }

  fs::path dir_;
};

TEST_F(HistoryWindowQt, WordSearchListsTheMatchesNewestFirstWithTheWordMarked) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  EXPECT_EQ(w.windowTitle(), "History");
  EXPECT_FALSE(w.isModal());

  // Enter runs the search at once, without waiting for the typing pause.
  w.searchBox()->setText("APPLE");
  key(w.searchBox(), Qt::Key_Return);

  EXPECT_EQ(shownTexts(w), fixtureTexts({32, 28, 24, 20, 16, 12, 8, 4, 0}));
  EXPECT_EQ(w.statusText(), "9 results");
  // Row 32: 2024-03-06 08:00, esp-in from Carol in Other / Plaza.
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Time), "2024-03-06 08:00:00");
  EXPECT_EQ(w.resultCell(0, HistoryColumn::World), "Other");
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Region), "Plaza");
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Speaker), "Carol");
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Kind), "ESP in");
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Text), "an apple for row 32");

  const MarkedCell cell = render(w.resultMarkup(0, HistoryColumn::Text));
  ASSERT_EQ(cell.plain, "an apple for row 32");
  EXPECT_TRUE(marked(cell, 3, 5));
  EXPECT_TRUE(unmarked(cell, 0, 3));
  EXPECT_TRUE(unmarked(cell, 8, cell.plain.size() - 8));
  // The speaker did not match, so that cell is plain.
  EXPECT_TRUE(w.resultMarkup(0, HistoryColumn::Speaker).isEmpty());
}

TEST_F(HistoryWindowQt, SpeakerMatchesAndWindowsTextAreMarkedAtTheRightCharacters) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);

  w.searchBox()->setText(QString::fromUtf8("café"));
  w.runSearchNow();
  ASSERT_EQ(w.resultCount(), 1);
  const QString expected = QString::fromUtf8("\"caf\u00E9\" au lait \u2026 row 35");
  EXPECT_EQ(w.resultText(0), expected);
  const MarkedCell text = render(w.resultMarkup(0, HistoryColumn::Text));
  ASSERT_EQ(text.plain, expected);
  EXPECT_TRUE(unmarked(text, 0, 1));  // the opening quote separates words
  EXPECT_TRUE(marked(text, 1, 4));
  EXPECT_TRUE(unmarked(text, 5, text.plain.size() - 5));

  w.searchBox()->setText("car*");
  w.runSearchNow();
  ASSERT_EQ(w.resultCount(), 12);
  EXPECT_EQ(w.resultCell(0, HistoryColumn::Speaker), "Carol");
  const MarkedCell speaker = render(w.resultMarkup(0, HistoryColumn::Speaker));
  ASSERT_EQ(speaker.plain, "Carol");
  EXPECT_TRUE(marked(speaker, 0, 5));
}

TEST_F(HistoryWindowQt, FiltersNarrowTheRows) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);

  struct Case {
    const char* name;
    const char* search;
    const char* world;
    const char* region;
    const char* speaker;
    std::vector<HistoryKind> kinds;  // empty: all
    QDate from, to;                  // null: not used
    std::vector<int> rows;           // newest first
  };
  const std::vector<Case> cases = {
      {"one kind", "", "", "", "", {HistoryKind::Thought}, {}, {}, {31, 25, 19, 13, 7, 1}},
      {"two kinds", "", "", "", "", {HistoryKind::Page, HistoryKind::System}, {}, {}, {35, 34, 29, 28, 23, 22, 17, 16, 11, 10, 5, 4}},
      // "to" includes its whole day: March 2 and 3 are rows 6 to 17.
      {"date range", "", "", "", "", {}, QDate(2024, 3, 2), QDate(2024, 3, 3), {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6}},
      {"from only", "", "", "", "", {}, QDate(2024, 3, 6), {}, {35, 34, 33, 32, 31, 30}},
      {"to only", "", "", "", "", {}, {}, QDate(2024, 3, 1), {5, 4, 3, 2, 1, 0}},
      {"kind and dates", "", "", "", "", {HistoryKind::Thought}, QDate(2024, 3, 2), QDate(2024, 3, 3), {13, 7}},
      {"word and kind", "apple", "", "", "", {HistoryKind::Speech, HistoryKind::EspIn}, {}, {}, {32, 24, 20, 12, 8, 0}},
      {"world, case folded", "", "other", "", "", {}, {}, {}, {35, 34, 33, 32, 31, 30}},
      {"region and speaker", "", "", "Docks", "bob", {}, {}, {}, {25, 19, 13, 7, 1, 31}},
      {"no kind at all", "", "", "", "", {HistoryKind(-1)}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.searchBox()->setText(c.search);
    w.worldFilter()->setText(c.world);
    w.regionFilter()->setText(c.region);
    w.speakerFilter()->setText(c.speaker);
    for (int k = 0; k < HISTORY_KIND_COUNT; ++k) {
      const bool wanted = c.kinds.empty() || std::find(c.kinds.begin(), c.kinds.end(), HistoryKind(k)) != c.kinds.end();
      w.kindBox(HistoryKind(k))->setChecked(wanted);
    }
    w.fromEnabled()->setChecked(c.from.isValid());
    if (c.from.isValid()) w.fromDate()->setDate(c.from);
    w.toEnabled()->setChecked(c.to.isValid());
    if (c.to.isValid()) w.toDate()->setDate(c.to);
    EXPECT_EQ(w.fromDate()->isEnabled(), c.from.isValid());
    w.runSearchNow();

    std::vector<int> want = c.rows;
    std::sort(want.rbegin(), want.rend());  // newest first is highest row first
    std::vector<QString> expected;
    for (int i : want) expected.push_back(QString::fromLatin1(fixtureRow(i).text));
    std::vector<QString> shown = shownTexts(w);
    // Row 35 holds Windows-1252 bytes; compare it as the window shows it.
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] == 35) expected[i] = fromWire(fixtureRow(35).text);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(w.statusText(), historyStatusText(want.size(), want.size()));
  }
}

TEST_F(HistoryWindowQt, ExportWritesTheListedRowsInEachFormat) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  w.searchBox()->setText("apple");
  w.worldFilter()->setText("Demo");
  w.runSearchNow();
  ASSERT_EQ(w.resultCount(), 8);  // rows 28 down to 0

  const fs::path txt = dir_ / "out.txt", csv = dir_ / "out.csv", html = dir_ / "out.html";
  ASSERT_TRUE(w.exportTo(QString::fromStdString(txt.string()), HistoryExportFormat::Text));
  ASSERT_TRUE(w.exportTo(QString::fromStdString(csv.string()), HistoryExportFormat::Csv));
  ASSERT_TRUE(w.exportTo(QString::fromStdString(html.string()), HistoryExportFormat::Html));

  const std::vector<std::string> t = lines(readFile(txt), "\n");
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], "2024-03-05 16:00:00 [Demo / Plaza] page Bob: an apple for row 28");
  EXPECT_EQ(t[7], "2024-03-01 00:00:00 [Demo / Plaza] speech Alice: an apple for row 0");

  const std::vector<std::string> c = lines(readFile(csv), "\r\n");
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(c[0], "time,world,region,kind,speaker,text");
  EXPECT_EQ(c[1], "2024-03-05 16:00:00,Demo,Plaza,page,Bob,an apple for row 28");

  const std::string h = readFile(html);
  EXPECT_NE(h.find("windows-1252"), std::string::npos);
  EXPECT_NE(h.find("an <mark>apple</mark> for row 28"), std::string::npos);
  EXPECT_NE(h.find("an <mark>apple</mark> for row 0"), std::string::npos);
  EXPECT_EQ(h.find("row 32"), std::string::npos);  // filtered out, so not exported

  // A folder that does not exist cannot be written.
  EXPECT_FALSE(w.exportTo(QString::fromStdString((dir_ / "missing" / "out.txt").string()), HistoryExportFormat::Text));
}

TEST_F(HistoryWindowQt, ExportKeepsWindowsBytes) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  w.searchBox()->setText("lait");
  w.runSearchNow();
  ASSERT_EQ(w.resultCount(), 1);
  const fs::path txt = dir_ / "cafe.txt";
  ASSERT_TRUE(w.exportTo(QString::fromStdString(txt.string()), HistoryExportFormat::Text));
  EXPECT_NE(readFile(txt).find("\"caf\xE9\" au lait \x85 row 35"), std::string::npos);
}

TEST_F(HistoryWindowQt, ManyResultsAreCountedButOnlyTheFirstAreListed) {
  HistoryStore store;
  ASSERT_TRUE(store.open((dir_ / "many.sqlite").string()));
  const int total = HISTORY_SHOWN_ROWS + 20;
  for (int i = 0; i < total; ++i) {
    HistoryEntry e = fixtureRow(0);
    e.timeMs = BASE + i * 1000;
    e.text = "line " + std::to_string(i);
    store.append(e);
  }
  HistoryWindow w(store);
  w.runSearchNow();
  EXPECT_EQ(w.resultCount(), HISTORY_SHOWN_ROWS);
  EXPECT_EQ(w.foundCount(), size_t(total));
  EXPECT_EQ(w.statusText(), QString("%1 results, first %2 shown").arg(total).arg(HISTORY_SHOWN_ROWS));
  EXPECT_EQ(w.resultText(0), QString("line %1").arg(total - 1));
  EXPECT_EQ(w.resultText(HISTORY_SHOWN_ROWS - 1), QString("line %1").arg(total - HISTORY_SHOWN_ROWS));
  EXPECT_TRUE(w.resultText(HISTORY_SHOWN_ROWS).isEmpty());
  EXPECT_TRUE(w.resultText(-1).isEmpty());
}

TEST(HistoryStatusText, CountsAndCaps) {
  struct Case {
    size_t found, shown;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0 results"},
      {1, 1, "1 result"},
      {2, 2, "2 results"},
      {612, 500, "612 results, first 500 shown"},
      {size_t(HISTORY_COUNTED_ROWS), 500, "10000 or more results, first 500 shown"},
  };
  for (const Case& c : cases) EXPECT_EQ(historyStatusText(c.found, c.shown), c.text) << c.found;
}

TEST(HistoryMarkedHtml, EscapesMarkupAndSkipsBadRanges) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<HistoryRange> ranges;
    QString plain;
    std::vector<std::pair<int, int>> marks;  // character ranges expected marked
  };
  const std::vector<Case> cases = {
      {"markup is text", "<b>x</b> & y", {{3, 1}}, "<b>x</b> & y", {{3, 1}}},
      {"line breaks are spaces", "a\r\nb", {}, "a  b", {}},
      {"range past the end is cut", "word", {{2, 100}}, "word", {{2, 2}}},
      {"range outside is ignored", "word", {{9, 2}}, "word", {}},
      {"overlap is skipped", "abcdef", {{0, 3}, {1, 1}, {4, 1}}, "abcdef", {{0, 3}, {4, 1}}},
      {"empty range", "abc", {{1, 0}}, "abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkedCell cell = render(historyMarkedHtml(c.text, c.ranges));
    ASSERT_EQ(cell.plain, c.plain);
    std::vector<bool> want(size_t(c.plain.size()), false);
    for (auto [from, length] : c.marks)
      for (int i = from; i < from + length; ++i) want[size_t(i)] = true;
    EXPECT_EQ(cell.bold, want);
    EXPECT_EQ(cell.coloured, want);
  }
}

TEST_F(HistoryWindowQt, ClearHistoryEmptiesOnlyAfterYes) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  w.runSearchNow();
  ASSERT_EQ(w.resultCount(), ROWS);

  QString asked;
  answerNextBox(QMessageBox::No, &asked);
  w.clearButton()->click();
  EXPECT_FALSE(asked.isEmpty());
  w.runSearchNow();
  EXPECT_EQ(w.resultCount(), ROWS);

  answerNextBox(QMessageBox::Yes, nullptr);
  w.clearButton()->click();
  EXPECT_EQ(w.resultCount(), 0);
  EXPECT_EQ(w.statusText(), "0 results");
  EXPECT_TRUE(store.enabled());
  std::vector<HistoryRow> rows;
  ASSERT_TRUE(store.search(HistoryQuery{}, rows));
  EXPECT_TRUE(rows.empty());
}

TEST_F(HistoryWindowQt, ADamagedDatabaseShowsTheProblemAndDisablesTheSearch) {
  const fs::path path = dir_ / "history-tester.sqlite";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(4096, 'x');
  }
  HistoryStore store;
  ASSERT_FALSE(store.open(path.string()));
  HistoryWindow w(store);
  w.runSearchNow();
  EXPECT_EQ(w.statusText(), QString::fromStdString(store.lastProblem()));
  EXPECT_TRUE(w.statusText().contains("damaged"));
  EXPECT_FALSE(w.searchBox()->isEnabled());
  EXPECT_FALSE(w.exportButton()->isEnabled());
  EXPECT_FALSE(w.clearButton()->isEnabled());
  EXPECT_FALSE(w.kindBox(HistoryKind::Speech)->isEnabled());
  EXPECT_TRUE(w.closeButton()->isEnabled());
  EXPECT_EQ(w.resultCount(), 0);

  // A store that was closed without a failure says only that history is off.
  HistoryStore closed;
  HistoryWindow w2(closed);
  EXPECT_EQ(w2.statusText(), "Chat history is off.");
  EXPECT_FALSE(w2.searchBox()->isEnabled());
}

TEST_F(HistoryWindowQt, RetentionChoiceIsAppliedAndReported) {
  HistoryStore store;
  ASSERT_TRUE(store.open((dir_ / "keep.sqlite").string()));
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  const int64_t day = 24 * HOUR;
  for (int age : {1, 40, 100, 400}) {
    HistoryEntry e = fixtureRow(1);
    e.timeMs = now - age * day;
    e.text = std::to_string(age) + " days old";
    store.append(e);
  }
  HistoryWindow w(store);
  std::vector<int> reported;
  w.onRetentionChanged = [&](int days) { reported.push_back(days); };

  // Restoring the saved choice reports nothing and deletes nothing.
  w.setRetentionDays(90);
  EXPECT_EQ(w.retentionDays(), 90);
  w.runSearchNow();
  EXPECT_EQ(w.resultCount(), 4);
  EXPECT_TRUE(reported.empty());

  // A saved number that is not offered becomes a choice of its own, in order.
  w.setRetentionDays(60);
  EXPECT_EQ(w.retentionDays(), 60);
  EXPECT_EQ(w.retentionBox()->currentText(), "60 days");
  EXPECT_EQ(w.retentionBox()->itemData(w.retentionBox()->currentIndex() + 1).toInt(), 90);

  // The user's pick is applied to the store, reported, and the list refreshed.
  const int index = w.retentionBox()->findData(30);
  ASSERT_GE(index, 0);
  w.retentionBox()->setCurrentIndex(index);
  emit w.retentionBox()->activated(index);
  EXPECT_EQ(reported, std::vector<int>{30});
  ASSERT_EQ(w.resultCount(), 1);
  EXPECT_EQ(w.resultText(0), "1 days old");

  const int keepAll = w.retentionBox()->findData(0);
  EXPECT_EQ(w.retentionBox()->itemText(keepAll), "Keep forever");
  w.retentionBox()->setCurrentIndex(keepAll);
  emit w.retentionBox()->activated(keepAll);
  EXPECT_EQ(reported, (std::vector<int>{30, 0}));
  EXPECT_EQ(w.resultCount(), 1);
}

TEST_F(HistoryWindowQt, TheListDrawsTheMatchesOnTheHighlightColour) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  w.show();
  QApplication::processEvents();
  auto highlighted = [&] {
    const QImage image = w.resultList()->viewport()->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFE27A) ++count;
    return count;
  };
  EXPECT_EQ(highlighted(), 0);  // no search words, nothing marked
  w.searchBox()->setText("apple");
  w.runSearchNow();
  QApplication::processEvents();
  EXPECT_GT(highlighted(), 0);
}

TEST_F(HistoryWindowQt, KeyboardReachesEveryControlAndEscapeCloses) {
  HistoryStore store;
  openFilled(store);
  HistoryWindow w(store);
  w.fromEnabled()->setChecked(true);  // so the date field is in the Tab chain too
  w.fromDate()->setDate(QDate(2024, 1, 1));
  w.show();
  w.activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(w.isActiveWindow());
  EXPECT_EQ(w.resultCount(), ROWS);  // showing the window runs the search

  // Tab from the search box visits every control once and comes back; each has a name.
  w.searchBox()->setFocus();
  std::vector<QWidget*> visited;
  for (int i = 0; i < 40; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (!visited.empty() && focus == visited.front()) break;
    // A date field takes Tab through its day, month and year before it lets go.
    if (visited.empty() || visited.back() != focus) visited.push_back(focus);
    key(focus, Qt::Key_Tab);
  }
  for (QWidget* v : visited) EXPECT_FALSE(v->accessibleName().isEmpty()) << v->metaObject()->className();
  const std::vector<QWidget*> expected = {
      w.searchBox(),   w.worldFilter(), w.regionFilter(), w.speakerFilter(),
      w.kindBox(HistoryKind::Speech), w.kindBox(HistoryKind::Thought), w.kindBox(HistoryKind::EspIn),
      w.kindBox(HistoryKind::EspOut), w.kindBox(HistoryKind::Page), w.kindBox(HistoryKind::System),
      w.fromEnabled(), w.fromDate(), w.toEnabled(), w.resultList(), w.retentionBox(),
      w.exportButton(), w.clearButton(), w.closeButton(),
  };
  EXPECT_EQ(visited, expected);

  // Ctrl+F from anywhere puts the cursor in the search box.
  w.closeButton()->setFocus();
  key(w.closeButton(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), w.searchBox());

  // Enter in the search box runs the search and presses no button: the window stays open.
  key(w.searchBox(), Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());

  key(w.searchBox(), Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
