/*
 * Maps resource ids to in-memory handles and loads their bytes on demand. Two keyed tables are
 * used: one holds handle records keyed by the full asked-for id, the other holds type records
 * keyed by type. rm_get_handle locates a resource through ResourceFiles and counts holders.
 * rm_lock_data then either reads the raw bytes or, for a cooked id of a registered cooking or
 * struct type, calls cook, and counts data locks. Data and handles stay in memory after release
 * until rm_purge frees them. Struct types reach their compiled description through rm_get_cutesi,
 * which is itself a cooked resource held through this same handle table.
 */
#include "store/resource_manager.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/log.h"
#include "wire/cutesi.h"
#include "wire/struct.h"

namespace mw {

namespace {

// Bucket counts for the handle and type tables; HANDLE_BUCKETS also enters the overhead figure
// that rm_dump prints.
constexpr uint32_t HANDLE_BUCKETS = 10;
constexpr uint32_t TYPE_BUCKETS = 9;
constexpr uint32_t LOG_PURGE_LOCKED = 0x20000001;
constexpr uint32_t LOG_CUTESI = 0x10000000;

// Installed as each table's freeFn in rm_init, so a dropped record is deleted as its own derived
// type.
void freeHandleRecord(KeyedEntry* e) { delete keyedEntry<ResourceHandle>(e); }
void freeTypeRecord(KeyedEntry* e) { delete keyedEntry<ResourceTypeInfo>(e); }

// Walk callback that appends each entry's key to the vector passed as user data. Callers take this
// snapshot of keys before purging, because purging changes the table.
int collectKey(KeyedEntry* e, void* user) {
  static_cast<std::vector<uint32_t>*>(user)->push_back(e->key);
  return 0;
}

}  // namespace

// Codes 15 to 19 fall to the default; for example, 17 gives "Unknown Resource Manager Error".
const char* rm_error_text(int code) {
  switch (code) {
    case RM_OK: return "OK";
    case RM_ERR_MISSING: return "Resource missing";
    case RM_ERR_TOO_OLD: return "Resource too old";
    case RM_ERR_TOO_NEW: return "Resource too new";
    case RM_ERR_NO_MEMORY: return "No memory available";
    case RM_ERR_DISK_FULL: return "Insufficient disk space";
    case RM_ERR_LOCKED: return "Resource already locked";
    case RM_ERR_DUPLICATE_ID: return "Duplicate resource id";
    // "I/O: %s " with its placeholder filled by an empty text, always the same.
    case RM_ERR_IO: return "I/O:  ";
    case RM_ERR_ILLEGAL_PARAMETER: return "Illegal Parameter";
    case RM_ERR_INVALID_HANDLE: return "Invalid Resource or Resource Handle";
    case RM_ERR_NO_UPDATE_NEEDED: return "No Update Needed";
    case RM_ERR_INCOMPATIBLE_FORMAT: return "Incompatible Resource Format\n";
    case RM_ERR_COOKING: return "Error Cooking Resource\n";
    case RM_ERR_INDEXING: return "Error Indexing Resource";
    default: return "Unknown Resource Manager Error";
  }
}

ResourceManager::ResourceManager(ResourceFiles& files, Log* log, StructHeap* heap)
    : files_(files), log_(log), heap_(heap) {}

// Acts only when a table still exists, so a manager that was never initialised, or was already
// shut down, is left alone.
ResourceManager::~ResourceManager() {
  if (handles_ || types_) rm_shutdown();
}

// Builds only the tables that are missing, so a call after a partial allocation failure retries
// just the one that failed. types_ must exist before rmRegisterClientTypes, since rm_register_type
// returns 0 without it.
int ResourceManager::rm_init() {
  if (!handles_) {
    handles_ = keyedTableNew(HANDLE_BUCKETS);
    if (handles_) handles_->freeFn = freeHandleRecord;
  }
  if (!types_) {
    types_ = keyedTableNew(TYPE_BUCKETS);
    if (types_) types_->freeFn = freeTypeRecord;
  }
  if (!handles_ || !types_) return RM_ERR_NO_MEMORY;
  closing_ = false;
  files_.cache().rm_cache_init();
  rmRegisterClientTypes(*this);
  return RM_OK;
}

// closing_ is set before the purges so that rm_is_closing reports 1 while data is being freed.
int ResourceManager::rm_shutdown() {
  closing_ = true;
  // Freeing a cooked struct looks its description up again, which may make a new handle; a few
  // passes leave the table empty.
  for (int pass = 0; pass < 4 && handleCount() > 0; ++pass) rm_purge_all(1);
  files_.cache().rm_cache_close_all();
  keyedTableFree(handles_);
  keyedTableFree(types_);
  // Nulling both tables lets a later rm_init build fresh ones, and stops the destructor from
  // shutting down a second time.
  handles_ = types_ = nullptr;
  files_.cache().rm_cache_free();
  return RM_OK;
}

// rm_handle_text is formatted only when LOG_HANDLE is enabled.
void ResourceManager::trace(const char* fmt, const ResourceHandle* h) {
  if (log_ && log_->enabled(LOG_HANDLE)) log_->logMasked(LOG_HANDLE, fmt, rm_handle_text(h));
}

ResourceHandle* ResourceManager::findHandle(ResourceId id) {
  return handles_ ? keyedEntry<ResourceHandle>(keyedTableFind(handles_, id)) : nullptr;
}

// Counts by walking every entry into a vector, so its cost grows with the table.
size_t ResourceManager::handleCount() {
  if (!handles_) return 0;
  std::vector<uint32_t> keys;
  keyedTableWalk(handles_, collectKey, &keys);
  return keys.size();
}

// The lookup uses the full id, so the cooked form (bit 31 set) and the raw form of one stored id
// are two separate handles.
int ResourceManager::rm_get_handle(const ResourceRef& ref, ResourceHandle** out) {
  *out = nullptr;
  if (!handles_) return RM_ERR_INVALID_HANDLE;
  if (ResourceHandle* found = findHandle(ref.id)) {
    // The version asked for is not compared with the one the handle already has.
    *out = found;
    ++found->handleRefs;
    trace("HANDLE: %s handle reference\n", found);
    return RM_OK;
  }
  auto* h = new (std::nothrow) ResourceHandle();
  if (!h) return RM_ERR_NO_MEMORY;
  ResourceRef copy = ref;
  // The store knows only stored ids: for example, 0x800A0005 is located as 0x000A0005, while the
  // handle keeps 0x800A0005 as its key.
  if (copy.id & RM_COOKED_BIT) copy.id &= RM_STORED_ID_MASK;
  int r = files_.rm_locate(&h->location, &copy, ClientArch);
  // A located entry with no stored bytes counts as missing. This also keeps loadRaw from ever
  // allocating zero bytes.
  if (r == RM_OK && h->location.size == 0) r = RM_ERR_MISSING;
  if (r != RM_OK) {
    delete h;
    return r;
  }
  h->key = ref.id;
  h->id = ref.id;
  // The handle records copy.version as rm_locate leaves it, not the version that was asked for.
  h->version = copy.version;
  h->handleRefs = 1;
  if (!keyedTableInsert(handles_, h)) {
    delete h;
    return RM_ERR_NO_MEMORY;
  }
  *out = h;
  trace("HANDLE: %s handle created\n", h);
  return RM_OK;
}

// Only decrements, never below zero. The handle and its data stay in the table until rm_purge.
int ResourceManager::rm_release_handle(ResourceHandle* h) {
  if (!h) return RM_ERR_INVALID_HANDLE;
  if (h->handleRefs > 0) --h->handleRefs;
  trace("HANDLE: %s handle dereference\n", h);
  return RM_OK;
}

// The file is closed on every path after a successful open. On failure, h->data is left untouched.
int ResourceManager::loadRaw(ResourceHandle* h) {
  RmFile f;
  int r = files_.rm_open_data_file(&f, h->location.type, h->location.fileNumber, ClientArch);
  if (r != RM_OK) return r;
  void* buf = std::malloc(h->location.size);
  if (!buf) {
    files_.cache().rm_file_close(f);
    return RM_ERR_NO_MEMORY;
  }
  r = files_.cache().rm_file_read(f, h->location.offset, h->location.size, buf);
  files_.cache().rm_file_close(f);
  if (r != RM_OK) {
    std::free(buf);
    return r;
  }
  h->data = buf;
  h->loadedSize = int32_t(h->location.size);
  return RM_OK;
}

// A second lock only bumps dataRefs. The first lock loads or cooks the data.
int ResourceManager::rm_lock_data(ResourceHandle* h) {
  if (!h) return RM_ERR_INVALID_HANDLE;
  if (h->data) {
    ++h->dataRefs;
    trace("HANDLE: %s data reference\n", h);
    return RM_OK;
  }
  int r;
  // A raw id, or a cooked id whose type is unregistered or has neither flag, takes the raw path.
  // Such a cooked id therefore gets the stored bytes.
  ResourceTypeInfo* info = (h->id & RM_COOKED_BIT) ? rm_find_type(h->location.type) : nullptr;
  if (info && (info->flags & (RTF_COOK_STAGE | RTF_STRUCT))) {
    r = cook(h, info);
    trace(r == RM_OK ? "HANDLE: %s cooked data reference created\n" : "HANDLE: %s cooked data reference failed\n", h);
  } else {
    r = loadRaw(h);
    trace(r == RM_OK ? "HANDLE: %s data reference created\n" : "HANDLE: %s data reference failed\n", h);
  }
  // On failure, dataRefs is not incremented, so the caller must not unlock.
  if (r != RM_OK) {
    h->data = nullptr;
    h->loadedSize = 0;
    return r;
  }
  ++h->dataRefs;
  return RM_OK;
}

int ResourceManager::rm_unlock_data(ResourceHandle* h) {
  if (!h) return RM_ERR_INVALID_HANDLE;
  if (h->dataRefs > 0) --h->dataRefs;
  trace("HANDLE: %s data dereference\n", h);
  return RM_OK;
}

// The fields are cleared before the data is released, so the handle reads as unloaded even if the
// release path looks this handle up again.
void ResourceManager::freeData(ResourceHandle* h) {
  void* data = h->data;
  h->data = nullptr;
  h->loadedSize = 0;
  ResourceTypeInfo* info = rm_find_type(h->location.type);
  const bool cooked = (h->id & RM_COOKED_BIT) != 0;
  // Raw bytes are always one plain block, whatever the type: only a cooked datum can be a struct
  // or an object.
  if (!info || !cooked) {
    std::free(data);
    return;
  }
  // A type's own release hook takes precedence over both the struct path and plain free.
  if (info->releaseCooked) {
    info->releaseCooked(data, info);
    return;
  }
  if (info->flags & RTF_STRUCT) {
    auto* cs = static_cast<CookedStruct*>(data);
    // This lookup takes a handle reference and a lock on the description (and may insert its
    // handle). rm_release_cutesi below gives both back.
    Cutesi* cutesi = rm_get_cutesi(info->type);
    if (!cutesi) {
      if (log_) log_->logMasked(LOG_CUTESI, "Invalid CUTESI for resource id %#8.8lx\n",
                                static_cast<unsigned long>(info->type));
    } else if (heap_) {
      StructInstance inst = StructInstance::growable(cutesi, heap_, cs->block);
      structFree(ReportTarget(log_), inst, true);
    }
    if (cutesi) rm_release_cutesi(cutesi);
    // The CookedStruct itself is deleted even when no CUTESI or heap was available to free its
    // contents.
    delete cs;
    return;
  }
  // A cooked datum without a stage of its own is the raw bytes the source stage delivered.
  std::free(data);
}

// Without force, a locked datum is kept. For example, with handleRefs 1, dataRefs 0 and force 0,
// the data is freed but the handle stays, and the next lock reloads it.
void ResourceManager::rm_purge(ResourceHandle* h, int force) {
  if (!h) return;
  if (!force && h->dataRefs != 0) {
    if (log_ && log_->enabled(LOG_PURGE_LOCKED))
      log_->logMasked(LOG_PURGE_LOCKED, "HANDLE: %s purge attempted while locked\n", rm_handle_text(h));
    return;
  }
  trace("HANDLE: %s purged\n", h);
  if (h->data) freeData(h);
  // After this removal, h must not be used, since the table's freeFn deletes the record.
  if (force || h->handleRefs == 0) keyedTableRemove(handles_, h->key);
}

void ResourceManager::rm_purge_all(int force) {
  if (!handles_) return;
  // Cooked handles first (their data may hold raw or description handles), then the rest. Keys
  // are collected before purging, since a purge removes entries and freeing a cooked struct may
  // look up (and so insert) its description.
  for (int cookedPass = 1; cookedPass >= 0; --cookedPass) {
    std::vector<uint32_t> keys;
    keyedTableWalk(handles_, collectKey, &keys);
    for (uint32_t key : keys) {
      // Pass 1 takes keys with bit 31 set; pass 0 takes the rest.
      if (((key & RM_COOKED_BIT) != 0) != (cookedPass == 1)) continue;
      // The key is looked up again because an earlier purge in the same pass may already have
      // removed it.
      if (ResourceHandle* h = findHandle(key)) rm_purge(h, force);
    }
  }
}

// Returns 1 once the record is in the table, and 0 without a record or a type table. The record is
// removed before insertion, so the table keeps one record per type.
int ResourceManager::rm_register_type(ResourceTypeInfo* info) {
  if (!info || !types_) return 0;
  info->key = info->type;
  info->manager = this;
  keyedTableRemove(types_, info->type);
  keyedTableInsert(types_, info);
  return 1;
}

ResourceTypeInfo* ResourceManager::rm_find_type(uint32_t type) {
  if (!types_) return nullptr;
  // Only the low 16 bits of the type are used in the lookup, so a record is found only if its type
  // fits in them.
  return keyedEntry<ResourceTypeInfo>(keyedTableFind(types_, type & 0xFFFF));
}

// Writes into one member buffer, so each call overwrites the text of the previous one. The layout
// is id.version, handleRefs, dataRefs, then [loadedSize, data address].
const char* ResourceManager::rm_handle_text(const ResourceHandle* h) {
  std::snprintf(handleText_, sizeof handleText_, "%8.8lx.%8.8lx %2d %2d [%5ld %8.8lx]",
                static_cast<unsigned long>(h->id), static_cast<unsigned long>(h->version), int(h->handleRefs),
                int(h->dataRefs), static_cast<long>(h->loadedSize),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h->data)));
  return handleText_;
}

void ResourceManager::rm_dump() {
  if (!log_ || !handles_) return;
  log_->logMasked(LOG_DUMP, "Resource Manager Hash Table\n");
  std::vector<uint32_t> keys;
  keyedTableWalk(handles_, collectKey, &keys);
  unsigned long dataSize = 0;
  for (uint32_t key : keys) {
    ResourceHandle* h = findHandle(key);
    log_->logMasked(LOG_DUMP, "%s%s\n", "  ", rm_handle_text(h));
    dataSize += static_cast<unsigned long>(h->loadedSize);
  }
  log_->logMasked(LOG_DUMP, "Resource Manager Summary:\n");
  // Estimated overhead: with 3 entries, this is 4*10 + 12 = 52 bytes plus 3 handle records.
  unsigned long overhead = 4ul * HANDLE_BUCKETS + 12 + sizeof(ResourceHandle) * keys.size();
  log_->logMasked(LOG_DUMP, "  %ld Entries - Data size: 0x%lx bytes, Overhead: 0x%lx bytes\n",
                  static_cast<long>(keys.size()), dataSize, overhead);
}

// If the lock fails, the handle reference is given back, so a null result leaves the counts
// unchanged.
ResourceHandle* ResourceManager::rm_get_locked(const ResourceRef& ref) {
  ResourceHandle* h = nullptr;
  int r = rm_get_handle(ref, &h);
  if (r != RM_OK) {
    if (log_) log_->reportError("Error getting resource %8.8lx:%8.8lx - %s\n", static_cast<unsigned long>(ref.id),
                                static_cast<unsigned long>(ref.version), rm_error_text(r));
    return nullptr;
  }
  r = rm_lock_data(h);
  if (r != RM_OK) {
    if (log_) log_->reportError("Error locking resource %8.8lx:%8.8lx - %s\n", static_cast<unsigned long>(ref.id),
                                static_cast<unsigned long>(ref.version), rm_error_text(r));
    rm_release_handle(h);
    return nullptr;
  }
  return h;
}

// A null handle is accepted as success. The lock is dropped before the handle reference.
int ResourceManager::rm_release_locked(ResourceHandle* h) {
  if (!h) return RM_OK;
  int r = rm_unlock_data(h);
  if (r != RM_OK) {
    if (log_) log_->reportError("Error unlocking handle %8.8lx - %s\n",
                                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)), rm_error_text(r));
    return r;
  }
  return rm_release_handle(h);
}

// ---- Struct descriptions ----

Cutesi* ResourceManager::rm_get_cutesi(uint32_t type) {
  // For example, type 0x05 gives 0x000A0005, which is asked for as 0x800A0005 at the current
  // version.
  const ResourceId id = 0x000A0000u | (type & 0xFFFF);
  ResourceHandle* h = nullptr;
  int r = rm_get_handle(ResourceRef{RM_COOKED_BIT | id, RM_VERSION_CURRENT}, &h);
  if (r == RM_OK) r = rm_lock_data(h);
  // Only a CUTESI built by the description stage may be taken as one: a description resource of
  // an unregistered kind would otherwise hand raw bytes out as a compiled description.
  ResourceTypeInfo* info = rm_find_type(0x0A);
  if (r == RM_OK && !(info && info->cookStage)) {
    rm_unlock_data(h);
    r = RM_ERR_COOKING;
  }
  if (r != RM_OK) {
    // h is non-null only when rm_get_handle succeeded, so this releases exactly the reference that
    // was taken.
    if (h) rm_release_handle(h);
    if (log_) log_->reportError("Error cooking CUTESI, resource id %8.8lx\n", static_cast<unsigned long>(id));
    return nullptr;
  }
  auto* cutesi = static_cast<Cutesi*>(h->data);
  // The 4-byte link holds the handle's key (its id), which the handle table resolves; a pointer
  // would not fit.
  cutesi->setResourceHandle(h->id);
  return cutesi;
}

void ResourceManager::rm_release_cutesi(Cutesi* cutesi) {
  if (!cutesi) return;
  // A kept CUTESI keeps the reference and lock that rm_get_cutesi took, until it is unkept and
  // released.
  if (cutesi->flags() & CUTESI_KEPT) return;
  if (ResourceHandle* h = cutesi->resourceHandle() ? findHandle(cutesi->resourceHandle()) : nullptr) {
    // rm_get_cutesi took a handle reference and a lock; both are given back, so that the handle's
    // count cannot grow with every use.
    rm_unlock_data(h);
    rm_release_handle(h);
    return;
  }
  delete cutesi;
}

void ResourceManager::rm_keep_cutesi(Cutesi* cutesi) {
  if (cutesi) cutesi->setFlags(cutesi->flags() | CUTESI_KEPT);
}

void ResourceManager::rm_unkeep_cutesi(Cutesi* cutesi) {
  if (cutesi) cutesi->setFlags(cutesi->flags() & ~CUTESI_KEPT);
}

// The ResourceLock gives everything back at scope exit, so the bytes are copied while the lock is
// still held.
bool rm_read_resource(ResourceManager& rm, uint32_t resourceId, std::string* bytes) {
  if (!bytes) return false;
  ResourceLock lock(rm, ResourceRef{resourceId, RM_VERSION_CURRENT});
  if (!lock || !lock.data()) return false;
  if (resourceId & RM_COOKED_BIT) {
    ResourceTypeInfo* info = rm.rm_find_type(rmIdType(resourceId));
    if (info && (info->flags & RTF_STRUCT) && !info->cookStage) {
      const auto* cooked = static_cast<const CookedStruct*>(lock.data());
      // Copies the unpacked block rather than the CookedStruct object that holds it.
      bytes->assign(reinterpret_cast<const char*>(cooked->block.data()), cooked->block.size());
      return true;
    }
  }
  // A negative loadedSize is treated as zero bytes.
  bytes->assign(static_cast<const char*>(lock.data()), size_t(lock.size() > 0 ? lock.size() : 0));
  return true;
}

}  // namespace mw
