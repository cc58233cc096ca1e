// The resource manager: turns a resource id and version into a handle, loads (and cooks) the
// bytes on demand, counts who holds the handle and who holds the data, and frees them on purge.
//
// Ownership: the manager owns every handle and its data. A holder gives back what it took: each
// successful rm_get_handle is matched by one rm_release_handle, each successful rm_lock_data by
// one rm_unlock_data. C++ holders use ResourceLock (handle + lock) or ResourceHold (handle only),
// which give them back in their destructor.
#pragma once

#include <cstdint>
#include <string>

#include "core/keyed_table.h"
#include "store/cook.h"
#include "store/resource_files.h"
#include "store/resource_types.h"

namespace mw {

class Cutesi;
class Log;
class StructHeap;
struct ResourceTypeInfo;

// One per distinct id in memory; the record is linked into the handle table in place.
struct ResourceHandle : KeyedEntry {
  ResourceId id = 0;          // as asked for, cooked flag included; the table key
  uint32_t version = 0;       // the version found in the store
  uint16_t handleRefs = 0;
  uint16_t dataRefs = 0;
  int32_t loadedSize = 0;     // raw: the stored size; cooked: what the chain reported
  void* data = nullptr;       // null while not loaded
  ResourceLocation location;
};

constexpr uint16_t RTF_COOK_STAGE = 0x10;  // the type has its own cooking stage
constexpr uint16_t RTF_STRUCT = 0x20;      // unpacked by the CUTESI 0x000A0000 | type

// One per registered resource type, kept in the type table.
struct ResourceTypeInfo : KeyedEntry {
  uint32_t type = 0;
  uint16_t flags = 0;
  CookReadFn cookStage = nullptr;
  CookSizeFn cookStageSize = nullptr;
  CookReleaseFn cookStageRelease = nullptr;
  // Frees a cooked datum of this type.
  void (*releaseCooked)(void* data, ResourceTypeInfo* info) = nullptr;
  ResourceManager* manager = nullptr;  // set by rm_register_type
  void* user = nullptr;                // the registering module's own context
};

// A cooked struct (types flagged RTF_STRUCT without a type stage, e.g. methods): the unpacked
// instance block, whose strings and arrays live in the manager's StructHeap.
struct CookedStruct {
  uint32_t type = 0;
  std::vector<uint8_t> block;
};

// Text of a result code; the texts of 12 and 13 end in a line feed, 8 in a blank.
const char* rm_error_text(int code);

class ResourceManager {
 public:
  // `heap` owns the strings and arrays of cooked structs; without one, struct cooking fails.
  ResourceManager(ResourceFiles& files, Log* log, StructHeap* heap = nullptr);
  ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  int rm_init();
  int rm_shutdown();
  int rm_is_closing() const { return closing_ ? 1 : 0; }

  int rm_get_handle(const ResourceRef& ref, ResourceHandle** out);
  int rm_release_handle(ResourceHandle* h);
  int rm_lock_data(ResourceHandle* h);
  int rm_unlock_data(ResourceHandle* h);
  void rm_purge(ResourceHandle* h, int force);
  void rm_purge_all(int force);

  // Takes ownership of a record made with new; replaces (and frees) a record of the same type.
  int rm_register_type(ResourceTypeInfo* info);
  ResourceTypeInfo* rm_find_type(uint32_t type);

  const char* rm_handle_text(const ResourceHandle* h);
  void rm_dump();

  ResourceHandle* rm_get_locked(const ResourceRef& ref);
  int rm_release_locked(ResourceHandle* h);

  // The compiled description of a type's records (resource 0x000A0000 | type, cooked, current).
  Cutesi* rm_get_cutesi(uint32_t type);
  // Gives back what rm_get_cutesi took (its handle reference and lock); a kept CUTESI is left
  // alone, and one not linked to a handle is deleted (the call takes it over).
  void rm_release_cutesi(Cutesi* cutesi);
  static void rm_keep_cutesi(Cutesi* cutesi);
  static void rm_unkeep_cutesi(Cutesi* cutesi);

  ResourceFiles& files() { return files_; }
  Log* log() const { return log_; }
  StructHeap* heap() const { return heap_; }
  size_t handleCount();
  ResourceHandle* findHandle(ResourceId id);

 private:
  int loadRaw(ResourceHandle* h);
  int cook(ResourceHandle* h, ResourceTypeInfo* info);
  void freeData(ResourceHandle* h);
  void trace(const char* fmt, const ResourceHandle* h);

  ResourceFiles& files_;
  Log* log_;
  StructHeap* heap_;
  KeyedTable* handles_ = nullptr;
  KeyedTable* types_ = nullptr;
  bool closing_ = false;
  char handleText_[96] = {};
};

// Registers the client's resource types in the order 0x0A, 0x01, 0x05, 0x02, 0x04. The class (0x01)
// and image (0x02) stages are left empty here; their modules register the full records later
// through rm_register_type.
void rmRegisterClientTypes(ResourceManager& rm);

// A handle held and its data locked, given back on destruction (rm_get_locked / rm_release_locked).
class ResourceLock {
 public:
  ResourceLock() = default;
  ResourceLock(ResourceManager& rm, const ResourceRef& ref) : rm_(&rm), h_(rm.rm_get_locked(ref)) {}
  ~ResourceLock() { reset(); }
  ResourceLock(ResourceLock&& o) noexcept : rm_(o.rm_), h_(o.h_) { o.h_ = nullptr; }
  ResourceLock& operator=(ResourceLock&& o) noexcept {
    if (this != &o) {
      reset();
      rm_ = o.rm_;
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ResourceLock(const ResourceLock&) = delete;
  ResourceLock& operator=(const ResourceLock&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  ResourceHandle* handle() const { return h_; }
  void* data() const { return h_ ? h_->data : nullptr; }
  int32_t size() const { return h_ ? h_->loadedSize : 0; }
  void reset() {
    if (h_) rm_->rm_release_locked(h_);
    h_ = nullptr;
  }

 private:
  ResourceManager* rm_ = nullptr;
  ResourceHandle* h_ = nullptr;
};

// A handle held (no data lock), released on destruction.
class ResourceHold {
 public:
  ResourceHold() = default;
  ResourceHold(ResourceManager& rm, const ResourceRef& ref) : rm_(&rm) { result_ = rm.rm_get_handle(ref, &h_); }
  ~ResourceHold() { reset(); }
  ResourceHold(ResourceHold&& o) noexcept : rm_(o.rm_), h_(o.h_), result_(o.result_) { o.h_ = nullptr; }
  ResourceHold& operator=(ResourceHold&& o) noexcept {
    if (this != &o) {
      reset();
      rm_ = o.rm_;
      h_ = o.h_;
      result_ = o.result_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ResourceHold(const ResourceHold&) = delete;
  ResourceHold& operator=(const ResourceHold&) = delete;

  explicit operator bool() const { return h_ != nullptr; }
  int result() const { return result_; }
  ResourceHandle* handle() const { return h_; }
  void reset() {
    if (h_) rm_->rm_release_handle(h_);
    h_ = nullptr;
  }

 private:
  ResourceManager* rm_ = nullptr;
  ResourceHandle* h_ = nullptr;
  int result_ = RM_ERR_INVALID_HANDLE;
};

// The bytes of a resource as its users read them: raw data, or for a cooked resource of a struct
// type without a stage of its own, the unpacked record (a method keeps its text inline). False
// when the resource cannot be had.
bool rm_read_resource(ResourceManager& rm, uint32_t resourceId, std::string* bytes);

}  // namespace mw
