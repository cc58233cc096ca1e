/*
 * Opens a resource store read-only for the script runner and reads resources from it by id. open
 * builds the file cache for the directory, then a manager over it, and keeps the manager only if
 * its init succeeds. Until then read answers false.
 */
#include "runner_store.h"

#include <filesystem>
#include <system_error>

namespace mw {

// manager_ exists only after a successful init, so only such a manager is shut down.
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
    // Dropping the failed manager makes read return false.
    manager_.reset();
    return false;
  }
  return true;
}

bool RunnerStore::read(uint32_t resourceId, std::string* bytes) {
  return manager_ && rm_read_resource(*manager_, resourceId, bytes);
}

}  // namespace mw
