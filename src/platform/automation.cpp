/*
 * Builds and reads the one-line JSON of test automation and turns automation answers into dialog
 * outcomes. JsonLine and jsonEscape write the log's events, which TestAutomation::log appends one
 * per line. jsonStringField, with its local string parser, reads the "match" and "answer" fields
 * of each answers-file line into the ordered rules that answerFor searches. resolveChoiceAnswer
 * and defaultChoice map an answer, or its absence, onto a ChoiceDialog's buttons, and
 * choiceDialogEvent describes the same dialog for the log.
 */
#include "platform/automation.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <strings.h>

#include "core/bytes.h"

namespace mw {

std::string jsonEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c >= 0x80) {
          // Texts are Latin-1 bytes; pass them through as code points so the log stays valid JSON.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

void JsonLine::key(const std::string& k) {
  // The comma goes before every key but the first, so str("a","x").num("b",1) yields
  // {"a":"x","b":1} through text().
  if (!body_.empty()) body_ += ",";
  body_ += "\"" + jsonEscape(k) + "\":";
}
JsonLine& JsonLine::str(const std::string& k, const std::string& v) {
  key(k);
  body_ += "\"" + jsonEscape(v) + "\"";
  return *this;
}
JsonLine& JsonLine::num(const std::string& k, long long v) {
  key(k);
  body_ += std::to_string(v);
  return *this;
}
JsonLine& JsonLine::boolean(const std::string& k, bool v) {
  key(k);
  body_ += v ? "true" : "false";
  return *this;
}
JsonLine& JsonLine::strings(const std::string& k, const std::vector<std::string>& vs) {
  key(k);
  body_ += "[";
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i) body_ += ",";
    body_ += "\"" + jsonEscape(vs[i]) + "\"";
  }
  body_ += "]";
  return *this;
}

namespace {

// Parses a JSON string starting at the opening quote; advances pos past the closing quote.
std::optional<std::string> parseJsonString(ByteReader& r) {
  if (r.u8() != '"') return std::nullopt;
  std::string out;
  while (r.ok() && !r.atEnd()) {
    uint8_t c = r.u8();
    if (c == '"') return out;
    if (c != '\\') {
      out += char(c);
      continue;
    }
    uint8_t e = r.u8();
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex = r.bytes(4);
        if (!r.ok()) return std::nullopt;
        unsigned v = 0;
        for (uint8_t h : hex) {
          v <<= 4;
          if (h >= '0' && h <= '9') v |= h - '0';
          else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
          else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
          else return std::nullopt;
        }
        if (v < 0x100) {
          out += char(v);
        } else if (v < 0x800) {  // keep other code points as UTF-8
          out += char(0xC0 | (v >> 6));
          out += char(0x80 | (v & 0x3F));
        } else {
          out += char(0xE0 | (v >> 12));
          out += char(0x80 | ((v >> 6) & 0x3F));
          out += char(0x80 | (v & 0x3F));
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  // Input that ends before the closing quote is not a string.
  return std::nullopt;
}

void skipBlanks(ByteReader& r) {
  while (r.ok() && !r.atEnd()) {
    // Peeks rather than reads, so the first non-blank byte stays for the caller.
    uint8_t c = r.data()[r.pos()];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    r.skip(1);
  }
}

}  // namespace

std::optional<std::string> jsonStringField(const std::string& line, const std::string& key) {
  // A flat object of string (or other scalar) fields is all the answers file needs.
  ByteReader r(line.data(), line.size());
  skipBlanks(r);
  if (r.u8() != '{') return std::nullopt;
  // Each pass reads one key, its value and the separator after it; a closing brace where a key or
  // separator should be means the key is absent. For {"match":"^Quit","answer":"Yes"} and key
  // "answer", the first pass skips "match" at the comma and the second returns "Yes".
  while (r.ok()) {
    skipBlanks(r);
    if (r.atEnd()) return std::nullopt;
    if (r.data()[r.pos()] == '}') return std::nullopt;
    auto k = parseJsonString(r);
    if (!k) return std::nullopt;
    skipBlanks(r);
    if (r.u8() != ':') return std::nullopt;
    skipBlanks(r);
    if (r.atEnd()) return std::nullopt;
    if (r.data()[r.pos()] == '"') {
      auto v = parseJsonString(r);
      if (!v) return std::nullopt;
      // Only a string value can match: a same-named key with a number value is passed over and a
      // later string one is still found, and with duplicate keys the first string value wins.
      if (*k == key) return v;
    } else {
      // A number, true, false or null: skip to the next separator.
      while (r.ok() && !r.atEnd() && r.data()[r.pos()] != ',' && r.data()[r.pos()] != '}') r.skip(1);
    }
    skipBlanks(r);
    if (r.atEnd()) return std::nullopt;
    uint8_t sep = r.u8();
    if (sep == '}') return std::nullopt;
    if (sep != ',') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ChoiceOutcome> resolveChoiceAnswer(const ChoiceDialog& dialog, const std::string& answer) {
  ChoiceOutcome out;
  // The outcome starts from the dialog as opened, so an answer changes only the selection or edit
  // text it names.
  out.selected = dialog.selected;
  out.editText = dialog.editText;
  const ChoiceDialog::Button* first = nullptr;
  for (const auto& b : dialog.buttons)
    if (b.enabled) {
      first = &b;
      break;
    }
  // rfind from position 0 is a prefix test; the 7 and 5 below are the lengths of "select:" and
  // "type:".
  if (answer.rfind("select:", 0) == 0) {
    if (!dialog.hasList || !first) return std::nullopt;
    std::string name = answer.substr(7);
    for (size_t i = 0; i < dialog.entries.size(); ++i) {
      // Entries beyond the selectable vector count as selectable; the first selectable entry with
      // exactly the name, letter case included, is chosen.
      bool ok = i >= dialog.selectable.size() || dialog.selectable[i];
      if (dialog.entries[i] == name && ok) {
        out.selected = int(i);
        out.action = first->action;
        return out;
      }
    }
    return std::nullopt;
  }
  if (answer.rfind("type:", 0) == 0) {
    if (!dialog.hasEdit || !first) return std::nullopt;
    out.editText = answer.substr(5);
    out.action = first->action;
    return out;
  }
  // Button names compare without "&" and ignoring case, so "cancel" presses "&Cancel"; disabled
  // buttons never match.
  for (const auto& b : dialog.buttons) {
    if (b.enabled && strcasecmp(plainButtonText(b.text).c_str(), answer.c_str()) == 0) {
      out.action = b.action;
      return out;
    }
  }
  return std::nullopt;
}

ChoiceOutcome defaultChoice(const ChoiceDialog& dialog) {
  ChoiceOutcome out;
  out.selected = dialog.selected;
  out.editText = dialog.editText;
  // With no enabled button the action stays 0.
  for (const auto& b : dialog.buttons)
    if (b.enabled) {
      out.action = b.action;
      break;
    }
  return out;
}

JsonLine choiceDialogEvent(const ChoiceDialog& dialog) {
  JsonLine line;
  line.str("kind", "dialog").str("title", dialog.title).str("text", dialog.prompt);
  if (dialog.hasList) {
    std::vector<std::string> unavailable;
    for (size_t i = 0; i < dialog.entries.size(); ++i)
      if (i < dialog.selectable.size() && !dialog.selectable[i]) unavailable.push_back(dialog.entries[i]);
    line.strings("entries", dialog.entries).strings("unavailable", unavailable).num("selected", dialog.selected);
  }
  if (dialog.hasEdit) line.str("edit", dialog.editText);
  std::vector<std::string> buttons;
  for (const auto& b : dialog.buttons)
    if (b.enabled) buttons.push_back(plainButtonText(b.text));
  line.strings("buttons", buttons);
  return line;
}

TestAutomation::TestAutomation(std::string logPath, const std::string& answersPath) : logPath_(std::move(logPath)) {
  if (answersPath.empty()) return;
  // Set from the path alone: even an unreadable or ruleless file makes active() true, so boxes
  // then take their defaults instead of waiting.
  hasAnswers_ = true;
  std::ifstream in(answersPath);
  std::string line;
  while (std::getline(in, line)) {
    auto match = jsonStringField(line, "match");
    auto answer = jsonStringField(line, "answer");
    // Lines missing either string field are ignored; rules keep file order, which answerFor's
    // first-match rule depends on.
    if (!match || !answer) continue;
    try {
      rules_.emplace_back(std::regex(*match, std::regex::ECMAScript), *answer);
    } catch (const std::regex_error&) {
      // A rule that is not a valid expression is skipped; the others still apply.
    }
  }
}

TestAutomation TestAutomation::fromEnvironment() {
  const char* log = std::getenv("MEREWYN_TEST_LOG");
  const char* answers = std::getenv("MEREWYN_TEST_ANSWERS");
  const char* view = std::getenv("MEREWYN_TEST_VIEW");
  // An unset variable becomes an empty path, which turns that feature off.
  TestAutomation automation(log ? log : "", answers ? answers : "");
  if (view) automation.setViewPath(view);
  return automation;
}

std::optional<std::string> TestAutomation::answerFor(const std::string& title, const std::string& text) const {
  for (const auto& [re, answer] : rules_) {
    // regex_search matches anywhere in the string; within a rule the title is tried before the
    // text, but an earlier rule always wins over a later one.
    if (std::regex_search(title, re) || std::regex_search(text, re)) return answer;
  }
  return std::nullopt;
}

void TestAutomation::log(const JsonLine& line) const {
  if (logPath_.empty()) return;
  // Opening and closing for each line flushes it at once; a file that cannot be opened loses the
  // line without error.
  if (FILE* f = std::fopen(logPath_.c_str(), "a")) {
    std::string t = line.text() + "\n";
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
  }
}

bool TestAutomation::writeViewFrame(const ViewFrame& frame) const {
  if (viewPath_.empty() || !frame.pixels || frame.width <= 0 || frame.height <= 0) return false;
  // One byte per pixel, so the default 512 × 288 frame writes 147456 bytes.
  const size_t size = size_t(frame.width) * size_t(frame.height);
  // A reader polling the file never sees half a frame: it sees the old one until the rename.
  const std::string tmp = viewPath_ + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(frame.pixels, 1, size, f) == size;
  // fclose is checked as well, since buffered bytes may fail to reach the file only when it
  // closes.
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), viewPath_.c_str()) == 0;
  // A failed write or rename leaves the old view file in place and removes the partial temporary.
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace mw
