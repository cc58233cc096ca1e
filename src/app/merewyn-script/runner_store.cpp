#include "runner_store.h"

#include <filesystem>
#include <system_error>

namespace mw {

RunnerStore::~RunnerStore() {
  if (manager_) manager_->rm_shutdown();
}

bool RunnerStore::open(const std::string& magDir, std::string* why) {
  std::error_code ec;
  if (!std::filesystem::is_directory(magDir, ec)) {
    if (why) *why = "not a directory";
    return false;
  }
  files_ = std::make_unique<ResourceFiles>(&log_);
  files_->cache().rm_set_paths(magDir.c_str(), nullptr, nullptr);
  manager_ = std::make_unique<ResourceManager>(*files_, &log_, &heap_);
  int r = manager_->rm_init();
  if (r != RM_OK) {
    if (why) *why = rm_error_text(r);
    manager_.reset();
    return false;
  }
  return true;
}

bool RunnerStore::read(uint32_t resourceId, std::string* bytes) {
  if (!manager_ || !bytes) return false;
  ResourceLock lock(*manager_, ResourceRef{resourceId, RM_VERSION_CURRENT});
  if (!lock || !lock.data()) return false;
  if (resourceId & RM_COOKED_BIT) {
    ResourceTypeInfo* info = manager_->rm_find_type(rmIdType(resourceId));
    if (info && (info->flags & RTF_STRUCT) && !info->cookStage) {
      // A cooked struct: its unpacked block (the method layout keeps the text inline).
      const auto* cooked = static_cast<const CookedStruct*>(lock.data());
      bytes->assign(reinterpret_cast<const char*>(cooked->block.data()), cooked->block.size());
      return true;
    }
  }
  bytes->assign(static_cast<const char*>(lock.data()), size_t(lock.size() > 0 ? lock.size() : 0));
  return true;
}

}  // namespace mw
