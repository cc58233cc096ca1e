/*
 * Reads a world's rules text into a WorldRules and answers lookups on it. parseWorldRules splits
 * the text into lines, drops blank and comment lines and hands each remaining line to a
 * RulesParser. The parser splits the line into words and dispatches on the first word. It then
 * either appends a rule to the shared WorldRules or records a "FILE:LINE: text" error and goes on,
 * so one pass reports every bad line. The lookup methods scan the parsed vectors in file order,
 * and substituteFields fills "$name" references in reply values from a message's fields.
 */
#include "world_rules.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "wire/struct_text.h"

namespace mw::worldsrv {

namespace {

// Longest delay a "send" may ask for: a minute is plenty for any demo or test.
constexpr uint32_t SEND_DELAY_MAX_MS = 60000;

// Accepts a word only if parseInteger reads it and the value lies in 0..max; out is left untouched
// on failure.
bool number(const std::string& word, long max, long& out) {
  long v = 0;
  if (!parseInteger(word, v) || v < 0 || v > max) return false;
  out = v;
  return true;
}

// Holds references to the caller's file name, rules and error list, so it must not outlive them.
// line() sets line_ before any handler runs, so every error carries the number of the line being
// parsed.
class RulesParser {
 public:
  RulesParser(const std::string& fileName, WorldRules& out, std::vector<std::string>& errors)
      : file_(fileName), out_(out), errors_(errors) {}

  void line(int n, const std::string& text) {
    line_ = n;
    std::vector<std::string> words;
    std::string err;
    // A statement that does not split as a list is reported and skipped whole; after the empty
    // check, the handlers can rely on words[0] existing.
    if (!splitList(text, words, &err)) return error("unbalanced braces or quotes: " + err);
    if (words.empty()) return;
    const std::string& kw = words[0];
    if (kw == "helper" || kw == "guide" || kw == "wizard") return name(words);
    if (kw == "user-flags" || kw == "perm-level" || kw == "palette" || kw == "perm-flags") return value(words);
    if (kw == "avatar-noid") return avatarNoid(words);
    if (kw == "avatar") return avatar(words);
    if (kw == "send") return send(words);
    if (kw == "on") return on(words);
    if (kw == "request") return request(words);
    if (kw == "region") return region(words);
    if (kw == "exit") return exitRule(words);
    error("unknown statement \"" + kw + "\"");
  }

 private:
  void error(const std::string& text) { errors_.push_back(file_ + ":" + std::to_string(line_) + ": " + text); }

  void name(const std::vector<std::string>& w) {
    if (w.size() != 2) return error("usage: " + w[0] + " NAME");
    // The header holds 32 bytes per name, the NUL included.
    if (w[1].size() > 31) return error(w[0] + " name longer than 31 characters");
    (w[0] == "helper" ? out_.helper : w[0] == "guide" ? out_.guide : out_.wizard) = w[1];
  }

  void value(const std::vector<std::string>& w) {
    // perm-flags is the only 32-bit header value; the other three are 16-bit, so 65536 is refused
    // for them but accepted for perm-flags.
    const bool wide = w[0] == "perm-flags";
    long v = 0;
    if (w.size() != 2) return error("usage: " + w[0] + " N");
    if (!number(w[1], wide ? 0xFFFFFFFFL : 0xFFFFL, v))
      return error(w[0] + ": \"" + w[1] + "\" is not a number from 0 to " + (wide ? "4294967295" : "65535"));
    if (w[0] == "user-flags") out_.userFlags = uint16_t(v);
    else if (w[0] == "perm-level") out_.permLevel = uint16_t(v);
    else if (w[0] == "palette") out_.palette = uint16_t(v);
    else out_.permFlags = uint32_t(v);
  }

  void avatarNoid(const std::vector<std::string>& w) {
    long v = 0;
    if (w.size() != 2) return error("usage: avatar-noid N");
    // 0 is the region, 10 the connection and 0xFFFF means "unchanged" in the region header.
    if (!number(w[1], 0xFFFE, v) || v == 0 || v == 10)
      return error("avatar-noid: \"" + w[1] + "\" is not a noid from 1 to 65534 other than 10");
    out_.avatarNoid = uint16_t(v);
  }

  void avatar(const std::vector<std::string>& w) {
    // An odd word count means the keyword plus whole FIELD VALUE pairs. Repeated avatar lines add
    // to the same field list, and avatarLine keeps the number of the last one.
    if (w.size() % 2 != 1) return error("usage: avatar FIELD VALUE ?FIELD VALUE ...?");
    for (size_t i = 1; i + 1 < w.size(); i += 2) {
      if (w[i] == "name" || w[i] == "noid" || w[i] == "classNumber")
        return error("avatar: the server sets \"" + w[i] + "\" itself");
      out_.avatarFields.emplace_back(w[i], w[i + 1]);
    }
    out_.avatarLine = line_;
  }

  // Checks "avatar" before trying a number, and accepts "*" only where allowAny is set, which on
  // rules pass and send rules do not.
  bool noidRef(const std::string& word, bool allowAny, NoidRef& out) {
    long v = 0;
    if (word == "avatar") {
      out.kind = NoidRef::Avatar;
    } else if (allowAny && word == "*") {
      out.kind = NoidRef::Any;
    } else if (number(word, 0xFFFF, v)) {
      out.kind = NoidRef::Number;
      out.noid = uint16_t(v);
    } else {
      error("\"" + word + "\" is not a noid (a number from 0 to 65535, \"avatar\"" + (allowAny ? " or \"*\")" : ")"));
      return false;
    }
    return true;
  }

  bool messageNumber(const std::string& word, uint16_t& out) {
    long v = 0;
    if (!number(word, 0xFFFF, v)) {
      error("\"" + word + "\" is not a message number from 0 to 65535");
      return false;
    }
    out = uint16_t(v);
    return true;
  }

  bool fieldList(const std::string& text, FieldValues& out) {
    std::vector<std::string> words;
    std::string err;
    if (!splitList(text, words, &err)) {
      error("field list: " + err);
      return false;
    }
    if (words.size() % 2 != 0) {
      error("field list \"" + text + "\" has an odd number of words");
      return false;
    }
    for (size_t i = 0; i + 1 < words.size(); i += 2) out.emplace_back(words[i], words[i + 1]);
    return true;
  }

  void send(const std::vector<std::string>& w) {
    static const char* usage = "usage: send NOID MSG ?FIELDS? ?after MS?";
    // Three to six words: send NOID MSG, then an optional FIELDS and an optional "after MS" pair.
    // For example, "send avatar 71 {a 1} after 500" parses the fields at index 3 and the delay at
    // index 5. "send 5 71 after 500" skips the fields because word 3 is "after".
    if (w.size() < 3 || w.size() > 6) return error(usage);
    SendRule r;
    r.line = line_;
    if (!noidRef(w[1], false, r.target) || !messageNumber(w[2], r.message)) return;
    size_t i = 3;
    if (i < w.size() && w[i] != "after" && !fieldList(w[i++], r.fields)) return;
    if (i < w.size()) {
      long ms = 0;
      // Anything left after the fields must be exactly "after" and one delay, so a stray trailing
      // word is a usage error.
      if (w[i] != "after" || i + 2 != w.size()) return error(usage);
      if (!number(w[i + 1], SEND_DELAY_MAX_MS, ms))
        return error("after: \"" + w[i + 1] + "\" is not a delay from 0 to 60000 ms");
      r.delayMs = uint32_t(ms);
    }
    out_.sends.push_back(std::move(r));
  }

  void on(const std::vector<std::string>& w) {
    static const char* usage =
        "usage: on NOID MSG reply NUMBER ?FIELDS? | on NOID MSG fail STATUS TEXT | on NOID MSG silent";
    if (w.size() < 4) return error(usage);
    AnswerRule r;
    r.line = line_;
    if (!noidRef(w[1], true, r.target) || !messageNumber(w[2], r.message)) return;
    // A reply takes 5 or 6 words (the fields are optional), a fail exactly 6 and a silent exactly
    // 4. Any error returns before the message is counted as a request or the rule is stored.
    const std::string& action = w[3];
    if (action == "reply") {
      if (w.size() < 5 || w.size() > 6) return error(usage);
      r.kind = AnswerKind::Reply;
      if (!messageNumber(w[4], r.reply)) return;
      if (w.size() == 6 && !fieldList(w[5], r.fields)) return;
    } else if (action == "fail") {
      long status = 0;
      if (w.size() != 6) return error(usage);
      if (!number(w[4], 0xFFFF, status)) return error("fail: \"" + w[4] + "\" is not a status from 0 to 65535");
      r.kind = AnswerKind::Fail;
      r.status = uint16_t(status);
      r.text = w[5];
    } else if (action == "silent") {
      if (w.size() != 4) return error(usage);
      r.kind = AnswerKind::Silent;
    } else {
      return error("unknown action \"" + action + "\" (reply, fail or silent)");
    }
    addRequest(r.message);
    out_.answers.push_back(std::move(r));
  }

  void request(const std::vector<std::string>& w) {
    uint16_t m = 0;
    if (w.size() != 2) return error("usage: request MSG");
    if (messageNumber(w[1], m)) addRequest(m);
  }

  bool regionNumber(const std::string& word, uint32_t& out) {
    long v = 0;
    if (!number(word, REGION_NUMBER_MAX, v) || v == 0) {
      error("\"" + word + "\" is not a region number from 1 to " + std::to_string(REGION_NUMBER_MAX));
      return false;
    }
    out = uint32_t(v);
    return true;
  }

  void region(const std::vector<std::string>& w) {
    if (w.size() != 3 || w[2].empty()) return error("usage: region NUMBER FILE");
    RegionRule r;
    r.line = line_;
    if (!regionNumber(w[1], r.number)) return;
    // Region 1 is the one given with --region, so a rule can only add regions 2 and up, each
    // number once.
    if (r.number == WORLDSRV_FIRST_REGION)
      return error("region " + w[1] + " is the first region (the one given with --region)");
    for (const RegionRule& o : out_.regions)
      if (o.number == r.number) return error("region " + w[1] + " is named twice");
    r.file = w[2];
    out_.regions.push_back(std::move(r));
  }

  void exitRule(const std::vector<std::string>& w) {
    if (w.size() != 4) return error("usage: exit REGION DIRECTION REGION");
    ExitRule r;
    r.line = line_;
    long dir = 0;
    if (!regionNumber(w[1], r.from)) return;
    if (!number(w[2], REGION_DIRECTIONS - 1, dir)) return error("exit: \"" + w[2] + "\" is not a direction from 0 to 3");
    if (!regionNumber(w[3], r.to)) return;
    r.direction = uint16_t(dir);
    // Only one exit is allowed per region and direction; the destination is not checked against
    // the region rules here.
    for (const ExitRule& o : out_.exits)
      if (o.from == r.from && o.direction == r.direction)
        return error("exit: region " + w[1] + " already has an exit in direction " + w[2]);
    out_.exits.push_back(r);
  }

  // Keeps requests free of duplicates, in the order each message number was first named.
  void addRequest(uint16_t m) {
    if (!out_.isRequest(m)) out_.requests.push_back(m);
  }

  const std::string& file_;
  WorldRules& out_;
  std::vector<std::string>& errors_;
  int line_ = 0;
};

}  // namespace

// The first match in file order wins, so an "on * MSG" rule written before a rule for one
// particular noid shadows that rule for every noid.
const AnswerRule* WorldRules::findAnswer(uint16_t noid, uint16_t message, uint16_t avatarNoidValue) const {
  for (const AnswerRule& r : answers)
    if (r.message == message && r.target.matches(noid, avatarNoidValue)) return &r;
  return nullptr;
}

const ExitRule* WorldRules::findExit(uint32_t region, uint16_t direction) const {
  for (const ExitRule& e : exits)
    if (e.from == region && e.direction == direction) return &e;
  return nullptr;
}

bool WorldRules::isRequest(uint16_t message) const {
  return std::find(requests.begin(), requests.end(), message) != requests.end();
}

bool parseWorldRules(std::string_view text, const std::string& fileName, WorldRules& out,
                     std::vector<std::string>& errors) {
  // Resets out so that rules from an earlier parse never mix in. It counts only the errors added
  // from here on, so errors already in the list do not make this parse fail.
  out = WorldRules();
  size_t before = errors.size();
  RulesParser parser(fileName, out, errors);
  std::istringstream in{std::string(text)};
  int n = 0;
  // n counts every line, skipped ones included, so error numbers match the file. A trailing CR is
  // dropped for files with CRLF line ends, and a line whose first non-blank character is # is a
  // comment.
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    parser.line(n, line);
  }
  return errors.size() == before;
}

bool readWorldRules(const std::string& path, WorldRules& out, std::vector<std::string>& errors) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    errors.push_back(path + ":0: cannot read the file");
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  return parseWorldRules(text.str(), path, out, errors);
}

std::string substituteFields(std::string_view value, const FieldValues& fields, std::vector<std::string>* missing) {
  std::string out;
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '$') {
      out.push_back(value[i++]);
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    // A name runs over letters, digits and underscores after the "$". Example with fields {q hi}:
    // "$q is $$5 $x" gives "hi is $5 $x" and adds "x" to missing. A "$" followed by no name
    // character stays a bare "$" and is not reported.
    size_t end = i + 1;
    while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) ++end;
    std::string_view name = value.substr(i + 1, end - i - 1);
    // When a field name appears twice, the first pair is used.
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == name; });
    if (!name.empty() && it != fields.end()) {
      out += it->second;
    } else {
      if (!name.empty() && missing) missing->emplace_back(name);
      out.append(value.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

}  // namespace mw::worldsrv
