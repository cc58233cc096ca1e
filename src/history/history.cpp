/*
 * Keeps a per-user chat history in SQLite: balloons are queued in memory by append and written in
 * one transaction by flush, each as a row in `balloon` plus a row in the FTS5 index `balloon_fts`,
 * which shares its row id. Search parses the user's words into terms and turns them and the
 * filters into an FTS match expression, with exact SQL conditions kept on top. It then computes
 * the ranges to highlight, which the exporters render. Every method shares db_, the two prepared
 * inserts, queue_ and problem_. Any failure goes through fail(), which closes the connection, so
 * the store stays off until open succeeds again.
 */
#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace mw {

namespace {

// Kept in the file's user_version; a file carrying a higher number is refused in createSchema.
constexpr int HISTORY_SCHEMA_VERSION = 1;
// Row ids are time * 1024 + sequence; times are clamped so the id never overflows.
constexpr int HISTORY_ID_SHIFT = 10;
// 1024 ids per millisecond, so up to 1024 balloons of the same millisecond get distinct ids.
constexpr int64_t HISTORY_ID_SEQUENCE = int64_t(1) << HISTORY_ID_SHIFT;
// The largest time whose id, plus any sequence number up to 1023, still fits in int64.
constexpr int64_t HISTORY_MAX_TIME = (INT64_MAX >> HISTORY_ID_SHIFT) - 1;

// Times before the epoch are stored as 0; times past the limit are stored as HISTORY_MAX_TIME.
int64_t clampTime(int64_t ms) { return std::clamp<int64_t>(ms, 0, HISTORY_MAX_TIME); }
// The first id of a time (time bounds are clamped; the open ends stay open).
int64_t idOfTime(int64_t ms) {
  // Bounds outside the storable range map to the ends of the id range, so they cover every row on
  // that side. Example: 5 ms gives id 5 << 10 = 5120.
  if (ms <= 0) return 0;
  if (ms > HISTORY_MAX_TIME) return INT64_MAX;
  return ms << HISTORY_ID_SHIFT;
}

// The index's word characters: ASCII letters and digits and every byte outside ASCII (the ascii
// tokenizer's rule).
bool isTokenByte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Only A–Z are folded; bytes at or above 0x80 keep their value, so non-ASCII words match only byte
// for byte.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Positions in the source string, so match ranges can point back into the original, unfolded text.
struct Token {
  size_t offset;
  size_t length;
};

// Splits on every non-word byte. Example: "Hi, you2!" gives (0,2) for "Hi" and (4,4) for "you2".
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    if (!isTokenByte(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < s.size() && isTokenByte(static_cast<unsigned char>(s[i]))) ++i;
    out.push_back({start, i - start});
  }
  return out;
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = foldAscii(c);
  return out;
}

// Adds the tokens of `part` to `term`.
void addTokens(HistoryTerm& term, std::string_view part) {
  for (const Token& t : tokenize(part)) term.tokens.push_back(folded(part.substr(t.offset, t.length)));
}

// `want` must already be folded; only the text side is folded here. With `prefix`, "hello" matches
// want "hel"; without it, the lengths must be equal.
bool tokenMatches(std::string_view textToken, const std::string& want, bool prefix) {
  if (prefix ? textToken.size() < want.size() : textToken.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (foldAscii(textToken[i]) != want[i]) return false;
  return true;
}

// Writes exactly two digits; 7 gives "07", and for 100 and above only the last two digits appear.
void appendTwoDigits(std::string& out, int v) {
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

// Quotes a field only when it holds a comma, quote, CR or LF, doubling inner quotes: a"b becomes
// "a""b".
void appendCsvField(std::string& out, std::string_view field) {
  bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Escapes the five markup characters and drops NUL bytes; every other byte is copied as is.
void appendHtmlEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': break;  // never valid in HTML
      default: out.push_back(c);
    }
  }
}

// Expects ranges sorted by offset and not overlapping, as historyMatchRanges returns them; text
// between and after the ranges is escaped unmarked.
void appendHtmlMarked(std::string& out, std::string_view s, const std::vector<HistoryRange>& ranges) {
  size_t at = 0;
  for (const HistoryRange& r : ranges) {
    // A range that starts before the end of the previous one, or runs past the string, is skipped
    // rather than marked.
    if (r.offset < at || r.offset > s.size() || r.length > s.size() - r.offset) continue;
    appendHtmlEscaped(out, s.substr(at, r.offset - at));
    out += "<mark>";
    appendHtmlEscaped(out, s.substr(r.offset, r.length));
    out += "</mark>";
    at = r.offset + r.length;
  }
  appendHtmlEscaped(out, s.substr(at));
}

// NULL or empty columns give an empty string; the bytes are copied, so the result outlives the
// next step of the statement.
std::string columnText(sqlite3_stmt* st, int col) {
  const unsigned char* p = sqlite3_column_text(st, col);
  int n = sqlite3_column_bytes(st, col);
  if (p == nullptr || n <= 0) return {};
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

// The length is passed explicitly, so the view needs no terminator, and SQLITE_TRANSIENT makes
// SQLite take its own copy before returning.
int bindText(sqlite3_stmt* st, int index, std::string_view s) {
  return sqlite3_bind_text64(st, index, s.data(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Finalizes a statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(st); }
};

}  // namespace

// The names used by all three exports; a value outside the enum prints as "system".
std::string_view historyKindName(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::Speech: return "speech";
    case HistoryKind::Thought: return "thought";
    case HistoryKind::EspIn: return "esp-in";
    case HistoryKind::EspOut: return "esp-out";
    case HistoryKind::Page: return "page";
    case HistoryKind::System: return "system";
  }
  return "system";
}

// Quoted text becomes one phrase term and any other run of word bytes becomes a single-word term;
// a trailing * makes either a prefix term. Example: "good day"* rain gives {good, day} as a prefix
// term and {rain}. Terms that end up with no tokens are dropped.
std::vector<HistoryTerm> parseHistorySearch(std::string_view search) {
  std::vector<HistoryTerm> terms;
  auto push = [&terms](HistoryTerm&& t) {
    if (!t.tokens.empty()) terms.push_back(std::move(t));
  };
  size_t i = 0;
  while (i < search.size()) {
    char c = search[i];
    if (c == '"') {
      size_t close = search.find('"', i + 1);
      if (close == std::string_view::npos) {
        // A quote without a partner is plain text: its words are searched one by one.
        ++i;
        continue;
      }
      HistoryTerm t;
      // The phrase is split by the index's own token rule, so punctuation inside quotes separates
      // words just as the index does.
      addTokens(t, search.substr(i + 1, close - i - 1));
      i = close + 1;
      // Only a * directly after the closing quote counts; a * after a space is skipped as a
      // separator.
      if (i < search.size() && search[i] == '*') {
        t.prefix = true;
        ++i;
      }
      push(std::move(t));
      continue;
    }
    // Separators, and any * not directly after a word or phrase, are skipped.
    if (!isTokenByte(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // A word: token bytes up to the next separator; "don't" gives two words here, as in the
    // index, and both must occur.
    size_t start = i;
    while (i < search.size() && isTokenByte(static_cast<unsigned char>(search[i]))) ++i;
    HistoryTerm t;
    t.tokens.push_back(folded(search.substr(start, i - start)));
    if (i < search.size() && search[i] == '*') {
      t.prefix = true;
      ++i;
    }
    push(std::move(t));
  }
  return terms;
}

// Each term becomes one quoted FTS5 phrase, and terms are joined by spaces, which FTS5 reads as
// AND. Example: {good, day} as a prefix term and {rain} give "good day"* "rain". Terms without
// tokens are left out, so no terms gives an empty string.
std::string historyMatchExpression(const std::vector<HistoryTerm>& terms) {
  std::string out;
  for (const HistoryTerm& t : terms) {
    if (t.tokens.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    bool first = true;
    for (const std::string& tok : t.tokens) {
      if (!first) out.push_back(' ');
      first = false;
      // Tokens hold only word bytes, but a doubled quote keeps the expression safe whatever
      // a caller puts in a term.
      for (char c : tok) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
    }
    out.push_back('"');
    if (t.prefix) out.push_back('*');
  }
  return out;
}

// Slides each term over the text's tokens and records the span from the first to the last matched
// token. Only the last token of a prefix term may match as a prefix, as in an FTS prefix phrase.
// Example: "a big dog" with term {big, dog} gives offset 2, length 7.
std::vector<HistoryRange> historyMatchRanges(std::string_view text, const std::vector<HistoryTerm>& terms) {
  std::vector<HistoryRange> ranges;
  std::vector<Token> tokens = tokenize(text);
  for (const HistoryTerm& term : terms) {
    size_t n = term.tokens.size();
    // A phrase longer than the text cannot match.
    if (n == 0 || n > tokens.size()) continue;
    for (size_t i = 0; i + n <= tokens.size(); ++i) {
      bool ok = true;
      for (size_t k = 0; k < n && ok; ++k) {
        const Token& tk = tokens[i + k];
        ok = tokenMatches(text.substr(tk.offset, tk.length), term.tokens[k], term.prefix && k + 1 == n);
      }
      if (!ok) continue;
      size_t begin = tokens[i].offset;
      size_t end = tokens[i + n - 1].offset + tokens[i + n - 1].length;
      ranges.push_back({begin, end - begin});
    }
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const HistoryRange& a, const HistoryRange& b) { return a.offset < b.offset; });
  std::vector<HistoryRange> merged;
  for (const HistoryRange& r : ranges) {
    // Overlapping and touching ranges are merged: (0,3) and (3,2) become (0,5), so
    // appendHtmlMarked never sees a range starting inside another.
    if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length) {
      size_t end = std::max(merged.back().offset + merged.back().length, r.offset + r.length);
      merged.back().length = end - merged.back().offset;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// Anything but ASCII letters, digits, _ and - becomes _, so the name cannot carry a path
// separator: "a/b c" gives "a_b_c", and an empty name gives "_".
std::string historySafeUserName(std::string_view user) {
  std::string out;
  out.reserve(user.size());
  for (char c : user) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
  }
  if (out.empty()) out = "_";
  return out;
}

// Example: dataDir "data" and user "bob" give "data/history-bob.sqlite"; an empty dataDir gives
// the relative "history-bob.sqlite".
std::string historyDatabasePath(std::string_view dataDir, std::string_view user) {
  std::string path(dataDir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += "history-";
  path += historySafeUserName(user);
  path += ".sqlite";
  return path;
}

// Formats milliseconds since the epoch as "YYYY-MM-DD hh:mm:ss" with no zone applied. Both
// divisions round toward earlier time, so -1 ms gives secs -1, days -1 and rem 86399, which is the
// last second of the day before the epoch.
std::string historyTimeText(int64_t timeMs) {
  // Days since the epoch to a civil date (proleptic Gregorian), without the C library's zone
  // state.
  int64_t secs = timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  // Counts days from a year-0 March 1, so a leap day falls at the end of a counting year.
  int64_t z = days + 719468;
  // Eras of 400 years, 146097 days each; subtracting 146096 first makes the division floor for
  // negative counts.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The year within the era, corrected for the leap days the era has passed so far.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; every 5 months span 153 days.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month into a calendar month; January and February belong to the next
  // calendar year, hence the increment.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  // The year takes at least four digits and may take more; every other field comes from
  // appendTwoDigits.
  std::snprintf(buf, sizeof buf, "%04lld-", static_cast<long long>(y));
  std::string out = buf;
  appendTwoDigits(out, int(m));
  out.push_back('-');
  appendTwoDigits(out, int(d));
  out.push_back(' ');
  appendTwoDigits(out, int(rem / 3600));
  out.push_back(':');
  appendTwoDigits(out, int(rem / 60 % 60));
  out.push_back(':');
  appendTwoDigits(out, int(rem % 60));
  return out;
}

namespace {
// An offset that would overflow the time is ignored, and the unshifted time is printed.
int64_t shifted(int64_t t, int64_t offset) {
  int64_t r = 0;
  if (__builtin_add_overflow(t, offset, &r)) return t;
  return r;
}
}  // namespace

// One line per row: local time, [world / region], kind, speaker, a colon and the text, in the
// order the rows come.
std::string exportText(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs) {
  std::string out;
  for (const HistoryRow& row : rows) {
    const HistoryEntry& e = row.entry;
    out += historyTimeText(shifted(e.timeMs, utcOffsetMs));
    out += " [";
    out += e.world;
    out += " / ";
    out += e.region;
    out += "] ";
    out += historyKindName(e.kind);
    out += ' ';
    out += e.speaker;
    out += ": ";
    // One line per balloon: line breaks inside the text become spaces.
    for (char c : e.text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out += '\n';
  }
  return out;
}

std::string exportCsv(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs) {
  // A header row, then CRLF-ended records; the time and kind need no quoting, the other fields go
  // through appendCsvField.
  std::string out = "time,world,region,kind,speaker,text\r\n";
  for (const HistoryRow& row : rows) {
    const HistoryEntry& e = row.entry;
    out += historyTimeText(shifted(e.timeMs, utcOffsetMs));
    out.push_back(',');
    appendCsvField(out, e.world);
    out.push_back(',');
    appendCsvField(out, e.region);
    out.push_back(',');
    out += historyKindName(e.kind);
    out.push_back(',');
    appendCsvField(out, e.speaker);
    out.push_back(',');
    appendCsvField(out, e.text);
    out += "\r\n";
  }
  return out;
}

// World and region are only escaped; speaker and text also get <mark> around the ranges search
// computed for them. Rows not found by a word search have empty ranges and come out unmarked.
std::string exportHtml(const std::vector<HistoryRow>& rows, int64_t utcOffsetMs) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\"><title>Chat history</title></head>\n"
      "<body>\n<table>\n<tr><th>Time</th><th>World</th><th>Region</th><th>Kind</th><th>Speaker</th>"
      "<th>Text</th></tr>\n";
  for (const HistoryRow& row : rows) {
    const HistoryEntry& e = row.entry;
    out += "<tr><td>";
    out += historyTimeText(shifted(e.timeMs, utcOffsetMs));
    out += "</td><td>";
    appendHtmlEscaped(out, e.world);
    out += "</td><td>";
    appendHtmlEscaped(out, e.region);
    out += "</td><td>";
    out += historyKindName(e.kind);
    out += "</td><td>";
    appendHtmlMarked(out, e.speaker, row.speakerMatches);
    out += "</td><td>";
    appendHtmlMarked(out, e.text, row.textMatches);
    out += "</td></tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

// ---- the store ----

HistoryStore::HistoryStore(HistoryOptions options) : options_(options) {
  // A capacity of 0 is raised to 1, so append always keeps at least the newest entry.
  if (options_.queueCapacity == 0) options_.queueCapacity = 1;
}

// close flushes first, so entries still queued are written before the connection closes.
HistoryStore::~HistoryStore() { close(); }

bool HistoryStore::openForUser(std::string_view dataDir, std::string_view user) {
  return open(historyDatabasePath(dataDir, user));
}

// Keeps the first message only: a later failure, or fail called after createSchema has set its own
// message, does not overwrite it. rc & 0xFF turns an extended code into its primary code. Closes
// the connection and drops the queue, then returns false so callers can return it directly; after
// this, append ignores entries and flush returns false until open succeeds.
bool HistoryStore::fail(int rc, const char* during) {
  if (problem_.empty()) {
    std::string why;
    switch (rc & 0xFF) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED: why = "the history database is in use by another program"; break;
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB: why = "the history database is damaged"; break;
      case SQLITE_FULL: why = "the disk is full"; break;
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_CANTOPEN: why = "the history database cannot be written"; break;
      default: why = sqlite3_errstr(rc); break;
    }
    problem_ = "Chat history is off: " + why + " (" + during + ").";
  }
  finalizeStatements();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  queue_.clear();
  return false;
}

bool HistoryStore::exec(const char* sql, const char* during) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, during);
  return true;
}

void HistoryStore::finalizeStatements() {
  sqlite3_finalize(insertRow_);
  sqlite3_finalize(insertFts_);
  insertRow_ = nullptr;
  insertFts_ = nullptr;
}

// Closing an open store first flushes its queue into the old file. NOMUTEX leaves the connection
// without its own lock, so one store must not be used from two threads at once.
bool HistoryStore::open(const std::string& path) {
  close();
  problem_.clear();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open still hands back a handle that must be closed.
    sqlite3_close_v2(db);
    return fail(rc, "opening");
  }
  db_ = db;
  // Extended codes let writeBatch tell a primary-key collision apart from other constraint
  // failures.
  sqlite3_extended_result_codes(db_, 1);
  // A negative timeout is treated as 0.
  sqlite3_busy_timeout(db_, std::max(0, options_.busyTimeoutMs));
  if (!createSchema()) return false;
  return true;
}

bool HistoryStore::createSchema() {
  // Reading the schema version is the first access to the file: garbage fails here as "not a
  // database", a lock held by another program as "busy".
  int have = 0;
  int rc = SQLITE_OK;
  {
    Statement version;
    rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version.st, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "reading the schema version");
    rc = sqlite3_step(version.st);
    if (rc != SQLITE_ROW) return fail(rc, "reading the schema version");
    have = sqlite3_column_int(version.st, 0);
  }  // finished before the journal mode changes, which needs no statement running
  // The message is set before fail so fail keeps it instead of a generic one.
  if (have > HISTORY_SCHEMA_VERSION) {
    problem_ = "Chat history is off: the history database was written by a newer version.";
    return fail(SQLITE_ERROR, "checking the schema version");
  }
  // WAL lets the history window read while the client writes; an in-memory database stays in
  // its own mode, which is fine.
  if (!exec("PRAGMA journal_mode=WAL", "switching to write-ahead logging")) return false;
  if (!exec("PRAGMA synchronous=NORMAL", "setting the sync mode")) return false;
  // With a page limit, growth past it fails as SQLITE_FULL, which fail reports as a full disk.
  if (options_.maxPageCount > 0) {
    std::string pragma = "PRAGMA max_page_count=" + std::to_string(options_.maxPageCount);
    if (!exec(pragma.c_str(), "setting the size limit")) return false;
  }
  // A fresh file gets the table, the index and version 1 in one transaction; IF NOT EXISTS also
  // lets creation finish on a file that has the tables but no version.
  if (have == 0) {
    const char* schema =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS balloon("
        "  id INTEGER PRIMARY KEY, time INTEGER NOT NULL, world TEXT NOT NULL, region TEXT NOT NULL,"
        "  speaker TEXT NOT NULL, kind INTEGER NOT NULL, text TEXT NOT NULL);"
        "CREATE VIRTUAL TABLE IF NOT EXISTS balloon_fts USING fts5("
        "  text, speaker, world, region, kind, content='balloon', content_rowid='id', tokenize='ascii');"
        "PRAGMA user_version=1;"
        "COMMIT;";
    int src = sqlite3_exec(db_, schema, nullptr, nullptr, nullptr);
    if (src != SQLITE_OK) {
      // A script that stops midway leaves its transaction open; it is rolled back before the
      // connection closes.
      if (db_ != nullptr && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(src, "creating the tables");
    }
  }
  // Prepared once per open and reused for every entry by writeBatch; finalizeStatements releases
  // them.
  rc = sqlite3_prepare_v3(db_, "INSERT INTO balloon(id,time,world,region,speaker,kind,text) VALUES(?,?,?,?,?,?,?)",
                          -1, SQLITE_PREPARE_PERSISTENT, &insertRow_, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "preparing");
  rc = sqlite3_prepare_v3(db_, "INSERT INTO balloon_fts(rowid,text,speaker,world,region,kind) VALUES(?,?,?,?,?,?)", -1,
                          SQLITE_PREPARE_PERSISTENT, &insertFts_, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "preparing");
  return true;
}

void HistoryStore::close() {
  if (db_ == nullptr) return;
  flush();
  finalizeStatements();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  queue_.clear();
}

// Does nothing while the store is off. A full queue drops its oldest entry: capacity 2 holding A
// and B, then appending C, leaves B and C and adds 1 to dropped_.
void HistoryStore::append(HistoryEntry entry) {
  if (db_ == nullptr) return;
  if (queue_.size() >= options_.queueCapacity) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(entry));
}

// Runs inside flush's transaction. The id is time << 10 plus the first free sequence number: two
// balloons at 5 ms get 5120 and 5121. A kind outside the enum is stored as System in both tables.
bool HistoryStore::writeBatch() {
  for (const HistoryEntry& e : queue_) {
    int64_t time = clampTime(e.timeMs);
    int64_t id = time << HISTORY_ID_SHIFT;
    int kind = int(e.kind);
    if (kind < 0 || kind >= HISTORY_KIND_COUNT) kind = int(HistoryKind::System);
    // Several balloons in one millisecond (or a clock set back) take the next free sequence
    // number of that millisecond.
    int rc = SQLITE_CONSTRAINT;
    for (int64_t seq = 0; seq < HISTORY_ID_SEQUENCE; ++seq) {
      sqlite3_reset(insertRow_);
      sqlite3_bind_int64(insertRow_, 1, id + seq);
      sqlite3_bind_int64(insertRow_, 2, time);
      bindText(insertRow_, 3, e.world);
      bindText(insertRow_, 4, e.region);
      bindText(insertRow_, 5, e.speaker);
      sqlite3_bind_int(insertRow_, 6, kind);
      bindText(insertRow_, 7, e.text);
      rc = sqlite3_step(insertRow_);
      // Any result other than a key collision ends the probing: success, or an error handled
      // below.
      if (rc != SQLITE_CONSTRAINT_PRIMARYKEY) {
        id += seq;
        break;
      }
    }
    sqlite3_reset(insertRow_);
    // The skipped entry is lost without an error, and the batch goes on.
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) continue;  // 1024 balloons in one millisecond: drop
    if (rc != SQLITE_DONE) return fail(rc, "writing");
    // The index row takes the same id, which is how the external-content index ties to the row
    // table.
    sqlite3_bind_int64(insertFts_, 1, id);
    bindText(insertFts_, 2, e.text);
    bindText(insertFts_, 3, e.speaker);
    bindText(insertFts_, 4, e.world);
    bindText(insertFts_, 5, e.region);
    sqlite3_bind_int(insertFts_, 6, kind);
    rc = sqlite3_step(insertFts_);
    sqlite3_reset(insertFts_);
    if (rc != SQLITE_DONE) return fail(rc, "writing the index");
  }
  return true;
}

// Returns true with nothing queued. The queue is cleared only after COMMIT, so a failure never
// leaves written rows still queued.
bool HistoryStore::flush() {
  if (db_ == nullptr) return false;
  if (queue_.empty()) return true;
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "starting a write");
  if (!writeBatch()) return false;  // fail() closed the connection, which rolls back
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "saving");
  queue_.clear();
  return true;
}

namespace {

// The words of an exact filter as a column condition of the index: the index finds the few rows
// that can pass (a superset, as it ignores punctuation), the SQL condition keeps the exact ones.
void addFilterTerm(std::string& expr, const char* column, const std::string& value) {
  // Example: speaker "Mr. Bob" adds {speaker} : "mr bob".
  if (value.empty()) return;
  HistoryTerm term;
  addTokens(term, value);
  if (term.tokens.empty()) return;
  std::string phrase = historyMatchExpression({term});
  if (!expr.empty()) expr += " AND ";
  expr += "{";
  expr += column;
  expr += "} : ";
  expr += phrase;
}

// The whole full-text condition: the user's words in the text and the speaker's name, and the
// filters on their own columns. Empty when neither gives a word.
std::string searchExpression(const std::vector<HistoryTerm>& terms, const HistoryQuery& q) {
  // Example: text rain with world Lobby gives {text speaker} : ("rain") AND {world} : "lobby".
  std::string expr;
  std::string words = historyMatchExpression(terms);
  if (!words.empty()) expr = "{text speaker} : (" + words + ")";
  addFilterTerm(expr, "speaker", q.speaker);
  addFilterTerm(expr, "world", q.world);
  addFilterTerm(expr, "region", q.region);
  // The kind is indexed as its number, so a rare kind (pages) is found without walking the rest.
  uint32_t kinds = q.kinds & HISTORY_KINDS_ALL;
  // Selecting every kind, or none, adds no index condition. Otherwise each selected kind is a
  // quoted digit: kinds 0 and 4 give {kind} : ("0" OR "4").
  if (kinds != HISTORY_KINDS_ALL && kinds != 0) {
    std::string any;
    for (int k = 0; k < HISTORY_KIND_COUNT; ++k) {
      if (!(kinds & (uint32_t(1) << k))) continue;
      if (!any.empty()) any += " OR ";
      any += '"';
      any += char('0' + k);
      any += '"';
    }
    if (!expr.empty()) expr += " AND ";
    expr += "{kind} : (" + any + ")";
  }
  return expr;
}

}  // namespace

// Flushes first so queued balloons are found too; on any failure rows is left empty. Results come
// newest first.
bool HistoryStore::search(const HistoryQuery& q, std::vector<HistoryRow>& rows) {
  rows.clear();
  if (!flush()) return false;
  std::vector<HistoryTerm> terms = parseHistorySearch(q.text);
  std::string match = searchExpression(terms, q);

  std::string sql =
      "SELECT b.id, b.time, b.world, b.region, b.speaker, b.kind, b.text FROM ";
  // The full-text index drives the search when there are words (searched, or from a filter): it
  // walks its rows newest first (row id order) and the row table is looked up per hit.
  sql += match.empty() ? "balloon b WHERE b.id >= ?1 AND b.id < ?2"
                       : "balloon_fts f CROSS JOIN balloon b ON b.id = f.rowid"
                         " WHERE balloon_fts MATCH ?3 AND f.rowid >= ?1 AND f.rowid < ?2";
  // Filters are kept exactly too, case-insensitively for ASCII, because the index condition also
  // passes names that differ only in punctuation.
  if (!q.world.empty()) sql += " AND b.world = ?4 COLLATE NOCASE";
  if (!q.region.empty()) sql += " AND b.region = ?5 COLLATE NOCASE";
  if (!q.speaker.empty()) sql += " AND b.speaker = ?6 COLLATE NOCASE";
  // With a kind mask of 0 this condition rejects every row, so selecting no kinds finds nothing.
  if ((q.kinds & HISTORY_KINDS_ALL) != HISTORY_KINDS_ALL) sql += " AND ((1 << b.kind) & ?7) != 0";
  sql += match.empty() ? " ORDER BY b.id DESC" : " ORDER BY f.rowid DESC";
  sql += " LIMIT ?8 OFFSET ?9";

  Statement st;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st.st, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "searching");
  // The lower bound is inclusive and the upper exclusive: from 5 to 7 ms covers ids 5120 to 7167,
  // the balloons of 5 and 6 ms.
  int64_t fromId = q.fromMs == INT64_MIN ? 0 : idOfTime(q.fromMs);
  int64_t toId = q.toMs == INT64_MAX ? INT64_MAX : idOfTime(q.toMs);
  sqlite3_bind_int64(st.st, 1, fromId);
  sqlite3_bind_int64(st.st, 2, toId);
  if (!match.empty()) bindText(st.st, 3, match);
  if (!q.world.empty()) bindText(st.st, 4, q.world);
  if (!q.region.empty()) bindText(st.st, 5, q.region);
  if (!q.speaker.empty()) bindText(st.st, 6, q.speaker);
  if ((q.kinds & HISTORY_KINDS_ALL) != HISTORY_KINDS_ALL) sqlite3_bind_int64(st.st, 7, q.kinds & HISTORY_KINDS_ALL);
  // A limit outside 1..HISTORY_MAX_LIMIT falls back to the default; a negative offset becomes 0.
  int limit = q.limit >= 1 && q.limit <= HISTORY_MAX_LIMIT ? q.limit : HISTORY_DEFAULT_LIMIT;
  sqlite3_bind_int(st.st, 8, limit);
  sqlite3_bind_int(st.st, 9, std::max(0, q.offset));

  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
    HistoryRow row;
    row.id = sqlite3_column_int64(st.st, 0);
    row.entry.timeMs = sqlite3_column_int64(st.st, 1);
    row.entry.world = columnText(st.st, 2);
    row.entry.region = columnText(st.st, 3);
    row.entry.speaker = columnText(st.st, 4);
    int kind = sqlite3_column_int(st.st, 5);
    // A stored kind outside the enum is read back as System.
    row.entry.kind = kind >= 0 && kind < HISTORY_KIND_COUNT ? HistoryKind(kind) : HistoryKind::System;
    row.entry.text = columnText(st.st, 6);
    // Only the user's words are highlighted, not the filter words.
    if (!terms.empty()) {
      row.textMatches = historyMatchRanges(row.entry.text, terms);
      row.speakerMatches = historyMatchRanges(row.entry.speaker, terms);
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    rows.clear();
    return fail(rc, "searching");
  }
  return true;
}

// Deletes balloons older than `days` days before nowMs and returns how many were deleted: 0 when
// days is 0 or less or the cutoff lies at or before the epoch, -1 when the store is off or a step
// fails. Example: days 1 and now 100000000 ms put the cutoff at 13600000 ms.
int64_t HistoryStore::applyRetention(int days, int64_t nowMs) {
  if (db_ == nullptr) return -1;
  if (days <= 0) return 0;
  if (!flush()) return -1;
  int64_t span = int64_t(days) * 86400000;
  int64_t cutoff = 0;
  if (__builtin_sub_overflow(nowMs, span, &cutoff) || cutoff <= 0) return 0;
  int64_t cutoffId = idOfTime(cutoff);

  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) { fail(rc, "starting a write"); return -1; }
  {
    // External content: the index forgets a row when told its old values.
    Statement unindex;
    // Runs before the DELETE, because the index reads the old values from the rows it is told to
    // forget.
    rc = sqlite3_prepare_v2(db_,
                            "INSERT INTO balloon_fts(balloon_fts, rowid, text, speaker, world, region, kind)"
                            " SELECT 'delete', id, text, speaker, world, region, kind FROM balloon WHERE id < ?1",
                            -1, &unindex.st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(unindex.st, 1, cutoffId);
      rc = sqlite3_step(unindex.st);
    }
    // The INSERT ... SELECT finishes with SQLITE_DONE; a prepare failure arrives here as its own
    // code.
    if (rc != SQLITE_OK && rc != SQLITE_DONE) { fail(rc, "removing old balloons"); return -1; }
  }
  int64_t removed = 0;
  {
    Statement del;
    rc = sqlite3_prepare_v2(db_, "DELETE FROM balloon WHERE id < ?1", -1, &del.st, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(del.st, 1, cutoffId);
      rc = sqlite3_step(del.st);
    }
    if (rc != SQLITE_DONE) { fail(rc, "removing old balloons"); return -1; }
    // Counts only the rows the DELETE removed from the row table.
    removed = sqlite3_changes64(db_);
  }
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) { fail(rc, "saving"); return -1; }
  return removed;
}

bool HistoryStore::clear() {
  if (db_ == nullptr) return false;
  // Queued entries are discarded too, so nothing from before clear is written afterwards.
  queue_.clear();
  if (!exec("BEGIN IMMEDIATE;"
            "INSERT INTO balloon_fts(balloon_fts) VALUES('delete-all');"
            "DELETE FROM balloon;"
            "COMMIT;",
            "clearing"))
    return false;
  // The deleted text must not linger in free pages or the log: rebuild the (now empty) file and
  // empty the log. Both are cheap on an empty database; a failure here leaves the rows deleted.
  sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  return true;
}

}  // namespace mw
