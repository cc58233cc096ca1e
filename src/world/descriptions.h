// Compiled descriptions from the store: one locked through its own handle, and the message
// layer's source of message descriptions.
#pragma once

#include <cstdint>
#include <map>

#include "wire/message.h"

namespace mw {

class Log;
class ResourceManager;
struct ResourceHandle;

// A compiled description (resource types 0x0A and 0x04) held through its own handle and lock; null
// when it cannot be had. Give it back with unlockAndRelease.
Cutesi* lockDescription(ResourceManager& rm, Log& log, uint32_t id, ResourceHandle** handle);
// Unlocks and releases a handle (nothing while the store shuts down: it frees everything itself).
void unlockAndRelease(ResourceManager* rm, ResourceHandle* h);

// Message descriptions (0x00040000 | number) for the message layer, each held while in use.
class StoreDescriptionSource : public DescriptionSource {
 public:
  StoreDescriptionSource(ResourceManager& rm, Log& log) : rm_(rm), log_(log) {}
  ~StoreDescriptionSource() override;
  const Cutesi* acquire(uint32_t resourceId) override;
  void release(const Cutesi* description) override;
  // Gives back every description still held (before the store shuts down).
  void releaseAll();

 private:
  ResourceManager& rm_;
  Log& log_;
  std::multimap<const Cutesi*, ResourceHandle*> held_;
};

}  // namespace mw
