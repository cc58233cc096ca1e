/*
 * Compiles a world source directory into a list of resources sorted by id, each an id, a version
 * and the bytes the client's store keeps. Compiler::run splits the manifest into entries, then
 * compiles in three passes: struct and message descriptions first, then methods, environment
 * scripts, strings, images and sounds, then classes, because methods and classes are checked
 * against descriptions and classes refer to methods and resources added earlier. Every resource
 * goes through addResource, which refuses a second use of an id or a version. Errors are collected
 * as "file:line: text" across all entries instead of stopping at the first one, and resources are
 * returned only when none was recorded.
 */
#include "worldc/world_compiler.h"

#include <tcl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "core/bytes.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"
#include "wire/struct_text.h"
#include "worldc/world_images.h"
#include "worldc/world_sounds.h"

namespace mw::worldc {

namespace {

namespace fs = std::filesystem;

// A source file larger than this is refused (a method, a description or a text never is).
constexpr uintmax_t SOURCE_FILE_MAX = 1u << 20;
// Longest description text accepted.
constexpr size_t DESCRIPTION_TEXT_MAX = 128 * 1024;
// Enough zero bytes to unpack an empty record of any description (4 wire bytes per memory byte at
// most, for 1-byte objrefs).
constexpr size_t ZERO_INPUT_SIZE = 4 * (STRUCT_INSTANCE_MAX + 1);

// Names of the class definition record's fields the compiler fills in itself.
constexpr const char* CLASS_NUMBER_FIELD = "classNumber";
constexpr const char* CLASS_SLOTS_FIELD = "slotCount";
constexpr const char* CLASS_RESOURCE_COUNT_FIELD = "resourceCount";
constexpr const char* CLASS_RESOURCES_FIELD = "resources";
constexpr const char* CLASS_INSTANCE_FIELD = "instanceDesc";

// The common header of every object record, read by the client at fixed offsets.
struct HeaderField {
  const char* name;
  uint32_t offset;
  // width is the size of one element in bytes and count the number of elements, so "name" is 32
  // one-byte chars at offset 4; chars demands a char field, otherwise integers, objrefs and wids
  // are accepted.
  uint32_t width;
  uint32_t count;
  bool chars;
};
// Each entry must match a field of the instance description's empty record in offset, element
// width and element count, and the field must not be dynamic.
constexpr HeaderField OBJECT_HEADER[] = {
    {"classNumber", 0, 2, 1, false},
    {"name", 4, 1, 32, true},
    {"display", 36, 4, 1, false},
    {"flagWaiters", 40, 4, 1, false},
    {"flags", 44, 4, 1, false},
    {"balloonColor", 48, 2, 1, false},
    {"graphicState", 50, 2, 1, false},
    {"displayFlags", 56, 4, 1, false},
    {"noid", 60, 2, 1, false},
    {"container_noid", 62, 2, 1, false},
    {"x", 64, 2, 1, false},
    {"y", 66, 2, 1, false},
    {"z", 68, 2, 1, false},
    {"facing", 70, 2, 1, false},
    {"viewVariant", 72, 2, 1, false},
    {"imageName", 76, 1, 36, true},
    {"imageNameVersion", 112, 4, 1, false},
    {"imageNumber", 116, 2, 1, false},
    {"customColors", 118, 1, 16, false},
    {"choreStep", 136, 2, 1, false},
    {"choreState", 138, 2, 1, false},
    {"slotsInUse", 140, 2, 1, false},
};
// The contents array starts here as one 2-byte element per slot, and is checked only for classes
// with at least one slot.
constexpr uint32_t OBJECT_CONTENTS_OFFSET = 144;

struct Where {
  std::string file;  // full path as shown in reports
  int line = 0;
};

class Errors {
 public:
  void add(const Where& w, const std::string& text) {
    // The "file:line: " form is what callers and tests match on, e.g. "world.manifest:12: ".
    list.push_back(w.file + ":" + std::to_string(w.line) + ": " + text);
  }
  std::vector<std::string> list;
};

std::string hex8(uint32_t v) {
  char b[16];
  // Fixed eight hex digits: 0x3012C is shown as 0x0003012c.
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

int lineOf(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(pos), '\n'));
}

// One manifest entry: its words and where it starts.
struct Entry {
  std::vector<std::string> words;
  Where where;
};

// A compiled description and the text stored for it.
struct Description {
  // cutesi is the compiled form the checks use; stored is the text kept as the resource, without
  // its NUL.
  std::unique_ptr<Cutesi> cutesi;
  std::string stored;
  Where where;         // the description file
  std::string source;  // the text as read, for finding a field's line
};

class Compiler {
 public:
  explicit Compiler(std::string srcDir) : srcDir_(std::move(srcDir)) {}

  CompileResult run();

 private:
  // generic_string gives forward slashes, so reported paths look alike on every platform.
  std::string shown(const std::string& rel) const { return (fs::path(srcDir_) / rel).generic_string(); }
  bool readSource(const Entry& e, const std::string& rel, std::string& out);
  bool number(const Entry& e, const std::string& text, const char* what, uint64_t max, uint32_t& out);
  // The NUMBER and VERSION words every entry starts with; a version must be 3 or more.
  bool numberAndVersion(const Entry& e, const char* what, uint32_t& num, uint32_t& version);
  bool parseManifest();
  void addResource(const Entry& e, uint32_t id, uint32_t version, std::vector<uint8_t> bytes);

  void compileDescription(const Entry& e, uint32_t type);
  void compileScript(const Entry& e, bool env);
  void compileString(const Entry& e);
  void compileImage(const Entry& e);
  void compileSound(const Entry& e);
  void compileClass(const Entry& e);

  bool checkMethodDescription(const Entry& user);
  bool checkClassDescription(const Entry& user);
  bool checkInstanceDescription(const Entry& user, uint32_t number, uint32_t slots);
  // The line of the description file where the field of that name is defined (1 if not found).
  Where fieldWhere(const Description& d, std::string_view name) const;
  bool emptyRecord(const Cutesi* c, std::vector<uint8_t>& block);

  std::string srcDir_;
  Errors errors_;
  std::vector<Entry> entries_;
  std::vector<WorldResource> resources_;
  std::map<uint32_t, Where> idWhere_;
  // Both maps keep where a value was first used, for duplicate reports; idWhere_ also answers the
  // class "uses" check and the final environment-script check.
  std::map<uint32_t, Where> versionWhere_;
  std::map<uint32_t, Description> structs_;     // struct descriptions by number
  std::map<uint32_t, uint32_t> methodMessage_;  // method number -> message number (class methods only)
  // Unset until a method or script first needs it; after that the cached answer is returned, so a
  // broken description is reported once, at the first entry that uses it.
  std::optional<bool> methodDescOk_;
  std::optional<bool> classDescOk_;
  uint32_t methodTextMax_ = 0;  // size of the method description's text field
  StructHeap heap_;
  // Filled on first use by emptyRecord and then reused.
  std::vector<uint8_t> zeros_;
};

bool Compiler::readSource(const Entry& e, const std::string& rel, std::string& out) {
  fs::path p(rel);
  // World sources name files inside their own directory only; a manifest must not reach out.
  bool outside = p.is_absolute() || p.has_root_name();
  // Any ".." component is refused, even one that would resolve back inside the directory.
  for (const auto& part : p)
    if (part == "..") outside = true;
  if (rel.empty() || outside) {
    errors_.add(e.where, "file name \"" + rel + "\" must be a relative path inside the world directory");
    return false;
  }
  fs::path full = fs::path(srcDir_) / p;
  std::error_code ec;
  // A directory or a missing path both fail here and are reported as no such file.
  if (!fs::is_regular_file(full, ec)) {
    errors_.add(e.where, "cannot read " + shown(rel) + ": no such file");
    return false;
  }
  // Nor through a symbolic link that points elsewhere.
  fs::path root = fs::weakly_canonical(srcDir_, ec);
  fs::path real = fs::weakly_canonical(full, ec);
  auto inside = real.lexically_relative(root);
  if (ec || inside.empty() || *inside.begin() == "..") {
    errors_.add(e.where, "file name \"" + rel + "\" leads out of the world directory");
    return false;
  }
  // A size that cannot be read is refused along with an oversized file.
  if (fs::file_size(full, ec) > SOURCE_FILE_MAX || ec) {
    errors_.add(e.where, shown(rel) + " is larger than 1 MB");
    return false;
  }
  std::ifstream f(full, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f) {
    errors_.add(e.where, "cannot read " + shown(rel));
    return false;
  }
  out = ss.str();
  return true;
}

bool Compiler::number(const Entry& e, const std::string& text, const char* what, uint64_t max,
                      uint32_t& out) {
  long v = 0;
  // The value must parse and lie in 0..max; "70000" with a max of 0xFFFF is reported as not a
  // number from 0 to 65535.
  if (!parseInteger(text, v) || v < 0 || uint64_t(v) > max) {
    errors_.add(e.where,
                std::string(what) + " \"" + text + "\" is not a number from 0 to " + std::to_string(max));
    return false;
  }
  out = uint32_t(v);
  return true;
}

bool Compiler::numberAndVersion(const Entry& e, const char* what, uint32_t& num, uint32_t& version) {
  // Callers check the word count first, so words 1 and 2 exist here.
  if (!number(e, e.words[1], what, 0xFFFF, num) || !number(e, e.words[2], "version", 0xFFFFFFFF, version))
    return false;
  if (version < WORLDPACK_MIN_VERSION) {
    errors_.add(e.where, "version must be 3 or more (0 to 2 have a meaning of their own in a store)");
    return false;
  }
  return true;
}

bool Compiler::parseManifest() {
  Entry m;
  m.where = {shown(WORLD_MANIFEST), 0};
  std::string text;
  if (!readSource(m, WORLD_MANIFEST, text)) return false;
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) {
    // Removing a trailing CR lets manifests with CRLF line ends split like LF ones.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t first = lines[i].find_first_not_of(" \t");
    if (first == std::string::npos || lines[i][first] == '#') continue;
    // A braced list may go on over several lines: join lines until the words split.
    std::string joined = lines[i];
    size_t start = i;
    std::vector<std::string> words;
    std::string err;
    while (!splitList(joined, words, &err) && i + 1 < lines.size()) joined += "\n" + lines[++i];
    Where w{m.where.file, int(start + 1)};
    if (!splitList(joined, words, &err)) {
      errors_.add(w, "unbalanced braces or quotes: " + err);
      continue;
    }
    entries_.push_back(Entry{std::move(words), w});
  }
  return true;
}

void Compiler::addResource(const Entry& e, uint32_t id, uint32_t version, std::vector<uint8_t> bytes) {
  // A duplicate is reported against the entry that first used the id, and nothing is recorded for
  // the second entry.
  if (auto it = idWhere_.find(id); it != idWhere_.end()) {
    errors_.add(e.where, "resource " + hex8(id) + " is already defined at " + it->second.file + ":" +
                             std::to_string(it->second.line));
    return;
  }
  // The client's store level is the version of the last resource it completed, so two resources
  // with one version could leave the second behind after an interrupted update.
  if (auto it = versionWhere_.find(version); it != versionWhere_.end()) {
    errors_.add(e.where, "version " + std::to_string(version) + " is already used at " + it->second.file +
                             ":" + std::to_string(it->second.line) +
                             " (every resource needs its own version)");
    return;
  }
  // Recorded only once both checks pass; callers compare resources_.size() before and after the
  // call to know whether the resource was kept.
  idWhere_[id] = e.where;
  versionWhere_[version] = e.where;
  resources_.push_back(WorldResource{id, version, std::move(bytes)});
}

bool Compiler::emptyRecord(const Cutesi* c, std::vector<uint8_t>& block) {
  // Unpacking all zeros gives the description's empty record, with every count zero and so every
  // dynamic array empty; recvStruct returning 0 means success.
  if (zeros_.empty()) zeros_.assign(ZERO_INPUT_SIZE, 0);
  return recvStruct(ReportTarget(), c, zeros_.data(), zeros_.size(), heap_, block) == 0;
}

Where Compiler::fieldWhere(const Description& d, std::string_view name) const {
  size_t pos = 0;
  while ((pos = d.source.find(name, pos)) != std::string::npos) {
    auto isName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    // Matches whole names only, so a search for "slotCount" skips "slotCountMax"; the first such
    // match wins.
    bool startOk = pos == 0 || !isName(d.source[pos - 1]);
    bool endOk = pos + name.size() >= d.source.size() || !isName(d.source[pos + name.size()]);
    if (startOk && endOk) return Where{d.where.file, lineOf(d.source, pos)};
    pos += name.size();
  }
  return Where{d.where.file, 1};
}

// --- descriptions ---

// Comment lines ("#" first) are blanked so that line numbers stay right.
std::string stripComments(const std::string& text) {
  std::string out;
  std::stringstream ss(text);
  bool firstLine = true;
  for (std::string l; std::getline(ss, l);) {
    // A newline goes between lines rather than after each one, so the output keeps the line count
    // and blanked comment lines keep later line numbers right; a final trailing newline is
    // dropped.
    if (!firstLine) out += '\n';
    firstLine = false;
    size_t first = l.find_first_not_of(" \t\r");
    if (first != std::string::npos && l[first] != '#') out += l;
  }
  return out;
}

// Where an invalid definition goes wrong: just after the longest prefix that ends at a ";" and
// compiles once the open switches and the definition are closed.
size_t definitionFaultAt(std::string_view text) {
  size_t good = 0;
  for (size_t p = text.find(';'); p != std::string_view::npos; p = text.find(';', p + 1)) {
    std::string prefix(text.substr(0, p + 1));
    // Up to six extra ";" are tried, closing open switches and then the definition; good ends up
    // after the last ";" whose prefix compiles this way.
    for (int k = 1; k <= 6; ++k) {
      prefix += ';';
      if (parseStructDefinition(prefix)) {
        good = p + 1;
        break;
      }
    }
  }
  // Blanks after the good prefix are skipped, so the line reported is the one where the faulty
  // text begins.
  size_t next = text.find_first_not_of(" \t\r\n", good);
  return next == std::string_view::npos ? good : next;
}

// The end of a valid definition: the parser stops at its closing ";" and never reads on, so the
// shortest prefix ending at a ";" that compiles is the definition.
size_t definitionEnd(std::string_view text) {
  // Same prefix parsing as definitionFaultAt but stopping at the first success.
  for (size_t p = text.find(';'); p != std::string_view::npos; p = text.find(';', p + 1))
    if (parseStructDefinition(text.substr(0, p + 1))) return p + 1;
  return text.size();
}

void Compiler::compileDescription(const Entry& e, uint32_t type) {
  if (e.words.size() != 4) {
    errors_.add(e.where, "usage: " + e.words[0] + " NUMBER VERSION FILE");
    return;
  }
  uint32_t num = 0, version = 0;
  if (!numberAndVersion(e, "number", num, version)) return;
  std::string raw;
  if (!readSource(e, e.words[3], raw)) return;
  Where file{shown(e.words[3]), 1};
  // A compiled description is at most 65535 bytes, so no sensible text comes near this; the
  // checks below parse prefixes of the text, which must stay cheap.
  if (raw.size() > DESCRIPTION_TEXT_MAX) {
    errors_.add(file, "description text is longer than " + std::to_string(DESCRIPTION_TEXT_MAX) + " bytes");
    return;
  }
  std::string text = stripComments(raw);
  std::unique_ptr<Cutesi> cutesi = parseStructDefinition(text);
  if (!cutesi) {
    // Fault location is worked out on the comment-stripped text, whose lines match the file's
    // lines.
    errors_.add(Where{file.file, lineOf(text, definitionFaultAt(text))}, "invalid struct description");
    return;
  }
  size_t end = definitionEnd(text);
  // Anything but blanks after the definition's closing ";" is an error at the line where it
  // starts.
  size_t extra = text.find_first_not_of(" \t\r\n", end);
  if (extra != std::string::npos) {
    errors_.add(Where{file.file, lineOf(text, extra)},
                "text after the end of the description (a stray \";\"?)");
    return;
  }
  // Store the definition without comments and surrounding blanks; the NUL ends the text.
  std::string stored = text.substr(0, end);
  stored.erase(0, stored.find_first_not_of(" \t\r\n"));
  // The stored text is parsed again and its compiled bytes compared with the first compile, so
  // what the store parses means what was checked.
  std::unique_ptr<Cutesi> again = parseStructDefinition(stored);
  if (!again || again->size() != cutesi->size() ||
      std::memcmp(again->bytes(), cutesi->bytes(), cutesi->size()) != 0) {
    errors_.add(file, "description changes meaning when stored (internal error)");
    return;
  }
  std::vector<uint8_t> bytes(stored.begin(), stored.end());
  bytes.push_back(0);
  size_t before = resources_.size();
  addResource(e, resourceId(type, num), version, std::move(bytes));
  // Only struct descriptions are kept for later checks, and only when addResource accepted them,
  // so a duplicate never replaces the first one.
  if (type == RT_STRUCT_DESC && resources_.size() > before)
    structs_[num] = Description{std::move(cutesi), stored, file, text};
}

// Every field of the class and method descriptions must be on the client's side (scope "c" or
// "b"): stored records are packed and read for that side, and a server-only field would always
// read as zero.
uint16_t checkScopes(const Cutesi& c, uint16_t at, unsigned count, bool& ok) {
  // Walks count descriptors from at; a switch is followed by d.count cases, each a header and its
  // own fields, walked recursively. The return value is the position after the last descriptor
  // visited, so the caller resumes after a whole switch. A zero or out-of-range position ends the
  // walk.
  for (unsigned i = 0; i < count && at != 0 && at < c.size(); ++i) {
    FieldDescriptor d = c.descriptor(at);
    if ((d.scope & SCOPE_CLIENT) == 0) ok = false;
    if (d.isSwitch()) {
      at = uint16_t(at + FIELD_DESCRIPTOR_SIZE);
      for (int k = 0; k < d.count && at < c.size(); ++k) {
        CaseHeader h = c.caseHeader(at);
        at = checkScopes(c, uint16_t(at + CASE_HEADER_SIZE), h.fieldCount, ok);
      }
    } else {
      at = uint16_t(at + FIELD_DESCRIPTOR_SIZE);
    }
  }
  return at;
}

bool isInteger(const FieldDescriptor& d) {
  return d.typeCode() == FT_INT || d.typeCode() == FT_UINT;
}

bool Compiler::checkMethodDescription(const Entry& user) {
  // After the first call the cached answer is returned without new errors.
  if (methodDescOk_) return *methodDescOk_;
  methodDescOk_ = false;
  // The method description is the struct whose number equals RT_METHOD.
  auto it = structs_.find(RT_METHOD);
  if (it == structs_.end()) {
    errors_.add(user.where, "methods and environment scripts need the method description: struct 5");
    return false;
  }
  const Description& d = it->second;
  const Cutesi& c = *d.cutesi;
  bool scopes = true;
  checkScopes(c, c.firstDescriptor(), c.fieldCount(), scopes);
  auto at = [&](int i) { return c.descriptor(uint16_t(c.firstDescriptor() + i * FIELD_DESCRIPTOR_SIZE)); };
  // message number (4 bytes), 16 bits not read, size (2 bytes), the text inline as a char array.
  bool shape = c.fieldCount() == 4 && isInteger(at(0)) && fieldWidth(at(0)) == 4 && at(0).count <= 0 &&
               at(0).count >= -1 && (isInteger(at(1)) || at(1).typeCode() == FT_UNKNOWN) &&
               fieldWidth(at(1)) == 2 && at(1).count <= 0 && at(1).count >= -1 && isInteger(at(2)) &&
               fieldWidth(at(2)) == 2 && at(2).count <= 0 && at(2).count >= -1 &&
               at(3).typeCode() == FT_CHAR && at(3).count >= 2;
  if (!shape) {
    errors_.add(
        d.where,
        "the method description must be: a 4-byte integer (message), a 2-byte field, a 2-byte integer "
        "(size) and a char array of at least 2 (the text), e.g. \"bu4 message; bu2 unused; bu2 size; "
        "bc text, 16376;\"");
    return false;
  }
  if (!scopes) {
    errors_.add(d.where, "every field of the method description must have scope \"c\" or \"b\"");
    return false;
  }
  // The char array's count sets the largest script: with "bc text, 16376" a script may be 16375
  // bytes plus its NUL.
  methodTextMax_ = uint32_t(at(3).count);
  methodDescOk_ = true;
  return true;
}

// Tcl's own test for a complete script; the line reported is where the unfinished command starts.
bool scriptComplete(const std::string& text, int& faultLine) {
  if (Tcl_CommandComplete(text.c_str())) return true;
  faultLine = 1;
  size_t pos = 0;
  int line = 1;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (Tcl_CommandComplete(text.substr(0, end).c_str())) faultLine = line + 1;
    pos = end;
    ++line;
  }
  return false;
}

void Compiler::compileScript(const Entry& e, bool env) {
  // An environment script has 4 words and no MESSAGE; a method has 5 with MESSAGE as word 3. The
  // file name is the last word in both.
  size_t want = env ? 4 : 5;
  if (e.words.size() != want) {
    errors_.add(e.where,
                env ? "usage: env NUMBER VERSION FILE" : "usage: method NUMBER VERSION MESSAGE FILE");
    return;
  }
  uint32_t num = 0, version = 0, message = 0;
  if (!numberAndVersion(e, "number", num, version)) return;
  if (env && (num < ENV_SCRIPT_FIRST || num > ENV_SCRIPT_LAST)) {
    errors_.add(e.where, "environment scripts are numbers 1 and 2");
    return;
  }
  // Environment scripts leave message at 0.
  if (!env && !number(e, e.words[3], "message number", 0xFFFFFFFF, message)) return;
  const std::string& rel = e.words[want - 1];
  std::string text;
  if (!readSource(e, rel, text)) return;
  Where file{shown(rel), 1};
  // Checked after the file reads, so a missing file is reported even without a method description.
  if (!checkMethodDescription(e)) return;
  // The text is stored and read back as a NUL-terminated string, so an embedded NUL would cut it
  // short.
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    errors_.add(Where{file.file, lineOf(text, nul)}, "script contains a NUL byte");
    return;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    errors_.add(file, "script is empty");
    return;
  }
  int faultLine = 1;
  if (!scriptComplete(text, faultLine)) {
    errors_.add(Where{file.file, faultLine},
                "unfinished Tcl command (unbalanced braces, brackets or quotes)");
    return;
  }
  // The text and its NUL must fit the char array, and its length must fit the 16-bit size field;
  // with a 16376-byte array a 16375-byte script fits and a 16376-byte one does not.
  if (text.size() + 1 > methodTextMax_ || text.size() > 0xFFFF) {
    errors_.add(file, "script of " + std::to_string(text.size()) +
                          " bytes does not fit the method description's " + std::to_string(methodTextMax_) +
                          "-byte text field (with its NUL)");
    return;
  }
  // The record as the method description lays it out on the wire: message number, 16 bits that
  // are not read, the text's length, then the text NUL-padded to the whole char array.
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  w.u32be(message);
  w.u16be(0);
  w.u16be(uint16_t(text.size()));
  // The record is 8 + methodTextMax_ bytes, since the text is padded with NULs to the whole array.
  w.fixedString(text, methodTextMax_);
  // Read it back the way the client's store will, so a mismatch fails here.
  std::vector<uint8_t> block;
  const Cutesi* c = structs_[RT_METHOD].cutesi.get();
  // The read-back record must hold the message at offset 0, the length at offset 6 and the text at
  // offset 8, the offsets the store test also reads.
  if (recvStruct(ReportTarget(), c, bytes.data(), bytes.size(), heap_, block, SIDE_CLIENT) != 0 ||
      block.size() < 8 + text.size() + 1 || loadU32(block.data()) != message ||
      loadU16(block.data() + 6) != text.size() ||
      std::memcmp(block.data() + 8, text.data(), text.size()) != 0) {
    errors_.add(file, "method record does not read back through the method description (internal error)");
    return;
  }
  size_t before = resources_.size();
  addResource(e, resourceId(RT_METHOD, num), version, std::move(bytes));
  // Only method entries go into methodMessage_, and only when kept, so classes cannot list
  // environment scripts or rejected methods.
  if (!env && resources_.size() > before) methodMessage_[num] = message;
}

void Compiler::compileString(const Entry& e) {
  if (e.words.size() != 4) {
    errors_.add(e.where, "usage: string NUMBER VERSION FILE");
    return;
  }
  uint32_t num = 0, version = 0;
  if (!numberAndVersion(e, "number", num, version)) return;
  std::string text;
  if (!readSource(e, e.words[3], text)) return;
  // Stored text ends at the appended NUL, so an embedded one is refused and reported at its line.
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    errors_.add(Where{shown(e.words[3]), lineOf(text, nul)}, "text contains a NUL byte");
    return;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  addResource(e, resourceId(RT_STRING, num), version, std::move(bytes));
}

// Images are built by the art library (world_images.cpp); the entry only reads the description.
void Compiler::compileImage(const Entry& e) {
  uint32_t num = 0, version = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  if (e.words.size() != 4) {
    errors_.add(e.where, "usage: image NUMBER VERSION FILE");
    return;
  }
  if (!numberAndVersion(e, "number", num, version) || !readSource(e, e.words[3], text)) return;
  // compileWorldImage appends its own errors straight to the error list.
  if (compileWorldImage(srcDir_, shown(e.words[3]), text, bytes, errors_.list))
    addResource(e, resourceId(RT_IMAGE, num), version, std::move(bytes));
}

// Sounds are stored as they are, after the prefix the client skips (world_sounds.cpp).
void Compiler::compileSound(const Entry& e) {
  uint32_t num = 0, version = 0;
  std::string data;
  if (e.words.size() != 4) {
    errors_.add(e.where, "usage: sound NUMBER VERSION FILE");
    return;
  }
  if (!numberAndVersion(e, "number", num, version) || !readSource(e, e.words[3], data)) return;
  std::vector<uint8_t> bytes;
  std::string error;
  // The error completes the sentence "it ...": "has no \"COMM\" chunk" gives "... is no sound the
  // client plays: it has no "COMM" chunk", reported at the manifest line.
  if (!compileWorldSound(data, bytes, error)) {
    errors_.add(e.where, shown(e.words[3]) + " is no sound the client plays: it " + error);
    return;
  }
  addResource(e, resourceId(RT_SOUND, num), version, std::move(bytes));
}

// --- classes ---

struct FieldAt {
  bool found = false;
  FieldDescriptor d;
  uint32_t offset = 0;
  uint32_t width = 0;
  uint32_t count = 0;
};

FieldAt locate(StructInstance& inst, std::string_view name) {
  FieldAt f;
  FieldAddress a;
  if (lookupField(ReportTarget(), inst, name, a) != 0) return f;
  f.found = true;
  f.d = inst.desc->descriptor(a.desc);
  f.offset = a.offset;
  f.width = fieldWidth(f.d);
  // A dynamic array's length lives in another field, so its count is left at 0.
  f.count = f.d.isDynamic() ? 0 : fieldCount(ReportTarget(), inst, a.desc);
  return f;
}

bool Compiler::checkClassDescription(const Entry& user) {
  if (classDescOk_) return *classDescOk_;
  classDescOk_ = false;
  auto it = structs_.find(RT_CLASS);
  if (it == structs_.end()) {
    errors_.add(user.where, "classes need the class definition description: struct 1");
    return false;
  }
  const Description& d = it->second;
  std::vector<uint8_t> block;
  // Offsets are found by unpacking an empty record and looking fields up by name in it.
  if (!emptyRecord(d.cutesi.get(), block)) {
    errors_.add(d.where, "the class definition description cannot be unpacked");
    return false;
  }
  StructInstance inst = StructInstance::growable(d.cutesi.get(), &heap_, block);
  bool ok = true;
  auto need = [&](const char* name, uint32_t offset, uint32_t width, bool dynamic) {
    FieldAt f = locate(inst, name);
    if (!f.found) {
      errors_.add(Where{d.where.file, 1},
                  std::string("the class definition description has no field \"") + name + "\"");
      ok = false;
    } else if (f.offset != offset || f.width != width || f.d.isDynamic() != dynamic || !isInteger(f.d) ||
               (!dynamic && f.count != 1)) {
      errors_.add(fieldWhere(d, name), std::string("field \"") + name + "\" must be a single " +
                                           (dynamic ? "dynamic array of " : "") + std::to_string(width) +
                                           "-byte integer" + (dynamic ? "s" : "") + " at offset " +
                                           std::to_string(offset));
      ok = false;
    }
    return f;
  };
  // These offsets are the ones compileClass reads back: number at 0, slot byte at 2, resource
  // count at 48, resource list at 56, instance description at 60.
  need(CLASS_NUMBER_FIELD, 0, 2, false);
  need(CLASS_SLOTS_FIELD, 2, 1, false);
  need(CLASS_RESOURCE_COUNT_FIELD, 48, 2, false);
  FieldAt list = need(CLASS_RESOURCES_FIELD, 56, 4, true);
  need(CLASS_INSTANCE_FIELD, 60, 4, false);
  // For a dynamic array the negated count gives the position of its length field, whose name must
  // be resourceCount; checked only when the field checks passed, so list.d is valid.
  if (ok && d.cutesi->nameAt(uint16_t(-list.d.count)) != CLASS_RESOURCE_COUNT_FIELD) {
    errors_.add(fieldWhere(d, CLASS_RESOURCES_FIELD),
                "the length of \"resources\" must be \"resourceCount\"");
    ok = false;
  }
  if (ok && block.size() < CLASS_RECORD_SIZE) {
    errors_.add(d.where, "the class definition record must be at least 64 bytes long");
    ok = false;
  }
  bool scopes = true;
  checkScopes(*d.cutesi, d.cutesi->firstDescriptor(), d.cutesi->fieldCount(), scopes);
  if (!scopes) {
    errors_.add(d.where, "every field of the class definition description must have scope \"c\" or \"b\"");
    ok = false;
  }
  // The empty record's heap allocations are freed before the cached result is stored.
  structFree(ReportTarget(), inst, true);
  classDescOk_ = ok;
  return ok;
}

bool Compiler::checkInstanceDescription(const Entry& user, uint32_t number, uint32_t slots) {
  auto it = structs_.find(number);
  if (it == structs_.end()) {
    errors_.add(user.where,
                "instance description struct " + std::to_string(number) + " is not in the manifest");
    return false;
  }
  const Description& d = it->second;
  std::vector<uint8_t> block;
  if (!emptyRecord(d.cutesi.get(), block)) {
    errors_.add(d.where, "the instance description cannot be unpacked");
    return false;
  }
  StructInstance inst = StructInstance::growable(d.cutesi.get(), &heap_, block);
  bool ok = true;
  auto check = [&](const HeaderField& h) {
    FieldAt f = locate(inst, h.name);
    if (!f.found) {
      errors_.add(Where{d.where.file, 1}, std::string("object records need the field \"") + h.name +
                                              "\" at offset " + std::to_string(h.offset));
      ok = false;
      return;
    }
    // Char fields must be char; the others accept integers, objrefs, wids, or one-byte chars such
    // as customColors, 16 x 1-byte.
    bool typeOk = h.chars ? f.d.typeCode() == FT_CHAR
                          : (isInteger(f.d) || f.d.typeCode() == FT_OBJREF || f.d.typeCode() == FT_WID ||
                             (h.width == 1 && f.d.typeCode() == FT_CHAR));
    if (f.offset != h.offset || f.width != h.width || f.count != h.count || f.d.isDynamic() || !typeOk) {
      errors_.add(fieldWhere(d, h.name), std::string("field \"") + h.name + "\" must be " +
                                             (h.count > 1 ? std::to_string(h.count) + " x " : std::string()) +
                                             std::to_string(h.width) + "-byte " +
                                             (h.chars ? "char" : "integer") + " at offset " +
                                             std::to_string(h.offset));
      ok = false;
    }
  };
  for (const HeaderField& h : OBJECT_HEADER) check(h);
  // Three slots require "contents" to be 3 x 2-byte at offset 144. Unlike the class check this is
  // not cached, since each class names its own instance struct.
  if (slots > 0) check(HeaderField{"contents", OBJECT_CONTENTS_OFFSET, 2, slots, false});
  structFree(ReportTarget(), inst, true);
  return ok;
}

void Compiler::compileClass(const Entry& e) {
  // Command, number, version and then key-value pairs make an odd count: "class 21 900 instance
  // 40" has 5 words.
  if (e.words.size() < 3 || e.words.size() % 2 != 1) {
    errors_.add(
        e.where,
        "usage: class NUMBER VERSION instance STRUCT ?methods {N ...}? ?uses {ID ...}? ?FIELD VALUE ...?");
    return;
  }
  uint32_t num = 0, version = 0;
  if (!numberAndVersion(e, "class number", num, version)) return;
  if (!checkClassDescription(e)) return;
  std::optional<uint32_t> instance;
  std::vector<uint32_t> list;
  std::vector<std::pair<std::string, std::string>> fields;
  std::map<uint32_t, uint32_t> messages;  // message number -> method number
  bool ok = true;
  for (size_t i = 3; i + 1 < e.words.size(); i += 2) {
    const std::string& key = e.words[i];
    const std::string& value = e.words[i + 1];
    if (key == "instance") {
      uint32_t n = 0;
      // A malformed number ends the entry at once, while the list checks below go on to report
      // every bad item.
      if (!number(e, value, "instance description", 0xFFFF, n)) return;
      instance = n;
    } else if (key == "methods" || key == "uses") {
      std::vector<std::string> items;
      std::string err;
      if (!splitList(value, items, &err)) {
        errors_.add(e.where, key + ": " + err);
        return;
      }
      for (const std::string& item : items) {
        uint32_t v = 0;
        if (key == "methods") {
          if (!number(e, item, "method number", 0xFFFF, v)) return;
          // Method entries are compiled in the pass before classes, so any method entry the
          // manifest holds is known here.
          auto m = methodMessage_.find(v);
          if (m == methodMessage_.end()) {
            errors_.add(e.where, "method " + std::to_string(v) + " is not defined by a method entry");
            ok = false;
            continue;
          }
          // Within one class each message may have only one method.
          if (auto dup = messages.find(m->second); dup != messages.end()) {
            errors_.add(e.where, "methods " + std::to_string(dup->second) + " and " + std::to_string(v) +
                                     " both handle message " + std::to_string(m->second));
            ok = false;
            continue;
          }
          messages[m->second] = v;
          list.push_back(resourceId(RT_METHOD, v));
        } else {
          if (!number(e, item, "resource id", 0x00FEFFFF, v)) return;
          // Ids are checked against resources added so far: every non-class resource, and classes
          // compiled earlier in the manifest.
          if (!idWhere_.count(v)) {
            errors_.add(e.where, "resource " + hex8(v) + " is not in this world");
            ok = false;
            continue;
          }
          list.push_back(v);
        }
      }
    } else if (key == CLASS_NUMBER_FIELD || key == CLASS_RESOURCE_COUNT_FIELD ||
               key == CLASS_RESOURCES_FIELD || key == CLASS_INSTANCE_FIELD) {
      errors_.add(e.where, "\"" + key + "\" is filled in by the compiler");
      ok = false;
    } else {
      fields.emplace_back(key, value);
    }
  }
  if (!instance) {
    errors_.add(e.where, "class " + std::to_string(num) + " needs \"instance STRUCT\"");
    return;
  }
  if (!ok) return;

  // Build the definition record by field name, pack it for the store, and read it back.
  const Description& desc = structs_[RT_CLASS];
  std::vector<uint8_t> block;
  if (!emptyRecord(desc.cutesi.get(), block)) return;
  StructInstance inst = StructInstance::growable(desc.cutesi.get(), &heap_, block);
  std::string report;
  // Keeps the latest report text from setField or sendStruct for the error message.
  ReportTarget rt(nullptr, [&](std::string_view t) { report.assign(t); });
  auto set = [&](const std::string& name, const std::string& value) {
    report.clear();
    if (setField(rt, inst, name, value) != 0) {
      errors_.add(e.where, "cannot set " + name + " to \"" + value + "\": " + report);
      return false;
    }
    return true;
  };
  bool built = set(CLASS_NUMBER_FIELD, std::to_string(num));
  for (const auto& [k, v] : fields) built = built && set(k, v);
  // resourceCount is set before the resources(i) elements are written, since it is the list's
  // length; the instance value set here is compared again after read-back.
  built = built && set(CLASS_RESOURCE_COUNT_FIELD, std::to_string(list.size())) &&
          set(CLASS_INSTANCE_FIELD, std::to_string(0x80000000u | resourceId(RT_STRUCT_DESC, *instance)));
  for (size_t i = 0; built && i < list.size(); ++i)
    built = set(std::string(CLASS_RESOURCES_FIELD) + "(" + std::to_string(i) + ")", std::to_string(list[i]));
  std::vector<uint8_t> packed;
  // Stored records are packed for the client's side, as the client's store cooks them.
  if (built && sendStruct(rt, desc.cutesi.get(), block.data(), uint32_t(block.size()), heap_, packed, SIDE_CLIENT) != 1) {
    errors_.add(e.where, "class record does not pack: " + report);
    built = false;
  }
  // The slot byte is taken from the built record before it is freed; it feeds the read-back
  // comparison and the instance check.
  uint32_t slots = block.size() > 2 ? block[2] : 0;
  structFree(ReportTarget(), inst, true);
  if (!built) return;
  std::vector<uint8_t> bytes(packed.begin() + 8, packed.end());

  std::vector<uint8_t> back;
  // The record is unpacked as the store will and its number, slots, count and instance value
  // compared with what was set.
  bool same = recvStruct(ReportTarget(), desc.cutesi.get(), bytes.data(), bytes.size(), heap_, back, SIDE_CLIENT) == 0 &&
              back.size() >= CLASS_RECORD_SIZE && loadU16(back.data()) == num && back[2] == slots &&
              loadU16(back.data() + 48) == list.size() &&
              loadU32(back.data() + 60) == (0x80000000u | resourceId(RT_STRUCT_DESC, *instance));
  if (same && !list.empty()) {
    // Offset 56 holds a heap handle; its elements are 4 bytes each and must equal the list in
    // order.
    const uint8_t* elems = heap_.data(loadU32(back.data() + 56));
    same = elems && heap_.size(loadU32(back.data() + 56)) >= 4 * list.size();
    for (size_t i = 0; same && i < list.size(); ++i) same = loadU32(elems + 4 * i) == list[i];
  }
  StructInstance backInst = StructInstance::growable(desc.cutesi.get(), &heap_, back);
  structFree(ReportTarget(), backInst, true);
  if (!same) {
    errors_.add(e.where, "class record does not read back through the class definition description");
    return;
  }
  // Checked only after the record is built, because the slot count comes from it.
  if (!checkInstanceDescription(e, *instance, slots)) return;
  addResource(e, resourceId(RT_CLASS, num), version, std::move(bytes));
}

CompileResult Compiler::run() {
  CompileResult result;
  if (parseManifest()) {
    // Descriptions first: methods and classes are checked against them.
    for (const Entry& e : entries_) {
      // An entry with no words gets an empty keyword and is reported as unknown here; it is erased
      // afterwards so the later passes can read words[0].
      const std::string k = e.words.empty() ? std::string() : e.words[0];
      if (k == "struct")
        compileDescription(e, RT_STRUCT_DESC);
      else if (k == "message")
        compileDescription(e, RT_MESSAGE_DESC);
      else if (k != "method" && k != "env" && k != "string" && k != "class" && k != "image" && k != "sound")
        errors_.add(e.where,
                    "unknown entry \"" + k + "\" (struct, message, method, env, string, class, image or sound)");
    }
    std::erase_if(entries_, [](const Entry& e) { return e.words.empty(); });
    for (const Entry& e : entries_) {
      if (e.words[0] == "method")
        compileScript(e, false);
      else if (e.words[0] == "env")
        compileScript(e, true);
      else if (e.words[0] == "string")
        compileString(e);
      else if (e.words[0] == "image")
        compileImage(e);
      else if (e.words[0] == "sound")
        compileSound(e);
    }
    for (const Entry& e : entries_)
      if (e.words[0] == "class") compileClass(e);
    for (uint32_t n = ENV_SCRIPT_FIRST; n <= ENV_SCRIPT_LAST; ++n)
      if (!idWhere_.count(resourceId(RT_METHOD, n)))
        errors_.add(Where{shown(WORLD_MANIFEST), 0},
                    "environment script " + std::to_string(n) + " is missing");
  }
  result.errors = std::move(errors_.list);
  result.ok = result.errors.empty();
  if (result.ok) {
    result.resources = std::move(resources_);
    // Returned sorted by id; the version order of resources is not kept.
    std::sort(result.resources.begin(), result.resources.end(),
              [](const WorldResource& a, const WorldResource& b) { return a.id < b.id; });
  }
  return result;
}

}  // namespace

CompileResult compileWorld(const std::string& srcDir) {
  // A new Compiler per call, so no cache, heap or id map carries over between compiles.
  return Compiler(srcDir).run();
}

}  // namespace mw::worldc
