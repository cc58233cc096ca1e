#include "world/descriptions.h"

#include "core/log.h"
#include "store/resource_manager.h"

namespace mw {

// A compiled description held through its own handle and lock. Only the description types
// (0x0A and 0x04, compiled by the store's description stage) are taken: an id of another type
// would otherwise hand other cooked data out as a description.
Cutesi* lockDescription(ResourceManager& rm, Log& log, uint32_t id, ResourceHandle** handle) {
  *handle = nullptr;
  const uint32_t type = rmIdType(id);
  ResourceTypeInfo* info = rm.rm_find_type(type);
  const uint32_t cookedId = id | RM_COOKED_BIT;
  if ((type != 0x0A && type != 0x04) || !info || !info->cookStage) {
    log.reportError("Error getting resource %8.8lx:%8.8lx - %s\n", static_cast<unsigned long>(cookedId),
                    static_cast<unsigned long>(RM_VERSION_CURRENT), rm_error_text(RM_ERR_ILLEGAL_PARAMETER));
    return nullptr;
  }
  ResourceHandle* h = rm.rm_get_locked(ResourceRef{cookedId, RM_VERSION_CURRENT});
  if (!h) return nullptr;
  if (!h->data) {
    rm.rm_release_locked(h);
    return nullptr;
  }
  *handle = h;
  return static_cast<Cutesi*>(h->data);
}

void unlockAndRelease(ResourceManager* rm, ResourceHandle* h) {
  if (!rm || !h || rm->rm_is_closing()) return;
  rm->rm_unlock_data(h);
  rm->rm_release_handle(h);
}

StoreDescriptionSource::~StoreDescriptionSource() { releaseAll(); }

const Cutesi* StoreDescriptionSource::acquire(uint32_t resourceId) {
  ResourceHandle* h = nullptr;
  Cutesi* c = lockDescription(rm_, log_, resourceId, &h);
  if (c) held_.emplace(c, h);
  return c;
}

void StoreDescriptionSource::release(const Cutesi* description) {
  auto it = held_.find(description);
  if (it == held_.end()) return;
  unlockAndRelease(&rm_, it->second);
  held_.erase(it);
}

void StoreDescriptionSource::releaseAll() {
  for (auto& [c, h] : held_) unlockAndRelease(&rm_, h);
  held_.clear();
}

}  // namespace mw
