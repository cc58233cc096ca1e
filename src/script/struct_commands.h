// The struct dictionary and the script commands that read and write described records: `@`,
// `@class`, `@obj`, `@@`, `def`, `dump`, `hexdump`, `struct`, `forget` and "=funky=echo=".
//
// Names are resolved per script thread: a thread's own binding of the name N is stored under N
// followed by the thread id in decimal, and bindings made by `bind-message` and by replies are of
// that kind; the thread's deletion removes them. A name that begins with "&" is an object's noid
// (decimal, or hexadecimal after "0x"): it resolves, for one command only, to that object's record
// in the current region, which is read and written in place.
//
// One StructCommands belongs to one script host (one client context).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "script/script_host.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"

namespace mw {

enum StructOwnership : int {
  STRUCT_OWNED = 0,      // the dictionary owns the record and frees it with the binding
  STRUCT_BORROWED = 1,   // never freed by the dictionary
  STRUCT_TEMPORARY = 2,  // lives for one command; its strings and arrays are freed, not its block
};

// Descriptions are shared: the one a binding holds is released (to whoever made it, through the
// deleter) when the last binding using it goes.
using StructDescription = std::shared_ptr<const Cutesi>;

struct StructBinding {
  StructDescription desc;
  std::vector<uint8_t> store;  // the record of an owned binding
  uint8_t* data = nullptr;     // the record of a borrowed or temporary binding
  uint32_t size = 0;
  int ownership = STRUCT_OWNED;
  uint32_t ownerThread = 0;  // 0 for a global binding

  StructInstance instance(StructHeap& heap);
};

// The struct dictionary ("TCL StructDictionary"). A binding is keyed by its name and the thread
// that owns it (0 for a global binding). The keys are kept as pairs rather than as the name with
// the thread id appended, where the binding "r" of thread 12 and the binding "r1" of thread 2
// would share the key "r12"; the dump still prints them in that form.
class StructDictionary {
 public:
  StructDictionary(Log& log, StructHeap& heap) : log_(log), heap_(heap) {}
  ~StructDictionary();
  StructDictionary(const StructDictionary&) = delete;
  StructDictionary& operator=(const StructDictionary&) = delete;

  // The printed key of a thread's own binding of `name` ("%s%ld").
  static std::string threadKey(std::string_view name, uint32_t threadId);

  // Store or replace (`bindStruct`) the binding of `name` owned by `threadId` (0: global). An
  // owned binding takes the block; a borrowed or temporary one keeps the caller's pointer.
  // Replacing frees the old record first.
  void bindOwned(std::string_view name, uint32_t threadId, StructDescription desc, std::vector<uint8_t> block);
  void bindBorrowed(std::string_view name, uint32_t threadId, StructDescription desc, uint8_t* data, uint32_t size,
                    int ownership);
  StructBinding* find(std::string_view name, uint32_t threadId);
  // Removes a binding, freeing its record by its description; false when there is none.
  bool forgetStruct(std::string_view name, uint32_t threadId);
  // Removes every binding owned by the thread.
  void forgetThreadStructs(uint32_t threadId);
  size_t size() const { return bindings_.size(); }

  // The two diagnostic dumps.
  std::string dumpText() const;
  std::string summaryText() const;

 private:
  using Key = std::pair<uint32_t, std::string>;
  StructBinding& slot(std::string_view name, uint32_t threadId);
  void freeRecord(StructBinding& b);

  Log& log_;
  StructHeap& heap_;
  std::map<Key, std::unique_ptr<StructBinding>> bindings_;  // ordered: one thread's bindings are adjacent
};

// Object records for "&" names, `@obj` and `@class`: the current region's objects (a later module).
class StructObjectSource {
 public:
  virtual ~StructObjectSource() = default;
  // The object's own record (read and written in place) and its class's instance description.
  virtual bool objectRecord(uint16_t /*noid*/, uint8_t** /*data*/, uint32_t* /*size*/, StructDescription* /*desc*/) {
    return false;
  }
  // The 64-byte copy of the class definition of the object's class and its description.
  virtual bool classRecord(uint16_t /*noid*/, uint8_t** /*data*/, uint32_t* /*size*/, StructDescription* /*desc*/) {
    return false;
  }
};

// A resolved record for the length of one command.
struct ResolvedStruct {
  StructBinding* binding = nullptr;  // a dictionary entry, or
  StructBinding temporary;           // a record of an "&" name or of @obj/@class
  bool found = false;
  StructBinding& get() { return binding ? *binding : temporary; }
};

class StructCommands {
 public:
  // Registers the commands on the host's master interpreter.
  StructCommands(ScriptHost& host, StructHeap& heap);
  ~StructCommands();
  StructCommands(const StructCommands&) = delete;
  StructCommands& operator=(const StructCommands&) = delete;

  StructDictionary& dictionary() { return dictionary_; }
  StructHeap& heap() { return heap_; }
  ScriptHost& host() { return host_; }
  void setObjectSource(StructObjectSource* source) { objects_ = source ? source : &noObjects_; }

  enum Resolution { RESOLVE_THREAD_FIRST, RESOLVE_BARE, RESOLVE_THREAD_ONLY };
  // `lookupStruct` and its per-thread forms; "&" names included.
  bool resolve(std::string_view name, Resolution how, ResolvedStruct& out);
  // The noid of the record bound to a name (bare key), for objref values given by name.
  bool noidOfBinding(std::string_view name, uint16_t& noid);

 private:
  static int atCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int atClassCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int atObjCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int atAtCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int defCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int dumpCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int hexdumpCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int structCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int forgetCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int echoCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

  int atVariant(int variant, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

  ScriptHost& host_;
  StructHeap& heap_;
  StructDictionary dictionary_;
  StructObjectSource noObjects_;
  StructObjectSource* objects_ = &noObjects_;
  int hookId_ = 0;
  std::vector<Tcl_Command> commands_;
};

// The bytes of a record as `hexdump` prints them: 16 per line, each line starting "%02x: " with
// its offset, each byte "%02x", a blank after every fourth byte, a line feed ending each line.
std::string structHexText(const uint8_t* data, uint32_t size);

}  // namespace mw
