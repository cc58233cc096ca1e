// The chat history: every balloon the user saw (speech, thought, ESP in and out, pages, system
// notices) kept in one SQLite database per user, "<dataDir>/history-<user>.sqlite", with a
// full-text index over the text and the speaker.
//
// Writing never stalls the GUI thread per balloon: append() only queues (a bounded queue that
// drops the oldest entry when full and counts the drops); flush() writes everything queued in one
// transaction. The client calls flush() from a timer (every 2 s or so) and once at exit.
//
// What goes in is the caller's choice: one-time passes and the text interface's raw data are
// never appended. Text is kept as the client keeps it (Windows-1252 bytes); search folds ASCII
// letters only, and every non-ASCII byte is part of a word.
//
// History must never stop chat. Any failure to open or write the database (locked by another
// program after a short busy wait, damaged, not a database, disk full, read-only) switches the
// store off: enabled() turns false, lastProblem() holds one text for the client to log and show
// once, and later calls return at once. Nothing here throws or aborts.
//
// The search box accepts:
//   - words: every word must occur (in the text or the speaker's name), in any order;
//   - "a phrase in double quotes": the words in this order, next to each other;
//   - word* or "a phrase"*: the last word is a prefix;
//   - anything else is plain text: punctuation separates words exactly as it does in the index,
//     so quotes without a partner, parentheses, colons, carets, minus signs and the words AND,
//     OR, NOT and NEAR are searched for (or ignored) as text and never act as operators.
// A search with no words lists the balloons that pass the filters.
//
// Schema (user_version 1):
//   balloon(id INTEGER PRIMARY KEY, time, world, region, speaker, kind, text)
//   balloon_fts: FTS5 over (text, speaker, world, region, kind), external content = balloon,
//   ascii tokenizer. The search box looks in text and speaker only; the world, region, speaker
//   and kind filters use the index to find their candidate rows and then compare exactly.
// The row id is the time in milliseconds times 1024 plus a sequence number, so id order is time
// order and the full-text index answers "newest first" and date ranges without a sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mw {

enum class HistoryKind : int {
  Speech = 0,
  Thought = 1,
  EspIn = 2,
  EspOut = 3,
  Page = 4,
  System = 5,
};
constexpr int HISTORY_KIND_COUNT = 6;

constexpr uint32_t historyKindBit(HistoryKind kind) { return uint32_t(1) << int(kind); }
constexpr uint32_t HISTORY_KINDS_ALL = (uint32_t(1) << HISTORY_KIND_COUNT) - 1;

// "speech", "thought", "esp-in", "esp-out", "page", "system".
std::string_view historyKindName(HistoryKind kind);

struct HistoryEntry {
  int64_t timeMs = 0;  // milliseconds since 1970-01-01 UTC
  std::string world, region, speaker;
  HistoryKind kind = HistoryKind::Speech;
  std::string text;  // Windows-1252 bytes
};

// A byte range of a row's text or speaker that matched the search, for highlighting.
struct HistoryRange {
  size_t offset = 0;
  size_t length = 0;
  bool operator==(const HistoryRange&) const = default;
};

struct HistoryRow {
  int64_t id = 0;
  HistoryEntry entry;
  std::vector<HistoryRange> textMatches;     // sorted, not overlapping
  std::vector<HistoryRange> speakerMatches;  // sorted, not overlapping
};

constexpr int HISTORY_DEFAULT_LIMIT = 200;
constexpr int HISTORY_MAX_LIMIT = 10000;

struct HistoryQuery {
  std::string text;  // the search box (see the top of this file); empty: no text condition
  // Exact filters, ASCII case folded; empty means any.
  std::string world, region, speaker;
  uint32_t kinds = HISTORY_KINDS_ALL;  // historyKindBit() of each kind wanted
  int64_t fromMs = INT64_MIN;          // fromMs <= time
  int64_t toMs = INT64_MAX;            // time < toMs
  int limit = HISTORY_DEFAULT_LIMIT;   // 1..HISTORY_MAX_LIMIT; other values give the default
  int offset = 0;                      // rows skipped (paging); negative counts as 0
};

// One search term: a word (one token) or a phrase (several), the last one possibly a prefix.
// Tokens are ASCII-lower-cased.
struct HistoryTerm {
  std::vector<std::string> tokens;
  bool prefix = false;
  bool operator==(const HistoryTerm&) const = default;
};

// The search box as terms; terms with no word in them are dropped.
std::vector<HistoryTerm> parseHistorySearch(std::string_view search);
// The FTS5 expression for the terms: every token in double quotes, so no user byte is ever read
// as query syntax. Empty when there are no terms.
std::string historyMatchExpression(const std::vector<HistoryTerm>& terms);
// The ranges of `text` that the terms match, sorted and merged.
std::vector<HistoryRange> historyMatchRanges(std::string_view text, const std::vector<HistoryTerm>& terms);

// The user part of the file name: [A-Za-z0-9_-] kept, every other byte replaced by '_'; an empty
// name becomes "_".
std::string historySafeUserName(std::string_view user);
std::string historyDatabasePath(std::string_view dataDir, std::string_view user);

// Exports of the shown rows. Times are written as local time: utcOffsetMs is added to each row's
// time (the caller passes its zone's offset). Text and CSV keep the text's bytes as they are;
// HTML declares windows-1252, escapes markup and marks the matches with <mark>.
std::string exportText(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs = 0);
std::string exportCsv(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs = 0);
std::string exportHtml(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs = 0);
// "YYYY-MM-DD HH:MM:SS" of a time in milliseconds (already shifted to the wanted zone).
std::string historyTimeText(int64_t timeMs);

struct HistoryOptions {
  size_t queueCapacity = 10000;  // entries waiting for flush(); the oldest is dropped beyond it
  int busyTimeoutMs = 200;       // how long a locked database is waited for before giving up
  int64_t maxPageCount = 0;      // an upper bound on the database size in pages; 0: none
};

class HistoryStore {
 public:
  explicit HistoryStore(HistoryOptions options = {});
  ~HistoryStore();  // flushes what is queued
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens or creates the database at `path` (":memory:" for a private in-memory one). False when
  // it cannot be used; the store is then off and lastProblem() says why.
  bool open(const std::string& path);
  bool openForUser(std::string_view dataDir, std::string_view user);
  // Flushes and closes; the store is off afterwards (without a problem text).
  void close();

  bool enabled() const { return db_ != nullptr; }
  // The text of the failure that switched the store off; empty while nothing failed.
  const std::string& lastProblem() const { return problem_; }

  // Queues one balloon (no I/O). Ignored while the store is off.
  void append(HistoryEntry entry);
  size_t queued() const { return queue_.size(); }
  uint64_t dropped() const { return dropped_; }

  // Writes everything queued in one transaction. True when done (or nothing to do).
  bool flush();

  // Flushes, then finds the rows newest first. False (and no rows) when the store is off or the
  // database failed.
  bool search(const HistoryQuery& query, std::vector<HistoryRow>& rows);

  // Deletes rows older than `days` days before nowMs; days <= 0 keeps everything. Returns the
  // number of rows deleted, or -1 on failure.
  int64_t applyRetention(int days, int64_t nowMs);

  // Deletes every row (and what is queued) and compacts the file. True when done.
  bool clear();

 private:
  bool createSchema();
  bool writeBatch();
  bool fail(int rc, const char* during);
  bool exec(const char* sql, const char* during);
  void finalizeStatements();

  HistoryOptions options_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertRow_ = nullptr;
  sqlite3_stmt* insertFts_ = nullptr;
  std::deque<HistoryEntry> queue_;
  uint64_t dropped_ = 0;
  std::string problem_;
};

}  // namespace mw
