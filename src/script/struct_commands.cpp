/*
 * Keeps the struct dictionary of named record bindings and registers the Tcl commands that turn
 * names into records and read, write, describe or dump them. A command resolves a name through
 * StructCommands::resolve, which yields either a pointer to a dictionary entry or a temporary
 * binding filled from the object source (for "&" names, `@obj` and `@class`);
 * StructBinding::instance then views that record through the struct library with the shared heap.
 * Field errors are gathered by a Reports collector whose last report becomes the Tcl result. The
 * hook installed by the constructor frees a thread's own bindings when the host deletes that
 * thread.
 */
#include "script/struct_commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "script/noid_text.h"
#include "wire/struct_text.h"

namespace mw {

namespace {

// Byte offset of the 16-bit noid in an object record.
constexpr uint32_t OBJECT_NOID_OFFSET = 60;
// The record `struct` stores: 16 bytes holding 0 to 15.
constexpr uint32_t STRUCT_COMMAND_RECORD_SIZE = 16;

// The explicit length keeps any embedded NUL bytes in the result.
void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

int usageError(Tcl_Interp* interp, const char* usage) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(usage, -1));
  return TCL_ERROR;
}

int unknownStruct(Tcl_Interp* interp, const char* name) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown struct %s", name));
  return TCL_ERROR;
}

// Collects what the struct library reports during one command; the last report is the error text.
struct Reports {
  std::string last;
  bool any = false;
  // The callback captures this, so the Reports object must outlive the target; each command
  // declares the Reports before the target it makes.
  ReportTarget target(Log* log) {
    return ReportTarget(log, [this](std::string_view text) {
      last.assign(text);
      any = true;
    });
  }
};

}  // namespace

// --- bindings and the dictionary --------------------------------------------------------------

StructInstance StructBinding::instance(StructHeap& heap) {
  // Owned records are viewed as growable over the binding's own vector, so a write may enlarge it;
  // the others are fixed views over data and size.
  if (ownership == STRUCT_OWNED) return StructInstance::growable(desc.get(), &heap, store);
  return StructInstance::fixed(desc.get(), &heap, data, size);
}

StructDictionary::~StructDictionary() {
  for (auto& entry : bindings_) freeRecord(*entry.second);
}

std::string StructDictionary::threadKey(std::string_view name, uint32_t threadId) {
  return std::string(name) + std::to_string(threadId);
}

void StructDictionary::freeRecord(StructBinding& b) {
  // Borrowed records and bindings without a description are left alone. Only owned bindings pass
  // true to structFree; temporary ones pass false.
  if (b.ownership == STRUCT_BORROWED || !b.desc) return;
  ReportTarget rt(&log_);
  StructInstance inst = b.instance(heap_);
  structFree(rt, inst, b.ownership == STRUCT_OWNED);
}

StructBinding& StructDictionary::slot(std::string_view name, uint32_t threadId) {
  // operator[] inserts an empty pointer for a new key. An existing binding object is reused after
  // its old record is freed, so a pointer to it from find sees the new contents.
  auto& b = bindings_[Key(threadId, std::string(name))];
  if (b) {
    freeRecord(*b);
  } else {
    b = std::make_unique<StructBinding>();
  }
  return *b;
}

void StructDictionary::bindOwned(std::string_view name, uint32_t threadId, StructDescription desc,
                                 std::vector<uint8_t> block) {
  StructBinding& b = slot(name, threadId);
  b.desc = std::move(desc);
  b.store = std::move(block);
  b.data = nullptr;
  // For an owned binding, size is simply the length of the vector it took over.
  b.size = uint32_t(b.store.size());
  b.ownership = STRUCT_OWNED;
  b.ownerThread = threadId;
}

void StructDictionary::bindBorrowed(std::string_view name, uint32_t threadId, StructDescription desc, uint8_t* data,
                                    uint32_t size, int ownership) {
  StructBinding& b = slot(name, threadId);
  b.desc = std::move(desc);
  b.store.clear();
  b.data = data;
  b.size = size;
  // Any ownership other than temporary becomes borrowed, so this method never yields an owned
  // binding.
  b.ownership = ownership == STRUCT_TEMPORARY ? STRUCT_TEMPORARY : STRUCT_BORROWED;
  b.ownerThread = threadId;
}

StructBinding* StructDictionary::find(std::string_view name, uint32_t threadId) {
  auto it = bindings_.find(Key(threadId, std::string(name)));
  return it == bindings_.end() ? nullptr : it->second.get();
}

bool StructDictionary::forgetStruct(std::string_view name, uint32_t threadId) {
  auto it = bindings_.find(Key(threadId, std::string(name)));
  if (it == bindings_.end()) return false;
  // Taken out first: freeing may report, and nothing may find the binding half freed.
  std::unique_ptr<StructBinding> b = std::move(it->second);
  bindings_.erase(it);
  freeRecord(*b);
  return true;
}

void StructDictionary::forgetThreadStructs(uint32_t threadId) {
  // Thread 0 holds the global bindings, and those are never removed in bulk.
  if (threadId == 0) return;
  // The empty name sorts first, so this finds the thread's first key; the scan then stops at the
  // next thread. With keys (0,"a"), (5,"x"), (5,"y"), (7,"z"), forgetting thread 5 removes x and y
  // only.
  auto first = bindings_.lower_bound(Key(threadId, std::string()));
  auto last = first;
  while (last != bindings_.end() && last->first.first == threadId) ++last;
  if (first == last) return;
  // As in forgetStruct, the bindings are moved out and erased before any record is freed.
  std::vector<std::unique_ptr<StructBinding>> gone;
  for (auto it = first; it != last; ++it) gone.push_back(std::move(it->second));
  bindings_.erase(first, last);
  for (auto& b : gone) freeRecord(*b);
}

std::string StructDictionary::dumpText() const {
  std::string out = "Dump of TCL StructDictionary Table:\n";
  char line[512];
  for (const auto& [key, b] : bindings_) {
    // Global keys print as the bare name; thread keys print with the id appended.
    std::string printed = key.first ? threadKey(key.second, key.first) : key.second;
    // An owned binding's record lives in its vector; data is unused for it.
    const void* data = b->ownership == STRUCT_OWNED ? static_cast<const void*>(b->store.data()) : b->data;
    std::snprintf(line, sizeof line,
                  "  Dict: %s at %lx - thread: %ld desc: 0x%lx data: 0x%lx type: 0x%x size: 0x%x\n", printed.c_str(),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.get())), long(b->ownerThread),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b->desc.get())),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)), unsigned(b->ownership),
                  unsigned(b->size));
    out += line;
  }
  return out;
}

std::string StructDictionary::summaryText() const {
  size_t owned = 0, borrowed = 0, temporary = 0, threadBindings = 0, threads = 0;
  uint32_t lastThread = 0;
  for (const auto& [key, b] : bindings_) {
    switch (b->ownership) {
      case STRUCT_OWNED: ++owned; break;
      case STRUCT_BORROWED: ++borrowed; break;
      // Any value other than owned or borrowed is counted as temporary.
      default: ++temporary; break;
    }
    if (key.first) {
      ++threadBindings;
      // Counting changes of thread id relies on the map keeping one thread's keys adjacent: keys
      // of threads 3, 3 and 5 give 3 thread bindings in 2 threads.
      if (key.first != lastThread) ++threads;
      lastThread = key.first;
    }
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "%zu entries (%zu owned, %zu borrowed, %zu temporary), %zu of them thread bindings in %zu threads\n",
                bindings_.size(), owned, borrowed, temporary, threadBindings, threads);
  return std::string("Summary of TCL StructDictionary Table:\n") + "  " + text;
}

// --- resolution --------------------------------------------------------------------------------

bool StructCommands::resolve(std::string_view name, Resolution how, ResolvedStruct& out) {
  // Cleared first, so a failed lookup never leaves a previous binding or temporary behind.
  out = ResolvedStruct();
  if (!name.empty() && name[0] == '&') {
    long noid = 0;
    // A noid must fit 16 bits; a value such as 70000 is rejected before the object source is
    // asked.
    if (!parseNoidText(name.substr(1), noid) || noid < 0 || noid > 0xFFFF) return false;
    StructBinding& t = out.temporary;
    // The default object source reports no records, so "&" names fail until setObjectSource
    // installs a real one.
    if (!objects_->objectRecord(uint16_t(noid), &t.data, &t.size, &t.desc) || !t.desc || !t.data) return false;
    t.ownership = STRUCT_BORROWED;  // the object's record: read and written in place, never freed
    out.found = true;
    return true;
  }
  uint32_t thread = host_.currentThreadId();
  // Bare resolution, or running outside any thread (id 0), goes straight to the global binding.
  if (how != RESOLVE_BARE && thread != 0) {
    if (StructBinding* b = dictionary_.find(name, thread)) {
      out.binding = b;
      out.found = true;
      return true;
    }
  }
  // If thread 7 has its own "r" and a global "r" exists, thread-first gives thread 7's, bare gives
  // the global one, and thread-only with no own "r" fails here.
  if (how == RESOLVE_THREAD_ONLY) return false;
  if (StructBinding* b = dictionary_.find(name, 0)) {
    out.binding = b;
    out.found = true;
    return true;
  }
  return false;
}

bool StructCommands::noidOfBinding(std::string_view name, uint16_t& noid) {
  ResolvedStruct r;
  // Bare resolution: "&" names and global bindings are seen, a thread's own bindings are not.
  if (!resolve(name, RESOLVE_BARE, r)) return false;
  StructInstance inst = r.get().instance(heap_);
  // The noid is read as the 2-byte field at byte offset 60 of the bound record.
  noid = uint16_t(inst.load(OBJECT_NOID_OFFSET, 2));
  return true;
}

// --- commands ----------------------------------------------------------------------------------

StructCommands::StructCommands(ScriptHost& host, StructHeap& heap)
    : host_(host), heap_(heap), dictionary_(host.log(), heap) {
  Tcl_Interp* interp = host_.masterInterp();
  struct Entry {
    const char* name;
    Tcl_ObjCmdProc* proc;
  };
  const Entry entries[] = {
      {"@", atCmd},           {"@class", atClassCmd},   {"@obj", atObjCmd},         {"@@", atAtCmd},
      {"def", defCmd},        {"dump", dumpCmd},        {"hexdump", hexdumpCmd},    {"struct", structCmd},
      {"forget", forgetCmd},  {"=funky=echo=", echoCmd},
  };
  // Each command receives this object as client data and has no delete callback; the tokens are
  // kept so the destructor deletes exactly these commands.
  for (const Entry& e : entries) commands_.push_back(Tcl_CreateObjCommand(interp, e.name, e.proc, this, nullptr));
  hookId_ = host_.addThreadDeletedHook([this](uint32_t threadId) { dictionary_.forgetThreadStructs(threadId); });
}

StructCommands::~StructCommands() {
  // The hook goes first so no thread deletion can reach the dictionary while the commands are
  // being torn down.
  host_.removeThreadDeletedHook(hookId_);
  for (Tcl_Command c : commands_) Tcl_DeleteCommandFromToken(host_.masterInterp(), c);
}

int StructCommands::atCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return static_cast<StructCommands*>(data)->atVariant(0, interp, objc, objv);
}
int StructCommands::atClassCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return static_cast<StructCommands*>(data)->atVariant(1, interp, objc, objv);
}
int StructCommands::atObjCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return static_cast<StructCommands*>(data)->atVariant(2, interp, objc, objv);
}

// `@`, `@class`, `@obj`: read a field, write one, or write a list of name/value pairs.
int StructCommands::atVariant(int variant, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static const char* const usage[] = {"usage: @ structname fieldname ?value?",
                                      "usage: @class object_id fieldname ?value?",
                                      "usage: @obj object_id fieldname ?value?"};
  static const char* const invalidId[] = {"", "invalid object_id in @class command", "invalid object_id in @obj command"};
  static const char* const noStruct[] = {"", "unable to find struc in @class command", "unable to find struc in @obj command"};
  // The variant indexes these tables: 0 is `@`, 1 is `@class`, 2 is `@obj`. Index 0 of the other
  // two tables is never read, because `@` takes the name branch.
  if (objc != 3 && objc != 4) return usageError(interp, usage[variant]);

  ResolvedStruct r;
  if (variant == 0) {
    const char* name = Tcl_GetString(objv[1]);
    if (!resolve(name, RESOLVE_THREAD_FIRST, r)) return unknownStruct(interp, name);
  } else {
    long id = 0;
    // The null interpreter means a parse failure sets no Tcl message of its own; the command's own
    // message is used instead.
    if (noidFromObj(nullptr, objv[1], &id) != TCL_OK || id < 0 || id > 0xFFFF) {
      return usageError(interp, invalidId[variant]);
    }
    StructBinding& t = r.temporary;
    bool ok = variant == 1 ? objects_->classRecord(uint16_t(id), &t.data, &t.size, &t.desc)
                           : objects_->objectRecord(uint16_t(id), &t.data, &t.size, &t.desc);
    if (!ok) return usageError(interp, invalidId[variant]);
    if (!t.desc || !t.data) return usageError(interp, noStruct[variant]);
    t.ownership = STRUCT_BORROWED;
    r.found = true;
  }

  Reports reports;
  ReportTarget rt = reports.target(&host_.log());
  StructInstance inst = r.get().instance(heap_);
  // Lets an objref value be given as a bound name, which is turned into its noid through
  // noidOfBinding.
  ObjrefResolver resolver = [this](std::string_view name, uint16_t& noid) { return noidOfBinding(name, noid); };
  auto write = [&](std::string_view field, std::string_view value) {
    if (setField(rt, inst, field, value, resolver) != 0) {
      // The last report from the struct library is the error text; the fixed out-of-range text is
      // used only when nothing was reported.
      setResult(interp, reports.any ? reports.last : std::string(STRUCT_FIELD_OUT_OF_RANGE));
      return false;
    }
    return true;
  };
  auto finish = [&] {
    // A growable record may have been enlarged by a write.
    if (r.binding && r.binding->ownership == STRUCT_OWNED) r.binding->size = uint32_t(r.binding->store.size());
  };

  if (objc == 4) {
    int fl = 0, vl = 0;
    const char* field = Tcl_GetStringFromObj(objv[2], &fl);
    const char* value = Tcl_GetStringFromObj(objv[3], &vl);
    bool ok = write(std::string_view(field, size_t(fl)), std::string_view(value, size_t(vl)));
    finish();
    if (!ok) return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
  }

  // With three words the third is a Tcl list: one element reads that field, an even count writes
  // name/value pairs. `@ r a` reads a, `@ r {a 1 b 2}` writes a then b, and `@ r {a 1 b}` is an
  // error.
  int listLength = 0;
  const char* listText = Tcl_GetStringFromObj(objv[2], &listLength);
  std::vector<std::string> words;
  std::string listError;
  if (!splitList(std::string_view(listText, size_t(listLength)), words, &listError)) {
    setResult(interp, listError);
    return TCL_ERROR;
  }
  if (words.size() == 1) {
    FieldAddress at;
    if (lookupField(rt, inst, words[0], at) != 0) {
      setResult(interp, reports.any ? reports.last : std::string(STRUCT_FIELD_OUT_OF_RANGE));
      return TCL_ERROR;
    }
    std::string text;
    if (fieldText(rt, inst, at, text) != 0) {
      setResult(interp, STRUCT_FIELD_OUT_OF_RANGE);
      return TCL_ERROR;
    }
    setResult(interp, text);
    return TCL_OK;
  }
  if (words.size() % 2 != 0) {
    setResult(interp, "name/value list has odd number of elements");
    return TCL_ERROR;
  }
  // Pairs are written in order; if one fails, the earlier writes stay in the record. An empty list
  // writes nothing and succeeds.
  for (size_t i = 0; i < words.size(); i += 2) {
    if (!write(words[i], words[i + 1])) {
      finish();
      return TCL_ERROR;
    }
  }
  finish();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// `@@ structname fieldname ?value?`: the field's line "name type: value".
int StructCommands::atAtCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 3 && objc != 4) return usageError(interp, "usage: @@ structname fieldname ?value?");
  const char* name = Tcl_GetString(objv[1]);
  ResolvedStruct r;
  // Bare resolution: unlike `@`, this never sees the current thread's own binding of the name.
  if (!self->resolve(name, RESOLVE_BARE, r)) return unknownStruct(interp, name);
  Reports reports;
  ReportTarget rt = reports.target(&self->host_.log());
  StructInstance inst = r.get().instance(self->heap_);
  std::string field = Tcl_GetString(objv[2]);
  // With a value, the field is written first, so the line returned shows the new value.
  if (objc == 4) {
    ObjrefResolver resolver = [self](std::string_view n, uint16_t& noid) { return self->noidOfBinding(n, noid); };
    int rc = setField(rt, inst, field, Tcl_GetString(objv[3]), resolver);
    if (r.binding && r.binding->ownership == STRUCT_OWNED) r.binding->size = uint32_t(r.binding->store.size());
    if (rc != 0) {
      setResult(interp, reports.any ? reports.last : std::string(STRUCT_FIELD_OUT_OF_RANGE));
      return TCL_ERROR;
    }
  }
  FieldAddress at;
  if (lookupField(rt, inst, field, at) != 0) {
    setResult(interp, reports.any ? reports.last : std::string(STRUCT_FIELD_OUT_OF_RANGE));
    return TCL_ERROR;
  }
  std::string value;
  // A field that can be looked up but not read still succeeds, with the out-of-range text in place
  // of the value.
  if (fieldText(rt, inst, at, value) != 0) value = STRUCT_FIELD_OUT_OF_RANGE;
  setResult(interp, field + " " + fieldTypeText(rt, inst, at.desc) + ": " + value);
  return TCL_OK;
}

int StructCommands::defCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 2) return usageError(interp, "usage: def structname");
  const char* name = Tcl_GetString(objv[1]);
  ResolvedStruct r;
  if (!self->resolve(name, RESOLVE_BARE, r)) return unknownStruct(interp, name);
  // Only the description is used; the record itself is not read.
  setResult(interp, describeStruct(r.get().desc.get()));
  return TCL_OK;
}

int StructCommands::dumpCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 2) return usageError(interp, "usage: dump structname");
  const char* name = Tcl_GetString(objv[1]);
  ResolvedStruct r;
  if (!self->resolve(name, RESOLVE_BARE, r)) return unknownStruct(interp, name);
  Reports reports;
  ReportTarget rt = reports.target(&self->host_.log());
  StructInstance inst = r.get().instance(self->heap_);
  // Always succeeds; the collected reports are not used for the result.
  setResult(interp, structDumpText(rt, inst));
  return TCL_OK;
}

// Six bytes 00 to 05 give "00: 00010203 0405\n"; a full line of 16 ends with a blank before the
// line feed, and an empty record gives an empty string. The offset widens past two digits, so
// offset 256 prints as "100: ".
std::string structHexText(const uint8_t* data, uint32_t size) {
  std::string out;
  char piece[16];
  for (uint32_t i = 0; i < size; ++i) {
    if (i % 16 == 0) {
      std::snprintf(piece, sizeof piece, "%02x: ", unsigned(i));
      out += piece;
    }
    std::snprintf(piece, sizeof piece, "%02x", unsigned(data[i]));
    out += piece;
    if ((i + 1) % 4 == 0) out += ' ';
    if ((i + 1) % 16 == 0 || i + 1 == size) out += '\n';
  }
  return out;
}

int StructCommands::hexdumpCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 2) return usageError(interp, "usage: hexdump structname");
  const char* name = Tcl_GetString(objv[1]);
  ResolvedStruct r;
  if (!self->resolve(name, RESOLVE_BARE, r)) return unknownStruct(interp, name);
  StructBinding& b = r.get();
  // An owned record is read from its vector, any other from the borrowed pointer; a null pointer
  // gives an empty result.
  const uint8_t* bytes = b.ownership == STRUCT_OWNED ? b.store.data() : b.data;
  uint32_t size = b.ownership == STRUCT_OWNED ? uint32_t(b.store.size()) : b.size;
  setResult(interp, bytes ? structHexText(bytes, size) : std::string());
  return TCL_OK;
}

// `struct name definition`: a global binding whose record is 16 bytes holding 0 to 15.
int StructCommands::structCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 3) return usageError(interp, "usage: struct name definition");
  std::unique_ptr<Cutesi> desc = parseStructDefinition(Tcl_GetString(objv[2]));
  // A null description means the definition text was rejected.
  if (!desc) return usageError(interp, "bad struct def");
  std::string name = Tcl_GetString(objv[1]);
  // The name is always bound globally, whatever thread runs the command; any earlier global
  // binding is removed first.
  self->dictionary_.forgetStruct(name, 0);
  std::vector<uint8_t> block(STRUCT_COMMAND_RECORD_SIZE);
  // Byte i holds i, so the 16-byte block reads 0 to 15.
  for (uint32_t i = 0; i < STRUCT_COMMAND_RECORD_SIZE; ++i) block[i] = uint8_t(i);
  self->dictionary_.bindOwned(name, 0, StructDescription(std::move(desc)), std::move(block));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int StructCommands::forgetCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* self = static_cast<StructCommands*>(data);
  if (objc != 2 && objc != 3) return usageError(interp, "usage: forget <structname> [<structname>]");
  for (int i = 1; i < objc; ++i) {
    // Only the current thread's own bindings are removed; outside a thread nothing is, global
    // bindings never are, and unknown names are ignored.
    uint32_t thread = self->host_.currentThreadId();
    if (thread) self->dictionary_.forgetStruct(Tcl_GetString(objv[i]), thread);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int StructCommands::echoCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Returns the arguments after the command name as a list.
  Tcl_SetObjResult(interp, Tcl_NewListObj(objc - 1, objv + 1));
  return TCL_OK;
}

}  // namespace mw
