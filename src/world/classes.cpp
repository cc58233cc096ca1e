#include "world/classes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/log.h"
#include "script/script_host.h"
#include "store/cook.h"
#include "store/resource_manager.h"
#include "wire/cutesi.h"
#include "wire/message.h"
#include "wire/struct.h"
#include "world/descriptions.h"

namespace mw {

namespace {

const char* const CLASS_MODULE = "Classes";

void logGetError(Log& log, uint32_t id, uint32_t version, int code) {
  log.reportError("Error getting resource %8.8lx:%8.8lx - %s\n", static_cast<unsigned long>(id),
                  static_cast<unsigned long>(version), rm_error_text(code));
}

void logLockError(Log& log, uint32_t id, uint32_t version, int code) {
  log.reportError("Error locking resource %8.8lx:%8.8lx - %s\n", static_cast<unsigned long>(id),
                  static_cast<unsigned long>(version), rm_error_text(code));
}

// Frees a class entry. While the store shuts down every handle is (or is about to be) freed by the
// store itself, so nothing reached through a handle is touched then.
void freeClassEntry(ClassEntry* e, ResourceManager* rm) {
  if (!e || e->magic != ClassEntry::MAGIC) return;
  e->magic = 0;
  const bool closing = !rm || rm->rm_is_closing();
  if (e->table) e->table->forgetEntry(e);
  for (auto& m : e->methods) {
    if (e->table) e->table->methodHandles().remove(m->tagNumber);
    if (!closing) rm->rm_unlock_data(m->handle);
  }
  e->methods.clear();
  if (!closing) {
    for (ResourceHandle* h : e->resources) rm->rm_release_handle(h);
    if (e->definitionInfo && rm->heap()) {
      StructInstance inst = StructInstance::growable(e->definitionInfo, rm->heap(), e->definition);
      structFree(ReportTarget(rm->log()), inst, true);
    }
    rm->rm_release_cutesi(e->definitionInfo);
    unlockAndRelease(rm, e->instanceInfoHandle);
  }
  delete e;
}

void destroyClassObject(void* p) {
  auto* e = static_cast<ClassEntry*>(p);
  freeClassEntry(e, e ? e->table ? e->table->store() : nullptr : nullptr);
}

void releaseClassData(void* data, ResourceTypeInfo* info) {
  freeClassEntry(static_cast<ClassEntry*>(data), info ? info->manager : nullptr);
}

bool isClassType(const ResourceTypeInfo* info) { return info && info->cookStage == classStageRead; }

}  // namespace

uint16_t MethodEntry::methodSize() const { return size >= 8 ? loadU16(data + 6) : 0; }

std::string_view MethodEntry::scriptText() const {
  if (!data || size <= METHOD_TEXT_OFFSET) return {};
  const char* p = reinterpret_cast<const char*>(data + METHOD_TEXT_OFFSET);
  return std::string_view(p, strnlen(p, size - METHOD_TEXT_OFFSET));
}

MethodEntry* ClassEntry::method(uint32_t messageNumber) const {
  for (const auto& m : methods)
    if (m->messageNumber == messageNumber) return m.get();
  return nullptr;
}

// ---- the cooking stage ----

int classStageRead(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  CookStage& s = chain->stages[stage];
  if (s.piece.empty() && !s.piece.handedOut) {
    auto* info = static_cast<ResourceTypeInfo*>(s.context);
    auto* table = info ? static_cast<ClassTable*>(info->user) : nullptr;
    // The stage before must be the struct stage: only it gives the unpacked definition.
    if (!table || stage < 2) return COOK_FAILED;
    void* prev = nullptr;
    uint32_t n = COOK_ALL;
    int r = cook_chain_read(stage - 1, chain, &prev, &n);
    if (r != COOK_MORE && r != COOK_END) return r;
    if (!prev) return COOK_FAILED;
    auto* cooked = static_cast<CookedStruct*>(prev);
    // The block (and every string and array it names) now belongs to the class entry.
    ClassEntry* e = table->buildClass(std::move(cooked->block));
    delete cooked;
    if (!e) return COOK_FAILED;
    cook_piece_set_object(chain, stage, e, uint32_t(sizeof(ClassEntry)), destroyClassObject);
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

// ---- the table ----

ClassTable::ClassTable(Log& log, MessageLayer& messages) : log_(log), messages_(messages) {}

ClassTable::~ClassTable() { setStore(nullptr); }

void ClassTable::setStore(ResourceManager* rm) {
  if (rm == rm_) return;
  if (rm_) {
    clear();
    // The type record stays with the store (cached class data still needs its release), but the
    // stage no longer builds classes for this table.
    if (typeInfo_ && rm_->rm_find_type(RESOURCE_TYPE_CLASS) == typeInfo_) typeInfo_->user = nullptr;
    typeInfo_ = nullptr;
  }
  rm_ = rm;
  if (!rm_) return;
  auto* info = new ResourceTypeInfo();
  info->type = RESOURCE_TYPE_CLASS;
  info->flags = RTF_COOK_STAGE | RTF_STRUCT;
  info->cookStage = classStageRead;
  info->cookStageSize = cook_stage_size;
  info->cookStageRelease = cook_stage_release;
  info->releaseCooked = releaseClassData;
  info->user = this;
  if (!rm_->rm_register_type(info)) {
    delete info;
    return;
  }
  typeInfo_ = info;
}

void ClassTable::clear() {
  auto classes = std::move(classes_);
  classes_.clear();
  for (auto& [number, e] : classes) {
    // Classes defined without the store stay: only the table's end frees them.
    if (defined_.count(number) && defined_[number].get() == e) {
      classes_[number] = e;
      continue;
    }
    ResourceHandle* h = e->classHandle;
    if (!rm_ || rm_->rm_is_closing()) {
      e->table = nullptr;
      continue;
    }
    rm_->rm_unlock_data(h);
    rm_->rm_release_handle(h);
    // Free the entry now while this table and its handle numbers still exist; a class someone
    // else still holds stays cooked and no longer refers to the table.
    if (h->dataRefs == 0) rm_->rm_purge(h, 0);
    else e->table = nullptr;
  }
}

void ClassTable::forgetEntry(ClassEntry* entry) {
  auto it = classes_.find(entry->classNumber);
  if (it != classes_.end() && it->second == entry) classes_.erase(it);
}

ClassEntry* ClassTable::buildClass(std::vector<uint8_t> definition) {
  if (!rm_) return nullptr;
  auto* e = new (std::nothrow) ClassEntry();
  if (!e) return nullptr;
  e->table = this;
  if (definition.size() < CLASS_DEFINITION_SIZE) definition.resize(CLASS_DEFINITION_SIZE, 0);
  e->definition = std::move(definition);
  const uint8_t* def = e->definition.data();
  StructHeap* heap = rm_->heap();

  // The resource list, bounded by the array block that really exists.
  const uint16_t count = loadU16(def + CLASS_DEF_RESOURCE_COUNT);
  const uint32_t listHandle = loadU32(def + CLASS_DEF_RESOURCE_LIST);
  const uint8_t* list = heap ? heap->data(listHandle) : nullptr;
  size_t entries = list ? std::min<size_t>(count, heap->size(listHandle) / 4) : 0;
  ResourceTypeInfo* methodType = rm_->rm_find_type(RESOURCE_TYPE_METHOD);
  // A method's cooked data is an unpacked struct only while type 5 has no stage of its own.
  const bool methodsAreStructs = methodType && (methodType->flags & RTF_STRUCT) && !methodType->cookStage;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t id = loadU32(list + 4 * i) | RM_COOKED_BIT;
    ResourceHandle* h = nullptr;
    int r = rm_->rm_get_handle(ResourceRef{id, RM_VERSION_CURRENT}, &h);
    if (r != RM_OK) {
      logGetError(log_, id, RM_VERSION_CURRENT, r);
      continue;
    }
    e->resources.push_back(h);
    if (rmIdType(id) != RESOURCE_TYPE_METHOD) continue;
    r = rm_->rm_lock_data(h);
    if (r != RM_OK) {
      logLockError(log_, id, RM_VERSION_CURRENT, r);
      continue;
    }
    auto* cs = methodsAreStructs ? static_cast<CookedStruct*>(h->data) : nullptr;
    if (!cs || cs->block.size() < 4) {
      rm_->rm_unlock_data(h);
      continue;
    }
    auto m = std::make_unique<MethodEntry>();
    m->messageNumber = loadU32(cs->block.data());
    m->methodId = uint16_t(id & 0xFFFF);
    m->handle = h;
    m->data = cs->block.data();
    m->size = uint32_t(cs->block.size());
    m->tagNumber = methodHandles_.add(m.get());
    log_.logMasked(LOG_METH_LOAD, "method msg:0x%lx method:0x%x loaded\n", static_cast<unsigned long>(m->messageNumber),
                   unsigned(m->methodId));
    e->methods.push_back(std::move(m));
  }

  e->instanceInfoId = loadU32(def + CLASS_DEF_INSTANCE_INFO);
  e->instanceInfo = lockDescription(*rm_, log_, e->instanceInfoId, &e->instanceInfoHandle);
  e->definitionInfo = rm_->rm_get_cutesi(RESOURCE_TYPE_CLASS);
  return e;
}

void ClassTable::freeClass(ClassEntry* entry) { freeClassEntry(entry, rm_); }

ClassEntry* ClassTable::defineClass(uint16_t classNumber, const Cutesi* instanceInfo, uint8_t slotCount) {
  auto e = std::make_unique<ClassEntry>();
  e->classNumber = classNumber;
  e->definition.assign(CLASS_DEFINITION_SIZE, 0);
  e->definition[CLASS_DEF_SLOT_COUNT] = slotCount;
  e->instanceInfo = instanceInfo;
  ClassEntry* raw = e.get();
  if (auto it = classes_.find(classNumber); it != classes_.end() && !defined_.count(classNumber)) {
    // A store class of that number is given back first.
    ClassEntry* old = it->second;
    classes_.erase(it);
    if (rm_ && !rm_->rm_is_closing() && old->classHandle) {
      rm_->rm_unlock_data(old->classHandle);
      rm_->rm_release_handle(old->classHandle);
    }
  }
  defined_[classNumber] = std::move(e);
  classes_[classNumber] = raw;
  return raw;
}

ClassEntry* ClassTable::findClass(uint16_t classNumber) {
  if (auto it = classes_.find(classNumber); it != classes_.end()) return it->second;
  if (!rm_) return nullptr;
  ResourceHandle* h = rm_->rm_get_locked(ResourceRef{CLASS_RESOURCE_BASE + classNumber, RM_VERSION_CURRENT});
  if (!h) return nullptr;
  // Only data built by this table's stage is a class entry.
  auto* e = static_cast<ClassEntry*>(h->data);
  if (!isClassType(rm_->rm_find_type(RESOURCE_TYPE_CLASS)) || !e || e->magic != ClassEntry::MAGIC) {
    MW_CHECK(&log_, e && e->magic == ClassEntry::MAGIC, CLASS_MODULE);
    rm_->rm_release_locked(h);
    return nullptr;
  }
  if (e->table != this) {
    // Cooked for an earlier table: give its methods numbers here.
    e->table = this;
    for (auto& m : e->methods) m->tagNumber = methodHandles_.add(m.get());
  }
  e->classNumber = classNumber;
  e->classHandle = h;
  e->classVersion = h->version;
  classes_[classNumber] = e;
  return e;
}

MethodEntry* ClassTable::findMethod(uint16_t classNumber, uint32_t messageNumber) {
  ClassEntry* e = findClass(classNumber);
  return e ? e->method(messageNumber) : nullptr;
}

MethodEntry* ClassTable::findMethodForNoid(uint16_t noid, uint32_t messageNumber) {
  std::optional<uint16_t> cls = objectClass ? objectClass(noid) : std::nullopt;
  return cls ? findMethod(*cls, messageNumber) : nullptr;
}

std::string ClassTable::executeMethodText(uint16_t noid, long messageTag, long methodTag,
                                          uint16_t messageNumber) const {
  char head[64];
  std::snprintf(head, sizeof head, "executeMethod %d %d %d ", pointerX, pointerY, int(noid));
  std::string text = head;
  text += messageHandles_.tagged(messageTag);
  text += ' ';
  text += methodHandles_.tagged(methodTag);
  text += ' ';
  text += std::to_string(int(messageNumber));
  text += ' ';
  text += completionVariable.empty() ? std::string("none") : completionVariable;
  return text;
}

void ClassTable::releaseMessage(Message* m) { rmMessageRelease(&messages_, m); }

int ClassTable::executeMethod(MethodEntry* method, Message* m, uint16_t noid, uint16_t messageNumber) {
  if (!method) {
    releaseMessage(m);
    return 0;
  }
  // The "MSG" number lives only while the method's first run does: the message is released right
  // after, and the number then resolves to nothing.
  long messageTag = messageHandles_.add(m);
  std::string text = executeMethodText(noid, messageTag, method->tagNumber, messageNumber);
  completionVariable.clear();
  if (host_) host_->runScript(text, false, nullptr);
  messageHandles_.remove(messageTag);
  releaseMessage(m);
  return 1;
}

int ClassTable::deliverToObject(uint16_t noid, uint16_t messageNumber, Message* m) {
  MethodEntry* method = findMethodForNoid(noid, messageNumber);
  int handled = executeMethod(method, m, noid, messageNumber);
  for (uint16_t n : MSG_REFRESH_INDICATORS) {
    if (n == messageNumber && refreshIndicators && avatarKnown && avatarKnown()) refreshIndicators();
  }
  if (messageNumber == MSG_MOVEMENT_OFF && movementButtons) movementButtons(false);
  if (messageNumber == MSG_MOVEMENT_ON && movementButtons) movementButtons(true);
  return handled;
}

void ClassTable::dumpClassTable() {
  log_.logMasked(LOG_DUMP, "Class Table Dump\n");
  for (const auto& [number, e] : classes_) {
    // Addresses mean nothing to a reader (and are not printed): the description's resource id and
    // the class handle's id stand for them.
    log_.logMasked(LOG_DUMP, "\tClass ID %d, Definition %08lx, Handle %08lx\n", int(number),
                   static_cast<unsigned long>(e->instanceInfoId),
                   static_cast<unsigned long>(e->classHandle ? e->classHandle->id : 0));
    if (e->methods.empty()) {
      log_.logMasked(LOG_DUMP, "\t No Methods\n");
    } else {
      log_.logMasked(LOG_DUMP, "\t Methods:\n");
      for (const auto& m : e->methods)
        log_.logMasked(LOG_DUMP, "%smsg:0x%lx method:0x%x method size: 0x%x\n", "\t  ",
                       static_cast<unsigned long>(m->messageNumber), unsigned(m->methodId), unsigned(m->methodSize()));
    }
    for (ResourceHandle* h : e->resources)
      log_.logMasked(LOG_DUMP, "%s%s\n", "\t  ", h && rm_ ? rm_->rm_handle_text(h) : "NULL");
  }
}

}  // namespace mw
