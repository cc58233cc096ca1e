/*
 * Compiles a definition text into a Cutesi block and walks such blocks back out.
 * parseStructDefinition runs DefinitionParser twice over the same text: a counting pass that
 * checks the text and sizes the block, then a writing pass into a zero-filled block of exactly
 * that size, so both passes must take the same decisions. Descriptors are written in definition
 * order, each switch directly followed by its case headers and their fields, which is the order
 * skip and describeList follow when they step through offsets. fieldWidth, fieldTypeName and
 * fieldPresent decode single descriptors for code that walks a block.
 */
#include "wire/cutesi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace mw {

// A name runs to its NUL or to the end of the block, whichever comes first, so the view never
// reaches past the block.
std::string_view Cutesi::nameAt(uint16_t offset) const {
  if (offset >= bytes_.size()) return {};
  const char* p = reinterpret_cast<const char*>(bytes_.data() + offset);
  return std::string_view(p, strnlen(p, bytes_.size() - offset));
}

// Recursion follows the nesting: each case's fields are skipped one by one, so a switch inside a
// case skips its own cases too. An offset outside the block reads as a zero descriptor, which is
// no switch, so the walk then just advances by 6.
uint16_t Cutesi::skip(uint16_t at) const {
  FieldDescriptor d = descriptor(at);
  at = uint16_t(at + FIELD_DESCRIPTOR_SIZE);
  if (!d.isSwitch()) return at;
  for (int c = 0; c < d.count; ++c) {
    CaseHeader h = caseHeader(at);
    at = uint16_t(at + CASE_HEADER_SIZE);
    for (int f = 0; f < h.fieldCount; ++f) at = skip(at);
  }
  return at;
}

namespace {

// One parser for both passes of the compile. The first pass (out == nullptr) checks the text and
// counts descriptors, cases and name bytes; the second writes them into the allocated block.
class DefinitionParser {
 public:
  // In the counting pass nameStart is 0 and unused, because names are only counted there, not
  // placed.
  DefinitionParser(std::string_view text, std::vector<uint8_t>* out, uint16_t nameStart)
      : text_(text), out_(out), namePos_(nameStart), nameStart_(nameStart) {}

  // Parses the whole definition; the number of top-level fields, or -1.
  long run() {
    // The top-level list needs a ";" of its own after its last field's ";": "bi4 count; bs name;;"
    // gives 2, while the same text without the final ";" reaches the end, where no field can
    // start, and gives -1.
    long n = fieldList(0);
    return n;
  }

  // Totals grown the same way in both passes; parseStructDefinition derives the block layout from
  // the counting pass's values.
  size_t descriptors = 0;
  size_t cases = 0;
  size_t nameBytes = 0;

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

  // Whitespace is skipped before every character looked at, so it may stand anywhere.
  char peek() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    // A NUL, whether at the end of the text or inside it, starts no rule of the grammar, so
    // running out of text always fails the parse.
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  char next() {
    char c = peek();
    if (pos_ < text_.size()) ++pos_;
    return c;
  }

  // Appends to `out`; a name fails as soon as it grows past maxLen.
  bool name(std::string& out, size_t maxLen) {
    if (!isNameStart(peek())) return false;
    while (isNameChar(peek())) {
      out.push_back(next());
      if (out.size() > maxLen) return false;
    }
    return true;
  }

  // A decimal number (digits possibly split by whitespace); false when none or above `max`.
  bool number(long& value, long max) {
    // The limit is checked after every digit, so a long run of digits cannot overflow `value`.
    if (!isDigit(peek())) return false;
    value = 0;
    while (isDigit(peek())) {
      value = value * 10 + (next() - '0');
      if (value > max) return false;
    }
    return true;
  }

  // Field definitions up to and including the ";" that ends the list; their number, or -1.
  long fieldList(int depth) {
    long n = 0;
    // Every field consumes its own ";", so a ";" seen here closes the list; a bare ";" is an empty
    // list of 0 fields.
    while (peek() != ';') {
      if (!field(depth)) return -1;
      ++n;
    }
    next();
    // Field counts are stored as u16 in the header and in each CaseHeader.
    return n > 0xFFFF ? -1 : n;
  }

  bool field(int depth) {
    uint8_t scope;
    // A field is a scope letter, an optional platform letter, a type letter, an optional width
    // digit and a name: "bi4 count" is both sides, FT_INT, width code 3.
    switch (next()) {
      case 'c': scope = SCOPE_CLIENT; break;
      case 's': scope = SCOPE_SERVER; break;
      case 'b': scope = SCOPE_BOTH; break;
      default: return false;
    }
    switch (peek()) {
      case 'm': scope |= SCOPE_MAC; next(); break;
      case 'w': scope |= SCOPE_WINDOWS; next(); break;
      case 'x': scope |= SCOPE_X11; next(); break;
      default: break;
    }
    uint8_t type;
    switch (next()) {
      case 'b': type = FT_BOOL; break;
      case 'c': type = FT_CHAR; break;
      case 'i': type = FT_INT; break;
      case 'o': type = FT_OBJREF; break;
      case 's': type = FT_STRING; break;
      case 'u': type = FT_UINT; break;
      case 'v': type = FT_SWITCH; break;
      case 'z': type = FT_WID; break;
      default: return false;
    }
    uint8_t widthCode = 0;
    switch (peek()) {
      case '1': widthCode = 1; break;
      case '2': widthCode = 2; break;
      case '4': widthCode = 3; break;
      default: break;
    }
    if (widthCode) {
      next();
      // Bool, char, switch, string and wid fields have one width only: their memory form
      // depends on it (a string or wid field is a 4-byte word, a selector 16 bits).
      static constexpr uint8_t fixedWidth[] = {0, 1, 1, 0, 0, 3, 0, 2, 0, 3};
      // Indexed by type code: bool and char accept only "1", switch only "2", string and wid only
      // "4", while int, uint and objref take any width, so "bu1" passes and "bs2" fails.
      if (fixedWidth[type] && fixedWidth[type] != widthCode) return false;
    }

    std::string fieldName;
    if (!name(fieldName, 0xFFFF)) return false;

    // The descriptor's offset follows from how many descriptors and case headers come before it,
    // taken before its cases are parsed, so a switch lands in front of its cases.
    size_t at = CUTESI_HEADER_SIZE + 6 * descriptors + 4 * cases;
    ++descriptors;
    FieldDescriptor d;
    d.type = uint8_t(type | widthCode << 4);
    d.scope = scope;

    if (type == FT_SWITCH) {
      // The switch's own name comes before the names of its cases' fields.
      if (!writeName(fieldName, d.nameOffset)) return false;
      // After the name come ",", then cases, each a signed value and a field list closed by its
      // own ";", and a final ";" ending the switch: "bv kind, 1 bi4 x;; -2 ;;".
      if (next() != ',') return false;
      // Also bounds this parser's recursion, since each case list is parsed one level deeper.
      if (depth >= STRUCT_NESTING_MAX) return false;
      long caseCount = 0;
      while (peek() != ';') {
        bool negative = false;
        if (peek() == '-') {
          negative = true;
          next();
        }
        long value;
        // -32768 is the lowest s16; positive values up to 65535 are accepted and stored as their
        // low 16 bits.
        if (!number(value, negative ? 32768 : 65535)) return false;
        if (negative) value = -value;
        size_t caseAt = CUTESI_HEADER_SIZE + 6 * descriptors + 4 * cases;
        ++cases;
        long n = fieldList(depth + 1);
        if (n < 0) return false;
        // The case header's place was reserved before its list; its field count is known only now.
        if (out_) {
          storeU16(out_->data() + caseAt, uint16_t(value));
          storeU16(out_->data() + caseAt + 2, uint16_t(n));
        }
        if (++caseCount > 0x7FFF) return false;
      }
      next();
      d.count = int16_t(caseCount);
    } else {
      // After ",": digits give a fixed array length, a name refers to an earlier field holding the
      // length, and anything else (normally the ";") leaves -1.
      if (peek() == ',') {
        next();
        char c = peek();
        if (isDigit(c)) {
          long n;
          if (!number(n, 0x7FFF)) return false;
          d.count = int16_t(n);
        } else if (isNameStart(c)) {
          std::string ref;
          if (!name(ref, COUNT_NAME_MAX)) return false;
          // Resolved only in the writing pass, because the counting pass places no names; there
          // only the name's syntax and length are checked.
          if (out_) {
            long offset = findEarlierName(ref);
            // 0 means not found, so the named field must come earlier in definition order; this
            // field's own name is written only later and cannot match. The count stored is minus
            // the name's block offset, at least 20 because names follow at least one descriptor,
            // so it never equals 0 or -1.
            if (offset <= 0 || offset > 32768) return false;
            d.count = int16_t(-offset);
          }
        } else {
          d.count = -1;
        }
      }
      if (next() != ';') return false;
      // Writing the name after the count keeps name order equal to descriptor order, as the switch
      // branch does by writing its name before its cases.
      if (!writeName(fieldName, d.nameOffset)) return false;
    }

    if (out_) {
      // Same byte order as Cutesi::descriptor reads: type, scope, s16 count, u16 name offset.
      uint8_t* p = out_->data() + at;
      p[0] = d.type;
      p[1] = d.scope;
      storeU16(p + 2, uint16_t(d.count));
      storeU16(p + 4, d.nameOffset);
    }
    return true;
  }

  bool writeName(const std::string& n, uint16_t& offset) {
    nameBytes += n.size() + 1;
    if (!out_) return true;
    // Keeps the writing pass inside the block sized by the counting pass.
    if (namePos_ + n.size() + 1 > out_->size()) return false;
    offset = uint16_t(namePos_);
    // Only the characters are copied; the terminating NUL is already there from the zero-filled
    // block, and namePos_ steps past it.
    std::memcpy(out_->data() + namePos_, n.data(), n.size());
    namePos_ += n.size() + 1;
    return true;
  }

  // The offset of the first name written so far that equals `n` as a whole, or 0.
  long findEarlierName(const std::string& n) const {
    // Scans the names placed so far from the start of the name area; when a name occurs twice, the
    // first wins.
    size_t p = nameStart_;
    while (p < namePos_) {
      const char* s = reinterpret_cast<const char*>(out_->data() + p);
      size_t len = strnlen(s, namePos_ - p);
      if (len == n.size() && std::memcmp(s, n.data(), len) == 0) return long(p);
      p += len + 1;
    }
    return 0;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<uint8_t>* out_;
  size_t namePos_;
  size_t nameStart_;
};

}  // namespace

std::unique_ptr<Cutesi> parseStructDefinition(std::string_view text) {
  DefinitionParser counter(text, nullptr, 0);
  long top = counter.run();
  if (top < 0) return nullptr;
  // Example: "bi4 count; bs name; bu1 items, count;;" counts 3 descriptors, 0 cases and 6 + 5 + 6
  // name bytes, so names start at 14 + 18 = 32, the block is 49 bytes and items gets count -32,
  // the offset of "count".
  size_t nameStart = CUTESI_HEADER_SIZE + 6 * counter.descriptors + 4 * counter.cases;
  size_t total = nameStart + counter.nameBytes;
  // The block size and every offset in it are u16.
  if (total > 0xFFFF) return nullptr;

  // Zero filling also leaves header bytes 2 to 11, the resource handle and the flags, at 0.
  std::vector<uint8_t> block(total, 0);
  storeU16(block.data(), uint16_t(total));
  storeU16(block.data() + 12, uint16_t(top));
  DefinitionParser writer(text, &block, uint16_t(nameStart));
  // The writing pass can still fail where counting did not, on a count name with no earlier field;
  // a differing field count refuses the block as well.
  if (writer.run() != top) return nullptr;
  return std::unique_ptr<Cutesi>(new Cutesi(std::move(block)));
}

// An explicit width code wins over the type's default; FT_UNKNOWN and codes outside the enum give
// 0.
uint32_t fieldWidth(const FieldDescriptor& d) {
  switch (d.widthCode()) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: break;
  }
  switch (d.typeCode()) {
    case FT_BOOL:
    case FT_CHAR: return 1;
    case FT_INT:
    case FT_OBJREF:
    case FT_UINT:
    case FT_SWITCH: return 2;
    case FT_STRING:
    case FT_WID: return 4;
    default: return 0;
  }
}

const char* fieldTypeName(const FieldDescriptor& d) {
  uint32_t w = fieldWidth(d);
  switch (d.typeCode()) {
    case FT_BOOL: return "bool";
    case FT_CHAR: return "char";
    case FT_INT: return w == 1 ? "int8_t" : w == 2 ? "int16_t" : w == 4 ? "int32_t" : "unknown";
    case FT_OBJREF: return "objref";
    case FT_STRING: return "string";
    case FT_UINT: return w == 1 ? "uint8_t" : w == 2 ? "uint16_t" : w == 4 ? "uint32_t" : "unknown";
    case FT_SWITCH: return "switch";
    case FT_WID: return "wid";
    default: return "unknown";
  }
}

bool fieldPresent(int side, uint8_t scope) {
  // Only bits 0-1 count, so platform bits never affect presence; SIDE_WIRE takes only fields of
  // both sides, the _ONLY sides only fields of exactly that side.
  uint8_t s = scope & SCOPE_BOTH;
  switch (side) {
    case SIDE_CLIENT: return s == SCOPE_CLIENT || s == SCOPE_BOTH;
    case SIDE_SERVER: return s == SCOPE_SERVER || s == SCOPE_BOTH;
    case SIDE_WIRE: return s == SCOPE_BOTH;
    case SIDE_CLIENT_ONLY: return s == SCOPE_CLIENT;
    case SIDE_SERVER_ONLY: return s == SCOPE_SERVER;
    default: return false;
  }
}

namespace {

void appendf(std::string& out, int level, const char* fmt, ...) MW_PRINTF(3, 4);
// A line longer than 255 characters is cut by the buffer; each level indents two blanks.
void appendf(std::string& out, int level, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  out.append(size_t(level) * 2, ' ');
  out += line;
}

// Walks n descriptors from `at` in the same order as Cutesi::skip and returns the offset after
// them, so after a switch's cases the loop goes on with the next sibling.
uint16_t describeList(std::string& out, const Cutesi& c, uint16_t at, unsigned n, int level) {
  for (unsigned i = 0; i < n; ++i) {
    FieldDescriptor d = c.descriptor(at);
    std::string name(c.nameAt(d.nameOffset));
    // Names can be long; print them whole rather than through the fixed line buffer.
    out.append(size_t(level) * 2, ' ');
    char head[64];
    snprintf(head, sizeof head, "%u: %02x %02x '", i, d.type, d.scope);
    out += head;
    out += name;
    snprintf(head, sizeof head, "' [%d]\n", d.count);
    out += head;
    at = uint16_t(at + FIELD_DESCRIPTOR_SIZE);
    if (!d.isSwitch()) continue;
    for (int k = 0; k < d.count; ++k) {
      CaseHeader h = c.caseHeader(at);
      at = uint16_t(at + CASE_HEADER_SIZE);
      // Case value and field count are printed one level deeper, and the case's fields at that
      // same level.
      appendf(out, level + 1, "%s: %d\n", "case", h.value);
      appendf(out, level + 1, "fields: %d\n", h.fieldCount);
      at = describeList(out, c, at, h.fieldCount, level + 1);
    }
  }
  return at;
}

}  // namespace

std::string describeStruct(const Cutesi* cutesi) {
  if (!cutesi) return "<no struct>";
  std::string out;
  appendf(out, 0, "%s: %d\n", "size", cutesi->size());
  appendf(out, 0, "fields: %d\n", cutesi->fieldCount());
  describeList(out, *cutesi, cutesi->firstDescriptor(), cutesi->fieldCount(), 0);
  return out;
}

}  // namespace mw
