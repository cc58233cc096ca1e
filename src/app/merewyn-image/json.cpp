/*
 * Reads one JSON value from text into a JsonValue tree by recursive descent. parseJson clears the
 * output and hands the text to a Parser, whose parse checks the size bound, reads one value and
 * then requires that only blanks follow. Every reader method advances the shared position pos_,
 * and on failure stores a reason in what_ through bad. parse turns that reason into a message
 * ending with the byte offset where reading stopped.
 */
#include "json.h"

#include <cmath>
#include <cstdlib>

namespace mw {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // Example: for "  [1] x" the value ends at byte 5 and blanks are skipped to byte 6, so the
  // message is "unexpected text after the value at byte 6".
  bool parse(JsonValue* out, std::string* error) {
    if (t_.size() > JSON_MAX_INPUT) return fail(error, "input too large");
    skipBlanks();
    if (!value(out, 0)) return fail(error, what_);
    skipBlanks();
    if (pos_ != t_.size()) return fail(error, "unexpected text after the value");
    return true;
  }

 private:
  // A null reason falls back to "malformed JSON".
  bool fail(std::string* error, const char* what) {
    if (error) *error = std::string(what ? what : "malformed JSON") + " at byte " + std::to_string(pos_);
    return false;
  }
  // Records the reason and returns false, so a caller can write `return bad(...)`. parse adds pos_
  // to the message later.
  bool bad(const char* what) {
    what_ = what;
    return false;
  }
  void skipBlanks() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return bad("unknown word");
    pos_ += word.size();
    return true;
  }

  // The top value has depth 0, and each array or object adds one for its members. A value deeper
  // than JSON_MAX_DEPTH fails before anything is read, which bounds the recursion.
  bool value(JsonValue* v, int depth) {
    if (depth > JSON_MAX_DEPTH) return bad("nested too deeply");
    if (pos_ >= t_.size()) return bad("unexpected end");
    const char c = t_[pos_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v->kind = JsonValue::String;
      return string(&v->text);
    }
    if (c == 't') {
      v->kind = JsonValue::Bool;
      v->boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v->kind = JsonValue::Bool;
      return literal("false");
    }
    if (c == 'n') {
      v->kind = JsonValue::Null;
      return literal("null");
    }
    // Any other first character is read as a number, so a stray byte fails with "expected a
    // value".
    return number(v);
  }

  // Called with pos_ on '{'. After a comma the loop demands a quote, so {"a":1,} fails with
  // "expected a member name".
  bool object(JsonValue* v, int depth) {
    v->kind = JsonValue::Object;
    ++pos_;
    skipBlanks();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      std::string key;
      if (pos_ >= t_.size() || t_[pos_] != '"') return bad("expected a member name");
      if (!string(&key)) return false;
      skipBlanks();
      if (pos_ >= t_.size() || t_[pos_] != ':') return bad("expected ':'");
      ++pos_;
      skipBlanks();
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      // The name and value are pushed together, only after the value has parsed, which keeps names
      // and values the same length. A repeated name is stored twice.
      v->names.push_back(std::move(key));
      v->values.push_back(std::move(member));
      skipBlanks();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return bad("expected ',' or '}'");
    }
  }

  // Called with pos_ on '['. In [1,] the ']' reaches number and fails with "expected a value".
  bool array(JsonValue* v, int depth) {
    v->kind = JsonValue::Array;
    ++pos_;
    skipBlanks();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      JsonValue item;
      if (!value(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
      skipBlanks();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return bad("expected ',' or ']'");
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void appendUtf8(std::string* s, unsigned cp) {
    if (cp < 0x80) {
      s->push_back(char(cp));
    } else if (cp < 0x800) {
      s->push_back(char(0xC0 | cp >> 6));
      s->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(char(0xE0 | cp >> 12));
      s->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // Called with pos_ on the opening quote, and leaves pos_ just past the closing one. Bytes from
  // 0x20 up are copied unchanged, so UTF-8 text passes through as is. A backslash at the very end
  // breaks out to "unterminated string".
  bool string(std::string* s) {
    ++pos_;  // the opening quote
    while (pos_ < t_.size()) {
      const char c = t_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return bad("control character in a string");
      if (c != '\\') {
        s->push_back(c);
        continue;
      }
      if (pos_ >= t_.size()) break;
      const char e = t_[pos_++];
      switch (e) {
        case '"': s->push_back('"'); break;
        case '\\': s->push_back('\\'); break;
        case '/': s->push_back('/'); break;
        case 'b': s->push_back('\b'); break;
        case 'f': s->push_back('\f'); break;
        case 'n': s->push_back('\n'); break;
        case 'r': s->push_back('\r'); break;
        case 't': s->push_back('\t'); break;
        case 'u': {
          // All four digits are checked before pos_ moves past them.
          if (pos_ + 4 > t_.size()) return bad("short \\u escape");
          unsigned cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex(t_[pos_ + size_t(i)]);
            if (h < 0) return bad("bad \\u escape");
            cp = cp << 4 | unsigned(h);
          }
          pos_ += 4;
          appendUtf8(s, cp);
          break;
        }
        default:
          return bad("bad escape");
      }
    }
    return bad("unterminated string");
  }

  // Scans the JSON number shape (an optional minus, at least one digit, then an optional fraction
  // and exponent) and converts just that span. Example: "-12.5e1" spans 7 bytes and gives -125.
  bool number(JsonValue* v) {
    const size_t start = pos_;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return bad("expected a value");
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
    }
    if (pos_ - start > 64) return bad("number too long");
    const std::string text(t_.substr(start, pos_ - start));
    char* end = nullptr;
    v->kind = JsonValue::Number;
    v->number = std::strtod(text.c_str(), &end);
    // strtod must consume the whole span. For "1e" the scan takes both bytes, but strtod stops at
    // 'e', so it fails. A result such as 1e999 overflows to infinity and also fails.
    if (!end || *end != '\0' || !std::isfinite(v->number)) return bad("bad number");
    return true;
  }

  std::string_view t_;
  size_t pos_ = 0;
  const char* what_ = nullptr;
};

}  // namespace

// Searches in file order, so the first of any repeated names wins.
const JsonValue* JsonValue::get(std::string_view key) const {
  if (kind != Object) return nullptr;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    if (names[i] == key) return &values[i];
  return nullptr;
}

// Example: 3.0 passes, while 3.5 and 1e15 fail. Below 1e15 a double holds every integer exactly.
bool JsonValue::isInteger() const { return kind == Number && std::floor(number) == number && std::fabs(number) < 1e15; }

// Starts from an empty value, so nothing left in out from an earlier use survives.
bool parseJson(std::string_view text, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  Parser p(text);
  return p.parse(out, error);
}

}  // namespace mw
