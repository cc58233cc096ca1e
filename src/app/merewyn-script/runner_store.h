// The runner's view of a resource store: the cooked bytes of a resource by id, for the
// environment scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/log.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"
#include "wire/struct_heap.h"

namespace mw {

class RunnerStore {
 public:
  explicit RunnerStore(Log& log) : log_(log) {}
  ~RunnerStore();
  // Opens the store in the given "mag" directory (read only); false with a reason when it cannot.
  bool open(const std::string& magDir, std::string* why);
  // The cooked bytes of the resource (for a method-layout resource: the script text from byte
  // 8), or false when it cannot be had.
  bool read(uint32_t resourceId, std::string* bytes);

 private:
  Log& log_;
  StructHeap heap_;
  std::unique_ptr<ResourceFiles> files_;
  std::unique_ptr<ResourceManager> manager_;
};

}  // namespace mw
