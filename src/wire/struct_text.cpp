/*
 * Converts fields of described records to text and back. fieldText reads one field or element from
 * the record's bytes, or from a heap block for dynamic arrays and strings, and renders each
 * element with elementText. structDumpText walks every field with structWalk, passing a
 * DumpContext through the walk's void pointer, and prints one line per field. setField goes the
 * other way: it finds the field, grows the record when the field lies past its end, picks the
 * destination bytes and writes chars, heap strings, or a Tcl list of integers parsed by splitList
 * and parseInteger.
 */
#include "wire/struct_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mw {

namespace {

// A switch is never an array, even with a count; a dynamic field is an array even when its count
// is 0.
bool isArray(const FieldDescriptor& d) { return !d.isSwitch() && (d.count > 0 || d.isDynamic()); }

// The element's value from `src` of `avail` bytes; missing bytes read as 0.
uint32_t elementAt(const uint8_t* src, size_t avail, size_t off, uint32_t w) {
  // A null source, as for a dynamic array without a heap, or an element running past `avail` reads
  // as 0. Widths other than 1, 2 and 4 also give 0.
  if (!src || off + w > avail) return 0;
  switch (w) {
    case 1: return src[off];
    case 2: return loadU16(src + off);
    case 4: return loadU32(src + off);
    default: return 0;
  }
}

// Renders one element at `off`. For example, a 1-byte FT_INT holding 0xFF prints "-1", while the
// same byte as FT_UINT prints "255". An objref holding 0x12345 prints "&0x00002345", because only
// its low 16 bits are shown. A zero char prints as empty text.
std::string elementText(const StructHeap* heap, const FieldDescriptor& d, const uint8_t* src, size_t avail,
                        size_t off) {
  uint32_t w = fieldWidth(d);
  uint32_t v = elementAt(src, avail, off, w);
  char buf[32];
  switch (d.typeCode()) {
    case FT_BOOL: return v ? "1" : "0";
    case FT_CHAR: return v ? std::string(1, char(v)) : std::string();
    case FT_INT: {
      // Sign-extends from the field's own width, so a 2-byte 0xFFFE gives -2 rather than 65534.
      long s = w == 1 ? long(int8_t(v)) : w == 2 ? long(int16_t(v)) : long(int32_t(v));
      snprintf(buf, sizeof buf, "%ld", s);
      return buf;
    }
    case FT_UINT:
    case FT_SWITCH:
    case FT_WID: snprintf(buf, sizeof buf, "%lu", (unsigned long)v); return buf;
    case FT_OBJREF: snprintf(buf, sizeof buf, "&0x%08lx", (unsigned long)(v & 0xFFFF)); return buf;
    case FT_STRING: return heap ? std::string(heap->string(v)) : std::string();
    default: return {};
  }
}

}  // namespace

// The dynamic case is tested first because isArray is also true for dynamic fields. Its bracket
// shows the current element count from fieldCount, not the declared count.
std::string fieldTypeText(const ReportTarget& rt, const StructInstance& inst, uint16_t desc) {
  FieldDescriptor d = inst.desc->descriptor(desc);
  const char* name = fieldTypeName(d);
  char buf[64];
  if (d.isDynamic()) {
    snprintf(buf, sizeof buf, "%s[[%u]]", name, fieldCount(rt, inst, desc));
    return buf;
  }
  if (isArray(d)) {
    snprintf(buf, sizeof buf, "%s[%d]", name, d.count);
    return buf;
  }
  return name;
}

// There are three paths. An element inside a dynamic array's heap block goes through at.block. A
// scalar or indexed element is read inline. A whole array is printed either as one text for chars
// or as a brace list.
int fieldText(const ReportTarget& rt, const StructInstance& inst, const FieldAddress& at, std::string& out) {
  out.clear();
  if (at.outside) return 1;
  FieldDescriptor d = inst.desc->descriptor(at.desc);
  uint32_t w = fieldWidth(d);
  if (at.block) {
    // The element offset is relative to the block, and elementAt checks it against the block's own
    // size.
    out = elementText(inst.heap, d, inst.heap->data(at.block), inst.heap->size(at.block), at.blockOffset);
    return 0;
  }
  const uint8_t* src = inst.data + at.offset;
  size_t avail = inst.size - at.offset;
  if (at.index >= 0 || !isArray(d)) {
    // An unindexed char field prints as text up to its first NUL, but never more than its width in
    // bytes.
    if (d.typeCode() == FT_CHAR && at.index < 0) {
      size_t n = strnlen(reinterpret_cast<const char*>(src), w);
      out.assign(reinterpret_cast<const char*>(src), n);
      return 0;
    }
    out = elementText(inst.heap, d, src, avail, 0);
    return 0;
  }
  uint32_t n = fieldCount(rt, inst, at.desc);
  if (d.isDynamic()) {
    // The inline word of a dynamic array is a 4-byte heap handle; its elements live in that block.
    // For example, with a count of 10, a width of 2 and an 8-byte block, only 4 elements print.
    uint32_t h = inst.load(at.offset, 4);
    src = inst.heap ? inst.heap->data(h) : nullptr;
    avail = inst.heap ? inst.heap->size(h) : 0;
    // Only the elements its block holds are printed: the count field may say anything.
    if (w && n > avail / w) n = uint32_t(avail / w);
  } else if (avail < size_t(w) * n) {
    // A fixed array whose elements do not all fit in the record's bytes is reported as outside
    // (1).
    return 1;
  }
  if (d.typeCode() == FT_CHAR) {
    // A char array prints as one text, ending at the first NUL or after n bytes. A dynamic array
    // with no block gives empty text.
    size_t have = avail < n ? avail : n;
    if (src) out.assign(reinterpret_cast<const char*>(src), strnlen(reinterpret_cast<const char*>(src), have));
    return 0;
  }
  // For example, three ints 1, -2 and 3 print as "{1 -2 3}", and an empty dynamic array prints as
  // "{}".
  out = "{";
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += elementText(inst.heap, d, src, avail, size_t(i) * w);
  }
  out += '}';
  return 0;
}

namespace {

// Carries the accumulated dump text through structWalk's untyped context pointer.
struct DumpContext {
  std::string out;
};

// structWalk calls this once per field, with `cursor` at the field's first byte. fieldAdvance
// gives the next field's offset. A field ending past inst.size is flagged outside, so its value
// prints as "field out of range". The cursor still advances, so the following fields keep their
// offsets.
int dumpField(const ReportTarget& rt, void* context, int depth, StructInstance& inst, uint16_t desc,
              uint32_t& cursor) {
  std::string& out = static_cast<DumpContext*>(context)->out;
  FieldDescriptor d = inst.desc->descriptor(desc);
  FieldAddress at;
  at.desc = desc;
  at.offset = cursor;
  uint32_t next = fieldAdvance(rt, inst, desc, cursor);
  at.outside = next > inst.size;
  std::string value;
  if (fieldText(rt, inst, at, value) != 0) value = STRUCT_FIELD_OUT_OF_RANGE;
  // Indents two blanks per walk depth.
  out.append(size_t(depth) * 2, ' ');
  out += inst.desc->nameAt(d.nameOffset);
  out += ' ';
  out += fieldTypeText(rt, inst, desc);
  out += ": ";
  out += value;
  out += '\n';
  cursor = next;
  return 0;
}

}  // namespace

std::string structDumpText(const ReportTarget& rt, StructInstance& inst) {
  DumpContext c;
  if (!inst.desc) return c.out;
  uint32_t cursor = 0;
  // The walk starts at byte 0 and depth 0, over the descriptor's top-level fields.
  structWalk(rt, inst, &c, dumpField, inst.desc->fieldCount(), inst.desc->firstDescriptor(), cursor, 0);
  return c.out;
}

// --- Tcl list and integer forms ---

namespace {

// Recognises the six ASCII white-space characters: blank, tab, newline, carriage return, vertical
// tab and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A backslash at the very end of the text stays a backslash. Any escape not listed returns the
// character itself, so "\q" gives 'q' and "\x41" gives 'x' followed by "41".
char backslash(std::string_view t, size_t& i) {
  // t[i] is the backslash; returns the substituted character and leaves i on the last one used.
  if (i + 1 >= t.size()) return '\\';
  char c = t[++i];
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return c;
  }
}

}  // namespace

// For example, `a {b {c}} "d e"` yields the three words "a", "b {c}" and "d e". Empty or all-blank
// text yields no words and returns true. Brace contents are kept verbatim, backslashes included;
// quoted and bare words have backslash escapes substituted.
bool splitList(std::string_view t, std::vector<std::string>& words, std::string* error) {
  words.clear();
  size_t i = 0;
  auto fail = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  while (true) {
    while (i < t.size() && isSpace(t[i])) ++i;
    if (i >= t.size()) return true;
    std::string w;
    if (t[i] == '{') {
      int depth = 1;
      size_t start = ++i;
      while (i < t.size() && depth > 0) {
        // Inside braces a backslash skips the next character, so "\}" neither closes nor nests,
        // but both characters stay in the word.
        if (t[i] == '\\' && i + 1 < t.size())
          ++i;
        else if (t[i] == '{')
          ++depth;
        else if (t[i] == '}')
          --depth;
        ++i;
      }
      if (depth > 0) return fail("unmatched open brace in list");
      // At this point i is one past the closing brace, so the content length is i - 1 - start.
      w.assign(t.substr(start, i - 1 - start));
      if (i < t.size() && !isSpace(t[i])) return fail("list element in braces followed by garbage instead of space");
    } else if (t[i] == '"') {
      ++i;
      while (i < t.size() && t[i] != '"') {
        // backslash() leaves i on the escaped character, and the ++i below steps past it. So "\""
        // adds a quote without ending the word.
        w += t[i] == '\\' ? backslash(t, i) : t[i];
        ++i;
      }
      if (i >= t.size()) return fail("unmatched open quote in list");
      ++i;
      if (i < t.size() && !isSpace(t[i])) return fail("list element in quotes followed by garbage instead of space");
    } else {
      while (i < t.size() && !isSpace(t[i])) {
        w += t[i] == '\\' ? backslash(t, i) : t[i];
        ++i;
      }
    }
    words.push_back(std::move(w));
  }
}

namespace {

// A noid after "&" is decimal, or hexadecimal after "0x": a leading zero is only a zero ("&010" is
// object 10), never the octal that the general integer rule would read.
std::string_view objrefDigits(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Hex text is returned whole, leading blanks included, so that parseInteger still sees the "0x".
  // Otherwise, zeros are dropped before another digit: "007" becomes "7", "  010" becomes "10",
  // and "0" stays "0".
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) return text;
  while (i + 1 < text.size() && text[i] == '0' && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
  return text.substr(i);
}

}  // namespace

// For example, "0x1F" gives 31, "017" gives 15 and "-5" gives -5. "08" fails because octal parsing
// stops at the '8', and the leftover is trailing garbage. "0x" alone fails because no hex digit
// follows.
bool parseInteger(std::string_view text, long& value) {
  // Copies into a std::string because strtoul needs a NUL-terminated buffer, and a string_view
  // need not end in one.
  std::string s(text);
  const char* p = s.c_str();
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // A decimal digit must follow the optional sign directly, so "- 5" and "+x" fail. strtoul
  // therefore never applies its own blank or sign handling.
  if (!(*p >= '0' && *p <= '9')) return false;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, base);
  // Magnitudes above 0xFFFFFFFF are refused even where long is 64 bits. The sign is applied to the
  // magnitude afterwards.
  if (end == p || errno == ERANGE || v > 0xFFFFFFFFul) return false;
  while (isSpace(*end)) ++end;
  if (*end) return false;
  value = negative ? -long(v) : long(v);
  return true;
}

// --- setting ---

namespace {

// Truncates to the width; for example, 300 stored in 1 byte becomes 44. Any width other than 1, 2
// or 4 writes nothing.
void storeElement(uint8_t* e, uint32_t w, uint32_t v) {
  if (w == 1)
    *e = uint8_t(v);
  else if (w == 2)
    storeU16(e, uint16_t(v));
  else if (w == 4)
    storeU32(e, v);
}

}  // namespace

// The order of steps is lookup, then growing the record if needed, then choosing the destination,
// then writing. Chars and single strings take the text verbatim; every other case parses the text
// as a list.
int setField(const ReportTarget& rt, StructInstance& inst, std::string_view name, std::string_view text,
             const ObjrefResolver& resolver) {
  FieldAddress at;
  if (lookupField(rt, inst, name, at) != 0) return 1;
  FieldDescriptor d = inst.desc->descriptor(at.desc);
  uint32_t w = fieldWidth(d);
  if (at.outside) {
    // Computes the end in 64 bits, so that offset plus size cannot wrap before the check against
    // STRUCT_INSTANCE_MAX. A dynamic field needs only its 4-byte handle word. For example, a whole
    // fixed array at offset 10 with width 2 and count 3 needs 16 bytes.
    uint64_t end;
    if (d.isDynamic())
      end = uint64_t(at.offset) + 4;
    else if (at.index >= 0)
      end = uint64_t(at.offset) + w;
    else
      end = uint64_t(at.offset) + uint64_t(w) * fieldCount(rt, inst, at.desc);
    if (end > STRUCT_INSTANCE_MAX || inst.ensure(uint32_t(end)) != StructInstance::GROW_OK) {
      rt.report("%s", STRUCT_FIELD_OUT_OF_RANGE);
      return 1;
    }
    // A dynamic array's element block can be found only now that its handle word exists.
    if (d.isDynamic() && at.index >= 0 && lookupField(rt, inst, name, at) != 0) return 1;
  }

  uint8_t* dest;
  uint32_t count;
  if (at.block) {
    dest = inst.heap->data(at.block) + at.blockOffset;
    count = 1;
  } else if (d.isDynamic()) {
    count = fieldCount(rt, inst, at.desc);
    uint32_t h = inst.load(at.offset, 4);
    size_t bytes = size_t(w) * count;
    if (count == 0) {
      dest = nullptr;
    } else {
      if (!inst.heap->valid(h)) {
        h = inst.heap->alloc(bytes);
        storeU32(inst.data + at.offset, h);
      } else if (inst.heap->size(h) < bytes) {
        inst.heap->resize(h, bytes);
      }
      // This check catches both a failed allocation (handle 0) and a resize that left the block
      // short.
      if (!h || inst.heap->size(h) < bytes) {
        rt.report("%s", STRUCT_FIELD_OUT_OF_RANGE);
        return 1;
      }
      dest = inst.heap->data(h);
    }
  } else {
    dest = inst.data + at.offset;
    // An indexed element is one value; otherwise the whole declared field is written.
    count = at.index >= 0 ? 1 : fieldCount(rt, inst, at.desc);
  }

  // The text is copied up to `count` bytes and the rest is zero-filled. For example, "abc" into 8
  // chars leaves "abc" followed by five NULs, and a longer text is cut off.
  if (d.typeCode() == FT_CHAR) {
    size_t n = text.size() < count ? text.size() : count;
    if (n) std::memcpy(dest, text.data(), n);
    if (count > n) std::memset(dest + n, 0, count - n);
    return 0;
  }
  // A single string field takes the whole text, spaces included. Its previous heap string is
  // released before the new handle is stored.
  if (d.typeCode() == FT_STRING && count == 1 && !isArray(d)) {
    inst.heap->release(loadU32(dest));
    storeU32(dest, inst.heap->allocString(text));
    return 0;
  }
  if (d.typeCode() == FT_STRING && at.index >= 0) {
    inst.heap->release(loadU32(dest));
    storeU32(dest, inst.heap->allocString(text));
    return 0;
  }

  // Values go to elements from the first element on. When fewer values are given than elements,
  // the remaining elements keep their current contents.
  std::vector<std::string> values;
  std::string error;
  if (!splitList(text, values, &error)) {
    rt.report("%s", error.c_str());
    return 1;
  }
  if (values.size() > count) {
    rt.report("too many initialization values");
    return 1;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t* e = dest + i * w;
    const std::string& v = values[i];
    if (d.typeCode() == FT_STRING) {
      inst.heap->release(loadU32(e));
      storeU32(e, inst.heap->allocString(v));
      continue;
    }
    long n = 0;
    // An objref that does not start with "&" is a name, resolved to a noid by `resolver`. Without
    // a resolver, every name fails.
    if (d.typeCode() == FT_OBJREF && !(v.size() > 0 && v[0] == '&')) {
      uint16_t noid = 0;
      if (!resolver || !resolver(v, noid)) {
        rt.report("unknown struct %s", v.c_str());
        return 1;
      }
      n = noid;
    } else if (!parseInteger(d.typeCode() == FT_OBJREF ? objrefDigits(std::string_view(v).substr(1)) : std::string_view(v),
                             n)) {
      rt.report("expected integer but got \"%s\"", v.c_str());
      return 1;
    }
    // Any nonzero value stores 1 in a bool; for example, "5" becomes 1.
    if (d.typeCode() == FT_BOOL) n = n != 0;
    // A negative value is stored as its low bits; for example, "-1" in a 2-byte field becomes
    // 0xFFFF.
    storeElement(e, w, uint32_t(n));
  }
  return 0;
}

}  // namespace mw
